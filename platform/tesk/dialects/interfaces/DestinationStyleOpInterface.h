// The interface of ops that write their results into destination operands, the inits.
#pragma once

#include "tesk/ir/MutableOperandRange.h"
#include "tesk/ir/OpDefinition.h"

namespace tesk {

struct DestinationStyleOpInterfaceMethods {
  MutableOperandRange (*getDpsInitsMutable)(Operation*) = nullptr;
};

/// The inits are the last operands but for those after them that are neither inputs nor inits
/// (none, for most ops); on tensors, result i is tied to init i and has its type.
class DestinationStyleOpInterface
    : public OpInterface<DestinationStyleOpInterface, DestinationStyleOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;

  /// The methods of op class `Op`, which has `MutableOperandRange getDpsInitsMutable()`.
  template <class Op>
  static const void* getModel() {
    static const DestinationStyleOpInterfaceMethods methods{
        [](Operation* op) { return cast<Op>(op).getDpsInitsMutable(); }};
    return &methods;
  }

  MutableOperandRange getDpsInitsMutable() const {
    return getMethods()->getDpsInitsMutable(getOperation());
  }
  OperandRange getDpsInits() const { return getDpsInitsMutable(); }
  unsigned getNumDpsInits() const { return getDpsInitsMutable().size(); }
  OpOperand* getDpsInitOperand(unsigned index) const { return &getDpsInitsMutable()[index]; }
  /// The operands before the inits.
  SmallVector<OpOperand*> getDpsInputOperands() const;
  SmallVector<Value> getDpsInputs() const;
  unsigned getNumDpsInputs() const { return getDpsInitsMutable().getStart(); }
  OpOperand* getDpsInputOperand(unsigned index) const {
    return &getOperation()->getOpOperand(index);
  }
  bool isDpsInit(OpOperand* operand) const;
  bool isDpsInput(OpOperand* operand) const {
    return operand->getOwner() == getOperation() && operand->getOperandNumber() < getNumDpsInputs();
  }
  /// The result an init tensor becomes; null for a buffer init.
  OpResult getTiedOpResult(OpOperand* init) const;
  /// The init a result comes from.
  OpOperand* getTiedOpOperand(OpResult result) const;
  /// Whether every input and init is a tensor or a scalar, or a buffer or a scalar.
  bool hasPureTensorSemantics() const;
  bool hasPureBufferSemantics() const;
};

/// Checks the tie: one result per tensor init, of the init's type, and no result for a buffer.
LogicalResult verifyDestinationStyleOp(Operation* op);

}  // namespace tesk
