/*
 * Keeps two records of the ops built: `built_` for their order and `alive_` for which still exist,
 * so that `eraseBuilt` can tell which pointers it may still follow.
 */
#include "tesk/patterns/BuiltOps.h"

namespace tesk {

BuiltOpsScope::BuiltOpsScope(RewriterBase& rewriter)
    : ForwardingListener(rewriter.getListener()),
      rewriter_(rewriter),
      previous_(rewriter.getListener()) {
  rewriter.setListener(this);
}

// Puts back the listener found at construction, so nested scopes on one rewriter must end
// innermost first.
BuiltOpsScope::~BuiltOpsScope() { rewriter_.setListener(previous_); }

void BuiltOpsScope::notifyOperationInserted(Operation* op, Block* previousBlock) {
  // An op moved from elsewhere was not built here.
  if (!previousBlock && alive_.insert(op).second) built_.push_back(op);
  ForwardingListener::notifyOperationInserted(op, previousBlock);
}

void BuiltOpsScope::notifyOperationErased(Operation* op) {
  // The pointer stays in `built_`, where it may dangle; `eraseBuilt` looks it up here before
  // following it.
  alive_.erase(op);
  ForwardingListener::notifyOperationErased(op);
}

void BuiltOpsScope::eraseBuilt() {
  for (auto it = built_.rbegin(); it != built_.rend(); ++it) {
    Operation* op = *it;
    if (!alive_.count(op)) continue;
    // The outermost built op takes those nested in it along.
    Operation* outermost = op;
    for (Operation* parent = op->getParentOp(); parent; parent = parent->getParentOp())
      if (alive_.count(parent)) outermost = parent;
    if (outermost == op) rewriter_.eraseOp(op);
  }
  built_.clear();
}

}  // namespace tesk
