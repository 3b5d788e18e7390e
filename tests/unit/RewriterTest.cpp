// Rewriters: what they change, and what their listeners hear, in which order.
#include <gtest/gtest.h>

#include "RecordingListener.h"
#include "RewriteTestDialect.h"
#include "tesk/ir/Verifier.h"

namespace tesk::rewrite_test {
namespace {

using Events = std::vector<std::string>;

// These tests build small pieces of IR, change them through a rewriter, and compare the strings
// that a recording listener collected with the expected sequence. Ops are usually built with the
// fixture's `builder`, which the listener does not hear, so the recorded events come from the
// rewriter under test alone. The fold test instead attaches the listener to `builder`, because
// folding is asked of the builder there. Most tests also look at operands, rendered text or the
// insertion point, so that a right event list cannot hide a wrong change.
class RewriterTest : public ::testing::Test, public RewriteFixture {
 protected:
  // Builds the op at the builder's insertion point and stamps it with a number. The number shows
  // up as `#n` in events and rendered text, which tells ops of one name apart; an untagged op
  // appears by its name only, as in "insert rt.add".
  Operation* tagged(StringRef name, int64_t tag, ValueRange operands = {}, unsigned results = 0) {
    Operation* op = builder.op(name, operands, results);
    op->setDiscardableAttr("tag", builder.getI64IntegerAttr(tag));
    return op;
  }

