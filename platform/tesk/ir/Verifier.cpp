/*
 * Checks an op in two passes, each stopping at the first failure. The first, in which `verifyOp`
 * and `verifyBlock` call each other down the regions, looks at structure: traits, hooks,
 * terminators and inferred types. The second, from `verifyUses` down through `verifyUsesInBlock`,
 * looks at whether each operand is available where it is used. It starts only once the first has
 * passed for the whole tree, and is skipped when the check is not recursive.
 */
#include "tesk/ir/Verifier.h"

#include "tesk/ir/Dominance.h"
#include "tesk/ir/OpDefinition.h"

namespace tesk {

namespace {

LogicalResult verifyInferredTypes(Operation* op) {
  const OpDescription* description = op->getDescription();
  if (!description->hooks.inferReturnTypes) return success();
  SmallVector<Type> inferred;
  if (failed(description->hooks.inferReturnTypes(
          op->getContext(), op->getLoc(), op->getOperands(), op->getDiscardableAttrDictionary(),
          op->getPropertiesStorage(), op->getRegions(), inferred)))
    return failure();
  if (TypeRange(inferred) == op->getResultTypes()) return success();
  return op->emitOpError("inferred type(s) ")
         << ArrayRef<Type>(inferred) << " are incompatible with return type(s) of operation "
         << op->getResultTypes();
}

LogicalResult verifyBlock(Operation* owner, Block& block, bool recursively);

LogicalResult verifyOp(Operation* op, bool recursively) {
  const OpDescription* description = op->getDescription();
  // Must come first: the traits and hooks below are all reached through the description.
  if (!description)
    return op->emitError("unregistered operation '") << op->getName().getStringRef() << "'";
  for (const TraitEntry& trait : description->traits)
    if (trait.verify && failed(trait.verify(op))) return failure();
  if (description->hooks.verify && failed(description->hooks.verify(op))) return failure();
  // A check that is not recursive ends here, so it leaves out the region hook and the inferred
  // types as well as the nested ops.
  if (!recursively) return success();

  for (Region& region : op->getRegions())
    for (Block& block : region)
      if (failed(verifyBlock(op, block, recursively))) return failure();
  // Runs after every nested op has passed, so the hook can count on their own checks having held.
  if (description->hooks.verifyRegions && failed(description->hooks.verifyRegions(op)))
    return failure();
  return verifyInferredTypes(op);
}

LogicalResult verifyBlock(Operation* owner, Block& block, bool recursively) {
  for (Operation& op : block)
    if (failed(verifyOp(&op, recursively))) return failure();
  // The trait is asked of the op that owns the block, and it lets an empty block through too.
  if (owner->hasTrait<OpTrait::NoTerminator>()) return success();
  // Has to precede the calls to `back()`, since an empty block has no last op.
  if (block.empty())
    return emitError(owner->getLoc()) << "empty block: expect at least a terminator";
  if (!block.back().hasTrait<OpTrait::IsTerminator>())
    return block.back().emitOpError("block with no terminator, has ") << block.back();
  return success();
}

/// Why `operand` of `op` is not available there.
LogicalResult reportUnavailable(Operation* op, OpOperand& operand) {
  Value value = operand.get();
  if (!value) return op->emitOpError("operand #") << operand.getOperandNumber() << " is null";
  // A value from outside an isolated op is a different mistake from one defined too late.
  for (Operation* parent = op->getParentOp(); parent; parent = parent->getParentOp()) {
    // Reaching an op that holds the value ends the walk before that op's own trait is asked, so
    // only isolated ops between the use and the value count. For a use in a loop in an isolated
    // function, a value from outside the function gets the isolation error; one defined later in
    // that function gets the dominance error.
    if (parent->isAncestor(value.getParentBlock() ? value.getParentBlock()->getParentOp()
                                                  : nullptr))
      break;
    if (parent->hasTrait<OpTrait::IsolatedFromAbove>()) {
      InFlightDiagnostic diag = op->emitOpError("using value defined outside the region");
      diag.attachNote(parent->getLoc()) << "required by region isolation constraints";
      return failure();
    }
  }
  InFlightDiagnostic diag = op->emitOpError("operand #")
                            << operand.getOperandNumber() << " does not dominate this use";
  diag.attachNote(value.getLoc()) << "operand defined here";
  return failure();
}

/// Checks the operands of the ops of `block`. Most operands come from the same block, where an
/// ordered block only needs the two ops' order; the others take the general query.
LogicalResult verifyUsesInBlock(Block& block) {
  bool ordered = hasSSADominance(block.getParent());
  bool entered = block.isEntryBlock() || !block.getParent();
  for (Operation& op : block) {
    for (OpOperand& operand : op.getOpOperands()) {
      Value value = operand.get();
      bool available;
      if (!value) {
        available = false;
      } else if (value.getParentBlock() != &block) {
        available = dominates(value, &op);
      } else if (isa<BlockArgument>(value)) {
        available = entered;
      } else {
        Operation* def = value.getDefiningOp();
        // With ops a, b, c in an ordered block, c may use a, but a may use neither c nor its own
        // result. Without order, all of these pass.
        available = !ordered || (def != &op && def->isBeforeInBlock(&op));
      }
      if (!available) return reportUnavailable(&op, operand);
    }
    // Each nested block asks anew whether its region is ordered, so regions of both kinds can be
    // nested in one another.
    for (Region& region : op.getRegions())
      for (Block& nested : region)
        if (failed(verifyUsesInBlock(nested))) return failure();
  }
  return success();
}

/// Checks the operands of `op` and of what it holds, outermost first.
LogicalResult verifyUses(Operation* op) {
  // The walk below covers only what `op` holds, so its own operands are checked here, with the
  // general query.
  for (OpOperand& operand : op->getOpOperands())
    if (!operand.get() || !dominates(operand.get(), op)) return reportUnavailable(op, operand);
  for (Region& region : op->getRegions())
    for (Block& block : region)
      if (failed(verifyUsesInBlock(block))) return failure();
  return success();
}

}  // namespace

LogicalResult verify(Operation* op, bool verifyRecursively) {
  if (failed(verifyOp(op, verifyRecursively))) return failure();
  return verifyRecursively ? verifyUses(op) : success();
}

}  // namespace tesk
