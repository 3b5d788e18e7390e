// Dropping the loops and operand dimensions of extent one from generic ops and pads.
#pragma once

#include <functional>

#include "tesk/patterns/PatternMatch.h"

namespace tesk::linalg {

struct ControlDropUnitDims {
  /// How the operands lose their unit dimensions, and the results get them back.
  enum class RankReductionStrategy : int32_t { ReassociativeReshape = 0, ExtractInsertSlice = 1 };
  RankReductionStrategy rankReductionStrategy = RankReductionStrategy::ReassociativeReshape;
  /// The loops of `op` that may be dropped when their extent is one; all of them when unset.
  std::function<SmallVector<unsigned>(Operation* op)> controlFn;
};

/// Drops every loop of extent one of a `linalg.generic` op, and the operand dimensions of
/// extent one it indexed:
///
///   r = generic ins(x: 1x8x1xf32) outs(y: 1x8xf32) {maps (d0, d1, d2) -> (d0, d1, d2), (d0, d1)}
///     ->  r' = generic ins(collapse x: 8xf32) outs(collapse y: 8xf32) {maps (d0) -> (d0)};
///         r = expand r' to 1x8xf32
///
/// With the slice strategy, tensors are cut by rank-reducing `extract_slice` and the results put
/// back by `insert_slice` into the old inits; buffers always go through `collapse_shape`, which
/// views the same elements. `linalg.index` of a dropped loop becomes 0. A `tensor.pad` of one
/// padding value loses the unit dimensions along which it pads nothing in the same way. Refuses
/// an op with nothing to drop.
void populateFoldUnitExtentDimsPatterns(RewritePatternSet& patterns, ControlDropUnitDims& options);

}  // namespace tesk::linalg
