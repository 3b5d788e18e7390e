// Moving the computation of a producer into an op that contains one of its uses, usually the
// `scf.forall` that tiling made around a consumer: by the tile that a slice inside reads, by the
// tile at which the loop's shared output is sliced, or by a whole copy before the use.
//
// Each strategy either changes the payload and returns what it made, or attaches one note to
// `report` saying why it could not, and returns nothing; the caller tries the next. Each keeps
// the rewriter's insertion point.
#pragma once

#include "tesk/ir/Diagnostics.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

struct SliceUseFusion {
  /// The ops that compute the tile; empty when the strategy could not.
  SmallVector<Operation*> tiledOps;
  /// The `scf.forall` rebuilt to yield the fused result too; null when it was not. The old
  /// loop is left empty, for the caller to erase.
  Operation* newContainingOp = nullptr;
};

/// Tiles `producer` at the first `tensor.extract_slice` of one of its results inside
/// `containing` whose strides are 1, and replaces the slice by the tile:
///
///   a = p(x);  forall { s = a[i] ... }   ->   forall { s = p(x[i]) ... }
///
/// A slice directly in a loop's body is tiled from a copy of the producer, whose init is the
/// loop's iteration argument where that init starts the loop and the producer only writes it.
/// When a use of the fused result after an `scf.forall` is dominated by it and `producer` is a
/// `linalg.generic`, the loop is rebuilt with one more shared output, started from the
/// producer's init and filled with the tiles, provided the tiles are known to cover the result;
/// those uses then read the loop. `producer` is erased only when nothing uses it any more.
SliceUseFusion fuseByTilingSliceUse(RewriterBase& rewriter, Diagnostic& report, Operation* producer,
                                    Operation* containing);

/// When `containing` is an `scf.forall` with a result of `producer` as a shared output whose
/// block argument is sliced inside with strides of 1, computes that tile of `producer` there,
/// reading the block argument as its destination, and starts the loop from the producer's
/// destination instead:
///
///   a = p(d);  forall shared_outs(o = a) { s = o[i] ... }   ->   forall shared_outs(o = d) { s =
///   p(o[i]) ... }
///
/// Refuses where the loop reads that block argument elsewhere than at the slice.
SmallVector<Operation*> tileAndFuseFirstExtractUseThroughContainingOpBlockArgument(
    RewriterBase& rewriter, Diagnostic& report, Operation* producer, Operation* containing);

/// Copies `producer` before its first use inside `containing` (before the loop's terminator when
/// that use is in it) and makes that use read the copy. Refuses a use by `containing` itself,
/// and a producer that touches memory other than by allocating its own tensor results: a copy
/// there would read or write at another time.
Operation* fuseByCloningIntoUse(RewriterBase& rewriter, Diagnostic& report, Operation* producer,
                                Operation* containing);

}  // namespace tesk::linalg
