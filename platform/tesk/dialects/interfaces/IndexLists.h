// Lists of indices mixed from constants and run-time values, as the slice, pad, reshape and
// allocation ops of this folder keep them: a static list in which `ShapedType::kDynamic` marks
// the entries that come from operands, in order. Merging and constants are the static-value
// utilities'.
#pragma once

#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::detail {

/// Splits a mixed list into its static list and its run-time values. A value stays a run-time
/// entry even when a constant defines it, so that the types a caller gives still match; the
/// canonicalizations make such entries static.
void splitIndexList(ArrayRef<OpFoldResult> mixed, SmallVectorImpl<Value>& dynamics,
                    SmallVectorImpl<int64_t>& statics);

/// The offsets, sizes and strides of a box, each split as `splitIndexList` does, as the slice
/// ops' builders take them.
struct SplitBox {
  SplitBox(ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
           ArrayRef<OpFoldResult> strides) {
    splitIndexList(offsets, dynOffsets, statOffsets);
    splitIndexList(sizes, dynSizes, statSizes);
    splitIndexList(strides, dynStrides, statStrides);
  }
  SmallVector<Value> dynOffsets, dynSizes, dynStrides;
  SmallVector<int64_t> statOffsets, statSizes, statStrides;
};

}  // namespace tesk::detail
