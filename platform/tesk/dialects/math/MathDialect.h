// The math dialect: float functions.
#pragma once

#include "tesk/dialects/math/MathOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk::math {

class MathDialect : public Dialect {
 public:
  explicit MathDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "math"; }
};

}  // namespace tesk::math
