#include "tesk/dialects/Registration.h"

#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/builtin/BuiltinDialect.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"

namespace tesk {

void registerPayloadDialects(DialectRegistry& registry) {
  registry.insert<BuiltinDialect>();
  registry.insert<arith::ArithDialect>();
  registry.insert<tensor::TensorDialect>();
  registry.insert<memref::MemRefDialect>();
}

}  // namespace tesk
