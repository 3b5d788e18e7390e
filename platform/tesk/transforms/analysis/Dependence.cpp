#include "tesk/transforms/analysis/Dependence.h"

#include "quab/DenseMap.h"

namespace tesk {

bool isComputedFrom(Value value, Value source, function_ref<bool(Operation*)> within,
                    bool throughRegions) {
  SmallVector<Value> worklist{value};
  DenseSet<Operation*> visited;
  while (!worklist.empty()) {
    Value next = worklist.pop_back_val();
    if (next == source) return true;
    Operation* def = next.getDefiningOp();
    if (!def || !within(def) || !visited.insert(def)) continue;
    if (!throughRegions) {
      for (Value operand : def->getOperands()) worklist.push_back(operand);
      continue;
    }
    def->walk([&](Operation* nested) {
      for (Value operand : nested->getOperands()) worklist.push_back(operand);
    });
  }
  return false;
}

}  // namespace tesk
