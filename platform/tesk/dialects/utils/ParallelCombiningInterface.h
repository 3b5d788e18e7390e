// Ops that combine what the iterations of a parallel loop produce into the values the loop
// shares between them: each writes into a destination that is a shared output of the loop.
// They sit in the loop's terminator.
#pragma once

#include "tesk/ir/MutableOperandRange.h"
#include "tesk/ir/OpDefinition.h"

namespace tesk {

struct ParallelCombiningOpInterfaceMethods {
  /// The operands it writes into, each a shared output of the enclosing loop.
  MutableOperandRange (*getUpdatedDestinations)(Operation*);
};

class ParallelCombiningOpInterface
    : public OpInterface<ParallelCombiningOpInterface, ParallelCombiningOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;

  /// The methods of op class `Op`, which has `MutableOperandRange getUpdatedDestinations()`.
  template <class Op>
  static const void* getModel() {
    static const ParallelCombiningOpInterfaceMethods methods{
        [](Operation* op) { return cast<Op>(op).getUpdatedDestinations(); }};
    return &methods;
  }

  MutableOperandRange getUpdatedDestinations() const {
    return getMethods()->getUpdatedDestinations(getOperation());
  }
  /// The loop whose terminator holds this op; null when it stands anywhere else.
  Operation* getIteratingParent() const {
    Operation* terminator = getOperation()->getParentOp();
    return terminator ? terminator->getParentOp() : nullptr;
  }
};

}  // namespace tesk
