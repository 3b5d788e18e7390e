// The affine ops: their text, their checks, their folds and canonical forms, and the builders
// that compose index arithmetic into one map.
#include "LoopPayloadFixture.h"
#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::affine {
namespace {

using looptest::PayloadTest;

// The tests feed short textual modules to the parser or build ops in memory, then compare the
// printed, canonicalized or folded result with one worked out by hand. The d, s and map helpers
// build expressions and maps in context_, the context the tests also give their OpBuilder. The map
// builder takes the dimension and symbol counts explicitly, so an expected map also pins how many
// of each are left after folding.
class AffineOpsTest : public PayloadTest {
 protected:
  AffineExpr d(unsigned position) { return getAffineDimExpr(position, context_.get()); }
  AffineExpr s(unsigned position) { return getAffineSymbolExpr(position, context_.get()); }
  AffineMap map(unsigned numDims, unsigned numSymbols, ArrayRef<AffineExpr> results) {
    return AffineMap::get(numDims, numSymbols, results, context_.get());
  }
  // Walks root with the ops nested in it and adds the comparison itself, so a matching op counts 1
  // and any other 0. The name has to match in full, dialect prefix included, as in "affine.apply".
  size_t countOps(Operation* root, StringRef name) {
    size_t count = 0;
    root->walk([&](Operation* op) { count += op->getName().getStringRef() == name; });
    return count;
  }
};

// Covers the three ops with dimensions alone, symbols alone and both. Dimension operands stand in
// parentheses and symbol operands in brackets, so a map without dimensions still needs the empty
// () in front of its brackets.
TEST_F(AffineOpsTest, TextRoundTrips) {
  Operation* module = parse(R"(
#map = affine_map<(d0)[s0] -> (d0 * 4 + s0)>
builtin.module {
  %i = looptest.source : index
  %n = looptest.source : index
  %a = affine.apply #map(%i)[%n]
  %b = affine.min affine_map<(d0) -> (32, -d0 + 100)>(%a)
  %c = affine.max affine_map<()[s0, s1] -> (s0, s1 - 3)>()[%a, %b]
  looptest.use %a, %b, %c : index, index, index
}
)");
  ASSERT_TRUE(module) << messages();
  // The expected text differs from the input on purpose: the inline maps are lifted to aliases
  // numbered after #map, values are renumbered from %0, and -d0 + 100 is written as 100 - d0.
  EXPECT_EQ(print(module),
            "#map = affine_map<(d0)[s0] -> (d0 * 4 + s0)>\n"
            "#map1 = affine_map<(d0) -> (32, 100 - d0)>\n"
            "#map2 = affine_map<()[s0, s1] -> (s0, s1 - 3)>\n"
            "builtin.module {\n"
            "  %0 = looptest.source : index\n"
            "  %1 = looptest.source : index\n"
            "  %2 = affine.apply #map(%0)[%1]\n"
            "  %3 = affine.min #map1(%2)\n"
            "  %4 = affine.max #map2()[%2, %3]\n"
            "  looptest.use %2, %3, %4 : index, index, index\n"
            "}\n");
  expectRoundTrips(module);
}

// The first four rows use the short form and the last two the quoted generic form. The generic
// form does not split operands into dimensions and symbols, so its check compares one total: 1
// operand against 2 dimensions plus 0 symbols. In the fourth row both operands stand in
// parentheses, so they count as 2 dimensions and 0 symbols although the total of two would fit.
TEST_F(AffineOpsTest, BadOpsAreRefusedAtTheOp) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"%a = affine.apply affine_map<(d0) -> (d0, d0 + 1)>(%x)",
       "'affine.apply' op takes a map of one result, not 2"},
      {"%a = affine.min affine_map<(d0) -> ()>(%x)",
       "'affine.min' op takes a map of at least one result"},
      {"%a = affine.max affine_map<(d0) -> ()>(%x)",
       "'affine.max' op takes a map of at least one result"},
      {"%a = affine.apply affine_map<(d0)[s0] -> (d0 + s0)>(%x, %x)",
       "the map takes 1 dimensions and 1 symbols, but 2 and 0 are given"},
      {"%a = \"affine.apply\"(%x) <{map = affine_map<(d0, d1) -> (d0)>}> : (index) -> index",
       "'affine.apply' op has 1 operands for a map of 2 dimensions and 0 symbols"},
      {"%a = \"affine.min\"(%y) <{map = affine_map<(d0) -> (d0)>}> : (i32) -> index",
       "'affine.min' op operand #0 must be variadic of index, but got i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Both %x and %y are defined ahead of each body, so the error reported first comes from the op
    // in the row and not from an unknown name.
    std::string text = quab::concat(
        "builtin.module {\n %x = looptest.source : index\n %y = looptest.source : i32\n ", c.body,
        "\n}\n");
    EXPECT_EQ(firstError(text), c.error);
  }
}

