// The greedy driver: dead ops, folds and shared constants, pattern order, strict modes, limits.
#include <gtest/gtest.h>

#include "RecordingListener.h"
#include "RewriteTestDialect.h"
#include "tesk/ir/Verifier.h"
#include "tesk/patterns/Canonicalization.h"
#include "tesk/patterns/GreedyPatternRewriteDriver.h"

namespace tesk::rewrite_test {
namespace {

using Events = std::vector<std::string>;

// Gives -1 when there is no integer tag. The patterns below use that as their sign for "not yet
// handled", and BumpOther counts on from it: -1 + 1 = 0.
int64_t getTag(Operation* op) {
  auto tag = dyn_cast<IntegerAttr>(op->getDiscardableAttr("tag"));
  return tag ? tag.getInt() : -1;
}

// Goes through the rewriter so that the driver and its listener learn of the change. Setting the
// attribute directly would record no `modify` event and would not bring the op back for another
// visit.
void setTag(PatternRewriter& rewriter, Operation* op, int64_t tag) {
  rewriter.modifyOpInPlace(op,
                           [&] { op->setDiscardableAttr("tag", rewriter.getI64IntegerAttr(tag)); });
}

/// Refuses always; its name and benefit show in what the listener hears.
struct Refuse : public RewritePattern {
  // Matches ops of any name; the overload below takes a root name and is tried on that op alone.
  Refuse(TESKContext* context, StringRef name, PatternBenefit benefit)
      : RewritePattern(MatchAnyOpTypeTag(), benefit, context) {
    setDebugName(name);
  }
  Refuse(TESKContext* context, StringRef name, PatternBenefit benefit, StringRef root)
      : RewritePattern(root, benefit, context) {
    setDebugName(name);
  }
  LogicalResult matchAndRewrite(Operation* op, PatternRewriter& rewriter) const override {
    // The debug name doubles as the reason, so a listener hears `refusal: low` from the pattern
    // named `low`.
    return rewriter.notifyMatchFailure(op, getDebugName());
  }
};

/// Replaces `rt.other` tagged below 2 (or untagged) by a new one tagged one more.
struct BumpOther : public RewritePattern {
  explicit BumpOther(TESKContext* context) : RewritePattern("rt.other", 1, context) {}
  LogicalResult matchAndRewrite(Operation* op, PatternRewriter& rewriter) const override {
    // This bound ends the chain. An untagged op is replaced three times, to tags 0, 1 and 2, and
    // the last one is refused.
    if (getTag(op) >= 2) return failure();
    // Rebuilds the op from its name, operands and result types. Of its attributes only the tag is
    // carried over, raised by one.
    OperationState state(op->getLoc(), op->getName());
    state.addOperands(op->getOperands());
    state.addTypes(op->getResultTypes());
    state.addAttribute("tag", rewriter.getI64IntegerAttr(getTag(op) + 1));
    // Erases `op`, so whatever is needed from it must be read before this call.
    rewriter.replaceOp(op, rewriter.create(state));
    return success();
  }
};

/// Tags an untagged sink with 9.
struct TagSink : public OpRewritePattern<SinkOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(SinkOp op, PatternRewriter& rewriter) const override {
    // Refuses a sink that has a tag, so the pattern's own change does not make it match again.
    if (getTag(op) != -1) return failure();
    setTag(rewriter, op, 9);
    return success();
  }
};

// A pattern written as a plain function, which the set accepts directly. Its tag differs from
// TagSink's 9, and it has the same guard against matching twice.
LogicalResult tagSinkWithSeven(SinkOp op, PatternRewriter& rewriter) {
  if (getTag(op) != -1) return failure();
  setTag(rewriter, op, 7);
  return success();
}

class GreedyDriverTest : public ::testing::Test, public RewriteFixture {
 protected:
  /// The same body for every folding case; see the test for what it turns into.
  void buildFoldingInput() {
    // Leaves the builder inside the scope's body, so the sink and its constant land there until
    // the insertion point is moved behind the scope.
    Operation* scope = builder.withBody("rt.scope");
    builder.op("rt.sink", {builder.constant(5)});
    builder.setInsertionPointAfter(scope);
    Value x = builder.op("rt.other", {}, 1)->getResult(0);
    Value zero = builder.constant(0);
    Value one = builder.constant(1);
    Value two = builder.constant(2);
    // Both sums come to 3, from operands in opposite order, so folding yields two equal constants
    // that can be shared. Adding zero to `x` below folds to `x` itself and needs no constant.
    Value s = builder.add(one, two);
    Value t = builder.add(two, one);
    Value u = builder.add(x, zero);
    // Nothing uses its result, so the driver should erase it in every case, with folding or
    // without.
    builder.op("rt.alloc", {}, 1);
    builder.op("rt.sink", {s, t, u, builder.constant(5)});
  }

