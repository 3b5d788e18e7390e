// The greedy driver: applies patterns and folds to a region until nothing changes.
//
// The driver keeps a worklist. It starts with every op of the region; an op comes back when it
// is created, moved or modified, when a value it uses is replaced, and when a user of one of its
// results is erased. For each op it takes from the list it erases the op if it is trivially dead,
// else folds it, else tries the patterns best first. Folded constants go to the start of the
// entry block of the nearest region that is isolated from above (or of the rewritten region),
// one op for each value. What it does never depends on addresses or hash order.
#pragma once

#include "tesk/patterns/FrozenRewritePatternSet.h"

namespace tesk {

/// Which ops the driver looks at besides those it starts with.
enum class GreedyRewriteStrictness {
  /// Any op that is created or changed in the scope.
  AnyOp,
  /// Only the ops it started with, and those created since.
  ExistingAndNewOps,
  /// Only the ops it started with.
  ExistingOps,
};

struct GreedyRewriteConfig {
  static constexpr int64_t kNoLimit = -1;

  /// Whether the first sweep visits ops before the ops nested in them, or after.
  bool useTopDownTraversal = true;
  /// Sweeps over the whole region until one changes nothing.
  int64_t maxIterations = 10;
  /// Rewrites, folds and erasures, over all sweeps.
  int64_t maxNumRewrites = kNoLimit;
  bool enableFolding = true;
  /// Whether folded constants are hoisted and shared; otherwise each is made where its op was.
  bool enableConstantCSE = true;
  GreedyRewriteStrictness strictMode = GreedyRewriteStrictness::AnyOp;
  /// Where new and changed ops are taken up: by default the region being rewritten, or anywhere
  /// for a list of ops.
  Region* scope = nullptr;
  /// Hears of every change, as it would from the rewriter.
  RewriterBase::Listener* listener = nullptr;
};

/// Rewrites `region` until a sweep changes nothing. Fails when that did not happen within the
/// limits of `config`; the changes made stay either way. `changed` tells whether there were any.
LogicalResult applyPatternsGreedily(Region& region, const FrozenRewritePatternSet& patterns,
                                    GreedyRewriteConfig config = {}, bool* changed = nullptr);
/// The same on each region of `op`, one after the other; fails when one of them does.
LogicalResult applyPatternsGreedily(Operation* op, const FrozenRewritePatternSet& patterns,
                                    GreedyRewriteConfig config = {}, bool* changed = nullptr);

/// Rewrites `ops`, in their order, and what the strict mode lets in, until the worklist is empty.
/// Fails when the rewrite limit ended it first.
LogicalResult applyOpPatternsGreedily(ArrayRef<Operation*> ops,
                                      const FrozenRewritePatternSet& patterns,
                                      GreedyRewriteConfig config = {}, bool* changed = nullptr);

}  // namespace tesk
