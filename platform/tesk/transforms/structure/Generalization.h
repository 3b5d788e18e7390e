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
/// where one fits; discardable attributes stay. Refuses a generic op that no row spells out: a
/// near miss (swapped operands of a subtraction, another cast) is no match.
FailureOr<LinalgOp> specializeGenericOp(RewriterBase& rewriter, GenericOp op,
                                        const GenericOpSpecializationOptions& options = {});

}  // namespace tesk::linalg