// Each value in the final use covers one rewrite. %const is 3 * 5 + 1 = 16. %same cancels d0 and
// leaves %n. %chain is (2x + n + 1) - 1 = 2x + n in one op. %min is min(32, 100 - 5) = 32. %dup
// has x for both dimensions, so its three results are all x + 1 and the max becomes a plain apply.
TEST_F(AffineOpsTest, FoldsAndCanonicalFormsLeaveOneOpOrNone) {
  Operation* module = parse(R"(
builtin.module {
  %c3 = arith.constant 3 : index
  %c5 = arith.constant 5 : index
  %x = looptest.source : index
  %n = looptest.source : index
  %const = affine.apply affine_map<(d0)[s0] -> (d0 * s0 + 1)>(%c3)[%c5]
  %same = affine.apply affine_map<(d0, d1) -> (d1 + d0 - d0)>(%x, %n)
  %a = affine.apply affine_map<(d0) -> (d0 * 2)>(%x)
  %b = affine.apply affine_map<(d0)[s0] -> (d0 + s0 + 1)>(%a)[%n]
  %chain = affine.apply affine_map<(d0) -> (d0 - 1)>(%b)
  %min = affine.min affine_map<(d0) -> (32, 100 - d0)>(%c5)
  %dup = affine.max affine_map<(d0, d1) -> (d0 + 1, d1 + 1, d0 + 1)>(%x, %x)
  looptest.use %const, %same, %chain, %min, %dup : index, index, index, index, index
}
)");
  ASSERT_TRUE(module) << messages();
  // The operands of looptest.use keep their order, which ties each folded value to its source: %0
  // is 16, %3 is %n, %4 the chain, %1 is 32 and %5 the former max. The constants 3 and 5 and the
  // inner applies are gone because nothing uses them any more.
  EXPECT_EQ(canonicalize(module),
            "#map = affine_map<(d0)[s0] -> (d0 * 2 + s0)>\n"
            "#map1 = affine_map<(d0) -> (d0 + 1)>\n"
            "builtin.module {\n"
            "  %0 = arith.constant 16 : index\n"
            "  %1 = arith.constant 32 : index\n"
            "  %2 = looptest.source : index\n"
            "  %3 = looptest.source : index\n"
            "  %4 = affine.apply #map(%2)[%3]\n"
            "  %5 = affine.apply #map1(%2)\n"
            "  looptest.use %0, %3, %4, %1, %5 : index, index, index, index, index\n"
            "}\n");
}

TEST_F(AffineOpsTest, FoldedBuildersCreateNothingForConstantsAndComposeChains) {
  Operation* module = parse(R"(
builtin.module {
  %x = looptest.source : index
  %n = looptest.source : index
}
)");
  ASSERT_TRUE(module) << messages();
  Block& body = module->getRegion(0).front();
  // The two sources are fetched by position, so they must stay the first and second op of the
  // module text, in this order.
  Value x = body.front().getResult(0), n = body.front().getNextNode()->getResult(0);
  OpBuilder builder(context_.get());
  builder.setInsertionPointToEnd(&body);
  Location loc = builder.getUnknownLoc();
  IntegerAttr four = builder.getIndexAttr(4), seven = builder.getIndexAttr(7);

  // (s1 - s0) ceildiv s2 of constants is a constant; nothing is created.
  OpFoldResult trips =
      makeComposedFoldedAffineApply(builder, loc, (s(1) - s(0)).ceilDiv(s(2)),
                                    {builder.getIndexAttr(3), seven, builder.getIndexAttr(2)});
  // The map has no dimensions, so the operands bind to s0 = 3, s1 = 7 and s2 = 2, giving (7 - 3)
  // ceildiv 2 = 2.
  EXPECT_EQ(getConstantIntValue(trips), 2);
  EXPECT_EQ(countOps(module, "affine.apply"), 0u);

  // Only an operand is left: it is returned.
  EXPECT_EQ(makeComposedFoldedAffineApply(builder, loc, d(0) + s(0) * 0, {x, four}),
            OpFoldResult(x));

  // A chain becomes one op over the original values.
  OpFoldResult first = makeComposedFoldedAffineApply(builder, loc, d(0) * 4 + s(0), {x, n});
  // first stands for 4x + n, and s0 is the constant 7, so the sum is 4x + n + 7 * 2 = 4x + n + 14.
  OpFoldResult second =
      makeComposedFoldedAffineApply(builder, loc, d(0) + s(0) * 2, {first, seven});
  auto apply = second.getValue().getDefiningOp<AffineApplyOp>();
  ASSERT_TRUE(apply);
  // The constant 7 has moved into the map and the result of first is replaced by its own operands,
  // so one dimension (x) and one symbol (n) remain. The operand list holds dimensions before
  // symbols, hence x at 0 and n at 1.
  EXPECT_EQ(apply.getMap(), map(1, 1, {d(0) * 4 + s(0) + 14}));
  EXPECT_EQ(apply.getMapOperands()[0], x);
  EXPECT_EQ(apply.getMapOperands()[1], n);

  // The unfolded builder always creates, even for a constant.
  AffineApplyOp product = makeComposedAffineApply(builder, loc, s(0) * s(1), {four, seven});
  // 4 * 7 = 28 is folded into the map, which then needs no dimensions, symbols or operands, yet an
  // op still exists.
  EXPECT_EQ(product.getMap(), map(0, 0, {getAffineConstantExpr(28, context_.get())}));
  EXPECT_TRUE(product.getMapOperands().empty());

  // One folded result per result of the map.
  SmallVector<OpFoldResult> sizes = makeComposedFoldedMultiResultAffineApply(
      builder, loc, map(1, 0, {d(0) * 2, d(0) + 1}), {four});
  // With d0 = 4 the two results are 4 * 2 = 8 and 4 + 1 = 5, in the order of the map's results.
  EXPECT_EQ(*getConstantIntValues(sizes), (SmallVector<int64_t>{8, 5}));

  // A product that would overflow is not folded to a wrong number.
  OpFoldResult huge = makeComposedFoldedAffineApply(builder, loc, s(0) * (int64_t(1) << 62),
                                                    {builder.getIndexAttr(4)});
  // 4 * 2^62 is 2^64, which wraps to 0 in 64 bits. Folding it would hand out a plausible but wrong
  // constant.
  EXPECT_FALSE(getConstantIntValue(huge));
  EXPECT_TRUE(succeeded(verify(module))) << messages();
}

