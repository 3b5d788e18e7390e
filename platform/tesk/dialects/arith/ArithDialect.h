// The arith dialect: constants and arithmetic on integers, indices and floats.
#pragma once

#include "tesk/dialects/arith/ArithOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk::arith {

class ArithDialect : public Dialect {
 public:
  explicit ArithDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "arith"; }

  /// An `arith.constant` of `value` when it is a typed value of `type`.
  Operation* materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                 Location loc) override;
};

/// An `arith.constant` of type index.
class ConstantIndexOp : public ConstantOp {
 public:
  using ConstantOp::ConstantOp;
  static bool classof(Operation* op);
  static ConstantIndexOp create(OpBuilder& builder, Location loc, int64_t value);
  int64_t value();
};

}  // namespace tesk::arith
