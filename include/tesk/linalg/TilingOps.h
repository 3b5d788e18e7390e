// What the tiling ops share with their callers: the tags that choose a forall builder, and
// the routine that tiles one payload op into one `scf.forall`.
#pragma once

#include <optional>

#include "tesk/dialects/utils/DeviceMappingInterface.h"
#include "tesk/dialects/utils/DynamicIndexList.h"
#include "tesk/interpreter/PackedOrDynamicIndexList.h"
#include "tesk/interpreter/TransformInterfaces.h"
#include "tesk/transforms/tiling/TileUsingSCF.h"

namespace tesk::transform {

/// Selects the builders of `transform.structured.tile_using_forall` that take tile sizes, or
/// thread counts.
struct TileSizesSpec {};
struct NumThreadsSpec {};

/// Tiles `target` into one `scf.forall` through `rewriter`, by `numThreads` when it is not empty
/// and by `tileSizes` otherwise, with `mapping` as the loop's device mapping, and replaces
/// `target` by the tiled values. A loop built from tile sizes is normalised to start at 0 by
/// steps of 1, and `tilingResult` then names the normalised loop and its results. Fails
/// silenceably, at `transformOp`, when `target` lacks the tiling interface ("only
/// TilingInterface ops are supported") or the tiling fails; `state` is not read.
DiagnosedSilenceableFailure tileToForallOpImpl(RewriterBase& rewriter, TransformState& state,
                                               TransformOpInterface transformOp, Operation* target,
                                               ArrayRef<OpFoldResult> numThreads,
                                               ArrayRef<OpFoldResult> tileSizes,
                                               std::optional<ArrayAttr> mapping,
                                               scf::SCFTilingResult& tilingResult);

}  // namespace tesk::transform
