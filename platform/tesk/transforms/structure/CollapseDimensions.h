// Collapsing groups of loops of a structured op into single loops.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

struct CollapseResult {
  /// One per result of the original op, of its type.
  SmallVector<Value> results;
  LinalgOp collapsedOp;
};

/// Collapses each group of consecutive loops of `op` into one loop:
///
///   r = op(x : 4x8) -> [[0, 1]] ->  x' = collapse x : 32;  r' = generic(x'); r = expand r' : 4x8
///
/// Groups cover every loop once, in order. Each operand's map must use a group's loops all
/// together, consecutively and in order, or none of them; buffers must be contiguous over each
/// group. A loop's `linalg.index` is recovered from the group's loop: divided by the extent of
/// the group's loops inside it, modulo its own. Builds the collapsed op and leaves replacing
/// `op` to the caller.
FailureOr<CollapseResult> collapseOpIterationDims(LinalgOp op,
                                                  ArrayRef<SmallVector<int64_t, 2>> groups,
                                                  RewriterBase& rewriter);

}  // namespace tesk::linalg
