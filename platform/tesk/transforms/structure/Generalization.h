// Moving structured ops between their named forms and `linalg.generic`.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// Rewrites a named structured op into the generic op it stands for:
///
///   r = linalg.matmul ins(a, b) outs(c)   ->   r = linalg.generic {maps, kinds} ins(a, b) outs(c)
///
/// with the op's maps, iterator kinds and body, and its discardable attributes. A generic op is
/// returned as it is. Refuses an op without a body.
FailureOr<GenericOp> generalizeNamedOp(RewriterBase& rewriter, LinalgOp op);

struct GenericOpSpecializationOptions {
  /// Prefer the category op (`linalg.elementwise`, `linalg.contract`) to the named op.
  bool emitCategory = false;
};

/// Rewrites a generic op into the named op of the table whose maps it has up to an order of
/// the loops, with the same iterator kinds and the same body (casts included), or with
/// `emitCategory` into `linalg.elementwise` of its kind or `linalg.contract` with its own maps
/// where one fits. Failing a row, a generic op that only copies its input becomes
/// `linalg.transpose` or `linalg.broadcast`, and one whose every init is folded by a combiner
/// over loops its inputs all read in one order becomes `linalg.reduce` with its body, as long
/// as the reduction loops run in the inputs' order of dimensions. Discardable attributes stay.
/// Refuses a generic op that none of these spells out: a near miss (swapped operands of a
/// subtraction, another cast, a broadcast that also transposes) is no match.
FailureOr<LinalgOp> specializeGenericOp(RewriterBase& rewriter, GenericOp op,
                                        const GenericOpSpecializationOptions& options = {});

}  // namespace tesk::linalg
