// Tiling a consumer into loops of scf and computing, inside those loops, just the tiles of its
// producers that each tile reads: the tile-and-fuse of a chain or a diamond of tensor ops.
#pragma once

#include <optional>
#include <utility>

#include "tesk/patterns/FrozenRewritePatternSet.h"
#include "tesk/transforms/tiling/TileUsingSCF.h"

namespace tesk::scf {

struct SCFTileAndFuseOptions {
  SCFTilingOptions tilingOptions;
  /// Applied to each slice before it is fused, and to what they make of it.
  std::optional<FrozenRewritePatternSet> cleanupPatterns;
};

struct SCFTileAndFuseResult {
  /// The producers of which a tile is computed inside the loops, each once, in fusion order.
  SmallVector<Operation*> fusedProducers;
  /// The tiled consumer first, then the tiles of the producers in fusion order.
  SmallVector<Operation*> tiledAndFusedOps;
  /// Outermost first, as tiling made them.
  SmallVector<LoopLikeOpInterface> loops;
  /// What replaces each result of the consumer; producers keep their own results.
  SmallVector<std::pair<Value, Value>> replacements;

  /// The replacement of `value`; null when it has none.
  Value getReplacement(Value value) const;
};

/// Tiles `consumer` as `tileUsingSCF` does, then fuses its producers through the slices that
/// the tiles read, producers of producers included:
///
///   a = p(x);  r = c(a)   ->   for i { t = p(x[i]);  r[i] = c(t) }
///
/// A slice of a loop's iteration argument reads the consumer's destination: its producer is
/// fused too, and the loop then starts from that producer's own destination, but only where
/// every loop writes each tile once; a producer of a destination is never recomputed inside a
/// loop that accumulates into it. A producer with several slices gets one tile per slice.
/// Leaves `consumer` and the producers in place, with their uses: the caller replaces the
/// consumer by the replacements and erases what is left unused. Refuses as `tileUsingSCF` does,
/// changing nothing; a producer that cannot give the tile a slice needs stays outside.
FailureOr<SCFTileAndFuseResult> tileConsumerAndFuseProducersUsingSCF(
    RewriterBase& rewriter, TilingInterface consumer, const SCFTileAndFuseOptions& options);

}  // namespace tesk::scf
