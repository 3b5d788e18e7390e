// Tiling the reduction loops of a structured op into partial results that are merged afterwards:
// the models of `PartialReductionOpInterface`.
//
// A partial result of init `j` has the init's shape followed by one dimension per tiled
// reduction loop, in the order the loops are given; it starts as the identity of the combiner
// that the op's body applies to that init, so that the original init is counted once, at the
// merge. The two strategies differ in what the extra dimensions hold:
//
//   1 (sequential loops): one entry per position in a tile, the tiled loops made parallel; each
//     tile folds into the same entries. The extra extents are the tile sizes.
//   2 (one tile per thread): one entry per tile, which its thread reduces its tile into. The
//     extra extents are the numbers of tiles.
//
// Callers give `generateInitialTensorForPartialReduction` those extents (per loop; entries of
// other loops are ignored), and the other methods the tile's offsets and its nominal sizes, one
// each per loop: the models clamp a tile to the iteration domain themselves, and place a tile of
// strategy 2 at its offset over its nominal size along each tiled loop.
#pragma once

#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/ir/Dialect.h"

namespace tesk::linalg {

/// Makes every structured op implement `PartialReductionOpInterface` in the contexts that
/// `registry` builds. The methods refuse an op whose body combines an init in a way they do not
/// know, a loop that is not a reduction, buffers, and an init whose map names a tiled loop.
void registerPartialReductionModels(DialectRegistry& registry);

/// The value that leaves the combiner of init `init` of `op` unchanged: 0 for a sum (-0.0 for
/// floats), 1 for a product, the largest value for a min, the smallest for a max, all ones for
/// `and`, 0 for `or` and `xor`. Null when the body does not fold the init by one known combiner.
TypedAttr getReductionIdentity(LinalgOp op, unsigned init);

}  // namespace tesk::linalg
