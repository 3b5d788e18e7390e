// What the fusion ops' declarations need: the tile-and-fuse routine and its options.
#pragma once

#include "tesk/dialects/utils/DynamicIndexList.h"
#include "tesk/interpreter/PackedOrDynamicIndexList.h"
#include "tesk/interpreter/TransformInterfaces.h"
#include "tesk/transforms/tiling/TileAndFuse.h"
