// The ub dialect: undefined values.
#pragma once

#include "tesk/dialects/ub/PoisonAttr.h"
#include "tesk/dialects/ub/UBOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk::ub {

class UBDialect : public Dialect {
 public:
  explicit UBDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "ub"; }

  /// A `ub.poison` of `type` for a poison attribute.
  Operation* materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                 Location loc) override;
};

}  // namespace tesk::ub
