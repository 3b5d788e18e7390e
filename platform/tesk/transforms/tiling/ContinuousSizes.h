// Continuous tile sizes for one loop: as many tiles of the target size as fit, then, for what
// remains, as many tiles as fit of each smaller power of two in turn, down to 1. The tiles of all
// sizes together cover the loop exactly, each size once, from the largest.
//
// The numbers come at once from a static shape, or as index ops computing them at run time;
// both give the same numbers for the same extent.
#pragma once

#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"

namespace tesk::linalg {

struct StaticContinuousTileSizeSpecification {
  SmallVector<int64_t> tileSizes;
  /// One per tile size: how many tiles of it there are.
  SmallVector<int64_t> tripCounts;
};

struct ContinuousTileSizeSpecification {
  SmallVector<Value> tileSizes;
  SmallVector<Value> tripCounts;
};

/// The sizes for loop `dimension` of `op`, whose extent must be static. The list ends at the
/// first size after which nothing remains; earlier sizes that fit no tile stay with a count of
/// 0. Refuses a target size below 1 and a dimension out of range.
FailureOr<StaticContinuousTileSizeSpecification> computeStaticContinuousTileSizes(
    LinalgOp op, unsigned dimension, unsigned targetSize);

/// The same numbers built as index ops at the builder's insertion point, for a static or dynamic
/// extent. `targetSize` must be a constant. With a static extent the list is the static form's;
/// with a dynamic one it holds every size down to 1. `emitAssertions` asks for run-time checks,
/// which this computation, being exact by construction, does not need.
FailureOr<ContinuousTileSizeSpecification> computeContinuousTileSizes(OpBuilder& builder,
                                                                      TilingInterface op,
                                                                      unsigned dimension,
                                                                      OpFoldResult targetSize,
                                                                      bool emitAssertions);

}  // namespace tesk::linalg
