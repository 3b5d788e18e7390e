#include "tesk/dialects/Registration.h"

#include "tesk/dialects/builtin/BuiltinDialect.h"

namespace tesk {

void registerPayloadDialects(DialectRegistry& registry) { registry.insert<BuiltinDialect>(); }

}  // namespace tesk
