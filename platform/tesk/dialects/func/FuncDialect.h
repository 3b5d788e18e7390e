// The func dialect: functions, calls and returns.
#pragma once

#include "tesk/dialects/func/FuncOps.h"

namespace tesk::func {

/// The function named `name` among the ops of the nearest symbol table that holds `from`; null
/// when there is no such table or function.
FuncOp lookupFunction(Operation* from, StringRef name);

}  // namespace tesk::func
