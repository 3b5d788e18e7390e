// The builtin dialect: the module that holds a program.
#pragma once

#include "tesk/dialects/builtin/BuiltinOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk {

class BuiltinDialect : public Dialect {
 public:
  explicit BuiltinDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "builtin"; }
};

}  // namespace tesk
