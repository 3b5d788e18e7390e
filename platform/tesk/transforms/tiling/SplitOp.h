// Splitting an op that can be tiled into two ops along one loop.
#pragma once

#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// Splits loop `dimension` of `op` at `splitPoint`, counted from the loop's start:
///
///   r = op(x[0:n])   ->   a = op(x[0:point]);  r = op(x[point:n]) into a
///
/// The point is clamped to [0, n]. Returns the two ops; the second is null, and the first is `op`
/// unchanged, when nothing lies past the point. Both are null when the split is refused: a
/// dimension out of range, a point known to be negative or an attribute that is no integer; nothing
/// is changed then. Every change goes through `rewriter`, which replaces `op` by the second part's
/// results.
std::pair<TilingInterface, TilingInterface> splitOp(RewriterBase& rewriter, TilingInterface op,
                                                    unsigned dimension, OpFoldResult splitPoint);

}  // namespace tesk::linalg
