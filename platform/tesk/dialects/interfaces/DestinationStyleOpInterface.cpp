/*
 * Works out which operands of a destination-style op are inputs and which are inits, and pairs
 * tensor inits with results. Everything rests on the operand range that the op's
 * `getDpsInitsMutable` returns: operands before its start are inputs. The two tie lookups are
 * inverses that count tensor inits only, and the verifier uses one of them to check an op's
 * results.
 */
#include "tesk/dialects/interfaces/DestinationStyleOpInterface.h"

#include <algorithm>

namespace tesk {

SmallVector<OpOperand*> DestinationStyleOpInterface::getDpsInputOperands() const {
  SmallVector<OpOperand*> inputs;
  for (unsigned i = 0, e = getNumDpsInputs(); i < e; ++i)
    inputs.push_back(&getOperation()->getOpOperand(i));
  return inputs;
}

SmallVector<Value> DestinationStyleOpInterface::getDpsInputs() const {
  SmallVector<Value> inputs;
  for (OpOperand* operand : getDpsInputOperands()) inputs.push_back(operand->get());
  return inputs;
}

// The owner is compared first because an operand number means something only within its own op.
bool DestinationStyleOpInterface::isDpsInit(OpOperand* operand) const {
  MutableOperandRange inits = getDpsInitsMutable();
  unsigned number = operand->getOperandNumber();
  return operand->getOwner() == getOperation() && number >= inits.getStart() &&
         number < inits.getStart() + inits.size();
}

// With inits (tensor, memref, tensor), the last init has one tensor before it and is tied to
// result 1; the memref gets a null result.
OpResult DestinationStyleOpInterface::getTiedOpResult(OpOperand* init) const {
  if (!isDpsInit(init) || !isa<TensorType>(init->get().getType())) return {};
  // Buffer inits have no result, so a tensor init's result counts the tensor inits before it.
  unsigned number = 0;
  for (OpOperand& other : getDpsInitsMutable()) {
    // Operands are compared by address, and the `isDpsInit` test above ensures that the walk meets
    // `init`.
    if (&other == init) break;
    number += isa<TensorType>(other.get().getType());
  }
  // An op still being verified may have too few results; null lets the verifier report that.
  return number < getOperation()->getNumResults() ? getOperation()->getResult(number) : OpResult();
}

OpOperand* DestinationStyleOpInterface::getTiedOpOperand(OpResult result) const {
  unsigned number = 0;
  for (OpOperand& init : getDpsInitsMutable()) {
    if (!isa<TensorType>(init.get().getType())) continue;
    // The count moves on after the comparison, so the first tensor init answers to result 0. Null
    // is returned when the result number is not below the number of tensor inits.
    if (number++ == result.getResultNumber()) return &init;
  }
  return nullptr;
}

// Only operand types are looked at. An op with neither tensor nor memref operands passes this test
// and the buffer test alike.
bool DestinationStyleOpInterface::hasPureTensorSemantics() const {
  return std::ranges::none_of(getOperation()->getOperandTypes(),
                              [](Type type) { return isa<BaseMemRefType>(type); });
}

bool DestinationStyleOpInterface::hasPureBufferSemantics() const {
  return std::ranges::none_of(getOperation()->getOperandTypes(),
                              [](Type type) { return isa<TensorType>(type); });
}

LogicalResult verifyDestinationStyleOp(Operation* op) {
  DestinationStyleOpInterface dps(op);
  unsigned tensorInits = 0;
  for (OpOperand& init : dps.getDpsInitsMutable()) {
    if (!isa<TensorType>(init.get().getType())) continue;
    OpResult result = dps.getTiedOpResult(&init);
    if (!result)
      return op->emitOpError("expected a result for init #")
             << int64_t(init.getOperandNumber()) << " of tensor type";
    if (result.getType() != init.get().getType())
      return op->emitOpError("expected result #")
             << int64_t(result.getResultNumber()) << " to have the type of its init, "
             << init.get().getType() << ", not " << result.getType();
    ++tensorInits;
  }
  // The loop has found a result for each tensor init, so what is left to catch here is surplus
  // results.
  if (op->getNumResults() != tensorInits)
    return op->emitOpError("expected ")
           << int64_t(tensorInits) << " results, one per tensor init, got "
           << int64_t(op->getNumResults());
  return success();
}

}  // namespace tesk
