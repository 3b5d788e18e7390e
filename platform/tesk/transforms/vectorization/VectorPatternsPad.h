// `tensor.pad` into vector transfers, or into a fill and an insertion.
#pragma once

#include "tesk/patterns/PatternMatch.h"

namespace tesk::linalg {

/// Pads of a constant value that pad only at the high end become transfers:
///
///   v = transfer_read (pad x high[h] value p) [i], p   ->   v = transfer_read x[i], p
///   r = pad x high[h] value p : 4x8                      ->   r = transfer_write
///                                                                (transfer_read x[0, 0], p), empty
///
/// The read must pad with the pad's own value; the whole-pad form needs a static padded shape
/// of integers or floats. Refuses pads with a low padding, and pads of a computed value.
void populatePadOpVectorizationPatterns(RewritePatternSet& patterns, PatternBenefit benefit = 1);

/// A pad becomes a fill of a new tensor of the padded shape with the padding value (or a
/// generic op computing it) and an insertion of the source at the low padding:
///
///   r = pad x low[l] high[h]   ->   r = insert_slice x into fill(p, empty)[l] [sizes of x] [1]
void populateDecomposePadPatterns(RewritePatternSet& patterns);

}  // namespace tesk::linalg