  // Must stay declared before `rewriter`, whose initializer takes its address; members are also
  // destroyed in reverse, so the listener outlives its user.
  RecordingListener listener;
  IRRewriter rewriter{builder.getContext(), &listener};
};

TEST_F(RewriterTest, ReplaceTellsOfTheReplacementThenEachUserThenTheErasure) {
  Operation* old = tagged("rt.other", 1, {}, 2);
  Operation* replacement = tagged("rt.other", 2, {}, 2);
  tagged("rt.sink", 3, {old->getResult(0), old->getResult(1)});
  Operation* second = tagged("rt.sink", 4, {old->getResult(1)});

  rewriter.replaceOp(old, replacement);
  // Notifications go out per use, not per user op. Result 0 has one use, in sink #3; result 1 is
  // used by #3 and then #4, and the newest use is visited first. That gives #3, #4, #3.
  EXPECT_EQ(listener.events, (Events{"replace rt.other#1 by rt.other#2", "modify rt.sink#3",
                                     "modify rt.sink#4", "modify rt.sink#3", "erase rt.other#1"}));
  // Results pair up by index: this operand was result 1 of `old`, so it is now result 1 of the
  // replacement.
  EXPECT_EQ(second->getOperand(0), replacement->getResult(1));

  listener.events.clear();
  // The constants must come before the sinks that will use them. At the end of the block they
  // would not dominate those uses, and the verification below would fail.
  builder.setInsertionPoint(replacement);
  rewriter.replaceOp(replacement, ValueRange{builder.constant(1), builder.constant(2)});
  // Replacement by loose values names only how many there are, as no single op stands in for the
  // old one.
  EXPECT_EQ(listener.events.front(), "replace rt.other#2 by 2 values");
  EXPECT_EQ(listener.events.back(), "erase rt.other#2");
  EXPECT_TRUE(succeeded(verify(module.get())));
}

TEST_F(RewriterTest, EraseGoesInnerOpsFirstAndLastOpOfEachBlockFirst) {
  // The body becomes the insertion point, so the ops that follow nest: scope #1 holds other #2,
  // scope #3 and sink #5, and scope #3 holds sink #4.
  Operation* outer = builder.withBody("rt.scope");
  outer->setDiscardableAttr("tag", builder.getI64IntegerAttr(1));
  Operation* def = tagged("rt.other", 2, {}, 1);
  Operation* inner = builder.withBody("rt.scope");
  inner->setDiscardableAttr("tag", builder.getI64IntegerAttr(3));
  tagged("rt.sink", 4, {def->getResult(0)});
  builder.setInsertionPointAfter(inner);
  tagged("rt.sink", 5, {def->getResult(0)});

  // The insertion point sits inside the op that goes; it must not dangle afterwards.
  rewriter.setInsertionPointToEnd(&inner->getRegion(0).front());
  // Going backwards through each block removes users before what they use: sinks #5 and #4 are
  // gone by the time other #2, which feeds both, is erased. An op with a region follows its
  // contents and their block.
  rewriter.eraseOp(outer);
  EXPECT_EQ(listener.events,
            (Events{"erase rt.sink#5", "erase rt.sink#4", "erase block", "erase rt.scope#3",
                    "erase rt.other#2", "erase block", "erase rt.scope#1"}));
  // The block that held the insertion point was erased, so the rewriter ends up with no insertion
  // block at all.
  EXPECT_FALSE(rewriter.getInsertionBlock());
  EXPECT_TRUE(body().empty());
}

TEST_F(RewriterTest, ReplaceWithNewOpLeavesTheInsertionPointAfterIt) {
  Operation* old = tagged("rt.other", 1, {}, 1);
  Operation* after = tagged("rt.sink", 2, {old->getResult(0)});
  AddOp added = rewriter.replaceOpWithNewOp<AddOp>(old, builder.constant(1), builder.constant(2));
  EXPECT_EQ(after->getOperand(0), added->getResult(0));
  // The test never gave the rewriter an insertion point, so the replacement itself set it. With
  // `old` erased, the op right after the new add is the sink.
  EXPECT_EQ(rewriter.getInsertionPoint(), after);
  // The new op is announced before the replacement, so a listener already knows it when the uses
  // move.
  EXPECT_EQ(listener.events, (Events{"insert rt.add", "replace rt.other#1 by rt.add",
                                     "modify rt.sink#2", "erase rt.other#1"}));
}

TEST_F(RewriterTest, UsesMoveOnlyWhereAsked) {
  Value from = builder.constant(1);
  Value to = builder.constant(2);
  Operation* first = tagged("rt.sink", 1, {from});
  // Uses `from` twice, so that the second half of the test can move one use and leave the other in
  // the same op.
  Operation* second = tagged("rt.sink", 2, {from, from});
  Operation* third = tagged("rt.sink", 3, {from});

  // The exception covers the whole op: both operands of `second` keep `from`.
  rewriter.replaceAllUsesExcept(from, to, second);
  EXPECT_EQ(first->getOperand(0), to);
  EXPECT_EQ(second->getOperand(1), from);
  EXPECT_EQ(third->getOperand(0), to);

  // Starts as true so that the check below proves the call wrote to it. The two uses left are
  // operands 0 and 1 of `second`; the filter turns down operand 0, so not all uses moved.
  bool all = true;
  rewriter.replaceUsesWithIf(
      from, to, [](OpOperand& use) { return use.getOperandNumber() == 1; }, &all);
  EXPECT_FALSE(all);
  EXPECT_EQ(second->getOperand(0), from);
  EXPECT_EQ(second->getOperand(1), to);
  // Newest use first again: #3 before #1. Sink #2 appears once, from the filtered call, for its
  // single changed operand.
  EXPECT_EQ(listener.events, (Events{"modify rt.sink#3", "modify rt.sink#1", "modify rt.sink#2"}));
}

TEST_F(RewriterTest, BlocksMergeAndOpsMoveWithTheirEvents) {
  Operation* holder = builder.withBody("rt.scope");
  Block* dest = &holder->getRegion(0).front();
  tagged("rt.sink", 1);
  // Creating the block also moves the insertion point into it, so the next two sinks land in
  // `source`.
  Block* source = builder.createBlock(&holder->getRegion(0), nullptr, {builder.getI64Type()});
  Operation* user = tagged("rt.sink", 2, {source->getArgument(0)});
  tagged("rt.sink", 3);
  listener.events.clear();

  // The constant has to stand ahead of the scope to be visible inside it; this is also why it
  // prints as %0 on the first line.
  builder.setInsertionPoint(holder);
  Value replacement = builder.constant(7);
  // The value takes the place of the block argument, which cannot outlive its block. Uses are
  // rewired first, then the ops move over one by one in order, and the emptied block goes last.
  rewriter.mergeBlocks(source, dest, replacement);
  EXPECT_EQ(user->getOperand(0), replacement);
  EXPECT_EQ(holder->getRegion(0).getNumBlocks(), 1u);
  EXPECT_EQ(listener.events,
            (Events{"modify rt.sink#2", "move rt.sink#2", "move rt.sink#3", "erase block"}));

  EXPECT_EQ(render(module.get()),
            "%0 = rt.constant 7\nrt.scope\n  rt.sink #1\n  rt.sink %0 #2\n  rt.sink #3\n");

  listener.events.clear();
  // Moves the last op to the front, turning 1, 2, 3 into 3, 1, 2. Only the op that moved is
  // reported.
  rewriter.moveOpBefore(&dest->back(), &dest->front());
  EXPECT_EQ(listener.events, (Events{"move rt.sink#3"}));
  EXPECT_EQ(render(module.get()),
            "%0 = rt.constant 7\nrt.scope\n  rt.sink #3\n  rt.sink #1\n  rt.sink %0 #2\n");
  EXPECT_TRUE(succeeded(verify(module.get())));
}

TEST_F(RewriterTest, InlineRegionMovesEveryBlock) {
  Operation* from = builder.withBody("rt.scope");
  tagged("rt.sink", 1);
  builder.createBlock(&from->getRegion(0));
  tagged("rt.sink", 2);
  builder.setInsertionPointAfter(from);
  Operation* to = builder.withBody("rt.scope");
  listener.events.clear();

  // The two blocks of `from` join the one already in `to`, making three. Each block is reported
  // once, and the ops inside travel with it without events of their own.
  rewriter.inlineRegionBefore(from->getRegion(0), to->getRegion(0), &to->getRegion(0).front());
  EXPECT_TRUE(from->getRegion(0).empty());
  EXPECT_EQ(to->getRegion(0).getNumBlocks(), 3u);
  EXPECT_EQ(listener.events, (Events{"insert block", "insert block"}));
}

TEST_F(RewriterTest, RefusalsReachOnlyRewriterListenersAndFail) {
  Operation* op = tagged("rt.sink", 1);
  // The call hands back a failure, so a pattern can return its result directly. The second form
  // takes a callback that writes the reason into a diagnostic.
  EXPECT_TRUE(failed(rewriter.notifyMatchFailure(op, "not today")));
  EXPECT_TRUE(failed(rewriter.notifyMatchFailure(
      op->getLoc(), [](Diagnostic& diag) { diag << "operand #" << 2 << " is wrong"; })));
  EXPECT_EQ(listener.events, (Events{"refusal: not today", "refusal: operand #2 is wrong"}));

  // A plain builder listener hears of insertions and nothing else.
  struct Inserts : OpBuilder::Listener {
    int count = 0;
    void notifyOperationInserted(Operation*, Block*) override { ++count; }
  } inserts;
  IRRewriter plain(context.get(), &inserts);
  EXPECT_FALSE(plain.getRewriteListener());
  // Fails just the same when there is no rewriter listener to hear the reason.
  EXPECT_TRUE(failed(plain.notifyMatchFailure(op, "unheard")));
  plain.setInsertionPoint(op);
  // The op is made by `builder`, not by `plain`, so its insertion is not counted; the erasure has
  // no counterpart in a builder listener.
  plain.eraseOp(builder.op("rt.sink"));
  EXPECT_EQ(inserts.count, 0);
}

TEST_F(RewriterTest, ForwardingListenerPassesEachNotificationToTheRoleItHas) {
  struct Inserts : OpBuilder::Listener {
    int count = 0;
    void notifyOperationInserted(Operation*, Block*) override { ++count; }
  } inserts;
  RewriterBase::ForwardingListener toBuilderListener(&inserts);
  RewriterBase::ForwardingListener toRewriterListener(&listener);

  // Runs the same four steps through both wrappers: create, modify, erase, refuse. The wrapped
  // listener's kind decides how many of them arrive.
  for (RewriterBase::Listener* forwarding : {&toBuilderListener, &toRewriterListener}) {
    IRRewriter forwarded(context.get(), forwarding);
    forwarded.setInsertionPointToEnd(&body());
    Operation* op = forwarded.create(OperationState(builder.getUnknownLoc(), "rt.sink"));
    // The callback sets the tag, and the event already reads "modify rt.sink#1", so the
    // notification follows the change.
    forwarded.modifyOpInPlace(op,
                              [&] { op->setDiscardableAttr("tag", builder.getI64IntegerAttr(1)); });
    forwarded.eraseOp(op);
    (void)forwarded.notifyMatchFailure(builder.getUnknownLoc(), "reason");
  }
  EXPECT_EQ(inserts.count, 1);
  EXPECT_EQ(listener.events,
            (Events{"insert rt.sink", "modify rt.sink#1", "erase rt.sink#1", "refusal: reason"}));
}

TEST_F(RewriterTest, TryFoldMakesOnlyTheConstantsThatStay) {
  Value one = builder.constant(1);
  Value two = builder.constant(2);
  Value zero = builder.constant(0);
  Value opaque = builder.op("rt.other", {}, 1)->getResult(0);
  Location loc = builder.getUnknownLoc();
  auto sum = builder.create<AddOp>(loc, one, two);
  auto plusZero = builder.create<AddOp>(loc, opaque, zero);
  auto zeroPlus = builder.create<AddOp>(loc, zero, opaque);
  listener.events.clear();
  // `tryFold` belongs to the builder, so the listener has to be attached here to hear of constants
  // it makes.
  builder.setListener(&listener);

  // Two constants fold to a new one at the insertion point, which the listener hears of.
  builder.setInsertionPoint(sum);
  SmallVector<Value> results;
  ASSERT_TRUE(succeeded(builder.tryFold(sum, results)));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(cast<ConstantOp>(results[0].getDefiningOp()).getValue(), 3);
  EXPECT_EQ(listener.events, (Events{"insert rt.constant"}));

  // x + 0 folds to x and creates nothing.
  listener.events.clear();
  results.clear();
  ASSERT_TRUE(succeeded(builder.tryFold(plusZero, results)));
  EXPECT_EQ(results, (SmallVector<Value>{opaque}));
  EXPECT_TRUE(listener.events.empty());

  // What does not fold leaves nothing behind; the ops themselves stay for the caller.
  results.clear();
  // Only a zero on the right folds: `opaque + 0` gave `opaque`, while `0 + opaque` is left alone.
  EXPECT_TRUE(failed(builder.tryFold(zeroPlus, results)));
  EXPECT_TRUE(listener.events.empty());
  // Constant 3 stands before the adds because the insertion point was set to `sum`. All three adds
  // remain, as folding hands back values without replacing or erasing anything.
  EXPECT_EQ(render(module.get()),
            "%0 = rt.constant 1\n%1 = rt.constant 2\n%2 = rt.constant 0\n%3 = rt.other\n"
            "%4 = rt.constant 3\n%5 = rt.add %0, %1\n%6 = rt.add %3, %2\n%7 = rt.add %2, %3\n");
}

TEST_F(RewriterTest, DeadOpsAreThoseWithoutUsesOrEffectsThatMatter) {
  auto makeScope = [&](StringRef inner) {
    Operation* scope = builder.withBody("rt.scope", 1);
    builder.op(inner, {}, inner == "rt.sink" ? 0 : 1);
    // Leaves the scope again; otherwise the ops of the later cases would be nested inside it.
    builder.setInsertionPointToEnd(&body());
    return scope;
  };
  // The two answers are kept apart because neither implies the other: a used constant is free of
  // effects but not dead, and an unused allocation is dead although it has an effect.
  struct Case {
    const char* what;
    Operation* op;
    bool effectFree, dead;
  };
  Value used = builder.constant(1);
  builder.op("rt.sink", {used});
  // Unknown effects count as effects that matter, so such an op stays even when unused. A scope
  // answers for what it contains: a free constant inside makes it removable, a writer or an
  // unknown op does not.
  Case cases[] = {
      {"unused constant", builder.constant(2).getDefiningOp(), true, true},
      {"used constant", used.getDefiningOp(), true, false},
      {"writer", builder.op("rt.sink"), false, false},
      {"allocation of its result", builder.op("rt.alloc", {}, 1), false, true},
      {"unknown effects", builder.op("rt.other", {}, 1), false, false},
      {"scope of free ops", makeScope("rt.constant"), true, true},
      {"scope of a writer", makeScope("rt.sink"), false, false},
      {"scope of unknown effects", makeScope("rt.other"), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isMemoryEffectFree(c.op), c.effectFree) << c.what;
    EXPECT_EQ(isOpTriviallyDead(c.op), c.dead) << c.what;
  }
}

}  // namespace
}  // namespace tesk::rewrite_test
