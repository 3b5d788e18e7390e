// The payload dialects a host offers, all in one registry.
#pragma once

#include "tesk/ir/Dialect.h"

namespace tesk {

/// Adds every payload dialect to `registry`; a context loads each when it first meets it.
void registerPayloadDialects(DialectRegistry& registry);

}  // namespace tesk
