// The bufferization dialect: tensor allocations, copies into a destination, and the casts
// between a tensor and its buffer.
#pragma once

#include "tesk/dialects/bufferization/BufferizationOps.h"
