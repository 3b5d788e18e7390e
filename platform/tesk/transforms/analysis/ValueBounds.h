// Constant bounds of index values: what a size can be at most, read through the arithmetic that
// tiling leaves behind (`affine.min`, `affine.max`, `affine.apply`), loop induction variables,
// `tensor.dim` and the sizes of slices and empty tensors. Padding, hoisting, promotion and
// masking use it to give a partial tile the static shape of a full one.
#pragma once

#include "tesk/ir/OpFoldResult.h"
#include "tesk/ir/Support.h"

namespace tesk {

/// The largest value `size` can take, when a constant bounds it; failure when nothing does or
/// when the arithmetic would overflow.
FailureOr<int64_t> computeConstantUpperBound(OpFoldResult size);

/// The smallest value `size` can take, when a constant bounds it.
FailureOr<int64_t> computeConstantLowerBound(OpFoldResult size);

/// The largest size dimension `dim` of the shaped value `shaped` can have.
FailureOr<int64_t> computeConstantUpperBound(Value shaped, int64_t dim);

}  // namespace tesk
