// The vectorizer's refusals: each gives its reason and leaves the payload as it was.
#include "Evaluator.h"
#include "LinalgTestSupport.h"
#include "Pipeline.h"
#include "RecordingListener.h"
#include "tesk/ir/Context.h"
#include "tesk/patterns/Rewriter.h"
#include "tesk/transforms/vectorization/Vectorization.h"

namespace tesk {
namespace {

// Feeds small linalg programs to linalg::vectorize and checks both outcomes, refusal and success.
// The fixture tests parse one op into a shared context; the refusal table runs each row through a
// listener, then compares the recorded reason and the printed payload. The flattening test builds
// its own context for each run, evaluates the program, vectorizes it in place, and evaluates it
// again. Its text checks then tell the flattened form from the plain one.
class VectorizationTest : public LinalgTestBase {
 protected:
  // The constructor runs before each test body, so both dialects are loaded by the time any text
  // is parsed.
  VectorizationTest() {
    context_->getOrLoadDialect("linalg");
    context_->getOrLoadDialect("vector");
  }
};

// One row of the table. The entries of `types` are what `op` refers to as %0#0, %0#1 and so on.
// Empty `sizes` or `scalable` means none is passed, and `reason` need only be part of the message.
struct Refusal {
  const char* name;
  const char* types;
  const char* op;
  std::vector<int64_t> sizes;
  std::vector<bool> scalable;
  const char* reason;
};

TEST_F(VectorizationTest, RefusalsLeaveTheOpAndSayWhy) {
  const char* exp2d =
      "%1 = linalg.exp ins(%0#0 : tensor<4x8xf32>) outs(%0#0 : tensor<4x8xf32>) -> "
      "tensor<4x8xf32>";
  const char* expDynamic =
      "%1 = linalg.exp ins(%0#0 : tensor<?xf32>) outs(%0#0 : tensor<?xf32>) -> tensor<?xf32>";
  // The indices stay within 0..3 and 0..7, inside the 5x9 source, so the refusal concerns
  // extracting with two indices and not the bounds.
  const char* extract2d =
      "%1 = linalg.generic {indexing_maps = [affine_map<(i, j) -> (i, j)>], iterator_types = "
      "[\"parallel\", \"parallel\"]} outs(%0#0 : tensor<4x8xf32>) {\n^bb0(%x: f32):\n"
      "%i = linalg.index 0\n%j = linalg.index 1\n"
      "%e = tensor.extract %0#1[%i, %j] : tensor<5x9xf32>\nlinalg.yield %e : f32\n"
      "} -> tensor<4x8xf32>";
  const char* subtraction =
      "%1 = linalg.generic {indexing_maps = [affine_map<(i) -> (i)>, affine_map<(i) -> ()>], "
      "iterator_types = [\"reduction\"]} ins(%0#0 : tensor<8xf32>) outs(%0#1 : tensor<f32>) {\n"
      "^bb0(%x: f32, %y: f32):\n%d = arith.subf %y, %x : f32\nlinalg.yield %d : f32\n"
      "} -> tensor<f32>";
  // The input is read at sums of window and kernel indices (5 - 3 + 1 = 3 positions per
  // dimension), and a sum is not a projected permutation.
  const char* conv =
      "%1 = linalg.conv_2d ins(%0#0, %0#1 : tensor<5x5xf32>, tensor<3x3xf32>) outs(%0#2 : "
      "tensor<3x3xf32>) -> tensor<3x3xf32>";
  // For the 4x8 op, sizes {4, 4} cover the first extent but not the second. Marking that second 4
  // scalable does not change the answer. The "flags" row uses sizes that fit, {4, 8}, so only the
  // flag count can be refused.
  const Refusal refusals[] = {
      {"count", "tensor<4x8xf32>", exp2d, {4}, {}, "expected 2 vector sizes, got 1"},
      {"below one", "tensor<4x8xf32>", exp2d, {4, 0}, {}, "expected vector sizes of at least 1"},
      {"below extent",
       "tensor<4x8xf32>",
       exp2d,
       {4, 4},
       {},
       "expected vector size 4 to cover the static extent 8"},
      {"scalable below extent",
       "tensor<4x8xf32>",
       exp2d,
       {4, 4},
       {false, true},
       "expected vector size 4 to cover the static extent 8"},
      {"flags", "tensor<4x8xf32>", exp2d, {4, 8}, {true}, "expected one scalable flag per"},
      {"dynamic", "tensor<?xf32>", expDynamic, {}, {}, "expected vector sizes for a dynamic shape"},
      {"nd extract",
       "tensor<4x8xf32>, tensor<5x9xf32>",
       extract2d,
       {},
       {},
       "without vectorize_nd_extract"},
      {"combiner",
       "tensor<8xf32>, tensor<f32>",
       subtraction,
       {},
       {},
       "cannot reduce by 'arith.subf'"},
      {"two windows",
       "tensor<5x5xf32>, tensor<3x3xf32>, tensor<3x3xf32>",
       conv,
       {},
       {},
       "expected indexing maps that are projected permutations"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    linalg::LinalgOp op = parseOn(refusal.types, refusal.op);
    ASSERT_TRUE(op);
    std::string before = print();
    rewrite_test::RecordingListener listener;
    IRRewriter rewriter(context_.get(), &listener);
    // std::vector<bool> packs its bits and has no bool array to view, hence the copy.
    SmallVector<bool> scalable(refusal.scalable.begin(), refusal.scalable.end());
    EXPECT_TRUE(failed(linalg::vectorize(rewriter, op, refusal.sizes, scalable)));
    // This has to be fatal, because the next line indexes events[0].
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_NE(listener.events[0].find(refusal.reason), std::string::npos) << listener.events[0];
    EXPECT_EQ(print(), before);
  }
}

TEST_F(VectorizationTest, OnlyStructuredOpsHaveAForm) {
  ASSERT_TRUE(succeeded(parse("%0 = tensor.empty() : tensor<4xf32>")));
  EXPECT_FALSE(linalg::hasVectorizationImpl(&op(0)));
  EXPECT_TRUE(linalg::hasVectorizationImpl(parseOn(
      "tensor<4xf32>",
      "%1 = linalg.exp ins(%0#0 : tensor<4xf32>) outs(%0#0 : tensor<4xf32>) -> tensor<4xf32>")));
}

/// Vectorizes every structured op of the one function of `text`, with 1-D depthwise convolutions
/// flattened or not; returns the function's text, after checking that it computes what it did.
std::string vectorizeAndEvaluate(StringRef text, bool flatten) {
  // A failure returns a short phrase instead of the program, so the presence checks on the
  // flattened text fail and print it.
  TESKContext context(host::makeRegistry());
  OwningOpRef<ModuleOp> module = host::readProgram(context, text, "flatten.tesk");
  if (!module) return "cannot read";
  eval::Outcome before = eval::evaluate(*module, "", 3);
  // Targets are gathered first because replacing an op during the walk would change what is being
  // walked.
  SmallVector<Operation*> targets;
  module->getOperation()->walk([&](Operation* op) {
    if (isa<linalg::LinalgOp>(op)) targets.push_back(op);
  });
  IRRewriter rewriter(&context);
  for (Operation* target : targets) {
    FailureOr<linalg::VectorizationResult> result =
        linalg::vectorize(rewriter, target, {}, {}, false, flatten);
    if (failed(result)) return "refused";
    rewriter.replaceOp(target, result->replacements);
  }
  if (failed(verify(module->getOperation()))) return "does not verify";
  eval::Outcome after = eval::evaluate(*module, "", 3);
  // Without this check, two failed evaluations with equal text would pass the comparison below.
  EXPECT_TRUE(before.ok && after.ok) << before.error << after.error;
  EXPECT_EQ(before.text, after.text);
  std::string printed;
  raw_ostream os(printed);
  os << *module->getOperation();
  return printed;
}

TEST(VectorizationFlattenTest, DepthwiseConvolutionFoldsChannelsIntoTheWidth) {
  // The dilated kernel spans (2 - 1) * 3 + 1 = 4, giving (12 - 4) / 2 + 1 = 5 output positions.
  // The pooling gives (11 - 3) / 2 + 1 = 5 as well, so both outputs are 2x5x3.
  const char* program = R"(
    func.func @f(%in: tensor<2x12x3xf32>, %k: tensor<2x3xf32>, %o: tensor<2x5x3xf32>,
                 %pin: memref<2x11x3xf32>, %win: memref<3xf32>, %po: memref<2x5x3xf32>)
        -> tensor<2x5x3xf32> {
      %r = linalg.depthwise_conv_1d_nwc_wc {dilations = array<i64: 3>, strides = array<i64: 2>}
          ins(%in, %k : tensor<2x12x3xf32>, tensor<2x3xf32>) outs(%o : tensor<2x5x3xf32>)
          -> tensor<2x5x3xf32>
      linalg.pooling_nwc_sum {dilations = array<i64: 1>, strides = array<i64: 2>}
          ins(%pin, %win : memref<2x11x3xf32>, memref<3xf32>) outs(%po : memref<2x5x3xf32>)
      func.return %r : tensor<2x5x3xf32>
    })";
  std::string flat = vectorizeAndEvaluate(program, true);
  EXPECT_NE(flat.find("vector.shape_cast"), std::string::npos) << flat;
  // Width 5 times 3 channels gives 15.
  EXPECT_NE(flat.find("vector<2x15xf32>"), std::string::npos) << flat;
  // Poolings take no filter values: the option leaves them as they are.
  EXPECT_NE(flat.find("memref.subview"), std::string::npos) << flat;
  // The pooling comes second, and flattening it would also give 2x15, so the search starts at its
  // first subview.
  EXPECT_EQ(flat.find("vector<2x15xf32>", flat.find("memref.subview")), std::string::npos) << flat;
  std::string plain = vectorizeAndEvaluate(program, false);
  EXPECT_EQ(plain.find("vector.shape_cast"), std::string::npos) << plain;
}

}  // namespace
}  // namespace tesk
