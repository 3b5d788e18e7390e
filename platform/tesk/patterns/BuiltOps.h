// Taking back what a routine built when it refuses after building.
#pragma once

#include <unordered_set>

#include "tesk/patterns/Rewriter.h"

namespace tesk {

/// While alive, listens to `rewriter` and records the ops it builds, forwarding every
/// notification to the listener it had; restores that listener when it ends. A routine that finds
/// it must refuse after building calls `eraseBuilt`, so that the payload is as it was.
class BuiltOpsScope : public RewriterBase::ForwardingListener {
 public:
  explicit BuiltOpsScope(RewriterBase& rewriter);
  ~BuiltOpsScope() override;
  BuiltOpsScope(const BuiltOpsScope&) = delete;
  BuiltOpsScope& operator=(const BuiltOpsScope&) = delete;

  /// Erases, through the rewriter and the latest first, every op built in the scope that is
  /// still there; ops nested in another built op go with it.
  void eraseBuilt();

  void notifyOperationInserted(Operation* op, Block* previousBlock) override;
  void notifyOperationErased(Operation* op) override;

 private:
  RewriterBase& rewriter_;
  OpBuilder::Listener* previous_;
  std::vector<Operation*> built_;
  std::unordered_set<Operation*> alive_;
};

}  // namespace tesk
