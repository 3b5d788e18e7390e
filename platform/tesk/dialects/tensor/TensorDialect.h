// The tensor dialect: immutable multi-dimensional values, their slices and their shapes.
#pragma once

#include "tesk/dialects/tensor/TensorOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk::tensor {

class TensorDialect : public Dialect {
 public:
  explicit TensorDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "tensor"; }

  /// An `arith.constant` of `value`, which folds of sizes and elements give.
  Operation* materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                 Location loc) override;
};

}  // namespace tesk::tensor
