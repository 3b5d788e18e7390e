// Accumulating a contraction straight into the value it is added to.
#pragma once

#include "tesk/patterns/PatternMatch.h"

namespace tesk::linalg {

/// Folds an addition of a contraction computed into zeros into the contraction:
///
///   c = matmul(a, b) into fill(0);  r = add(c, d)   ->   r = matmul(a, b) into d
///
/// (either addend). The contraction must add into its accumulator with the addition the add
/// performs, have the add as its only user, and `d` must be available before it; tensors only.
void populateFoldAddIntoDestPatterns(RewritePatternSet& patterns);

}  // namespace tesk::linalg
