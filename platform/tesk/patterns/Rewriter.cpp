/*
 * Carries out IR changes and reports them in an order a listener can follow. Replacements and
 * erasures are announced while the old op still exists; insertions, moves and in-place changes are
 * announced once done. Replacing is built from two steps, moving the uses through
 * `modifyOpInPlace` and then `eraseOp`, and inlining a block ends in `eraseBlock`. Insertions and
 * moves go to `listener_`, whatever its kind, and the rest only to what `getRewriteListener`
 * returns. Erasing also moves or clears the insertion point, so that it does not dangle.
 */
#include "tesk/patterns/Rewriter.h"

namespace tesk {

//===--- Forwarding --------------------------------------------------------------------------===//

void RewriterBase::ForwardingListener::notifyOperationInserted(Operation* op,
                                                               Block* previousBlock) {
  if (builderListener_) builderListener_->notifyOperationInserted(op, previousBlock);
}
void RewriterBase::ForwardingListener::notifyBlockInserted(Block* block) {
  if (builderListener_) builderListener_->notifyBlockInserted(block);
}
void RewriterBase::ForwardingListener::notifyBlockErased(Block* block) {
  if (rewriteListener_) rewriteListener_->notifyBlockErased(block);
}
void RewriterBase::ForwardingListener::notifyOperationModified(Operation* op) {
  if (rewriteListener_) rewriteListener_->notifyOperationModified(op);
}
// Passed on as an op, not as values, so that a listener overriding this form still learns which op
// takes over.
void RewriterBase::ForwardingListener::notifyOperationReplaced(Operation* op,
                                                               Operation* replacement) {
  if (rewriteListener_) rewriteListener_->notifyOperationReplaced(op, replacement);
}
void RewriterBase::ForwardingListener::notifyOperationReplaced(Operation* op,
                                                               ValueRange replacement) {
  if (rewriteListener_) rewriteListener_->notifyOperationReplaced(op, replacement);
}
void RewriterBase::ForwardingListener::notifyOperationErased(Operation* op) {
  if (rewriteListener_) rewriteListener_->notifyOperationErased(op);
}
void RewriterBase::ForwardingListener::notifyPatternBegin(const Pattern& pattern, Operation* op) {
  if (rewriteListener_) rewriteListener_->notifyPatternBegin(pattern, op);
}
void RewriterBase::ForwardingListener::notifyPatternEnd(const Pattern& pattern,
                                                        LogicalResult status) {
  if (rewriteListener_) rewriteListener_->notifyPatternEnd(pattern, status);
}
void RewriterBase::ForwardingListener::notifyMatchFailure(Location loc,
                                                          function_ref<void(Diagnostic&)> reason) {
  if (rewriteListener_) rewriteListener_->notifyMatchFailure(loc, reason);
}

//===--- Replacing and erasing ---------------------------------------------------------------===//

void RewriterBase::replaceOp(Operation* op, ValueRange values) {
  assert(op->getNumResults() == values.size() && "one replacement per result");
  // Told first, while the users of `op` can still be found through its results.
  if (Listener* listener = getRewriteListener()) listener->notifyOperationReplaced(op, values);
  replaceAllUsesWith(op->getResults(), values);
  eraseOp(op);
}

void RewriterBase::replaceOp(Operation* op, Operation* replacement) {
  // The op would be erased at the end together with its own replacement.
  assert(op != replacement && "replacing an op by itself");
  assert(op->getNumResults() == replacement->getNumResults() && "one replacement per result");
  if (Listener* listener = getRewriteListener()) listener->notifyOperationReplaced(op, replacement);
  replaceAllUsesWith(op->getResults(), replacement->getResults());
  eraseOp(op);
}

void RewriterBase::forgetInsertionPointIn(Operation* op) {
  Block* block = getInsertionBlock();
  if (!block) return;
  // The insertion point lies in a block nested in `op`, which goes with it, so no nearby place is
  // left to move to.
  if (Operation* owner = block->getParentOp(); owner && op->isAncestor(owner)) {
    clearInsertionPoint();
    return;
  }
  // Builders carry on where `op` stood: with ops a, b, c and the point at b, erasing b leaves it
  // at c. Erasing the last op leaves the point at the end of the block.
  if (getInsertionPoint() == op) setInsertionPoint(block, op->getNextNode());
}

// Empties the regions of `op` but leaves `op` to the caller. For a block holding x and then y,
// where y holds z, the listener hears of z, y's block, y, x and then the outer block. The
// insertion point is not looked at here, so callers run `forgetInsertionPointIn` on `op` first.
void RewriterBase::eraseNested(Operation* op) {
  Listener* listener = getRewriteListener();
  for (Region& region : op->getRegions()) {
    // Later blocks and ops may use earlier ones, so erase from the back.
    while (!region.empty()) {
      Block* block = &region.back();
      while (!block->empty()) {
        Operation* nested = &block->back();
        // Going down before the notification means that `nested` is already empty when the
        // listener hears of it.
        eraseNested(nested);
        if (listener) listener->notifyOperationErased(nested);
        // What is left of a graph region may still use it.
        nested->dropAllUses();
        nested->erase();
      }
      if (listener) listener->notifyBlockErased(block);
      block->erase();
    }
  }
}

void RewriterBase::eraseOp(Operation* op) {
  assert(op->use_empty() && "erasing an op whose results are used");
  forgetInsertionPointIn(op);
  // Contents are taken apart one by one only for a listener to hear of them; otherwise `erase`
  // alone does the work.
  if (Listener* listener = getRewriteListener()) {
    eraseNested(op);
    listener->notifyOperationErased(op);
  }
  op->erase();
}

void RewriterBase::eraseBlock(Block* block) {
  Listener* listener = getRewriteListener();
  while (!block->empty()) {
    Operation* op = &block->back();
    forgetInsertionPointIn(op);
    if (listener) {
      eraseNested(op);
      listener->notifyOperationErased(op);
    }
    // Unlike `eraseOp`, this accepts ops that still have uses, such as those in a cycle within the
    // block.
    op->dropAllUses();
    op->erase();
  }
  // The loop may have left the insertion point at the end of the emptied block, which is about to
  // go too.
  if (getInsertionBlock() == block) clearInsertionPoint();
  if (listener) listener->notifyBlockErased(block);
  block->erase();
}

//===--- Changes in place and uses -----------------------------------------------------------===//

void RewriterBase::finalizeOpModification(Operation* op) {
  if (Listener* listener = getRewriteListener()) listener->notifyOperationModified(op);
}

void RewriterBase::replaceAllUsesWith(Value from, Value to) {
  for (OpOperand& use : from.getUses()) {
    Operation* user = use.getOwner();
    // Reported per use, not per user: an op that takes `from` as two operands is reported as
    // modified twice.
    modifyOpInPlace(user, [&] { use.set(to); });
  }
}

void RewriterBase::replaceAllUsesWith(ValueRange from, ValueRange to) {
  assert(from.size() == to.size() && "one replacement per value");
  for (size_t i = 0; i < from.size(); ++i) replaceAllUsesWith(from[i], to[i]);
}

// Every operand of `exceptedUser` that reads `from` is kept. This suits a `to` computed by that
// very op from `from`, which would otherwise come to use its own result.
void RewriterBase::replaceAllUsesExcept(Value from, Value to, Operation* exceptedUser) {
  replaceUsesWithIf(from, to, [&](OpOperand& use) { return use.getOwner() != exceptedUser; });
}

void RewriterBase::replaceUsesWithIf(Value from, Value to,
                                     function_ref<bool(OpOperand&)> shouldReplace,
                                     bool* allReplaced) {
  // Stays true when `from` has no uses at all. With three uses of which one is refused, the other
  // two are replaced and the answer is false.
  bool all = true;
  for (OpOperand& use : from.getUses()) {
    if (!shouldReplace(use)) {
      all = false;
      continue;
    }
    modifyOpInPlace(use.getOwner(), [&] { use.set(to); });
  }
  if (allReplaced) *allReplaced = all;
}

void RewriterBase::replaceAllOpUsesWith(Operation* from, ValueRange to) {
  // The same notification as in `replaceOp`, but no erasure follows, so a listener must not take a
  // replacement to mean that `from` is gone.
  if (Listener* listener = getRewriteListener()) listener->notifyOperationReplaced(from, to);
  replaceAllUsesWith(from->getResults(), to);
}

void RewriterBase::replaceAllOpUsesWith(Operation* from, Operation* to) {
  if (Listener* listener = getRewriteListener()) listener->notifyOperationReplaced(from, to);
  replaceAllUsesWith(from->getResults(), to->getResults());
}

//===--- Moving ------------------------------------------------------------------------------===//

void RewriterBase::inlineBlockBefore(Block* source, Block* dest, Operation* before,
                                     ValueRange argValues) {
  assert(source != dest && "inlining a block into itself");
  assert(argValues.size() == source->getNumArguments() && "one value per block argument");
  assert((!before || before->getBlock() == dest) && "the insertion point is in another block");
  // Arguments are replaced while the ops are still in `source`, since the arguments go with that
  // block at the end.
  for (unsigned i = 0; i < argValues.size(); ++i)
    replaceAllUsesWith(source->getArgument(i), argValues[i]);
  // Without a listener the ops can move in one step; with one, each move has to be reported with
  // the block it came from.
  if (!listener_) {
    dest->splice(before, source);
  } else {
    while (!source->empty()) {
      // Taking from the front and placing before the same op keeps the order: a, b put before c
      // gives a, b, c.
      Operation* op = &source->front();
      op->moveBefore(dest, before);
      listener_->notifyOperationInserted(op, source);
    }
  }
  // The block is empty by now, so only the block itself is reported as erased.
  eraseBlock(source);
}

void RewriterBase::inlineBlockBefore(Block* source, Operation* before, ValueRange argValues) {
  inlineBlockBefore(source, before->getBlock(), before, argValues);
}

void RewriterBase::mergeBlocks(Block* source, Block* dest, ValueRange argValues) {
  inlineBlockBefore(source, dest, nullptr, argValues);
}

void RewriterBase::inlineRegionBefore(Region& region, Region& parent, Block* before) {
  assert((!before || before->getParent() == &parent) && "the block is in another region");
  while (!region.empty()) {
    Block* block = &region.front();
    // Blocks are unlinked and linked again, not copied, so pointers to them and their ops stay
    // valid. Their order is kept and `region` ends up empty. The listener hears of each block, not
    // of the ops in it.
    region.remove(block);
    parent.insert(before, block);
    if (listener_) listener_->notifyBlockInserted(block);
  }
}

void RewriterBase::inlineRegionBefore(Region& region, Block* before) {
  inlineRegionBefore(region, *before->getParent(), before);
}

void RewriterBase::moveOpBefore(Operation* op, Block* block, Operation* before) {
  // Read before the move, after which the op would name its new block.
  Block* previous = op->getBlock();
  op->moveBefore(block, before);
  if (listener_) listener_->notifyOperationInserted(op, previous);
}

void RewriterBase::moveOpBefore(Operation* op, Operation* existing) {
  moveOpBefore(op, existing->getBlock(), existing);
}

void RewriterBase::moveOpAfter(Operation* op, Operation* existing) {
  // When `existing` is the last op there is no next node, and the null stands for the end of the
  // block.
  moveOpBefore(op, existing->getBlock(), existing->getNextNode());
}

//===--- Refusals ----------------------------------------------------------------------------===//

LogicalResult RewriterBase::notifyMatchFailure(Location loc,
                                               function_ref<void(Diagnostic&)> reason) {
  // `reason` runs only if a listener calls it, so a refusal nobody hears costs no text. The result
  // is always failure, which lets a pattern return this call directly.
  if (Listener* listener = getRewriteListener()) listener->notifyMatchFailure(loc, reason);
  return failure();
}

LogicalResult RewriterBase::notifyMatchFailure(Location loc, StringRef message) {
  // The lambda refers to `message` on this call's stack, so a listener has to use the reason
  // during the notification and not keep it.
  return notifyMatchFailure(loc, [&](Diagnostic& diag) { diag << message; });
}

}  // namespace tesk
