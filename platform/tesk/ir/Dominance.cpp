#include "tesk/ir/Dominance.h"

#include "tesk/ir/OpDefinition.h"

namespace tesk {

Operation* findAncestorOpInBlock(Block* block, Operation* op) {
  while (op && op->getBlock() != block) op = op->getParentOp();
  return op;
}

bool hasSSADominance(Region* region) {
  Operation* owner = region->getParentOp();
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
  return properlyDominates(value.getDefiningOp(), user);
}

}  // namespace tesk
