// Vectorization: a structured op, a convolution or pooling of one spatial dimension, a
// `tensor.pad`, a `linalg.pack`, a `linalg.unpack` or a `tensor.insert_slice` becomes one
// computation on whole vectors, between `vector.transfer_read`s of its operands and
// `vector.transfer_write`s of its results:
//
//   r = linalg.add(a: 4x8, b: 4x8)   ->   va = transfer_read a;  vb = transfer_read b
//                                         vr = arith.addf va, vb;  r' = transfer_write vr
//
// Without vector sizes the op's static iteration space is the vector shape. With sizes, each
// loop gets the size given for it; a loop whose extent is dynamic or smaller is masked, so that
// lanes past the extent are never read, reduced or stored.
#pragma once

#include "tesk/ir/Operation.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

struct VectorizationResult {
  /// One per result of the vectorized op, in result order.
  SmallVector<Value> replacements;
};

/// Whether `vectorize` has a form for ops of this kind (it may still refuse this op).
bool hasVectorizationImpl(Operation* op);

/// Vectorizes `op` at the rewriter's insertion point and returns its replacements; the caller
/// replaces and erases `op`. `vectorSizes` (one per loop, or for pack/unpack/pad one per
/// dimension as their forms say) and `scalableVecDims` (one per size, or empty) fix the vector
/// shape; without sizes the op must be static. `vectorizeNDExtract` lets a `tensor.extract` of
/// more than one varying index become a gather; `flatten1DDepthwiseConv` folds the channel
/// dimension of a depthwise convolution into its width; `assumeDynamicDimsMatchVecSizes` takes
/// dynamic extents to equal the sizes, so that no mask is made; `createNamedContraction` builds
/// a `vector.contract` for a body that sums products. Refuses, changing nothing, through
/// `rewriter.notifyMatchFailure`: sizes of the wrong count, below 1, below a static extent or
/// below a known upper bound of a dynamic one, dynamic or empty shapes without sizes, and bodies
/// it cannot widen.
FailureOr<VectorizationResult> vectorize(RewriterBase& rewriter, Operation* op,
                                         ArrayRef<int64_t> vectorSizes = {},
                                         ArrayRef<bool> scalableVecDims = {},
                                         bool vectorizeNDExtract = false,
                                         bool flatten1DDepthwiseConv = false,
                                         bool assumeDynamicDimsMatchVecSizes = false,
                                         bool createNamedContraction = false);

}  // namespace tesk::linalg
