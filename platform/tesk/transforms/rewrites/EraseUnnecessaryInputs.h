// Dropping the inputs of a generic op that its body does not need.
#pragma once

#include "tesk/patterns/PatternMatch.h"

namespace tesk::linalg {

/// Removes inputs of `linalg.generic` ops:
///
///   generic ins(a, b, a) { ^(x, y, z): yield f(x, z) }   ->   generic ins(a) { ^(x): yield f(x, x)
///   }
///
/// An input goes when the body does not read it, or when an earlier input is the same value
/// under the same indexing map. Refuses to drop an input that is the only one to give the extent
/// of some loop.
void populateEraseUnnecessaryInputsPatterns(RewritePatternSet& patterns);

}  // namespace tesk::linalg