  LogicalResult run(RewritePatternSet&& patterns, GreedyRewriteConfig config = {},
                    bool* changed = nullptr) {
    // Works on the module's only region, not on the module op itself, which therefore lies outside
    // the driver's scope.
    return applyPatternsGreedily(module->getRegion(0), FrozenRewritePatternSet(std::move(patterns)),
                                 config, changed);
  }
};

TEST_F(GreedyDriverTest, FoldsErasesDeadOpsAndSharesHoistedConstants) {
  struct Case {
    const char* what;
    bool folding, constantCSE, topDown;
    const char* expected;
  };
  // The 5 inside the scope and the 5 after it become one constant at the top of the module, and
  // the two sums share one 3. The constants 0, 1 and 2 are gone, since folding left them without
  // users.
  const char* shared =
      "%0 = rt.constant 5\n%1 = rt.constant 3\nrt.scope\n  rt.sink %0\n%2 = rt.other\n"
      "rt.sink %1, %1, %2, %0\n";
  // Without sharing, each fold makes its own 3 where the sum stood, and both 5s stay in place.
  // Without folding only the dead allocation disappears.
  Case cases[] = {
      {"top-down", true, true, true, shared},
      {"bottom-up", true, true, false, shared},
      {"constants made in place", true, false, true,
       "rt.scope\n  %0 = rt.constant 5\n  rt.sink %0\n%1 = rt.other\n%2 = rt.constant 3\n"
       "%3 = rt.constant 3\n%4 = rt.constant 5\nrt.sink %2, %3, %1, %4\n"},
      {"no folding", false, true, true,
       "rt.scope\n  %0 = rt.constant 5\n  rt.sink %0\n%1 = rt.other\n%2 = rt.constant 0\n"
       "%3 = rt.constant 1\n%4 = rt.constant 2\n%5 = rt.add %3, %4\n%6 = rt.add %4, %3\n"
       "%7 = rt.add %1, %2\n%8 = rt.constant 5\nrt.sink %5, %6, %7, %8\n"},
  };
  for (const Case& c : cases) {
    // Each case rewrites the module, so each needs a fresh one.
    resetModule();
    buildFoldingInput();
    RecordingListener listener;
    GreedyRewriteConfig config;
    config.enableFolding = c.folding;
    config.enableConstantCSE = c.constantCSE;
    config.useTopDownTraversal = c.topDown;
    config.listener = &listener;
    bool changed = false;
    EXPECT_TRUE(succeeded(run(RewritePatternSet(context.get()), config, &changed))) << c.what;
    EXPECT_TRUE(changed) << c.what;
    EXPECT_EQ(render(module.get()), c.expected) << c.what;
    EXPECT_TRUE(succeeded(verify(module.get()))) << c.what;
    // The configured listener heard of the dead allocation like any other change.
    EXPECT_EQ(std::count(listener.events.begin(), listener.events.end(), "erase rt.alloc"), 1)
        << c.what;

    // A second run finds nothing to do.
    config.listener = nullptr;
    EXPECT_TRUE(succeeded(run(RewritePatternSet(context.get()), config, &changed))) << c.what;
    // `changed` still holds true from the first run, so this also checks that the driver writes
    // false by itself when nothing happened.
    EXPECT_FALSE(changed) << c.what;
  }
}

TEST_F(GreedyDriverTest, SharedConstantsStayAheadOfTheirUsers) {
  // Puts a constant and its user at the very start of the block, ahead of an equal constant
  // that was already shared.
  struct Prepend : public OpRewritePattern<SinkOp> {
    using OpRewritePattern::OpRewritePattern;
    LogicalResult matchAndRewrite(SinkOp op, PatternRewriter& rewriter) const override {
      // Works on tag 1 only and leaves 2 behind, so the pattern applies once. The sink it creates
      // is untagged and never matches.
      if (getTag(op) != 1) return failure();
      // Goes ahead of the constant that is already shared; that is what makes the order matter.
      rewriter.setInsertionPointToStart(op->getBlock());
      Value early = rewriter.create<ConstantOp>(op.getLoc(), 3)->getResult(0);
      rewriter.create(OperationState(op.getLoc(), "rt.sink"))->insertOperands(0, early);
      setTag(rewriter, op, 2);
      return success();
    }
  };
  builder.op("rt.sink", {builder.constant(3)})
      ->setDiscardableAttr("tag", builder.getI64IntegerAttr(1));
  RewritePatternSet patterns(context.get());
  patterns.add<Prepend>(context.get());
  EXPECT_TRUE(succeeded(run(std::move(patterns))));
  // One constant serves both sinks and stands above the first. Had the new constant been merged
  // into the old one without moving it, the prepended sink would come before the definition of its
  // operand.
  EXPECT_EQ(render(module.get()), "%0 = rt.constant 3\nrt.sink %0\nrt.sink %0 #2\n");
  EXPECT_TRUE(succeeded(verify(module.get())));
}

TEST_F(GreedyDriverTest, TriesPatternsByBenefitThenInOrderOfAddition) {
  RewritePatternSet patterns(context.get());
  patterns.add(std::make_unique<Refuse>(context.get(), "low", 1, "rt.sink"));
  // Shares benefit 2 with `high` but was added earlier, so it goes first, although it names no
  // root.
  patterns.add(std::make_unique<Refuse>(context.get(), "any", 2));
  patterns.add(std::make_unique<Refuse>(context.get(), "high", 2, "rt.sink"));
  patterns.add(std::make_unique<Refuse>(context.get(), "low2", 1, "rt.sink"));
  // The highest benefit of the set, yet it shows up on `rt.other` alone, because its root rules it
  // out for sinks.
  patterns.add(std::make_unique<Refuse>(context.get(), "other", 7, "rt.other"));
  // The 0 is the benefit, which puts this pattern behind all the others on a sink.
  patterns.add<TagSink>(context.get(), 0);
  // A pattern added by type gets a debug name that contains its type's name. It is replaced by a
  // short one to keep the expected events readable.
  EXPECT_NE(patterns.getPatterns().back()->getDebugName().find("TagSink"), StringRef::npos);
  patterns.getPatterns().back()->setDebugName("tag");
  builder.op("rt.sink", {builder.op("rt.other", {}, 1)->getResult(0)});

  RecordingListener listener;
  GreedyRewriteConfig config;
  config.listener = &listener;
  FrozenRewritePatternSet frozen(std::move(patterns), /*disabledLabels=*/{"low2"});
  // Six patterns went in and `low2` was dropped by its name, so it must not appear in the events
  // either.
  EXPECT_EQ(frozen.size(), 5u);
  EXPECT_TRUE(succeeded(applyPatternsGreedily(module->getRegion(0), frozen, config)));
  // The first sweep tags the sink, which calls for a second one. That one meets refusals only, so
  // the driver has settled and reports success.
  EXPECT_EQ(
      listener.events,
      (Events{"begin other on rt.other", "refusal: other", "end other refused",
              "begin any on rt.other", "refusal: any", "end any refused", "begin any on rt.sink",
              "refusal: any", "end any refused", "begin high on rt.sink", "refusal: high",
              "end high refused", "begin low on rt.sink", "refusal: low", "end low refused",
              "begin tag on rt.sink", "modify rt.sink#9", "end tag applied",
              // Tagged, the sink comes back, and so does everything in the next sweep.
              "begin any on rt.sink#9", "refusal: any", "end any refused",
              "begin high on rt.sink#9", "refusal: high", "end high refused",
              "begin low on rt.sink#9", "refusal: low", "end low refused", "begin tag on rt.sink#9",
              "end tag refused", "begin other on rt.other", "refusal: other", "end other refused",
              "begin any on rt.other", "refusal: any", "end any refused", "begin any on rt.sink#9",
              "refusal: any", "end any refused", "begin high on rt.sink#9", "refusal: high",
              "end high refused", "begin low on rt.sink#9", "refusal: low", "end low refused",
              "begin tag on rt.sink#9", "end tag refused"}));
}

TEST_F(GreedyDriverTest, StrictModesBoundWhichOpsAreTakenUp) {
  struct Case {
    GreedyRewriteStrictness mode;
    // Tags expected at the end; -1 means the sink was never rewritten.
    int64_t otherTag, sinkTag;
  };
  // The list holds only the first op; its replacement is new, and the sink only sees its
  // operand change.
  Case cases[] = {{GreedyRewriteStrictness::AnyOp, 2, 7},
                  {GreedyRewriteStrictness::ExistingAndNewOps, 2, -1},
                  {GreedyRewriteStrictness::ExistingOps, 0, -1}};
  for (const Case& c : cases) {
    resetModule();
    Operation* other = builder.op("rt.other", {}, 1);
    Operation* sink = builder.op("rt.sink", {other->getResult(0)});
    RewritePatternSet patterns(context.get());
    patterns.add<BumpOther>(context.get());
    patterns.add(tagSinkWithSeven);
    GreedyRewriteConfig config;
    // With AnyOp the replacements run up to tag 2 and the sink is taken up as well.
    // ExistingAndNewOps also reaches 2 but leaves the sink out. ExistingOps rewrites the listed op
    // once, from -1 to 0, and ignores the replacement.
    config.strictMode = c.mode;
    bool changed = false;
    EXPECT_TRUE(succeeded(applyOpPatternsGreedily(
        {other}, FrozenRewritePatternSet(std::move(patterns)), config, &changed)));
    EXPECT_TRUE(changed);
    // `other` has been replaced and erased by now, so its successor is reached through the sink's
    // operand.
    EXPECT_EQ(getTag(sink->getOperand(0).getDefiningOp()), c.otherTag);
    EXPECT_EQ(getTag(sink), c.sinkTag);
  }
}

TEST_F(GreedyDriverTest, ReportsFailureWhenItDoesNotSettle) {
  // Counts on the op that holds the region, which lies outside the scope: every sweep changes
  // something, and the driver gives up after the last one it may make.
  struct CountOnParent : public OpRewritePattern<SinkOp> {
    using OpRewritePattern::OpRewritePattern;
    LogicalResult matchAndRewrite(SinkOp op, PatternRewriter& rewriter) const override {
      Operation* parent = op->getParentOp();
      // Raises the module's tag by one per sweep and leaves the sink as it was, so nothing ever
      // stops the pattern from matching again.
      setTag(rewriter, parent, getTag(parent) + 1);
      return success();
    }
  };
  // Flips its tag in place, which brings the op back at once, forever.
  struct Flip : public RewritePattern {
    explicit Flip(TESKContext* context) : RewritePattern("rt.other", 1, context) {}
    LogicalResult matchAndRewrite(Operation* op, PatternRewriter& rewriter) const override {
      // An untagged op gets 1 first, then 0, 1, 0 and so on, so there is no state in which the
      // pattern refuses.
      setTag(rewriter, op, getTag(op) == 1 ? 0 : 1);
      return success();
    }
  };

  builder.op("rt.sink");
  RewritePatternSet counting(context.get());
  counting.add<CountOnParent>(context.get());
  GreedyRewriteConfig config;
  config.maxIterations = 3;
  bool changed = false;
  // Failure does not undo anything: the rewrites made so far stay in the module, and `changed`
  // reports them.
  EXPECT_TRUE(failed(run(std::move(counting), config, &changed)));
  EXPECT_TRUE(changed);
  // Three sweeps with one count each: -1 to 0, to 1, to 2.
  EXPECT_EQ(getTag(module.get()), 2);

  resetModule();
  Operation* flipping = builder.op("rt.other");
  RewritePatternSet flips(context.get());
  flips.add<Flip>(context.get());
  // Without any configured limit the flipping still ends, as a failure.
  EXPECT_TRUE(failed(run(std::move(flips), GreedyRewriteConfig())));
  // The set was moved into the run above, so it has to be built anew before it is used again.
  flips = RewritePatternSet(context.get());
  flips.add<Flip>(context.get());
  // Added to the three sweeps already set in `config`. The limit counts single rewrites, and
  // endless flipping within one sweep runs into it.
  config.maxNumRewrites = 5;
  EXPECT_TRUE(failed(run(std::move(flips), config)));
  // The entry point that takes a list of ops must report failure as well. `flipping` can still be
  // passed, since the pattern edits the op in place and never replaces it.
  EXPECT_TRUE(failed(applyOpPatternsGreedily({flipping}, FrozenRewritePatternSet([&] {
                                               RewritePatternSet set(context.get());
                                               set.add<Flip>(context.get());
                                               return set;
                                             }()),
                                             config)));
}

TEST_F(GreedyDriverTest, AUserLeftAloneByAnErasureIsVisitedAgainInTheSameSweep) {
  // Tags a sink whose operand it alone uses. The sink comes first and refuses; erasing the dead
  // add after it leaves the sink alone, and the sweep takes the sink up again.
  struct TagSoleUser : public OpRewritePattern<SinkOp> {
    using OpRewritePattern::OpRewritePattern;
    LogicalResult matchAndRewrite(SinkOp op, PatternRewriter& rewriter) const override {
      // Needs a sink that is untagged and has an operand, and refuses while anything else uses
      // that operand.
      if (getTag(op) != -1 || !op->getOperand(0).hasOneUse()) return failure();
      setTag(rewriter, op, 1);
      return success();
    }
  };
  Value x = builder.op("rt.other", {}, 1)->getResult(0);
  Operation* sink = builder.op("rt.sink", {x});
  // Uses `x` twice, so with the sink there are three uses on the first visit. Its own result is
  // unused, and erasing it brings the count down to one.
  builder.add(x, x);
  RewritePatternSet patterns(context.get());
  patterns.add<TagSoleUser>(context.get());
  GreedyRewriteConfig config;
  // One sweep only: a second would visit the sink anyway and hide whether the erasure had brought
  // it back.
  config.maxIterations = 1;
  (void)run(std::move(patterns), config);
  EXPECT_EQ(getTag(sink), 1);
  EXPECT_EQ(render(module.get()), "%0 = rt.other\nrt.sink %0 #1\n");
}

TEST_F(GreedyDriverTest, CanonicalizationGathersTheHooksOfRegisteredOps) {
  // Sinks without operands stand on both sides of the one with an operand, so the test sees
  // erasures before and after the op that must survive.
  builder.op("rt.sink");
  Operation* kept = builder.op("rt.sink", {builder.constant(1)});
  builder.op("rt.sink");
  RewritePatternSet patterns(context.get());
  populateCanonicalizationPatterns(context.get(), patterns);
  // Among the registered ops, the hooks contribute a single pattern.
  ASSERT_EQ(patterns.getPatterns().size(), 1u);
  EXPECT_TRUE(succeeded(run(std::move(patterns))));
  // Compares the op itself, not its text: the sink must be the same one as before, not an equal
  // replacement.
  EXPECT_EQ(&body().back(), kept);
  EXPECT_EQ(render(module.get()), "%0 = rt.constant 1\nrt.sink %0\n");
}

}  // namespace
}  // namespace tesk::rewrite_test
