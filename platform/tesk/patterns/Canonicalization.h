// The canonicalization patterns that registered ops declare.
#pragma once

#include "tesk/patterns/PatternMatch.h"

namespace tesk {

/// Adds the canonicalization patterns of every op of the loaded dialects, by op name.
void populateCanonicalizationPatterns(TESKContext* context, RewritePatternSet& patterns);

}  // namespace tesk
