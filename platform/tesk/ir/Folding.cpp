#include "tesk/ir/Folding.h"

#include "tesk/ir/Dialect.h"

namespace tesk {

LogicalResult Operation::fold(ArrayRef<Attribute> operands,
                              SmallVectorImpl<OpFoldResult>& results) {
  assert(operands.size() == getNumOperands() && "one constant or null per operand");
  const OpDescription* description = getDescription();
  if (!description || !description->hooks.fold) return failure();
  if (failed(description->hooks.fold(this, operands, results))) {
    results.clear();
    return failure();
  }
  assert((results.empty() || results.size() == getNumResults()) &&
         "a fold gives one value per result, or none");
  return success();
}

LogicalResult Operation::fold(SmallVectorImpl<OpFoldResult>& results) {
  // Finding the constant operands costs more than asking whether there is a fold at all.
  const OpDescription* description = getDescription();
  if (!description || !description->hooks.fold) return failure();
  SmallVector<Attribute, 4> constants;
  for (Value operand : getOperands()) {
    Attribute value;
    matchConstant(operand, &value);
    constants.push_back(value);
  }
  return fold(constants, results);
}

Attribute getConstantValue(Operation* op) {
  if (!op || !op->hasTrait<OpTrait::ConstantLike>() || op->getNumResults() != 1) return nullptr;
  SmallVector<Attribute, 1> noOperands(op->getNumOperands(), Attribute());
  SmallVector<OpFoldResult, 1> results;
  if (failed(op->fold(noOperands, results)) || results.size() != 1) return nullptr;
  return results.front().getAttribute();
}

namespace {

/// Folds `op` into `results`, making constants at the builder's insertion point; `made` gets
/// the constants. Fails, leaving nothing behind, when a constant cannot be made or a result
/// folds to one of the op's own.
LogicalResult foldAndMaterialize(OpBuilder& builder, Operation* op, SmallVectorImpl<Value>& results,
                                 SmallVectorImpl<Operation*>& made) {
  results.clear();
  SmallVector<OpFoldResult, 4> folded;
  // A constant folds to itself; making another one of it would gain nothing.
  if (op->hasTrait<OpTrait::ConstantLike>() || failed(op->fold(folded))) return failure();
  if (folded.empty()) return success();

  auto undo = [&] {
    for (Operation* constant : made) constant->erase();
    made.clear();
    results.clear();
    return failure();
  };
  for (unsigned i = 0; i < folded.size(); ++i) {
    if (Value value = folded[i].getValue()) {
      results.push_back(value);
      continue;
    }
    Dialect* dialect = op->getDialect();
    Type type = op->getResult(i).getType();
    Operation* constant = dialect ? dialect->materializeConstant(builder, folded[i].getAttribute(),
                                                                 type, op->getLoc())
                                  : nullptr;
    if (!constant || constant->getNumResults() != 1) {
      if (constant) made.push_back(constant);
      return undo();
    }
    made.push_back(constant);
    results.push_back(constant->getResult(0));
  }
  // An op cannot be replaced by its own results.
  for (Value value : results)
    if (value.getDefiningOp() == op) return undo();
  return success();
}

}  // namespace

LogicalResult OpBuilder::tryFold(Operation* op, SmallVectorImpl<Value>& results) {
  // The listener hears only of constants that stay.
  Listener* listener = std::exchange(listener_, nullptr);
  SmallVector<Operation*, 2> made;
  LogicalResult folded = foldAndMaterialize(*this, op, results, made);
  listener_ = listener;
  if (listener_)
    for (Operation* constant : made) listener_->notifyOperationInserted(constant, nullptr);
  return folded;
}

}  // namespace tesk
