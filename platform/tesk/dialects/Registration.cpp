#include "tesk/dialects/Registration.h"

#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/builtin/BuiltinDialect.h"
#include "tesk/dialects/scf/SCFDialect.h"

namespace tesk {

void registerPayloadDialects(DialectRegistry& registry) {
  registry.insert<BuiltinDialect>();
  registry.insert<arith::ArithDialect>();
  registry.insert<affine::AffineDialect>();
  registry.insert<scf::SCFDialect>();
}

}  // namespace tesk
