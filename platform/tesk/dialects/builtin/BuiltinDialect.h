// The builtin dialect: the module that holds a program.
#pragma once

#include "tesk/dialects/builtin/BuiltinOps.h"

namespace tesk {}  // namespace tesk
