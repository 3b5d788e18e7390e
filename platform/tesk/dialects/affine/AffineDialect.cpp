#include "tesk/dialects/affine/AffineDialect.h"

#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/ir/Context.h"

namespace tesk::affine {}  // namespace tesk::affine
