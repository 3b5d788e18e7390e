// Recognising contractions, convolutions and reductions in structured ops.
#include <vector>

#include "LinalgTestSupport.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/transforms/analysis/StructuredAnalysis.h"

namespace tesk {
namespace {

using namespace linalg;

using LinalgAnalysisTest = LinalgTestBase;

// The separator goes in only when text is already there, so an empty list gives `[]` and {1, 2}
// gives `[1,2]`.
std::string join(ArrayRef<unsigned> dims) {
  std::string text;
  for (unsigned d : dims) text += quab::concat(text.empty() ? "" : ",", d);
  return "[" + text + "]";
}
// Strides and dilations are `int64_t`, while loop positions are `unsigned`, hence the second
// overload.
std::string join(ArrayRef<int64_t> values) {
  std::string text;
  for (int64_t v : values) text += quab::concat(text.empty() ? "" : ",", v);
  return "[" + text + "]";
}

struct Case {
  // The types of the values that `op` refers to by position, as `%0#0`, `%0#1` and so on. They
  // must agree with the types spelled out in the op.
  const char* types;
  const char* op;
  const char* expected;  // "none" when not recognised
};

// Sums each row of a 4x8 tensor into a 4-element one. It has a reduction loop but a single input,
// so it serves below both as an op that is no contraction and as a plain reduction.
constexpr const char* kSumOverRows =
    "linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> "
    "(d0)>], iterator_types = [\"parallel\", \"reduction\"]} ins(%0#0 : tensor<4x8xf32>) "
    "outs(%0#1 : tensor<4xf32>) {\n^bb0(%a: f32, %b: f32):\n  %s = arith.addf %a, %b : f32\n  "
    "linalg.yield %s : f32\n} -> tensor<4xf32>";

TEST_F(LinalgAnalysisTest, ContractionDimensions) {
  // The numbers are loop positions. For `matmul` the loops are (m, n, k): 0 indexes the left input
  // and the output, 1 the right input and the output, and 2 both inputs but not the output.
  // `matvec` has a vector on the right, so `n` is empty and `k` becomes loop 1.
  static constexpr Case kCases[] = {
      {"tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "linalg.matmul ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<8x16xf32>) outs(%0#2 : "
       "tensor<4x16xf32>) -> tensor<4x16xf32>",
       "batch [] m [0] n [1] k [2]"},
      // Casts of the inputs do not hide the product.
      {"tensor<2x4x8xi8>, tensor<2x16x8xi8>, tensor<2x4x16xi32>",
       "linalg.batch_matmul_transpose_b ins(%0#0, %0#1 : tensor<2x4x8xi8>, tensor<2x16x8xi8>) "
       "outs(%0#2 : tensor<2x4x16xi32>) -> tensor<2x4x16xi32>",
       "batch [0] m [1] n [2] k [3]"},
      {"tensor<4x8xf32>, tensor<8xf32>, tensor<4xf32>",
       "linalg.matvec ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<8xf32>) outs(%0#2 : tensor<4xf32>) "
       "-> tensor<4xf32>",
       "batch [] m [0] n [] k [1]"},
      // No reduction, or a body that is no product-sum, or a window: not contractions.
      {"tensor<4xf32>, tensor<4xf32>, tensor<4xf32>",
       "linalg.mul ins(%0#0, %0#1 : tensor<4xf32>, tensor<4xf32>) outs(%0#2 : tensor<4xf32>) -> "
       "tensor<4xf32>",
       "none"},
      {"tensor<4x8xf32>, tensor<4xf32>", kSumOverRows, "none"},
      {"tensor<10xf32>, tensor<3xf32>, tensor<8xf32>",
       "linalg.conv_1d ins(%0#0, %0#1 : tensor<10xf32>, tensor<3xf32>) outs(%0#2 : tensor<8xf32>) "
       "-> tensor<8xf32>",
       "none"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.op);
    LinalgOp op = parseOn(c.types, c.op);
    ASSERT_TRUE(op);
    FailureOr<ContractionDimensions> dims = inferContractionDims(op);
    // `dims` may be read only when the inference succeeded, so a failure is turned into the word
    // `none` first.
    std::string got = failed(dims) ? "none"
                                   : quab::concat("batch ", join(dims->batch), " m ", join(dims->m),
                                                  " n ", join(dims->n), " k ", join(dims->k));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(LinalgAnalysisTest, ConvolutionDimensions) {
  // The shapes follow from strides and dilations. In the first case the height is 2 * (4 - 1) + 1
  // * (3 - 1) + 1 = 9 and the width is 3 * (4 - 1) + 2 * (3 - 1) + 1 = 14. Loops 1 and 2 move the
  // window and 4 and 5 run within it, so strides go with the `image` list and dilations with the
  // `filter` list, in the same order.
  static constexpr Case kCases[] = {
      {"tensor<1x9x14x3xf32>, tensor<3x3x3x8xf32>, tensor<1x4x4x8xf32>",
       "linalg.conv_2d_nhwc_hwcf {dilations = array<i64: 1, 2>, strides = array<i64: 2, 3>} "
       "ins(%0#0, %0#1 : tensor<1x9x14x3xf32>, tensor<3x3x3x8xf32>) outs(%0#2 : "
       "tensor<1x4x4x8xf32>) -> tensor<1x4x4x8xf32>",
       "batch [0] image [1,2] oc [3] filter [4,5] ic [6] depth [] strides [2,3] dilations [1,2]"},
      {"tensor<1x6x6x3xf32>, tensor<3x3x3xf32>, tensor<1x4x4x3xf32>",
       "linalg.depthwise_conv_2d_nhwc_hwc ins(%0#0, %0#1 : tensor<1x6x6x3xf32>, "
       "tensor<3x3x3xf32>) outs(%0#2 : tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32>",
       "batch [0] image [1,2] oc [] filter [4,5] ic [] depth [3] strides [1,1] dilations [1,1]"},
      // The channels of a pooling op run over the image and the output alone, like a batch.
      {"tensor<1x3x9x9xf32>, tensor<3x3xf32>, tensor<1x3x4x4xf32>",
       "linalg.pooling_nchw_max {strides = array<i64: 2, 2>} ins(%0#0, %0#1 : "
       "tensor<1x3x9x9xf32>, tensor<3x3xf32>) outs(%0#2 : tensor<1x3x4x4xf32>) -> "
       "tensor<1x3x4x4xf32>",
       "batch [0,1] image [2,3] oc [] filter [4,5] ic [] depth [] strides [2,2] dilations [1,1]"},
      {"tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "linalg.matmul ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<8x16xf32>) outs(%0#2 : "
       "tensor<4x16xf32>) -> tensor<4x16xf32>",
       "none"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.op);
    LinalgOp op = parseOn(c.types, c.op);
    ASSERT_TRUE(op);
    FailureOr<ConvolutionDimensions> dims = inferConvolutionDims(op);
    std::string got =
        failed(dims)
            ? "none"
            : quab::concat("batch ", join(dims->batch), " image ", join(dims->outputImage), " oc ",
                           join(dims->outputChannel), " filter ", join(dims->filterLoop), " ic ",
                           join(dims->inputChannel), " depth ", join(dims->depth), " strides ",
                           join(dims->strides), " dilations ", join(dims->dilations));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(LinalgAnalysisTest, ContractionBodiesAndReductions) {
  LinalgOp matmul = parseOn("tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
                            "linalg.matmul ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<8x16xf32>) "
                            "outs(%0#2 : tensor<4x16xf32>) -> tensor<4x16xf32>");
  ASSERT_TRUE(matmul);
  std::string reason;
  raw_ostream errs(reason);
  // Called with the op that combines the two inputs first and the op that adds into the init
  // second; the order matters, as the names differ.
  auto mulThenAdd = [](Operation* elementwise, Operation* reduction) {
    return elementwise->getName().getStringRef() == "arith.mulf" &&
           reduction->getName().getStringRef() == "arith.addf";
  };
  EXPECT_TRUE(linalg::detail::isContractionBody(*matmul.getBlock(), mulThenAdd, errs));
  // The same body with a predicate that refuses every pair, so the reason can only be about the
  // pair. The accepted call before it must write nothing, because `reason` is compared whole.
  EXPECT_FALSE(linalg::detail::isContractionBody(
      *matmul.getBlock(), [](Operation*, Operation*) { return false; }, errs));
  EXPECT_EQ(reason, "the elementwise and reduction ops are not the expected pair");

  // The init of the product is reduced by the addition of the product.
  SmallVector<Operation*> combiners;
  // Starts at init 0 and returns the value that is combined into it, here the product. The
  // combining ops come back through `combiners`, here the one addition.
  Value reduced = matchReduction(matmul.getRegionOutputArgs(), 0, combiners);
  ASSERT_EQ(combiners.size(), 1u);
  EXPECT_EQ(combiners[0]->getName().getStringRef(), "arith.addf");
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced.getDefiningOp()->getName().getStringRef(), "arith.mulf");
  combiners.clear();
  // `matmul` has a single init, so index 1 is out of range and gives a null value.
  EXPECT_FALSE(matchReduction(matmul.getRegionOutputArgs(), 1, combiners));

  LinalgOp sum = parseOn("tensor<4x8xf32>, tensor<4xf32>", kSumOverRows);
  ASSERT_TRUE(sum);
  // The stream appends to this string, so the earlier reason has to go before the next one is
  // compared.
  reason.clear();
  EXPECT_FALSE(linalg::detail::isContractionBody(*sum.getBlock(), mulThenAdd, errs));
  EXPECT_EQ(reason, "expected a body with two inputs and one init");
  // Nothing is computed from the input before it is added, so the reduced value is the block
  // argument itself and not the result of an op.
  EXPECT_EQ(matchReduction(sum.getRegionOutputArgs(), 0, combiners), sum.getRegionInputArgs()[0]);

  // A yield of the init itself combines nothing.
  LinalgOp copy = parseOn("tensor<4xf32>, tensor<4xf32>",
                          "linalg.copy ins(%0#0 : tensor<4xf32>) outs(%0#1 : tensor<4xf32>) -> "
                          "tensor<4xf32>");
  ASSERT_TRUE(copy);
  combiners.clear();
  EXPECT_FALSE(matchReduction(copy.getRegionOutputArgs(), 0, combiners));
  EXPECT_TRUE(combiners.empty());
}

/// A generic op over `loops` with three operands of the given maps and types, whose body is
/// `body` (over %a, %b, %acc; it yields %r).
std::string generic(const char* loops, const char* maps, const char* kinds, const char* types,
                    const char* body) {
  // Types are split at a comma and a space, so no single type may contain that pair. The first
  // three are the operands' tensor types, and these are required; up to three more give the block
  // argument types, each `f32` when left out.
  std::vector<std::string> type;
  for (std::string rest = types; !rest.empty();) {
    size_t comma = rest.find(", ");
    // For the last type `comma` is `npos`, so `substr` takes all that is left, and the next line
    // empties `rest` to end the loop.
    type.push_back(rest.substr(0, comma));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 2);
  }
  std::string indexing;
  // Splits at the bar and wraps each part in the shared loop list: with loops `(m, n, k)`, the
  // maps `m, k | k, n | m, n` give `affine_map<(m, n, k) -> (m, k)>` and two more like it.
  for (std::string rest = maps; !rest.empty();) {
    size_t bar = rest.find(" | ");
    indexing += quab::concat(indexing.empty() ? "" : ", ", "affine_map<", loops, " -> (",
                             rest.substr(0, bar), ")>");
    rest = bar == std::string::npos ? "" : rest.substr(bar + 3);
  }
  // The third type is written twice, for the init and for the result, because the op returns a
  // tensor of its init's type. The yielded type follows that of `%acc` in the same way.
  return quab::concat("linalg.generic {indexing_maps = [", indexing, "], iterator_types = [", kinds,
                      "]} ins(%0#0, %0#1 : ", type[0], ", ", type[1], ") outs(%0#2 : ", type[2],
                      ") {\n^bb0(%a: ", type.size() > 3 ? type[3] : "f32",
                      ", %b: ", type.size() > 4 ? type[4] : "f32",
                      ", %acc: ", type.size() > 5 ? type[5] : "f32", "):\n", body,
                      "\n  linalg.yield %r : ", type.size() > 5 ? type[5] : "f32", "\n} -> ",
                      type[2]);
}

// Uses the argument names that `generic` declares and ends in `%r`, the value that `generic`
// yields.
constexpr const char* kMulAdd = "  %m = arith.mulf %a, %b : f32\n  %r = arith.addf %acc, %m : f32";

// The first classification that succeeds is the answer: contraction, then convolution, then
// elementwise. An op reported as elementwise has therefore already been turned down by the other
// two.
std::string describe(LinalgOp op) {
  if (FailureOr<ContractionDimensions> dims = inferContractionDims(op); succeeded(dims))
    return quab::concat("contraction batch ", join(dims->batch), " m ", join(dims->m), " n ",
                        join(dims->n), " k ", join(dims->k));
  if (FailureOr<ConvolutionDimensions> dims = inferConvolutionDims(op); succeeded(dims))
    return quab::concat("convolution batch ", join(dims->batch), " image ", join(dims->outputImage),
                        " oc ", join(dims->outputChannel), " filter ", join(dims->filterLoop),
                        " ic ", join(dims->inputChannel), " depth ", join(dims->depth), " strides ",
                        join(dims->strides), " dilations ", join(dims->dilations));
  return isElementwise(op) ? "elementwise" : "none";
}

// A generic op is classified as the named op it spells out, whatever the order of its loops:
// each twin's lists are the named op's, renumbered through the permutation.
TEST_F(LinalgAnalysisTest, GenericTwinsClassifyAsTheirNamedOps) {
  struct Twin {
    // These are strings and not pointers because `generic` returns its text by value; the table
    // would otherwise point into temporaries.
    std::string types, named, generic, expectedNamed, expectedGeneric;
  };
  // In the first pair the named op has m 0, n 1, k 2. Its twin lists the loops as (n, k, m), which
  // makes m 2, n 0 and k 1. The convolution twin starts with the kernel loops, so `filter` becomes
  // [0,1] and `image` [4,5], while strides and dilations keep their values.
  const Twin kTwins[] = {
      // Loops (n, k, m).
      {"tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "linalg.matmul ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<8x16xf32>) outs(%0#2 : "
       "tensor<4x16xf32>) -> tensor<4x16xf32>",
       generic("(n, k, m)", "m, k | k, n | m, n", "\"parallel\", \"reduction\", \"parallel\"",
               "tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>", kMulAdd),
       "contraction batch [] m [0] n [1] k [2]", "contraction batch [] m [2] n [0] k [1]"},
      // Mixed precision, loops (k, b, n, m): the casts do not hide the product.
      {"tensor<2x4x8xi8>, tensor<2x8x16xi8>, tensor<2x4x16xi32>",
       "linalg.batch_matmul ins(%0#0, %0#1 : tensor<2x4x8xi8>, tensor<2x8x16xi8>) outs(%0#2 : "
       "tensor<2x4x16xi32>) -> tensor<2x4x16xi32>",
       generic("(k, bt, n, m)", "bt, m, k | bt, k, n | bt, m, n",
               "\"reduction\", \"parallel\", \"parallel\", \"parallel\"",
               "tensor<2x4x8xi8>, tensor<2x8x16xi8>, tensor<2x4x16xi32>, i8, i8, i32",
               "  %x = arith.extsi %a : i8 to i32\n  %y = arith.extsi %b : i8 to i32\n  %m = "
               "arith.muli %x, %y : i32\n  %r = arith.addi %acc, %m : i32"),
       "contraction batch [0] m [1] n [2] k [3]", "contraction batch [1] m [3] n [2] k [0]"},
      // Strides and dilations, loops (kh, kw, ic, n, oh, ow, oc).
      {"tensor<1x9x14x3xf32>, tensor<3x3x3x8xf32>, tensor<1x4x4x8xf32>",
       "linalg.conv_2d_nhwc_hwcf {dilations = array<i64: 1, 2>, strides = array<i64: 2, 3>} "
       "ins(%0#0, %0#1 : tensor<1x9x14x3xf32>, tensor<3x3x3x8xf32>) outs(%0#2 : "
       "tensor<1x4x4x8xf32>) -> tensor<1x4x4x8xf32>",
       generic("(kh, kw, ic, n, oh, ow, oc)",
               "n, oh * 2 + kh, ow * 3 + kw * 2, ic | kh, kw, ic, oc | n, oh, ow, oc",
               "\"reduction\", \"reduction\", \"reduction\", \"parallel\", \"parallel\", "
               "\"parallel\", \"parallel\"",
               "tensor<1x9x14x3xf32>, tensor<3x3x3x8xf32>, tensor<1x4x4x8xf32>", kMulAdd),
       "convolution batch [0] image [1,2] oc [3] filter [4,5] ic [6] depth [] strides [2,3] "
       "dilations [1,2]",
       "convolution batch [3] image [4,5] oc [6] filter [0,1] ic [2] depth [] strides [2,3] "
       "dilations [1,2]"},
      // Depthwise, loops (c, n, oh, ow, kh, kw).
      {"tensor<1x6x6x3xf32>, tensor<3x3x3xf32>, tensor<1x4x4x3xf32>",
       "linalg.depthwise_conv_2d_nhwc_hwc ins(%0#0, %0#1 : tensor<1x6x6x3xf32>, "
       "tensor<3x3x3xf32>) outs(%0#2 : tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32>",
       generic("(c, n, oh, ow, kh, kw)", "n, oh + kh, ow + kw, c | kh, kw, c | n, oh, ow, c",
               "\"parallel\", \"parallel\", \"parallel\", \"parallel\", \"reduction\", "
               "\"reduction\"",
               "tensor<1x6x6x3xf32>, tensor<3x3x3xf32>, tensor<1x4x4x3xf32>", kMulAdd),
       "convolution batch [0] image [1,2] oc [] filter [4,5] ic [] depth [3] strides [1,1] "
       "dilations [1,1]",
       "convolution batch [1] image [2,3] oc [] filter [4,5] ic [] depth [0] strides [1,1] "
       "dilations [1,1]"},
      // Elementwise, loops transposed on the input only.
      {"tensor<4x8xf32>, tensor<8x4xf32>, tensor<4x8xf32>",
       "linalg.add ins(%0#0, %0#2 : tensor<4x8xf32>, tensor<4x8xf32>) outs(%0#2 : "
       "tensor<4x8xf32>) -> tensor<4x8xf32>",
       generic("(i, j)", "i, j | j, i | i, j", "\"parallel\", \"parallel\"",
               "tensor<4x8xf32>, tensor<8x4xf32>, tensor<4x8xf32>",
               "  %r = arith.addf %a, %b : f32"),
       "elementwise", "elementwise"},
  };
  for (const Twin& twin : kTwins) {
    SCOPED_TRACE(twin.named);
    LinalgOp named = parseOn(twin.types, twin.named);
    ASSERT_TRUE(named);
    EXPECT_EQ(describe(named), twin.expectedNamed);
    // Both ops are parsed over the same values. In the elementwise pair the second one is 8x4: the
    // twin reads it through the map `j, i`, while the named op takes the 4x8 value `%0#2` in its
    // place.
    LinalgOp spelled = parseOn(twin.types, twin.generic);
    ASSERT_TRUE(spelled);
    EXPECT_EQ(describe(spelled), twin.expectedGeneric);
  }
}

// Several loops of each kind, and a grouped convolution whose group runs over all three
// operands like a depthwise channel.
TEST_F(LinalgAnalysisTest, SeveralLoopsOfAKindAndGroups) {
  LinalgOp contraction =
      parseOn("tensor<2x3x4x6x7xf32>, tensor<2x6x7x8xf32>, tensor<2x3x4x8xf32>",
              generic("(b, m1, m2, k1, k2, n)", "b, m1, m2, k1, k2 | b, k1, k2, n | b, m1, m2, n",
                      "\"parallel\", \"parallel\", \"parallel\", \"reduction\", \"reduction\", "
                      "\"parallel\"",
                      "tensor<2x3x4x6x7xf32>, tensor<2x6x7x8xf32>, tensor<2x3x4x8xf32>", kMulAdd));
  ASSERT_TRUE(contraction);
  // Positions in (b, m1, m2, k1, k2, n). Loops of one kind stay together in one list, so the two
  // summed loops 3 and 4 both appear under `k`.
  EXPECT_EQ(describe(contraction), "contraction batch [0] m [1,2] n [5] k [3,4]");

  LinalgOp grouped = parseOn(
      "tensor<1x2x3x6x6xf32>, tensor<2x4x3x3x3xf32>, tensor<1x2x4x4x4xf32>",
      generic("(n, g, oc, oh, ow, ic, kh, kw)",
              "n, g, ic, oh + kh, ow + kw | g, oc, ic, kh, kw | n, g, oc, oh, ow",
              "\"parallel\", \"parallel\", \"parallel\", \"parallel\", \"parallel\", "
              "\"reduction\", \"reduction\", \"reduction\"",
              "tensor<1x2x3x6x6xf32>, tensor<2x4x3x3x3xf32>, tensor<1x2x4x4x4xf32>", kMulAdd));
  ASSERT_TRUE(grouped);
  // Loop 1, the group, indexes image, filter and output and is therefore listed as `depth`. Loop 2
  // is missing from the image, which makes it an output channel; loop 5 is missing from the
  // output, which makes it an input channel.
  EXPECT_EQ(describe(grouped),
            "convolution batch [0] image [3,4] oc [2] filter [6,7] ic [5] depth [1] strides "
            "[1,1] dilations [1,1]");
}

// Near misses: bodies that are not a product summed into the init, with the reason given.
TEST_F(LinalgAnalysisTest, NearMissesSayWhy) {
  struct Miss {
    const char* body;
    const char* reason;
  };
  // The first body never uses `%acc`; the second adds the product to itself; the third multiplies
  // `%a` by itself and ignores `%b`; the fourth feeds the sum from an op with one operand.
  static constexpr Miss kMisses[] = {
      {"  %r = arith.mulf %a, %b : f32",
       "expected the reduction to combine the init with one other value"},
      {"  %m = arith.mulf %a, %b : f32\n  %r = arith.addf %m, %m : f32",
       "expected the reduction to combine the init with one other value"},
      {"  %m = arith.mulf %a, %a : f32\n  %r = arith.addf %acc, %m : f32",
       "expected the binary op to combine the two inputs"},
      {"  %m = arith.negf %a : f32\n  %r = arith.addf %acc, %m : f32",
       "expected the reduced value to come from a binary op"},
  };
  for (const Miss& miss : kMisses) {
    SCOPED_TRACE(miss.body);
    // The maps and loop kinds are those of a matrix product, so the body is the one thing that can
    // make the op fail.
    LinalgOp op = parseOn(
        "tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
        generic("(m, n, k)", "m, k | k, n | m, n", "\"parallel\", \"parallel\", \"reduction\"",
                "tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>", miss.body));
    ASSERT_TRUE(op);
    // Made anew for each body, so that every reason is compared on its own.
    std::string reason;
    raw_ostream errs(reason);
    // The predicate accepts any pair of ops, so the refusal comes from how the values are
    // connected and not from which ops are used.
    EXPECT_FALSE(linalg::detail::isContractionBody(
        *op.getBlock(), [](Operation*, Operation*) { return true; }, errs));
    EXPECT_EQ(reason, miss.reason);
    EXPECT_EQ(describe(op), "none");
  }
  // Products of a multiply-add body that are no convolution, or no contraction.
  struct Shape {
    const char* what;
    const char* types;
    const char* loops;
    const char* maps;
    const char* iterators;
    const char* expected;
  };
  // The first shape has valid sizes: the largest index into the image is 6 + 2 + 1 = 9, within 10
  // elements, so the constant 1 is what rules it out. The second has no loop to sum over, which
  // leaves it elementwise. The third marks the output loop `o` as a reduction, and in the fourth
  // `w` indexes a second image dimension by itself.
  static constexpr Shape kShapes[] = {
      {"a window with an offset", "tensor<10xf32>, tensor<3xf32>, tensor<7xf32>", "(o, w)",
       "o + w + 1 | w | o", "\"parallel\", \"reduction\"", "none"},
      {"a product that sums no loop", "tensor<4xf32>, tensor<16xf32>, tensor<4x16xf32>", "(m, n)",
       "m | n | m, n", "\"parallel\", \"parallel\"", "elementwise"},
      {"a window whose output loop is summed over", "tensor<10xf32>, tensor<3xf32>, tensor<8xf32>",
       "(o, w)", "o + w | w | o", "\"reduction\", \"reduction\"", "none"},
      {"a window whose filter loop also indexes the image alone",
       "tensor<10x3xf32>, tensor<3xf32>, tensor<8xf32>", "(o, w)", "o + w, w | w | o",
       "\"parallel\", \"reduction\"", "none"},
  };
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.what);
    // The body is the multiply-add that passes elsewhere, so here the maps and the loop kinds
    // decide the result.
    LinalgOp op = parseOn(shape.types,
                          generic(shape.loops, shape.maps, shape.iterators, shape.types, kMulAdd));
    ASSERT_TRUE(op);
    EXPECT_EQ(describe(op), shape.expected);
  }
}

// A maximum written as a comparison and a select reduces through two ops.
TEST_F(LinalgAnalysisTest, CompareAndSelectReduction) {
  LinalgOp max = parseOn(
      "tensor<4x8xf32>, tensor<4xf32>",
      "linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> "
      "(d0)>], iterator_types = [\"parallel\", \"reduction\"]} ins(%0#0 : tensor<4x8xf32>) "
      "outs(%0#1 : tensor<4xf32>) {\n^bb0(%a: f32, %acc: f32):\n  %c = arith.cmpf ogt, %a, %acc "
      ": f32\n  %s = arith.select %c, %a, %acc : f32\n  linalg.yield %s : f32\n} -> "
      "tensor<4xf32>");
  ASSERT_TRUE(max);
  SmallVector<Operation*> combiners;
  // The init is used twice, by the comparison and by the select, and still counts as one reduction
  // of `%a`.
  EXPECT_EQ(matchReduction(max.getRegionOutputArgs(), 0, combiners), max.getRegionInputArgs()[0]);
  // Has to hold before the entries are indexed. The comparison comes first and the select that
  // uses it second, the order in which they stand in the body.
  ASSERT_EQ(combiners.size(), 2u);
  EXPECT_TRUE(isa<arith::CmpFOp>(combiners[0]));
  EXPECT_TRUE(isa<arith::SelectOp>(combiners[1]));
}

}  // namespace
}  // namespace tesk
