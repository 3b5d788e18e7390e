// The math dialect: float functions.
#pragma once

#include "tesk/dialects/math/MathOps.h"

namespace tesk::math {}  // namespace tesk::math
