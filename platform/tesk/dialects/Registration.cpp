#include "tesk/dialects/Registration.h"

#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/builtin/BuiltinDialect.h"

namespace tesk {

void registerPayloadDialects(DialectRegistry& registry) {
  registry.insert<BuiltinDialect>();
  registry.insert<arith::ArithDialect>();
  registry.insert<affine::AffineDialect>();
}

}  // namespace tesk
