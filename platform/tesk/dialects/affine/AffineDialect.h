// The affine dialect: affine.apply, affine.min and affine.max over index operands.
#pragma once

#include "tesk/dialects/affine/AffineOps.h"

namespace tesk::affine {}  // namespace tesk::affine
