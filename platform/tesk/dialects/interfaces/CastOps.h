// What the cast ops of the tensor and memref dialects share: their check and their fold.
#pragma once

#include "tesk/ir/OpDefinition.h"

namespace tesk {

/// Refuses a cast between types that `compatible` does not accept.
template <class CastOp>
LogicalResult verifyCastTypes(CastOp op, bool (*compatible)(Type, Type)) {
  Type from = op.getSource().getType(), to = op.getDest().getType();
  if (!compatible(from, to))
    return op.emitOpError("operand type ")
           << from << " and result type " << to << " are cast incompatible";
  return success();
}

/// A cast to its own type folds to its source; a cast of a cast becomes one cast from the first
/// source, when that is a valid cast.
template <class CastOp>
OpFoldResult foldCastOfCast(CastOp op, bool (*compatible)(Type, Type)) {
  if (op.getSource().getType() == op.getDest().getType()) return op.getSource();
  if (auto inner = op.getSource().template getDefiningOp<CastOp>()) {
    Value origin = inner.getSource();
    if (origin.getType() == op.getDest().getType()) return origin;
    if (compatible(origin.getType(), op.getDest().getType())) {
      op->setOperand(0, origin);
      return op.getDest();
    }
  }
  return {};
}

}  // namespace tesk
