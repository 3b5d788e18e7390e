// The linalg dialect: structured ops, with pack, unpack and softmax.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk::linalg {

class LinalgDialect : public Dialect {
 public:
  explicit LinalgDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "linalg"; }
};

}  // namespace tesk::linalg
