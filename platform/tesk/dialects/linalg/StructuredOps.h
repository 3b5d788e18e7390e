// What every structured op shares: its checks, its text form and the body of a named op.
#pragma once

#include "tesk/dialects/linalg/LinalgInterfaces.h"

namespace tesk {
class OpAsmParser;
class OpAsmPrinter;
}  // namespace tesk

namespace tesk::linalg {

/// The checks of every structured op: operands and results, maps against loops and shapes,
/// strides and dilations, the implicit body's element types, then the body's arguments and
/// yield.
LogicalResult verifyStructuredOp(LinalgOp op);

/// Whether operands of these `shapes`, one per operand of `op`, agree with its `maps`, which
/// match its loops: every size that is just a loop agrees with that loop's extent, and a size
/// reached through a compound expression is large enough for the last index it reads. Reports
/// the first disagreement at `op` when `report`.
LogicalResult checkStructuredShapes(LinalgOp op, ArrayRef<AffineMap> maps,
                                    ArrayRef<ArrayRef<int64_t>> shapes, bool report);

/// `[{attributes}] [ins(values : types)] outs(values : types) [region] [-> types]`; the region is
/// written only for ops with an explicit body. Ops with an implicit body get it built.
ParseResult parseStructuredOp(OpAsmParser& parser, OperationState& state);
void printStructuredOp(OpAsmPrinter& printer, Operation* op);

/// Fills `state`'s operands, segments, result types (those of the tensor inits) and body
/// region; the body is that of the op's table row, kind or category, when types allow it.
void buildStructuredOp(OpBuilder& builder, OperationState& state, ValueRange inputs,
                       ValueRange outputs, ArrayRef<NamedAttribute> attributes = {});

}  // namespace tesk::linalg
