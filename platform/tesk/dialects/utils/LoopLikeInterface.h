// Loops, whatever their op: induction variables with their bounds and steps, a body, and values
// carried from one iteration to the next (or shared between iterations) from inits to results.
#pragma once

#include "tesk/ir/OpDefinition.h"

namespace tesk {

struct LoopLikeOpInterfaceMethods {
  SmallVector<Value> (*getLoopInductionVars)(Operation*);
  /// One entry per induction variable; nothing when the loop cannot say.
  std::optional<SmallVector<OpFoldResult>> (*getLoopLowerBounds)(Operation*);
  std::optional<SmallVector<OpFoldResult>> (*getLoopUpperBounds)(Operation*);
  std::optional<SmallVector<OpFoldResult>> (*getLoopSteps)(Operation*);
  Region& (*getLoopBody)(Operation*);
  /// The operands that give the carried values their first value, one per region iter arg.
  MutableArrayRef<OpOperand> (*getInitsMutable)(Operation*);
  ArrayRef<BlockArgument> (*getRegionIterArgs)(Operation*);
  /// What an iteration hands to the next; nothing for a loop whose iterations share the values.
  std::optional<MutableArrayRef<OpOperand>> (*getYieldedValuesMutable)(Operation*);
  ResultRange (*getLoopResults)(Operation*);
};

class LoopLikeOpInterface : public OpInterface<LoopLikeOpInterface, LoopLikeOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;

  /// The methods of op class `Op`, which has members of the names above; its bounds and steps
  /// may come as plain lists.
  template <class Op>
  static const void* getModel() {
    static const LoopLikeOpInterfaceMethods methods{
        [](Operation* op) { return cast<Op>(op).getLoopInductionVars(); },
        [](Operation* op) -> std::optional<SmallVector<OpFoldResult>> {
          return cast<Op>(op).getLoopLowerBounds();
        },
        [](Operation* op) -> std::optional<SmallVector<OpFoldResult>> {
          return cast<Op>(op).getLoopUpperBounds();
        },
        [](Operation* op) -> std::optional<SmallVector<OpFoldResult>> {
          return cast<Op>(op).getLoopSteps();
        },
        [](Operation* op) -> Region& { return cast<Op>(op).getLoopBody(); },
        [](Operation* op) { return cast<Op>(op).getInitsMutable(); },
        [](Operation* op) { return cast<Op>(op).getRegionIterArgs(); },
        [](Operation* op) { return cast<Op>(op).getYieldedValuesMutable(); },
        [](Operation* op) { return cast<Op>(op).getLoopResults(); }};
    return &methods;
  }

  SmallVector<Value> getLoopInductionVars() const {
    return getMethods()->getLoopInductionVars(getOperation());
  }
  std::optional<SmallVector<OpFoldResult>> getLoopLowerBounds() const {
    return getMethods()->getLoopLowerBounds(getOperation());
  }
  std::optional<SmallVector<OpFoldResult>> getLoopUpperBounds() const {
    return getMethods()->getLoopUpperBounds(getOperation());
  }
  std::optional<SmallVector<OpFoldResult>> getLoopSteps() const {
    return getMethods()->getLoopSteps(getOperation());
  }
  Region& getLoopBody() const { return getMethods()->getLoopBody(getOperation()); }
  MutableArrayRef<OpOperand> getInitsMutable() const {
    return getMethods()->getInitsMutable(getOperation());
  }
  ArrayRef<BlockArgument> getRegionIterArgs() const {
    return getMethods()->getRegionIterArgs(getOperation());
  }
  std::optional<MutableArrayRef<OpOperand>> getYieldedValuesMutable() const {
    return getMethods()->getYieldedValuesMutable(getOperation());
  }
  ResultRange getLoopResults() const { return getMethods()->getLoopResults(getOperation()); }

  SmallVector<Value> getInits() const;
  /// The range of an induction variable of a loop whose bounds and step are constants:
  /// [lower bound, last value taken]. Nothing for any other value, or for a loop that does not
  /// run.
  static std::optional<std::pair<int64_t, int64_t>> getInductionVarRange(Value value);
};

}  // namespace tesk
