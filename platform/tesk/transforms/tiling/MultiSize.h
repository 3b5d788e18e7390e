// Tile sizes of two kinds for one loop of a structured op, so that tiles of both together cover
// the loop exactly: `lowTripCount` tiles of `lowTileSize`, then `highTripCount` tiles of
// `highTileSize`, which is one divisor more. Both sizes are multiples of the divisor and exceed
// the target size only where the divisor forces it (a target below the divisor gives tiles of
// the divisor).
//
// The numbers come at once from a static shape, or as index ops computing them at run time;
// both give the same numbers for the same extent.
#pragma once

#include "tesk/dialects/linalg/LinalgInterfaces.h"

namespace tesk::linalg {

struct StaticMultiSizeSpecification {
  int64_t lowTileSize = 0;
  int64_t highTileSize = 0;
  int64_t lowTripCount = 0;
  int64_t highTripCount = 0;
};

/// The index values of the same four numbers, each the result of an op built by the routine.
struct MultiSizeSpecification {
  Value lowTileSize;
  Value highTileSize;
  Value lowTripCount;
  Value highTripCount;
};

/// The sizes for an extent of loop `dimension` of `op`, which must be static. Refuses a target
/// size or divisor below 1, a dimension out of range, and an extent that the divisor does not
/// divide (no tiles of its multiples cover it).
FailureOr<StaticMultiSizeSpecification> computeStaticMultiTileSizes(LinalgOp op, unsigned dimension,
                                                                    int64_t targetSize,
                                                                    int64_t divisor);

/// The same numbers built as index ops at the builder's insertion point, for a static or dynamic
/// extent. `targetSize` and `divisor` must be constants. Refuses what the static form refuses
/// where it can be told; a dynamic extent that the divisor does not divide at run time is
/// covered up to its last multiple of the divisor, since no op here can check it then.
/// `emitAssertions` asks for run-time checks; the platform has no op to state them, so it
/// changes nothing.
FailureOr<MultiSizeSpecification> computeMultiTileSizes(OpBuilder& builder, LinalgOp op,
                                                        unsigned dimension, OpFoldResult targetSize,
                                                        OpFoldResult divisor, bool emitAssertions);

}  // namespace tesk::linalg
