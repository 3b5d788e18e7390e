// The interface of ops that combine what the iterations of a parallel loop produce, each into a
// destination that the loop shares among its iterations.
#pragma once

#include "tesk/ir/MutableOperandRange.h"
#include "tesk/ir/OpDefinition.h"

namespace tesk {

struct ParallelCombiningOpInterfaceMethods {
  MutableOperandRange (*getUpdatedDestinations)(Operation*) = nullptr;
};

/// An op that stands in the terminator of a parallel loop and updates its shared outputs.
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

  /// The shared outputs that this op writes into.
  MutableOperandRange getUpdatedDestinations() const {
    return getMethods()->getUpdatedDestinations(getOperation());
  }
};

}  // namespace tesk
