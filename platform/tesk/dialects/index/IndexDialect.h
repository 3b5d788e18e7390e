// The index dialect. The transformations create no op of it; it exists so that what loads it
// finds it.
#pragma once

#include "tesk/ir/Dialect.h"

namespace tesk::index {

class IndexDialect : public Dialect {
 public:
  explicit IndexDialect(TESKContext* context)
      : Dialect(getDialectNamespace(), context, TypeID::get<IndexDialect>()) {}
  static StringRef getDialectNamespace() { return "index"; }
};

}  // namespace tesk::index
