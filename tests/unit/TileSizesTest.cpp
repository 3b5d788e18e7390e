// Multi-size and continuous tile sizes: the numbers over a table of extents, targets and divisors
// against the properties they promise, and the payload form, run in the evaluator on a dynamic
// extent, against the static numbers.
#include <gtest/gtest.h>

#include <limits>

#include "Evaluator.h"
#include "Pipeline.h"
#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/func/FuncDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"
#include "tesk/transforms/tiling/ContinuousSizes.h"
#include "tesk/transforms/tiling/MultiSize.h"

namespace tesk::linalg {
namespace {

// These cases check how an extent is divided into tile sizes and trip counts, for a pair of sizes
// one divisor apart and for a descending list of sizes. The fixture builds a one-loop copy op of a
// chosen extent, and the cases call the static computation on it or let the payload form build IR
// beside it. To read numbers back from that IR, `evaluate` adds the values to the function's
// return and runs the function. The order is therefore `read`, build, `evaluate`, with a new
// `read` before the next build, since each `read` replaces the module and `evaluate` alters it.
class TileSizesTest : public ::testing::Test {
 protected:
  // The dialects whose ops the computations build, which the extension loads in a script.
  TileSizesTest() {
    context_.getOrLoadDialect<arith::ArithDialect>();
    context_.getOrLoadDialect<affine::AffineDialect>();
    context_.getOrLoadDialect<tensor::TensorDialect>();
  }

  /// A module whose function copies a vector of `extent` elements (`?` for a dynamic one) and
  /// returns nothing yet; `copy()` is its copy.
  void read(const std::string& extent) {
    // Extent 13 gives `tensor<13xi32>`, and `?` gives `tensor<?xi32>`.
    std::string type = "tensor<" + extent + "xi32>";
    std::string text = "func.func @f(%a: " + type + ", %b: " + type + ") -> " + type +
                       " {\n  %r = linalg.copy ins(%a : " + type + ") outs(%b : " + type + ") -> " +
                       type + "\n  func.return %r : " + type + "\n}\n";
    // Assigning here destroys the previous module, so ops, values and builders taken from it must
    // not be used after another `read`.
    module_ = host::readProgram(context_, text, "sizes.tesk");
    ASSERT_TRUE(module_) << (messages_.empty() ? "" : messages_.front());
  }
  LinalgOp copy() {
    LinalgOp found;
    module_->getOperation()->walk([&](Operation* op) {
      // The walk keeps the last match, which is unambiguous because the function holds a single
      // structured op.
      if (auto linalgOp = dyn_cast<LinalgOp>(op)) found = linalgOp;
    });
    return found;
  }
  /// Makes the function return `values` as well, and runs it on vectors of `extent` elements.
  std::vector<int64_t> evaluate(ArrayRef<Value> values, int64_t extent) {
    Operation* ret = copy()->getBlock()->getTerminator();
    // The copy stays the first returned value, and the reader below relies on that when it skips
    // one line. A second call on the same module would also return the values added by the first.
    SmallVector<Value> operands(ret->getOperands().begin(), ret->getOperands().end());
    operands.append(values.begin(), values.end());
    ret->setOperands(operands);
    auto function = cast<func::FuncOp>(ret->getParentOp());
    SmallVector<Type> results;
    for (Value operand : operands) results.push_back(operand.getType());
    // The function's result types must follow the operands of its return, or the two would
    // disagree.
    function.setFunctionTypeAttr(TypeAttr::get(
        FunctionType::get(&context_, function.getFunctionType().getInputs(), results)));

    // For extent 3 the line is `3xi32: 0 1 2`. It states the real extent even where the function's
    // type has `?`.
    std::string line = std::to_string(extent) + "xi32:";
    for (int64_t i = 0; i < extent; ++i) line += " " + std::to_string(i);
    eval::Inputs inputs;
    // One line for each of the two arguments, %a and %b.
    inputs.args = line + "\n" + line + "\n";
    eval::Outcome outcome = eval::evaluate(*module_, inputs);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    std::vector<int64_t> numbers;
    std::istringstream lines(outcome.text);
    std::string text;
    std::getline(lines, text);  // the copy
    while (std::getline(lines, text))
      numbers.push_back(std::stoll(text.substr(text.find(':') + 1)));
    return numbers;
  }

