// Constant bounds of index values: the range an index can take, as far as constants, affine
// applications, minima and maxima, the ranges of loop induction variables and the sizes of
// slices show. Padding, promotion and masking use the upper bound to give a dynamic extent a
// static size.
#pragma once

#include <optional>

#include "tesk/ir/OpFoldResult.h"

namespace tesk {

/// The inclusive range [lower, upper] of an index value.
struct IndexRange {
  int64_t lower;
  int64_t upper;
};

/// The range of `value`, following `affine.apply`, `affine.min`, `affine.max`, the
/// induction variables of `scf.for` and `scf.forall`, and the `tensor.dim` and `memref.dim` of
/// slices, views and empty tensors back to constants. Nothing when either
/// bound is unknown or does not fit in 64 bits.
std::optional<IndexRange> computeIndexRange(OpFoldResult value);

/// The largest value `value` can take; nothing when it is unbounded. A minimum is bounded by
/// any of its bounded terms: `min(%n, 16)` is at most 16 whatever `%n` is.
std::optional<int64_t> computeConstantUpperBound(OpFoldResult value);

/// The largest size dimension `dim` of `shaped` can have: its static size, or the bound of the
/// size that the slice, view or empty tensor making it was given; nothing when unbounded.
std::optional<int64_t> computeDimUpperBound(Value shaped, int64_t dim);

}  // namespace tesk
