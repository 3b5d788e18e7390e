// Hoisting a `tensor.pad` out of the loops around it: the pad of every iteration is computed once,
// ahead of the loops, into one packed tensor, and each iteration reads its own tile back out.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {
namespace detail {

/// What `buildPackingLoopNest` built.
struct PackingResult {
  /// The loops around the pad, outermost first, that it depends on: one leading dimension of the
  /// packed tensor each.
  SmallVector<scf::ForOp> packingLoops;
  /// The induction variables of their copies in the nest, outermost first.
  SmallVector<Value> clonedLoopIvs;
  /// In the innermost copy, the position of the iteration along each leading dimension.
  SmallVector<OpFoldResult> leadingPackedTensorIndexings;
  /// Every padded tile: the result of the outermost copied loop, or, without one, the padded
  /// (and transposed) tile itself.
  Value packedTensor;
  /// The copy of the pad in the nest.
  tensor::PadOp hoistedPadOp;
  /// The transposition of the padded tile in the nest; null without one.
  TransposeOp maybeTransposeOp;
};

/// Builds, right before `outermostEnclosingForOp`, the nest that pads the tile of every
/// iteration of the loops between that loop and `opToHoist` (both included) into one tensor:
///
///   for i { for j { for k { p = pad(a[i, k]) ... } } }          (above the k and j loops)
///   ->
///   for i { packed = for k' (init empty[K, 8, 4]) { insert pad(a[i, k']) into packed[k'] }
///           for j { for k { ... } } }
///
/// Only the loops the pad depends on are copied, and the ops of the pad's backward slice go into
/// the innermost copy; the packed tensor has one leading dimension per copied loop, its
/// trip count, then the padded shape, permuted by `transposeVector` when it is not empty. The
/// pad itself stays. Refuses, changing nothing: a loop that does not hold the pad, other ops
/// than `scf.for` between the two, a pad whose padded value changes within the loops (it
/// depends on a loop-carried value or on an op that touches memory), a padded shape that is not
/// static, a copied loop that does not count in `index` or whose bounds change within the
/// loops, and a transposition that does not permute the padded dimensions.
FailureOr<PackingResult> buildPackingLoopNest(RewriterBase& rewriter, tensor::PadOp opToHoist,
                                              scf::ForOp outermostEnclosingForOp,
                                              ArrayRef<int64_t> transposeVector);

}  // namespace detail

/// Hoists `opToHoist` above `numLoops` of the `scf.for` loops that directly enclose it (all of
/// them when there are fewer), by `detail::buildPackingLoopNest`:
///
///   for k { p = pad(a[k]); use(p) }   ->   packed = ...;  for k { use(packed[k]) }
///
/// Returns the value that replaces the pad (it does not replace it): the tile of the current
/// iteration, sliced out of the packed tensor and, with `transposeVector`, transposed back. Sets
/// `hoistedOp` to the pad of the nest and appends the transpositions built. Refuses, changing
/// nothing, a count below 1, a pad that no `scf.for` encloses, and what the nest refuses.
FailureOr<Value> hoistPaddingOnTensors(RewriterBase& rewriter, tensor::PadOp opToHoist,
                                       int64_t numLoops, ArrayRef<int64_t> transposeVector,
                                       tensor::PadOp& hoistedOp,
                                       SmallVectorImpl<TransposeOp>& transposeOps);

}  // namespace tesk::linalg
