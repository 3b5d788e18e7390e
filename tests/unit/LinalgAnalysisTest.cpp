// Recognising contractions, convolutions and reductions in structured ops.
#include "LinalgTestSupport.h"
#include "tesk/dialects/linalg/StructuredAnalysis.h"

namespace tesk {
namespace {

using namespace linalg;

using LinalgAnalysisTest = LinalgTestBase;

std::string join(ArrayRef<unsigned> dims) {
  std::string text;
  for (unsigned d : dims) text += quab::concat(text.empty() ? "" : ",", d);
  return "[" + text + "]";
}
std::string join(ArrayRef<int64_t> values) {
  std::string text;
  for (int64_t v : values) text += quab::concat(text.empty() ? "" : ",", v);
  return "[" + text + "]";
}

struct Case {
  const char* types;
  const char* op;
  const char* expected;  // "none" when not recognised
};

constexpr const char* kSumOverRows =
    "linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> "
    "(d0)>], iterator_types = [\"parallel\", \"reduction\"]} ins(%0#0 : tensor<4x8xf32>) "
    "outs(%0#1 : tensor<4xf32>) {\n^bb0(%a: f32, %b: f32):\n  %s = arith.addf %a, %b : f32\n  "
    "linalg.yield %s : f32\n} -> tensor<4xf32>";

TEST_F(LinalgAnalysisTest, ContractionDimensions) {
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
    std::string got = failed(dims) ? "none"
                                   : quab::concat("batch ", join(dims->batch), " m ", join(dims->m),
                                                  " n ", join(dims->n), " k ", join(dims->k));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(LinalgAnalysisTest, ConvolutionDimensions) {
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
  auto mulThenAdd = [](Operation* elementwise, Operation* reduction) {
    return elementwise->getName().getStringRef() == "arith.mulf" &&
           reduction->getName().getStringRef() == "arith.addf";
  };
  EXPECT_TRUE(linalg::detail::isContractionBody(*matmul.getBlock(), mulThenAdd, errs));
  EXPECT_FALSE(linalg::detail::isContractionBody(
      *matmul.getBlock(), [](Operation*, Operation*) { return false; }, errs));
  EXPECT_EQ(reason, "the elementwise and reduction ops are not the expected pair");

  // The init of the product is reduced by the addition of the product.
  SmallVector<Operation*> combiners;
  Value reduced = matchReduction(matmul.getRegionOutputArgs(), 0, combiners);
  ASSERT_EQ(combiners.size(), 1u);
  EXPECT_EQ(combiners[0]->getName().getStringRef(), "arith.addf");
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced.getDefiningOp()->getName().getStringRef(), "arith.mulf");
  combiners.clear();
  EXPECT_FALSE(matchReduction(matmul.getRegionOutputArgs(), 1, combiners));

  LinalgOp sum = parseOn("tensor<4x8xf32>, tensor<4xf32>", kSumOverRows);
  ASSERT_TRUE(sum);
  reason.clear();
  EXPECT_FALSE(linalg::detail::isContractionBody(*sum.getBlock(), mulThenAdd, errs));
  EXPECT_EQ(reason, "expected a body with two inputs and one init");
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

}  // namespace
}  // namespace tesk
