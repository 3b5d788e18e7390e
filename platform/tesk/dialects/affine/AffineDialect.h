// The affine dialect: affine.apply, affine.min and affine.max over index operands.
#pragma once

#include "tesk/dialects/affine/AffineOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk::affine {

class AffineDialect : public Dialect {
 public:
  explicit AffineDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "affine"; }

  /// An index `arith.constant`: the affine ops fold to index constants.
  Operation* materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                 Location loc) override;
};

}  // namespace tesk::affine
