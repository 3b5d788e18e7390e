// Rewrites that tidy the slices tiling and fusion leave behind, so that each slice reads the
// op that computes it: slices of slices merge, a slice of what was just inserted is the inserted
// value, and a slice of an elementwise result is computed by the op on slices.
#pragma once

#include "tesk/patterns/PatternMatch.h"

namespace tesk::tensor {

/// extract_slice(extract_slice(x)) -> extract_slice(x), unit strides only; and
/// extract_slice(insert_slice(s into d)) at the same place with the same type -> s.
void populateMergeConsecutiveInsertExtractSlicePatterns(RewritePatternSet& patterns);

/// extract_slice(op(x)) -> op(extract_slice(x)) for a structured op of parallel loops whose
/// only use is the slice, in the slice's block.
void populateBubbleUpExtractSliceOpPatterns(RewritePatternSet& patterns);

}  // namespace tesk::tensor
