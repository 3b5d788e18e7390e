// Mixed lists of sizes: constants read through attributes and constant ops, merging a static
// list with its values and splitting it back, and permutation checks.
#include "LoopPayloadFixture.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk {
namespace {

// Parses one small module and hands its four results to the tests, so that values known to be
// constant, of float type, or unknown can be mixed with index attributes built by hand. The
// permutation test at the end needs no IR and uses a plain TEST.
class StaticValueUtilsTest : public looptest::PayloadTest {
 protected:
  void SetUp() override {
    module_ = parse(R"(builtin.module {
  %c7 = arith.constant 7 : index
  %f = arith.constant 1.5 : f32
  %n = looptest.source : index
  %m = looptest.source : index
})");
    ASSERT_TRUE(module_) << messages();
    // The ops in the module have one result each, so the vector follows the text: 0 is %c7, 1 is
    // %f, 2 is %n and 3 is %m. The accessors below go by position, and adding or moving an op in
    // the text shifts them.
    for (Operation& op : module_->getRegion(0).front()) values_.push_back(op.getResult(0));
  }
  Value c7() { return values_[0]; }
  Value f() { return values_[1]; }
  Value n() { return values_[2]; }
  Value m() { return values_[3]; }
  IntegerAttr index(int64_t value) {
    return IntegerAttr::get(IndexType::get(context_.get()), value);
  }

  Operation* module_ = nullptr;
  SmallVector<Value> values_;
};

TEST_F(StaticValueUtilsTest, ConstantsAreReadThroughAttributesAndConstantOps) {
  EXPECT_EQ(getConstantIntValue(index(-3)), -3);
  EXPECT_EQ(getConstantIntValue(c7()), 7);
  EXPECT_EQ(getConstantIntValue(n()), std::nullopt);
  EXPECT_EQ(getConstantIntValue(f()), std::nullopt);
  // The line above reads a float through its constant op. This one passes a bare float attribute,
  // which must give no integer even though 2.0 is a whole number.
  EXPECT_EQ(getConstantIntValue(FloatAttr::get(f().getType(), 2.0)), std::nullopt);
  EXPECT_TRUE(isConstantIntValue(c7(), 7));
  EXPECT_FALSE(isConstantIntValue(n(), 7));
  EXPECT_TRUE(isEqualConstantIntOrValue(c7(), index(7)));
  EXPECT_TRUE(isEqualConstantIntOrValue(n(), n()));
  // Neither value is a known constant, so only identity counts: two results of separate ops differ
  // even though their ops look alike.
  EXPECT_FALSE(isEqualConstantIntOrValue(n(), m()));
  EXPECT_FALSE(isEqualConstantIntOrValue(n(), index(7)));
  EXPECT_EQ(getConstantIntValues({index(1), c7()}), (SmallVector<int64_t>{1, 7}));
  // One unknown entry fails the whole list, not just its own place.
  EXPECT_FALSE(getConstantIntValues({index(1), n()}));

  // A known constant turns into its attribute while an unknown value stays a value.
  EXPECT_EQ(getAsOpFoldResult(c7()), OpFoldResult(index(7)));
  EXPECT_EQ(getAsOpFoldResult(n()), OpFoldResult(n()));
}

TEST_F(StaticValueUtilsTest, MixedListsSplitAndMergeBack) {
  constexpr int64_t kDyn = ShapedType::kDynamic;
  // The markers take values in order: the first kDyn gets n and the second gets m. The 0 is an
  // ordinary size and takes none.
  SmallVector<OpFoldResult> mixed = getMixedValues({4, kDyn, 0, kDyn}, {n(), m()}, context_.get());
  EXPECT_EQ(mixed, (SmallVector<OpFoldResult>{index(4), n(), index(0), m()}));

  // A constant value goes to the static list like an attribute.
  SmallVector<Value> dynamic;
  SmallVector<int64_t> statics;
  dispatchIndexOpFoldResults({index(4), n(), c7(), m()}, dynamic, statics);
  // c7 leaves 7 in the static list and nothing in the dynamic one, so two markers still pair with
  // two values.
  EXPECT_EQ(statics, (SmallVector<int64_t>{4, kDyn, 7, kDyn}));
  EXPECT_EQ(dynamic, (SmallVector<Value>{n(), m()}));
  // The way back yields the attribute 7 and not the value c7: merging keeps the number but not the
  // op it came from.
  EXPECT_EQ(getMixedValues(statics, dynamic, context_.get()),
            (SmallVector<OpFoldResult>{index(4), n(), index(7), m()}));

  // More markers than values: the missing ones stay null rather than read past the list.
  SmallVector<OpFoldResult> short_ = getMixedValues({kDyn, kDyn}, {n()}, context_.get());
  EXPECT_EQ(short_[0], OpFoldResult(n()));
  EXPECT_FALSE(short_[1]);
}

TEST_F(StaticValueUtilsTest, AttributesBecomeIndexConstantsWhenAValueIsNeeded) {
  OpBuilder builder(context_.get());
  builder.setInsertionPointToEnd(&module_->getRegion(0).front());
  // A value comes back as it is, with no new op around it.
  EXPECT_EQ(getValueOrCreateConstantIndexOp(builder, builder.getUnknownLoc(), n()), n());
  Value made = getValueOrCreateConstantIndexOp(builder, builder.getUnknownLoc(), index(12));
  auto constant = made.getDefiningOp<arith::ConstantOp>();
  ASSERT_TRUE(constant);
  EXPECT_TRUE(made.getType().isIndex());
  EXPECT_EQ(getConstantIntValue(made), 12);
}

TEST_F(StaticValueUtilsTest, MixedListsReadAndWriteAsOneList) {
  Operation* module = parse(R"(builtin.module {
  %n = looptest.source : index
  looptest.sizes [%n, 4, -2, %n]
  looptest.sizes []
})");
  ASSERT_TRUE(module) << messages();
  EXPECT_EQ(print(module),
            "builtin.module {\n"
            "  %0 = looptest.source : index\n"
            "  looptest.sizes [%0, 4, -2, %0]\n"
            "  looptest.sizes []\n"
            "}\n");
  // The first op is the source, so its next node is the sizes op with four entries.
  auto sizes = cast<looptest::SizesOp>(module->getRegion(0).front().front().getNextNode());
  EXPECT_EQ(sizes.getStaticSizes(),
            (ArrayRef<int64_t>{ShapedType::kDynamic, 4, -2, ShapedType::kDynamic}));
  expectRoundTrips(module);
  // The marker itself is no number a list may hold.
  EXPECT_EQ(firstError("builtin.module {\n  looptest.sizes [-9223372036854775808]\n}\n"),
            "integer value is out of range");
}

TEST(PermutationVectorTest, OnlyListsOfEachPositionOnceArePermutations) {
  // The empty list counts as a permutation. {2, 0} has no repeats but fails because 2 is outside
  // the range 0 to 1 of a two-element list, and {1} fails the same way.
  const std::pair<std::vector<int64_t>, bool> cases[] = {
      {{}, true},      {{0}, true},      {{2, 0, 1}, true}, {{0, 0}, false},
      {{2, 0}, false}, {{-1, 0}, false}, {{1}, false}};
  for (const auto& [list, expected] : cases)
    EXPECT_EQ(isPermutationVector(list), expected) << ::testing::PrintToString(list);
}

}  // namespace
}  // namespace tesk
