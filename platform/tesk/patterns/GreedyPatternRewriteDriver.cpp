#include "tesk/patterns/GreedyPatternRewriteDriver.h"

#include <algorithm>

#include "tesk/ir/Dialect.h"
#include "tesk/ir/Folding.h"
#include "tesk/ir/SideEffects.h"
#include "tesk/patterns/PatternApplicator.h"

namespace tesk {

namespace {

/// What makes two constants one: where they live, who makes them, and their value.
struct ConstantKey {
  Block* home;
  Dialect* dialect;
  Attribute value;
  Type type;
  bool operator==(const ConstantKey&) const = default;
};

uint64_t hash_value(const ConstantKey& key) {
  uint64_t hash = quab::hash_value(key.home);
  hash = quab::hash_combine(hash, quab::hash_value(key.dialect));
  hash = quab::hash_combine(hash, quab::hash_value(key.value));
  return quab::hash_combine(hash, quab::hash_value(key.type));
}

/// The op of `block` that is or holds `op`; null when there is none.
Operation* findAncestorInBlock(Block* block, Operation* op) {
  while (op && op->getBlock() != block) op = op->getParentOp();
  return op;
}

/// Keeps the worklist from what the rewriter tells, and passes everything on to the configured
/// listener.
class GreedyDriver : public RewriterBase::ForwardingListener {
 public:
  GreedyDriver(TESKContext* context, const FrozenRewritePatternSet& patterns,
               const GreedyRewriteConfig& config, Region* scope)
      : ForwardingListener(config.listener),
        rewriter_(context, this),
        applicator_(patterns),
        config_(config),
        scope_(scope) {}

  /// Sweeps `region` until a sweep changes nothing.
  LogicalResult simplifyRegion(Region& region, bool* changed);
  /// Empties a worklist that starts with `ops`.
  LogicalResult simplifyOps(ArrayRef<Operation*> ops, bool* changed);

 private:
  // The worklist: a stack whose erased entries are left null.
  void addToWorklist(Operation* op);
  void removeFromWorklist(Operation* op);
  Operation* popWorklist();
  bool isInScope(Operation* op) const {
    return op->getBlock() && (!scope_ || scope_->isAncestor(op->getParentRegion()));
  }
  bool isStrict() const { return config_.strictMode != GreedyRewriteStrictness::AnyOp; }
  bool hitRewriteLimit() const {
    return config_.maxNumRewrites != GreedyRewriteConfig::kNoLimit &&
           numRewrites_ >= config_.maxNumRewrites;
  }

  static constexpr int64_t kChangesPerOpPerSweep = 64;
  static constexpr int64_t kChangesPerSweep = 4096;

  /// Processes ops until the list is empty or a limit is hit; returns whether anything changed.
  bool processWorklist();
  /// Whether work is left: ops still to be looked at.
  bool hasPendingWork();
  bool processOp(Operation* op);
  /// Makes the ops a rewrite put on the worklist from position `mark` on come off it in the
  /// order they were put there.
  void takeInOrder(size_t mark);
  bool foldOp(Operation* op);

  // Constants, one per value in each home block.
  Block* getConstantHome(Operation* op) const;
  bool processConstant(Operation* op);
  Value getOrMakeConstant(Operation* folded, Attribute value, Type type,
                          SmallVectorImpl<Operation*>& made);
  /// Moves `constant` to the start of its home when `user` might come before it there.
  void keepDominating(Operation* constant, Operation* user);
  /// The op of `home` that a constant used by `user` goes before: after the last constant put
  /// there when that one comes before `user`, else the first.
  Operation* getConstantInsertionPoint(Block* home, Operation* user);
  void recordConstant(Operation* op, const ConstantKey& key);
  void forgetConstant(Operation* op);

  // What the rewriter tells that changes the worklist; the rest only passes on.
  void notifyOperationInserted(Operation* op, Block* previousBlock) override;
  void notifyOperationModified(Operation* op) override;
  void notifyOperationReplaced(Operation* op, Operation* replacement) override;
  void notifyOperationReplaced(Operation* op, ValueRange replacement) override;
  void notifyOperationErased(Operation* op) override;

  PatternRewriter rewriter_;
  PatternApplicator applicator_;
  GreedyRewriteConfig config_;
  Region* scope_;

