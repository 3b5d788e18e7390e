#include "tesk/dialects/Registration.h"

#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/builtin/BuiltinDialect.h"
#include "tesk/dialects/linalg/LinalgDialect.h"

namespace tesk {

void registerPayloadDialects(DialectRegistry& registry) {
  registry.insert<BuiltinDialect>();
  registry.insert<arith::ArithDialect>();
  registry.insert<linalg::LinalgDialect>();
}

}  // namespace tesk
