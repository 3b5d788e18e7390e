#include "tesk/ir/Dominance.h"

#include "tesk/ir/OpDefinition.h"

namespace tesk {

Operation* findAncestorOpInBlock(Block* block, Operation* op) {
  while (op && op->getBlock() != block) op = op->getParentOp();
  return op;
}

bool hasSSADominance(Region* region) {
  // A block in no region, such as the top level of a file, is ordered.
  Operation* owner = region ? region->getParentOp() : nullptr;
  return !owner || !owner->hasTrait<OpTrait::HasOnlyGraphRegion>();
}

bool properlyDominates(Operation* a, Operation* b) {
  Operation* ancestor = findAncestorOpInBlock(a->getBlock(), b);
  if (!ancestor || ancestor == a) return false;
  if (!hasSSADominance(a->getBlock()->getParent())) return true;
  return a->isBeforeInBlock(ancestor);
}

bool dominates(Value value, Operation* user) {
  Block* block = value.getParentBlock();
  if (!block) return false;
  if (auto argument = dyn_cast<BlockArgument>(value)) {
    // Without branches only the entry block is entered.
    return findAncestorOpInBlock(block, user) && (block->isEntryBlock() || !block->getParent());
  }
  // In a graph region an op may even use its own results.
  Operation* def = value.getDefiningOp();
  if (!hasSSADominance(block->getParent()) && findAncestorOpInBlock(block, user)) return true;
  return properlyDominates(def, user);
}

}  // namespace tesk
