// Reassociations of reshapes: which dimensions of the expanded shape make each collapsed one.
#pragma once

#include "tesk/dialects/interfaces/IndexLists.h"
#include "tesk/ir/Builders.h"
#include "tesk/ir/Operation.h"

namespace tesk {

using ReassociationIndices = SmallVector<int64_t>;

/// `[[0, 1], [2]]` as lists, and back.
SmallVector<ReassociationIndices> getReassociationIndices(ArrayAttr attr);
ArrayAttr getReassociationAttr(TESKContext* context, ArrayRef<ReassociationIndices> groups);

/// Checks that `groups` split the dimensions 0..expanded-1 in order into `collapsed` non-empty
/// groups of consecutive dimensions, and that the sizes agree: a collapsed size is dynamic
/// exactly when one of its group is, and is their product when all are static. A rank-0
/// collapsed shape takes no groups and an expanded shape of ones.
LogicalResult verifyReshape(Operation* op, ArrayRef<ReassociationIndices> groups,
                            ArrayRef<int64_t> collapsed, ArrayRef<int64_t> expanded);

/// Builds an expanding reshape of `src` into `resultType`, whose output sizes mix constants and
/// values: what the tensor and memref expansions share.
template <class ExpandOp, class ResultType>
void buildExpandShape(OpBuilder& builder, OperationState& state, ResultType resultType, Value src,
                      ArrayRef<SmallVector<int64_t>> reassociation,
                      ArrayRef<OpFoldResult> outputShape) {
  SmallVector<Value> dynamics;
  SmallVector<int64_t> statics;
  detail::splitIndexList(outputShape, dynamics, statics);
  ExpandOp::build(builder, state, resultType, src, dynamics,
                  getReassociationAttr(builder.getContext(), reassociation),
                  DenseI64ArrayAttr::get(builder.getContext(), statics));
}

/// The output sizes of an expanding reshape, constants and values in one list.
template <class ExpandOp>
SmallVector<OpFoldResult> getMixedOutputShapeOf(ExpandOp op) {
  return getMixedValues(op.getStaticOutputShape(), op.getOutputShape(), op.getContext());
}

}  // namespace tesk
