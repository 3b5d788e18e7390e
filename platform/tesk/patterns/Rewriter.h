// Rewriters: builders that change IR in place and tell a listener of every change.
//
// Every change a transformation makes goes through a rewriter, so that whoever listens (the
// greedy driver's worklist, the handles of a transform script) follows ops to their replacements
// and never reads an erased op.
#pragma once

#include "tesk/ir/Builders.h"

namespace tesk {

class Pattern;

class RewriterBase : public OpBuilder {
 public:
  /// Hears of every change a rewriter makes, on top of what a builder inserts.
  struct Listener : public OpBuilder::Listener {
    Listener() : OpBuilder::Listener(Kind::RewriterBaseListener) {}

    /// `block` is about to be erased; its ops have been erased already.
    virtual void notifyBlockErased(Block* /*block*/) {}
    /// `op` was changed in place.
    virtual void notifyOperationModified(Operation* /*op*/) {}
    /// The results of `op` are about to be replaced by those of `replacement`. By default, the
    /// same as a replacement by values.
    virtual void notifyOperationReplaced(Operation* op, Operation* replacement) {
      notifyOperationReplaced(op, replacement->getResults());
    }
    /// The results of `op` are about to be replaced by `replacement`; the uses still point to
    /// the old results.
    virtual void notifyOperationReplaced(Operation* /*op*/, ValueRange /*replacement*/) {}
    /// `op` is about to be erased; it is still in its block, and what it holds was erased first.
    virtual void notifyOperationErased(Operation* /*op*/) {}
    /// A pattern is about to be tried on `op`.
    virtual void notifyPatternBegin(const Pattern& /*pattern*/, Operation* /*op*/) {}
    /// The pattern last begun was applied or refused.
    virtual void notifyPatternEnd(const Pattern& /*pattern*/, LogicalResult /*status*/) {}
    /// Why a rewrite refused; `reason` streams the text into a note at `loc`.
    virtual void notifyMatchFailure(Location /*loc*/, function_ref<void(Diagnostic&)> /*reason*/) {}

    static bool classof(const OpBuilder::Listener* listener) {
      return listener && listener->getKind() == Kind::RewriterBaseListener;
    }
  };

  /// Passes every notification on to one listener: the insertions to it as a builder listener,
  /// the rest only when it is a rewriter listener too.
  struct ForwardingListener : public Listener {
    explicit ForwardingListener(OpBuilder::Listener* listener)
        : builderListener_(listener),
          rewriteListener_(Listener::classof(listener) ? static_cast<Listener*>(listener)
                                                       : nullptr) {}

    void notifyOperationInserted(Operation* op, Block* previousBlock) override;
    void notifyBlockInserted(Block* block) override;
    void notifyBlockErased(Block* block) override;
    void notifyOperationModified(Operation* op) override;
    void notifyOperationReplaced(Operation* op, Operation* replacement) override;
    void notifyOperationReplaced(Operation* op, ValueRange replacement) override;
    void notifyOperationErased(Operation* op) override;
    void notifyPatternBegin(const Pattern& pattern, Operation* op) override;
    void notifyPatternEnd(const Pattern& pattern, LogicalResult status) override;
    void notifyMatchFailure(Location loc, function_ref<void(Diagnostic&)> reason) override;

   private:
    OpBuilder::Listener* builderListener_;
    Listener* rewriteListener_;
  };

  /// The listener when it is a rewriter listener; null otherwise.
  Listener* getRewriteListener() const {
    return Listener::classof(listener_) ? static_cast<Listener*>(listener_) : nullptr;
  }

  // Replacing and erasing. The replaced op is erased after its uses move.

  /// Replaces the results of `op` by `values`, one for one, and erases it.
  void replaceOp(Operation* op, ValueRange values);
  /// Replaces the results of `op` by those of `replacement`, and erases it.
  void replaceOp(Operation* op, Operation* replacement);
  /// Builds an `OpTy` before `op` and replaces `op` by it.
  template <class OpTy, class... Args>
  OpTy replaceOpWithNewOp(Operation* op, Args&&... args) {
    setInsertionPoint(op);
    OpTy replacement = create<OpTy>(op->getLoc(), std::forward<Args>(args)...);
    replaceOp(op, replacement.getOperation());
    return replacement;
  }
  /// Erases `op`, whose results must be unused, and what it holds: the nested ops in
  /// post-order, each block after its ops, last `op`; the listener hears of each.
  void eraseOp(Operation* op);
  /// Erases `block` and its ops, last op first; nothing outside may use them.
  void eraseBlock(Block* block);