// Folding here needs the exact values of the induction variable, not just its bounds. With iv <
// 128 alone, 128 - iv could be as small as 1. Knowing that the last value is 96 gives 128 - 96 =
// 32, so the min is 32 in every iteration.
TEST_F(AffineOpsTest, MinAndMaxOfATileThatDividesItsLoopFold) {
  Operation* module = parse(R"(
builtin.module {
  %c0 = arith.constant 0 : index
  %c32 = arith.constant 32 : index
  %c128 = arith.constant 128 : index
  scf.for %iv = %c0 to %c128 step %c32 {
    %size = affine.min affine_map<(d0) -> (32, 128 - d0)>(%iv)
    %low = affine.max affine_map<(d0) -> (0, d0 - 100)>(%iv)
    looptest.use %size, %low : index, index
  }
}
)");
  ASSERT_TRUE(module) << messages();
  auto loop = cast<scf::ForOp>(&module->getRegion(0).front().back());
  Value iv = loop.getInductionVar();
  OpBuilder builder(loop.getContext());
  // The new ops take iv as an operand, so they must be built inside the loop body, where it is
  // visible.
  builder.setInsertionPointToStart(loop.getBody());
  Location loc = builder.getUnknownLoc();
  struct Case {
    bool isMin;
    int64_t extent;
    // The constant expected, or nullopt where the bound depends on the iteration and an op has to
    // remain.
    std::optional<int64_t> folded;
  };
  // iv takes 0, 32, 64 and 96.
  const Case cases[] = {
      {true, 128, 32}, {true, 100, std::nullopt}, {false, 97, 0}, {false, 50, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extent);
    AffineMap bounds =
        c.isMin ? map(1, 0, {getAffineConstantExpr(32, context_.get()), -d(0) + c.extent})
                : map(1, 0, {getAffineConstantExpr(0, context_.get()), d(0) - c.extent});
    // Both sides of each limit are tried at iv = 96. The min with 100 gives 4 there but 32 at iv =
    // 0, so it stays. The max with 97 sees 96 - 97 = -1 and is always 0, while with 50 it reaches
    // 46 and stays.
    OpFoldResult size = c.isMin ? makeComposedFoldedAffineMin(builder, loc, bounds, {iv})
                                : makeComposedFoldedAffineMax(builder, loc, bounds, {iv});
    EXPECT_EQ(getConstantIntValue(size), c.folded);
    if (!c.folded) {
      Operation* op = size.getValue().getDefiningOp();
      ASSERT_TRUE(op);
      EXPECT_EQ(op->getName().getStringRef(), c.isMin ? "affine.min" : "affine.max");
    }
  }
  EXPECT_TRUE(succeeded(verify(module))) << messages();

  // The canonical form of the ops in the loop leaves the tile size and the lower bound alone.
  std::string text = canonicalize(module);
  EXPECT_NE(text.find("looptest.use %3, %4 : index, index"), std::string::npos) << text;
  // The prefix "affine.m" matches both affine.min and affine.max. It also covers the two ops the
  // loop above had to leave in the body: nothing uses their results, so they must disappear too.
  EXPECT_EQ(text.find("affine.m"), std::string::npos) << text;
}

}  // namespace
}  // namespace tesk::affine
