// The vector dialect: vectors of fixed and scalable sizes.
#pragma once

#include "tesk/dialects/vector/VectorOps.h"

namespace tesk::vector {}  // namespace tesk::vector
