// The folds and canonicalizations of structured ops that keep output tidy.
#pragma once

#include "tesk/patterns/PatternMatch.h"

namespace tesk::linalg {

/// Adds the canonicalizations every structured op named `opName` shares: the casts that only
/// drop static sizes of its operands are taken in.
void populateStructuredOpCanonicalizations(RewritePatternSet& patterns, TESKContext* context,
                                           StringRef opName);

}  // namespace tesk::linalg
