// Tidying what tiling leaves behind.
#pragma once

#include "tesk/patterns/PatternMatch.h"

namespace tesk::linalg {

/// The canonicalizations of the ops that tiling builds, and the merging of slices:
///
///   affine.min/max/apply of known operands   ->  composed, folded, or a constant
///   tensor.dim, casts, whole-tensor slices   ->  their source, or a static shape
///   extract_slice (extract_slice x)          ->  extract_slice x
///   scf.for / scf.forall of one iteration    ->  the body inlined; of none -> the inits
///   tensor.empty / pad / slices of known sizes -> static shapes, with a cast back
///
/// The greedy driver folds the other ops as it goes.
void populateLinalgTilingCanonicalizationPatterns(RewritePatternSet& patterns);

}  // namespace tesk::linalg