  // Members are destroyed in reverse order: the module goes before the context that owns its
  // types, and the handler before the messages it writes to.
  TESKContext context_{host::makeRegistry()};
  std::vector<std::string> messages_;
  ScopedDiagnosticHandler handler_{&context_,
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
  OwningOpRef<ModuleOp> module_;
};

struct SizeCase {
  int64_t extent, target, divisor;
};
// Every extent is a multiple of its divisor, as the computation requires. The rows include an
// empty extent, extents below the target, targets below the divisor (12, 2, 4 and 16, 1, 2) and a
// divisor equal to the extent.
const SizeCase kMultiSizeCases[] = {
    {0, 4, 1},    {1, 4, 1},   {7, 4, 1},     {8, 4, 1},   {13, 4, 1}, {13, 5, 1},
    {100, 7, 1},  {24, 10, 2}, {30, 8, 3},    {12, 2, 4},  {16, 1, 2}, {64, 64, 8},
    {63, 100, 1}, {48, 13, 6}, {1000, 33, 5}, {12, 5, 12},
};

TEST_F(TileSizesTest, MultiSizesCoverTheExtentWithMultiplesOfTheDivisor) {
  for (const SizeCase& c : kMultiSizeCases) {
    SCOPED_TRACE(testing::Message()
                 << "extent " << c.extent << " target " << c.target << " divisor " << c.divisor);
    read(std::to_string(c.extent));
    // Taken together, the checks below leave little freedom. For extent 13, target 5, divisor 1
    // they ask for 3 tiles, which gives sizes 4 and 5 with counts 2 and 1: 2 * 4 + 1 * 5 = 13.
    FailureOr<StaticMultiSizeSpecification> spec =
        computeStaticMultiTileSizes(copy(), 0, c.target, c.divisor);
    ASSERT_TRUE(succeeded(spec));
    EXPECT_EQ(spec->lowTileSize % c.divisor, 0);
    // This holds for sizes with no trips too, extent 0 included, so neither size can be 0.
    EXPECT_GE(spec->lowTileSize, c.divisor);
    EXPECT_EQ(spec->highTileSize, spec->lowTileSize + c.divisor);
    EXPECT_GE(spec->lowTripCount, 0);
    EXPECT_GE(spec->highTripCount, 0);
    EXPECT_EQ(spec->lowTripCount * spec->lowTileSize + spec->highTripCount * spec->highTileSize,
              c.extent);
    // No tile in use exceeds the target, unless the divisor alone does.
    int64_t bound = std::max(c.divisor, c.target / c.divisor * c.divisor);
    // A size with no trips may exceed the bound. Extent 8 with target 4 needs two tiles of 4, and
    // the high size is then 5 with count 0.
    EXPECT_TRUE(spec->lowTripCount == 0 || spec->lowTileSize <= bound);
    EXPECT_TRUE(spec->highTripCount == 0 || spec->highTileSize <= bound);
    // And no fewer tiles would do.
    int64_t tiles = spec->lowTripCount + spec->highTripCount;
    // This is a division rounded up: extent 30 with bound 6 gives (30 + 5) / 6 = 5 tiles, and
    // extent 0 gives none.
    EXPECT_EQ(tiles, (c.extent + bound - 1) / bound);
  }
}

TEST_F(TileSizesTest, MultiSizesRefuseWhatTheyCannotCover) {
  read("12");
  EXPECT_TRUE(failed(computeStaticMultiTileSizes(copy(), 0, 0, 1)));   // target below 1
  EXPECT_TRUE(failed(computeStaticMultiTileSizes(copy(), 0, 4, 0)));   // divisor below 1
  EXPECT_TRUE(failed(computeStaticMultiTileSizes(copy(), 0, 4, -2)));  // negative divisor
  EXPECT_TRUE(failed(computeStaticMultiTileSizes(copy(), 1, 4, 1)));   // no such loop
  EXPECT_TRUE(failed(computeStaticMultiTileSizes(copy(), 0, 4, 5)));   // 5 does not divide 12
  OpBuilder builder(copy());
  // With a static extent and constant sizes, the payload form can refuse while building, without
  // waiting for the payload to run.
  EXPECT_TRUE(failed(computeMultiTileSizes(builder, copy(), 0, builder.getIndexAttr(4),
                                           builder.getIndexAttr(5), true)));
  EXPECT_TRUE(failed(computeMultiTileSizes(builder, copy(), 0, builder.getIndexAttr(0),
                                           builder.getIndexAttr(1), true)));
  // This replaces the module that `builder` points into, so the builder is not used beyond here.
  read("?");
  EXPECT_TRUE(failed(computeStaticMultiTileSizes(copy(), 0, 4, 1)));  // extent unknown
}

TEST_F(TileSizesTest, PayloadMultiSizesComputeTheStaticNumbers) {
  for (const SizeCase& c : kMultiSizeCases) {
    SCOPED_TRACE(testing::Message()
                 << "extent " << c.extent << " target " << c.target << " divisor " << c.divisor);
    read(std::to_string(c.extent));
    // The result holds plain integers, so it outlives the module that the next `read` destroys.
    StaticMultiSizeSpecification expected =
        *computeStaticMultiTileSizes(copy(), 0, c.target, c.divisor);
    std::vector<int64_t> numbers{expected.lowTileSize, expected.highTileSize, expected.lowTripCount,
                                 expected.highTripCount};
    // Any label other than `?` selects the row's own extent. The label also names the failing form
    // in the message.
    for (const char* extent : {"static", "?"}) {
      read(extent == std::string("?") ? "?" : std::to_string(c.extent));
      OpBuilder builder(copy());
      FailureOr<MultiSizeSpecification> spec =
          computeMultiTileSizes(builder, copy(), 0, builder.getIndexAttr(c.target),
                                builder.getIndexAttr(c.divisor), true);
      ASSERT_TRUE(succeeded(spec));
      // The dynamic form still receives a vector of the row's extent, so both forms must arrive at
      // the same numbers.
      EXPECT_EQ(
          evaluate({spec->lowTileSize, spec->highTileSize, spec->lowTripCount, spec->highTripCount},
                   c.extent),
          numbers)
          << extent;
    }
  }
}

TEST_F(TileSizesTest, ContinuousSizesHalveDownToOneAndCoverTheExtent) {
  // The sizes start at the target and go on with the powers of two below it, each taking as many
  // trips as fit in what remains. For extent 13 and target 8: one trip of 8 leaves 5, one of 4
  // leaves 1, none of 2, one of 1. The static list stops once nothing remains, so extent 16 gives
  // just 8 with count 2. A first size that does not fit stays in the list with count 0, as for
  // extent 5.
  struct Case {
    int64_t extent;
    unsigned target;
    std::vector<int64_t> sizes, trips;
  } cases[] = {
      {13, 8, {8, 4, 2, 1}, {1, 1, 0, 1}},
      {16, 8, {8}, {2}},
      {20, 8, {8, 4}, {2, 1}},
      {5, 8, {8, 4, 2, 1}, {0, 1, 0, 1}},
      {29, 10, {10, 8, 4, 2, 1}, {2, 1, 0, 0, 1}},
      {7, 1, {1}, {7}},
      {0, 4, {4}, {0}},
      {9, 3, {3}, {3}},
      {10, 3, {3, 2, 1}, {3, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "extent " << c.extent << " target " << c.target);
    read(std::to_string(c.extent));
    FailureOr<StaticContinuousTileSizeSpecification> spec =
        computeStaticContinuousTileSizes(copy(), 0, c.target);
    ASSERT_TRUE(succeeded(spec));
    EXPECT_EQ(std::vector<int64_t>(spec->tileSizes.begin(), spec->tileSizes.end()), c.sizes);
    EXPECT_EQ(std::vector<int64_t>(spec->tripCounts.begin(), spec->tripCounts.end()), c.trips);

    // The payload form gives the same numbers: the same list for a static extent, and the list
    // down to 1 for a dynamic one, whose further counts are 0.
    std::vector<int64_t> expected = c.sizes;
    expected.insert(expected.end(), c.trips.begin(), c.trips.end());
    for (bool dynamic : {false, true}) {
      read(dynamic ? "?" : std::to_string(c.extent));
      OpBuilder builder(copy());
      FailureOr<ContinuousTileSizeSpecification> built =
          computeContinuousTileSizes(builder, cast<TilingInterface>(copy().getOperation()), 0,
                                     builder.getIndexAttr(c.target), true);
      ASSERT_TRUE(succeeded(built));
      // All sizes go first and then all counts, so the count for size i is at index `count + i`.
      SmallVector<Value> values(built->tileSizes.begin(), built->tileSizes.end());
      values.append(built->tripCounts.begin(), built->tripCounts.end());
      std::vector<int64_t> numbers = evaluate(values, c.extent);
      size_t count = built->tileSizes.size();
      ASSERT_GE(count, c.sizes.size());
      // Only the dynamic list may be longer than the static one, as its length cannot depend on
      // the extent.
      EXPECT_TRUE(dynamic || count == c.sizes.size());
      std::vector<int64_t> sizes(numbers.begin(), numbers.begin() + c.sizes.size());
      // Counts start after the built sizes, not after the expected ones. For extent 16 and target
      // 8 the dynamic form yields 8 4 2 1 2 0 0 0, and the counts begin at index 4.
      std::vector<int64_t> trips(numbers.begin() + count, numbers.begin() + count + c.sizes.size());
      EXPECT_EQ(sizes, c.sizes) << dynamic;
      EXPECT_EQ(trips, c.trips) << dynamic;
      // The sizes that the static list leaves out must do no work.
      for (size_t i = c.sizes.size(); i < count; ++i) EXPECT_EQ(numbers[count + i], 0);
    }
  }
  // The widest target: every power of two below it, found without overflowing on the way.
  read("?");
  OpBuilder builder(copy());
  FailureOr<ContinuousTileSizeSpecification> widest =
      computeContinuousTileSizes(builder, cast<TilingInterface>(copy().getOperation()), 0,
                                 builder.getIndexAttr(std::numeric_limits<int64_t>::max()), true);
  ASSERT_TRUE(succeeded(widest));
  // The target 2^63 - 1 itself, followed by the 63 powers of two from 2^62 down to 1.
  ASSERT_EQ(widest->tileSizes.size(), 64u);
  SmallVector<Value> values(widest->tileSizes.begin(), widest->tileSizes.end());
  values.append(widest->tripCounts.begin(), widest->tripCounts.end());
  std::vector<int64_t> numbers = evaluate(values, 13);
  EXPECT_EQ(numbers[0], std::numeric_limits<int64_t>::max());
  EXPECT_EQ(numbers[1], int64_t(1) << 62);
  EXPECT_EQ(numbers[63], 1);
  int64_t covered = 0;
  // The products stay small because sizes above 13 have count 0. What is left is 8 + 4 + 1.
  for (size_t i = 0; i < 64; ++i) covered += numbers[i] * numbers[64 + i];
  EXPECT_EQ(covered, 13);

  // The static form refuses a zero target, a loop the op does not have and, after the next `read`,
  // an unknown extent.
  read("12");
  EXPECT_TRUE(failed(computeStaticContinuousTileSizes(copy(), 0, 0)));
  EXPECT_TRUE(failed(computeStaticContinuousTileSizes(copy(), 1, 4)));
  read("?");
  EXPECT_TRUE(failed(computeStaticContinuousTileSizes(copy(), 0, 4)));
}

}  // namespace
}  // namespace tesk::linalg
