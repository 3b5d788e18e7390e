// What the structured matchers are as classes: their registration, text, records and effects,
// and the expansion of position lists.
#include "ExtensionTestSupport.h"
#include "tesk/linalg/LinalgMatchOps.h"

namespace tesk::transform {
namespace {

using exttest::ExtensionFixture;

class MatcherOpsTest : public ExtensionFixture {
 protected:
  // Prints the first op of the fixture's block, which in this test is the whole named sequence
  // with everything nested in it.
  std::string printFirst() {
    std::string text;
    raw_ostream os(text);
    block->front().print(os);
    return text;
  }
};

TEST_F(MatcherOpsTest, AllThirteenAreRegistered) {
  // The failure message streams `name.data()` as a C string. That needs a terminating null, which
  // these names have because they come from string literals.
  for (StringRef name :
       {"transform.match.structured", "transform.match.structured.body",
        "transform.match.structured.classify_contraction_dims",
        "transform.match.structured.classify_convolution_dims", "transform.match.structured.dim",
        "transform.match.structured.elemental_bitwidth", "transform.match.structured.init",
        "transform.match.structured.input", "transform.match.structured.num_inits",
        "transform.match.structured.num_inputs", "transform.match.structured.rank",
        "transform.match.structured.result", "transform.match.structured.yield"})
    EXPECT_TRUE(RegisteredOperationName::lookup(name, context.get())) << name.data();
  // This name is a prefix of the other twelve, so the lookup is also checked to lead to the class
  // of the outer op.
  EXPECT_EQ(
      RegisteredOperationName::lookup("transform.match.structured", context.get())->getTypeID(),
      TypeID::get<MatchStructuredOp>());
}

TEST_F(MatcherOpsTest, TextOfTheModeTheListsAndTheImplicitYield) {
  // The three matches cover the ways a body can end: with no yield written, with a yield that
  // passes a handle on, and with a yield that has no operands but carries an attribute. The last
  // one must be printed, or its attribute would be lost.
  parse(R"(
transform.named_sequence @s(%root: !transform.any_op) {
  transform.match.structured failures("suppress") %root : !transform.any_op {
  ^bb0(%s: !transform.any_op):
    %d = transform.match.structured.dim %s[except(0, -1)] {parallel} : (!transform.any_op) -> !transform.param<i64>
    transform.match.structured.input %s[all] : !transform.any_op
    %u = transform.match.structured.result %s[-1] single : (!transform.any_op) -> !transform.any_op
  }
  %m = transform.match.structured %root : (!transform.any_op) -> !transform.any_op {
  ^bb0(%s: !transform.any_op):
    transform.match.structured.yield %s {note = 1} : !transform.any_op
  }
  transform.match.structured %root : !transform.any_op {
  ^bb0(%s: !transform.any_op):
    transform.match.structured.yield {note = 2}
  }
  transform.yield
}
)");
  std::string text = printFirst();
  // The quoted "suppress" comes back as a bare keyword. The `result` line is expected together
  // with the closing brace right after it, which shows that no yield was printed between them. The
  // second match is `%2` because the two results in the first body take `%0` and `%1`.
  for (const char* expected :
       {"transform.match.structured failures(suppress) %arg0 : !transform.any_op {\n"
        "  ^bb0(%arg1: !transform.any_op):\n",
        "transform.match.structured.dim %arg1[except(0, -1)] {parallel} : (!transform.any_op) -> "
        "!transform.param<i64>\n",
        "transform.match.structured.input %arg1[all] : !transform.any_op\n",
        "transform.match.structured.result %arg1[-1] single : (!transform.any_op) -> "
        "!transform.any_op\n  }\n",
        "%2 = transform.match.structured %arg0 : (!transform.any_op) -> !transform.any_op {\n",
        // A yield's attributes stand between its handles and their types.
        "transform.match.structured.yield %arg2 {note = 1} : !transform.any_op\n",
        "transform.match.structured.yield {note = 2}\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
  // The empty yield is left out, and the parser adds it back.
  auto match = cast<MatchStructuredOp>(find("transform.match.structured"));
  EXPECT_TRUE(isa<MatchStructuredYieldOp>(&match.getBodyRegion().front().back()));
  EXPECT_EQ(match.getFailurePropagationModeAttr().getValue(), FailurePropagationMode::Suppress);
  // Reading the printed text and printing it again must give the same string, so the bare keyword
  // and the omitted yield have to be accepted by the parser too.
  parse(text);
  EXPECT_EQ(printFirst(), text);
}

TEST_F(MatcherOpsTest, RecordsAndEffects) {
  // Each of the three lists is in alphabetical order and is compared in that order, so
  // `raw_dim_list` stands before `reduction`.
  EXPECT_EQ(MatchStructuredResultOp::getAttributeNames(),
            (ArrayRef<StringRef>{"any", "position", "single"}));
  EXPECT_EQ(
      MatchStructuredBodyOp::getAttributeNames(),
      (ArrayRef<StringRef>{"contraction", "elementwise", "passthrough", "reduction_position"}));
  EXPECT_EQ(
      MatchStructuredDimOp::getAttributeNames(),
      (ArrayRef<StringRef>{"is_all", "is_inverted", "parallel", "raw_dim_list", "reduction"}));

  parse(R"(
transform.named_sequence @s(%root: !transform.any_op) {
  %m = transform.match.structured %root : (!transform.any_op) -> !transform.param<i64> {
  ^bb0(%s: !transform.any_op):
    %r = transform.match.structured.rank %s : (!transform.any_op) -> !transform.param<i64>
    transform.match.structured.yield %r : !transform.param<i64>
  }
  transform.yield
}
)");
  // The same rules are checked on the outer match and on a matcher nested in its body.
  for (const char* name : {"transform.match.structured", "transform.match.structured.rank"}) {
    SCOPED_TRACE(name);
    Operation* op = find(name);
    EXPECT_TRUE(isa<MatchOpInterface>(op));
    SmallVector<EffectInstance> effects;
    cast<MemoryEffectOpInterface>(op).getEffects(effects);
    // The handle is read and the payload only read, whatever the order; nothing is consumed.
    bool readsPayload = false, freesSomething = false;
    for (const EffectInstance& effect : effects) {
      bool payload = effect.getResource() == PayloadIRResource::get();
      readsPayload |= payload && effect.is(MemoryEffect::Read);
      // A free counts on any resource, but a write counts only on the payload. A write to another
      // resource is let through.
      freesSomething |=
          effect.is(MemoryEffect::Free) || (payload && effect.is(MemoryEffect::Write));
    }
    EXPECT_TRUE(readsPayload);
    EXPECT_FALSE(freesSomething);
    EXPECT_FALSE(isHandleConsumed(op->getOperand(0), op));
  }
}

// A match built in C++: its builder adds the empty body region, and a yield with no handles
// ends the body the way the parser's implicit terminator does.
TEST_F(MatcherOpsTest, BuildersMakeAMatchThatVerifies) {
  OpBuilder builder = buildIntoEmptyScript();
  Location loc = builder.getUnknownLoc();
  // The empty `TypeRange` asks for a match without results, which is why the yield below needs no
  // operands. The null mode attribute leaves the failure mode unset, and the op must verify
  // without it.
  auto match = MatchStructuredOp::create(builder, loc, TypeRange(),
                                         builder.getInsertionBlock()->getArgument(0),
                                         FailurePropagationModeAttr());
  ASSERT_EQ(match->getNumRegions(), 1u);
  // The builder makes the region but no block, so the block and its handle argument are added by
  // hand.
  Block* body = new Block();
  match.getBodyRegion().push_back(body);
  body->addArgument(AnyOpType::get(context.get()), loc);
  // Until this call the builder still points into the script; without it the yield would land
  // beside the match instead of ending its body.
  builder.setInsertionPointToEnd(body);
  auto yield = MatchStructuredYieldOp::create(builder, loc);
  EXPECT_EQ(yield->getNumOperands(), 0u);
  EXPECT_TRUE(succeeded(verify(match)));
}

TEST(PositionListTest, Expansion) {
  TESKContext context;
  Location loc = UnknownLoc::get(&context);
  struct Case {
    bool all, inverted;
    std::vector<int64_t> raw;
    int64_t count;
    const char* expected;  // the positions, or the message
  };
  // A negative position counts from the end: with 3 entries, -1 is 2 and -3 is 0, so {-1, -3}
  // gives "2 0" in the order written, not sorted. An inverted list gives the entries it does not
  // name: {-1} of 4 leaves "0 1 2". Duplicates are found after this conversion, so 1 and -1 of 2
  // clash, both being entry 1. An empty result is a success, while with no entries even position 0
  // is out of range. INT64_MIN must be refused like any other value below the range.
  const Case kCases[] = {
      {false, false, {2, 0}, 3, "2 0"},
      {false, false, {-1, -3}, 3, "2 0"},
      {true, false, {}, 3, "0 1 2"},
      {true, false, {}, 0, ""},
      {false, true, {-1}, 4, "0 1 2"},
      {false, true, {0, 1}, 2, ""},
      {false, false, {}, 2, ""},
      {false, false, {3}, 3, "position 3 is out of range: expected one in [-3, 3)"},
      {false, false, {-4}, 3, "position -4 is out of range: expected one in [-3, 3)"},
      {false, true, {1, -1}, 2, "positions 1 and -1 name the same entry"},
      {false,
       false,
       {INT64_MIN},
       3,
       "position -9223372036854775808 is out of range: expected one in [-3, 3)"},
      {false, false, {0}, 0, "position 0 is out of range: expected one in [0, 0)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    SmallVector<int64_t> positions;
    DiagnosedSilenceableFailure outcome =
        expandTargetSpecification(loc, c.all, c.inverted, c.raw, c.count, positions);
    // Holds the positions or the message, so one expected text per row covers both outcomes.
    std::string got;
    if (outcome.succeeded()) {
      for (int64_t p : positions) got += quab::concat(got.empty() ? "" : " ", p);
    } else {
      // A bad list must be a silenceable failure, not a definite one.
      ASSERT_TRUE(outcome.isSilenceableFailure());
      // The message is copied out first because the `silence()` below discards the diagnostics.
      got = outcome.getDiagnostics().front().str();
      (void)outcome.silence();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// A region read from bytecode may hold no block: the ops that need one refuse it in their
// verifier instead of reading a block that is not there.
TEST_F(MatcherOpsTest, RegionsWithoutABlockAreRefused) {
  parse(R"(
transform.named_sequence @s(%h: !transform.any_op) {
  %m = transform.match.structured %h : (!transform.any_op) -> !transform.any_op {
  ^bb0(%x: !transform.any_op):
    transform.match.structured.yield %x : !transform.any_op
  }
  transform.apply_patterns to %h {
  } : !transform.any_op
  transform.yield
}
)");
  struct Row {
    const char* name;
    const char* error;
  };
  // The two ops refuse in different words: the match through the constraint on its named region,
  // `apply_patterns` through a message of its own.
  for (Row row : {Row{"transform.match.structured",
                      "'transform.match.structured' op region #0 ('body_region') failed to "
                      "verify constraint: region with 1 blocks"},
                  Row{"transform.apply_patterns",
                      "'transform.apply_patterns' op expects a region of pattern ops"}}) {
    // The script is not parsed again between rows, so in the second row the match has already lost
    // its body. Verifying the op alone keeps that from getting in the way.
    Operation* op = find(row.name);
    Region& region = op->getRegion(0);
    // Keep the block's ops out of the way of the verifier: drop their uses, then the block.
    region.front().dropAllReferences();
    region.front().erase();
    std::string error;
    ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) {
      // Keeps the first error, so a later one cannot replace the message the row expects.
      if (error.empty()) error = diag.str();
    });
    EXPECT_TRUE(failed(verify(op)));
    EXPECT_EQ(error, row.error);
  }
}

}  // namespace
}  // namespace tesk::transform
