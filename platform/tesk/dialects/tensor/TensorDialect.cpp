#include "tesk/dialects/tensor/TensorDialect.h"

#include "tesk/dialects/arith/ArithDialect.h"

namespace tesk::tensor {}  // namespace tesk::tensor