  // Changing an op in place: between start and finalize, or inside `modifyOpInPlace`.

  virtual void startOpModification(Operation* /*op*/) {}
  virtual void finalizeOpModification(Operation* op);
  template <class Callable>
  void modifyOpInPlace(Operation* op, Callable&& callable) {
    startOpModification(op);
    callable();
    finalizeOpModification(op);
  }

  // Moving uses; each op whose operand changes is modified in place.

  void replaceAllUsesWith(Value from, Value to);
  void replaceAllUsesWith(ValueRange from, ValueRange to);
  void replaceAllUsesExcept(Value from, Value to, Operation* exceptedUser);
  /// Replaces the uses that `shouldReplace` accepts; `allReplaced` tells whether that was all.
  void replaceUsesWithIf(Value from, Value to, function_ref<bool(OpOperand&)> shouldReplace,
                         bool* allReplaced = nullptr);
  /// Replaces every use of the results of `from`, which stays; the listener hears of a
  /// replacement.
  void replaceAllOpUsesWith(Operation* from, ValueRange to);
  void replaceAllOpUsesWith(Operation* from, Operation* to);

  // Moving ops and blocks.

  /// Moves the ops of `source` to the end of `dest` and erases `source`; its arguments are
  /// replaced by `argValues`, one for one.
  void mergeBlocks(Block* source, Block* dest, ValueRange argValues = {});
  /// Moves the ops of `source` before `before` in `dest` (at its end when null) and erases
  /// `source`, replacing its arguments by `argValues`.
  void inlineBlockBefore(Block* source, Block* dest, Operation* before, ValueRange argValues = {});
  void inlineBlockBefore(Block* source, Operation* before, ValueRange argValues = {});
  /// Moves the blocks of `region` into `parent` before `before` (at its end when null).
  void inlineRegionBefore(Region& region, Region& parent, Block* before);
  void inlineRegionBefore(Region& region, Block* before);
  void moveOpBefore(Operation* op, Operation* existing);
  void moveOpBefore(Operation* op, Block* block, Operation* before);
  void moveOpAfter(Operation* op, Operation* existing);

  // Refusals: they tell the listener why, and fail.

  LogicalResult notifyMatchFailure(Location loc, function_ref<void(Diagnostic&)> reason);
  LogicalResult notifyMatchFailure(Location loc, StringRef message);
  LogicalResult notifyMatchFailure(Operation* op, function_ref<void(Diagnostic&)> reason) {
    return notifyMatchFailure(op->getLoc(), reason);
  }
  LogicalResult notifyMatchFailure(Operation* op, StringRef message) {
    return notifyMatchFailure(op->getLoc(), message);
  }
  LogicalResult notifyMatchFailure(Operation* op, const char* message) {
    return notifyMatchFailure(op->getLoc(), StringRef(message));
  }
  LogicalResult notifyMatchFailure(Location loc, const char* message) {
    return notifyMatchFailure(loc, StringRef(message));
  }

 protected:
  explicit RewriterBase(TESKContext* context, OpBuilder::Listener* listener = nullptr)
      : OpBuilder(context, listener) {}
  explicit RewriterBase(const OpBuilder& builder) : OpBuilder(builder) {}

 private:
  /// Keeps the insertion point off `op`, which is about to go.
  void forgetInsertionPointIn(Operation* op);
  void eraseNested(Operation* op);
};

/// A rewriter for code outside patterns.
class IRRewriter : public RewriterBase {
 public:
  explicit IRRewriter(TESKContext* context, OpBuilder::Listener* listener = nullptr)
      : RewriterBase(context, listener) {}
  explicit IRRewriter(const OpBuilder& builder) : RewriterBase(builder) {}
};

/// The rewriter that patterns are given.
class PatternRewriter : public RewriterBase {
 public:
  explicit PatternRewriter(TESKContext* context, OpBuilder::Listener* listener = nullptr)
      : RewriterBase(context, listener) {}
};

}  // namespace tesk