  std::vector<Operation*> worklist_;
  DenseMap<Operation*, size_t> positions_;
  /// The ops a strict mode lets in.
  DenseSet<Operation*> strictOps_;
  DenseMap<ConstantKey, Operation*> constants_;
  DenseMap<Operation*, ConstantKey> constantKeys_;
  /// The last constant put at the start of each home, so that constants keep their order there.
  DenseMap<Block*, Operation*> lastConstant_;
  int64_t numRewrites_ = 0;
  /// The rewrite limit ended a sweep with work left.
  bool stoppedByLimit_ = false;
};

//===--- Worklist ----------------------------------------------------------------------------===//

void GreedyDriver::addToWorklist(Operation* op) {
  if (!isInScope(op) || positions_.contains(op)) return;
  if (isStrict() && !strictOps_.contains(op)) return;
  positions_[op] = worklist_.size();
  worklist_.push_back(op);
}

void GreedyDriver::removeFromWorklist(Operation* op) {
  if (size_t* position = positions_.find(op)) {
    worklist_[*position] = nullptr;
    positions_.erase(op);
  }
}

Operation* GreedyDriver::popWorklist() {
  while (!worklist_.empty()) {
    Operation* op = worklist_.back();
    worklist_.pop_back();
    if (!op) continue;
    positions_.erase(op);
    return op;
  }
  return nullptr;
}

bool GreedyDriver::hasPendingWork() {
  while (!worklist_.empty() && !worklist_.back()) worklist_.pop_back();
  return !worklist_.empty();
}

bool GreedyDriver::processWorklist() {
  // Patterns that undo each other would keep one sweep going forever: a sweep may change each op
  // it started with a bounded number of times before the driver calls it non-converging.
  int64_t budget = kChangesPerOpPerSweep * int64_t(worklist_.size()) + kChangesPerSweep;
  bool changed = false;
  while (hasPendingWork()) {
    if (hitRewriteLimit() || budget-- <= 0) {
      stoppedByLimit_ = true;
      return changed;
    }
    Operation* op = popWorklist();
    if (!op || !isInScope(op)) {
      ++budget;
      continue;
    }
    size_t mark = worklist_.size();
    if (processOp(op)) {
      changed = true;
      ++numRewrites_;
      takeInOrder(mark);
    } else {
      // A pattern that refuses leaves the IR as it found it, even one that built ops and
      // erased them again: erasing them queued the other users of their operands, this op
      // among them, which would refuse the same way forever. Its own refusal is no reason to
      // visit it again.
      removeFromWorklist(op);
      ++budget;
    }
  }
  return changed;
}

void GreedyDriver::takeInOrder(size_t mark) {
  // A rewrite tells of the ops it builds in the order it builds them, producers before their
  // users: the stack would visit the users first, only to visit them again once their
  // producers change. Visited the other way round, each sees its operands settled.
  std::reverse(worklist_.begin() + std::min(mark, worklist_.size()), worklist_.end());
  for (size_t i = mark; i < worklist_.size(); ++i)
    if (Operation* op = worklist_[i]) positions_[op] = i;
}

bool GreedyDriver::processOp(Operation* op) {
  if (isOpTriviallyDead(op)) {
    rewriter_.eraseOp(op);
    return true;
  }
  if (config_.enableFolding && foldOp(op)) return true;
  return succeeded(applicator_.matchAndRewrite(op, rewriter_));
}

//===--- Folding -----------------------------------------------------------------------------===//

bool GreedyDriver::foldOp(Operation* op) {
  if (op->hasTrait<OpTrait::ConstantLike>())
    return config_.enableConstantCSE && processConstant(op);

  if (!config_.enableConstantCSE) {
    // Each constant is made where the op was, as when building.
    rewriter_.setInsertionPoint(op);
    SmallVector<Value, 4> results;
    if (failed(rewriter_.tryFold(op, results))) return false;
    if (results.empty())
      rewriter_.finalizeOpModification(op);
    else
      rewriter_.replaceOp(op, results);
    return true;
  }

  SmallVector<OpFoldResult, 4> folded;
  if (failed(op->fold(folded))) return false;
  if (folded.empty()) {
    // Changed in place.
    rewriter_.finalizeOpModification(op);
    return true;
  }

  SmallVector<Value, 4> replacements;
  SmallVector<Operation*, 2> made;
  auto undo = [&] {
    for (Operation* constant : made) rewriter_.eraseOp(constant);
    return false;
  };
  for (unsigned i = 0; i < folded.size(); ++i) {
    Value value = folded[i].getValue();
    if (!value)
      value = getOrMakeConstant(op, folded[i].getAttribute(), op->getResult(i).getType(), made);
    // An op cannot be replaced by its own results.
    if (!value || value.getDefiningOp() == op) return undo();
    replacements.push_back(value);
  }
  rewriter_.replaceOp(op, replacements);
  return true;
}

Block* GreedyDriver::getConstantHome(Operation* op) const {
  Region* region = op->getParentRegion();
  while (region != scope_) {
    Operation* owner = region->getParentOp();
    if (!owner || owner->hasTrait<OpTrait::IsolatedFromAbove>()) break;
    Region* outer = owner->getParentRegion();
    if (!outer) break;
    region = outer;
  }
  return &region->front();
}

void GreedyDriver::keepDominating(Operation* constant, Operation* user) {
  Block* home = constant->getBlock();
  Operation* ancestor = findAncestorInBlock(home, user);
  if (!ancestor || constant->isBeforeInBlock(ancestor)) return;
  ConstantKey key = *constantKeys_.find(constant);
  rewriter_.moveOpBefore(constant, home, &home->front());
  recordConstant(constant, key);
}

Operation* GreedyDriver::getConstantInsertionPoint(Block* home, Operation* user) {
  Operation* anchor = findAncestorInBlock(home, user);
  Operation* last = lastConstant_.lookup(home);
  if (last && anchor && last != anchor && last->isBeforeInBlock(anchor)) return last->getNextNode();
  return &home->front();
}

Value GreedyDriver::getOrMakeConstant(Operation* folded, Attribute value, Type type,
                                      SmallVectorImpl<Operation*>& made) {
  Dialect* dialect = folded->getDialect();
  if (!dialect) return nullptr;
  Block* home = getConstantHome(folded);
  ConstantKey key{home, dialect, value, type};
  if (Operation** existing = constants_.find(key)) {
    keepDominating(*existing, folded);
    return (*existing)->getResult(0);
  }
  rewriter_.setInsertionPoint(home, getConstantInsertionPoint(home, folded));
  Operation* constant = dialect->materializeConstant(rewriter_, value, type, folded->getLoc());
  if (constant) made.push_back(constant);
  if (!constant || constant->getNumResults() != 1) return nullptr;
  recordConstant(constant, key);
  lastConstant_[home] = constant;
  return constant->getResult(0);
}

bool GreedyDriver::processConstant(Operation* op) {
  if (constantKeys_.contains(op)) return false;
  Attribute value = getConstantValue(op);
  if (!value) return false;
  Block* home = getConstantHome(op);
  ConstantKey key{home, op->getDialect(), value, op->getResult(0).getType()};
  if (Operation** existing = constants_.find(key)) {
    Operation* kept = *existing;
    keepDominating(kept, op);
    rewriter_.replaceOp(op, kept->getResults());
    return true;
  }
  // Constants stand together at the start of their home, in the order they were met.
  Operation* before = getConstantInsertionPoint(home, op);
  bool moved = before != op;
  if (moved) rewriter_.moveOpBefore(op, home, before);
  recordConstant(op, key);
  lastConstant_[home] = op;
  return moved;
}

void GreedyDriver::recordConstant(Operation* op, const ConstantKey& key) {
  constants_[key] = op;
  constantKeys_[op] = key;
}

void GreedyDriver::forgetConstant(Operation* op) {
  ConstantKey* found = constantKeys_.find(op);
  if (!found) return;
  ConstantKey key = *found;
  constants_.erase(key);
  constantKeys_.erase(op);
  if (lastConstant_.lookup(key.home) != op) return;
  // The one before it takes its place when it is a constant of the same home.
  Operation* previous = op->getBlock() == key.home ? op->getPrevNode() : nullptr;
  ConstantKey* previousKey = previous ? constantKeys_.find(previous) : nullptr;
  if (previousKey && previousKey->home == key.home)
    lastConstant_[key.home] = previous;
  else
    lastConstant_.erase(key.home);
}

//===--- Notifications -----------------------------------------------------------------------===//

void GreedyDriver::notifyOperationInserted(Operation* op, Block* previousBlock) {
  ForwardingListener::notifyOperationInserted(op, previousBlock);
  // A constant that moved may no longer come before the uses it was kept for.
  if (previousBlock) forgetConstant(op);
  if (!previousBlock && config_.strictMode == GreedyRewriteStrictness::ExistingAndNewOps)
    strictOps_.insert(op);
  addToWorklist(op);
}

void GreedyDriver::notifyOperationModified(Operation* op) {
  ForwardingListener::notifyOperationModified(op);
  addToWorklist(op);
}

void GreedyDriver::notifyOperationReplaced(Operation* op, Operation* replacement) {
  ForwardingListener::notifyOperationReplaced(op, replacement);
  for (OpResult result : op->getResults())
    for (Operation* user : result.getUsers()) addToWorklist(user);
}

void GreedyDriver::notifyOperationReplaced(Operation* op, ValueRange replacement) {
  ForwardingListener::notifyOperationReplaced(op, replacement);
  for (OpResult result : op->getResults())
    for (Operation* user : result.getUsers()) addToWorklist(user);
}

void GreedyDriver::notifyOperationErased(Operation* op) {
  ForwardingListener::notifyOperationErased(op);
  // The values it used may have lost their last use, or be left with one user, which its
  // producer and that user may now rewrite. A value that keeps several users, such as a constant
  // that most ops share, changes nothing for either.
  for (Value operand : op->getOperands()) {
    if (!operand) continue;
    Operation* other = nullptr;
    bool several = false;
    for (Operation* user : operand.getUsers()) {
      if (user == op) continue;
      if (other && other != user) {
        several = true;
        break;
      }
      other = user;
    }
    if (several) continue;
    if (Operation* definer = operand.getDefiningOp()) addToWorklist(definer);
    if (other) addToWorklist(other);
  }
  removeFromWorklist(op);
  strictOps_.erase(op);
  forgetConstant(op);
}

//===--- Driving -----------------------------------------------------------------------------===//

LogicalResult GreedyDriver::simplifyRegion(Region& region, bool* changed) {
  bool changedAny = false;
  bool changedLast = false;
  int64_t iterations = 0;
  do {
    // A sweep visits every op, in program order either way: outer ones first when top-down.
    SmallVector<Operation*, 64> ops;
    WalkOrder order = config_.useTopDownTraversal ? WalkOrder::PreOrder : WalkOrder::PostOrder;
    for (Block& block : region)
      for (Operation& op : block) op.walk([&](Operation* nested) { ops.push_back(nested); }, order);
    if (isStrict() && iterations == 0)
      for (Operation* op : ops) strictOps_.insert(op);
    worklist_.clear();
    positions_.clear();
    for (size_t i = ops.size(); i-- > 0;) addToWorklist(ops[i]);

    changedLast = processWorklist();
    changedAny |= changedLast;
    ++iterations;
  } while (changedLast && !stoppedByLimit_ &&
           (config_.maxIterations == GreedyRewriteConfig::kNoLimit ||
            iterations < config_.maxIterations));
  if (changed) *changed = changedAny;
  return success(!changedLast && !stoppedByLimit_);
}

LogicalResult GreedyDriver::simplifyOps(ArrayRef<Operation*> ops, bool* changed) {
  if (isStrict())
    for (Operation* op : ops) strictOps_.insert(op);
  for (size_t i = ops.size(); i-- > 0;) addToWorklist(ops[i]);
  bool changedAny = processWorklist();
  if (changed) *changed = changedAny;
  return success(!stoppedByLimit_);
}

}  // namespace

LogicalResult applyPatternsGreedily(Region& region, const FrozenRewritePatternSet& patterns,
                                    GreedyRewriteConfig config, bool* changed) {
  if (changed) *changed = false;
  if (region.empty()) return success();
  Region* scope = config.scope ? config.scope : &region;
  GreedyDriver driver(region.getContext(), patterns, config, scope);
  return driver.simplifyRegion(region, changed);
}

LogicalResult applyPatternsGreedily(Operation* op, const FrozenRewritePatternSet& patterns,
                                    GreedyRewriteConfig config, bool* changed) {
  bool changedAny = false;
  bool converged = true;
  for (Region& region : op->getRegions()) {
    bool changedHere = false;
    converged &= succeeded(applyPatternsGreedily(region, patterns, config, &changedHere));
    changedAny |= changedHere;
  }
  if (changed) *changed = changedAny;
  return success(converged);
}

LogicalResult applyOpPatternsGreedily(ArrayRef<Operation*> ops,
                                      const FrozenRewritePatternSet& patterns,
                                      GreedyRewriteConfig config, bool* changed) {
  if (changed) *changed = false;
  if (ops.empty()) return success();
  GreedyDriver driver(ops.front()->getContext(), patterns, config, config.scope);
  return driver.simplifyOps(ops, changed);
}

}  // namespace tesk
