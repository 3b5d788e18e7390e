// Splitting the one reduction loop of a structured op into a parallel part and a combining part.
#pragma once

#include <functional>

#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

struct SplitReductionOptions {
  /// How many partial results each element of the init gets.
  int64_t ratio = 0;
  /// Where the dimension of the partial results goes among the init's dimensions.
  unsigned index = 0;
  /// Whether a partial result reduces every `ratio`-th element (inner) rather than one
  /// contiguous chunk (outer).
  bool innerParallel = false;
};
using ControlSplitReductionFn = std::function<SplitReductionOptions(LinalgOp)>;

struct SplitReductionResult {
  /// The empty tensor or the allocation of the partial results.
  Operation* initOrAlloc = nullptr;
  /// The `linalg.fill` of the partial results with the combiner's identity.
  Operation* fillOp = nullptr;
  /// The op computing the partial results: the reduction loop of extent k becomes a parallel
  /// loop of extent `ratio` and a reduction loop of extent k / ratio.
  LinalgOp splitLinalgOp;
  /// The op folding the partial results into the original init.
  LinalgOp resultCombiningLinalgOp;
};

/// Splits the reduction of `op`, whose one init is folded by one known combiner:
///
///   r = reduce_k op(x[k]) into init   ->
///     x' = expand_shape x (k as ratio x k / ratio; k / ratio x ratio when inner)
///     p[j] = reduce_i op(x'[j, i]) into fill(identity)                 (x'[i, j] inner)
///     r = reduce_j combine(p[j]) into init
///
/// On tensors the partial results live in a `tensor.empty`, or with `useAlloc` in a
/// `bufferization.alloc_tensor`; on buffers, where an allocation is the only form, in a
/// `memref.alloc` that is freed after the combining op. The new loop of the split op sits right
/// before the remaining reduction loop. Refuses, changing nothing: a ratio below 2 or one that
/// does not divide the static extent of the reduction loop, a dynamic extent (divisibility
/// cannot be shown), an op with other than one reduction loop or one init, index ops in the
/// body, an unknown combiner, an insertion index past the init's rank, and an input that reads
/// the reduction loop other than as one plain dimension.
FailureOr<SplitReductionResult> splitReduction(RewriterBase& rewriter, LinalgOp op,
                                               const ControlSplitReductionFn& control,
                                               bool useAlloc = false);

/// The same split, with the loop of the partial results added after all loops of the op rather
/// than before the reduction loop, so that the original loops keep their positions.
FailureOr<SplitReductionResult> splitReductionByScaling(RewriterBase& rewriter, LinalgOp op,
                                                        const ControlSplitReductionFn& control,
                                                        bool useAlloc = false);

}  // namespace tesk::linalg
