// The arith dialect: constants and arithmetic on integers, indices and floats.
#pragma once

#include "tesk/dialects/arith/ArithOps.h"

namespace tesk::arith {

/// An `arith.constant` of type index.
class ConstantIndexOp : public ConstantOp {
 public:
  using ConstantOp::ConstantOp;
  static bool classof(Operation* op);
  static ConstantIndexOp create(OpBuilder& builder, Location loc, int64_t value);
  int64_t value();
};

}  // namespace tesk::arith
