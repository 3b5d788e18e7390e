// The func dialect: functions, calls and returns.
#pragma once

#include "tesk/dialects/func/FuncOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk::func {

class FuncDialect : public Dialect {
 public:
  explicit FuncDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "func"; }
};

/// The function named `name` among the ops of the nearest symbol table that holds `from`; null
/// when there is no such table or function.
FuncOp lookupFunction(Operation* from, StringRef name);

}  // namespace tesk::func
