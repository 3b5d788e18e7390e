// The structural rewrite ops as hosts build and check them: the split-reduction builder and the
// order of its checks, the filled-in default of transpose_matmul, and the checks of replace's
// body in the order the traits give them.
#include "ExtensionTestSupport.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::transform {
namespace {

using exttest::ExtensionFixture;
using exttest::print;

class StructureOpsTest : public ExtensionFixture {
 protected:
  /// An empty sequence over one handle `%arg0`, with the builder before its terminator.
  Value makeSequence() {
    sequence = &parse(
                    "transform.named_sequence @s(%arg0: !transform.any_op) {\n  "
                    "transform.yield\n}\n")
                    .front();
    Block& body = sequence->getRegion(0).front();
    builder.setInsertionPoint(body.getTerminator());
    return body.getArgument(0);
  }

  /// The first error of verifying `op`, or the empty string when it verifies.
  std::string firstError(Operation* op) {
    std::string error;
    ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) {
      if (error.empty()) error = diag.str();
    });
    (void)verify(op);
    return error;
  }

  Operation* sequence = nullptr;
  OpBuilder builder{context.get()};
};

TEST_F(StructureOpsTest, SplitReductionBuilderStoresBothNumbersAndTheFlagsThatAreSet) {
  Value target = makeSequence();
  Location loc = sequence->getLoc();
  auto split = SplitReductionOp::create(builder, loc, target, 4, 1, true, false, true);
  auto plain = SplitReductionOp::create(builder, loc, target, 0, 0, false, false, false);
  ASSERT_EQ(split->getNumResults(), 4u);
  for (Type type : split->getResultTypes()) EXPECT_TRUE(isa<AnyOpType>(type));
  EXPECT_EQ(split.getSplitFactor(), 4u);
  EXPECT_EQ(split.getInsertSplitDimension(), 1u);
  EXPECT_TRUE(split.getInnerParallel());
  EXPECT_FALSE(split.getUseScalingAlgorithm());
  EXPECT_TRUE(split.getUseAlloc());
  // Zero is stored too, and the printer leaves it out as the default.
  ASSERT_TRUE(plain.getSplitFactorAttr());
  ASSERT_TRUE(plain.getInsertSplitDimensionAttr());
  std::string text = print(sequence);
  EXPECT_NE(text.find("split_reduction %arg0 {inner_parallel, insert_split_dimension = 1, "
                      "split_factor = 4, use_alloc} :"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("split_reduction %arg0 : "), std::string::npos) << text;
}

TEST_F(StructureOpsTest, SplitReductionChecksItsNumbersInDeclarationOrder) {
  Value target = makeSequence();
  Location loc = sequence->getLoc();
  IntegerAttr narrow = IntegerAttr::get(builder.getI32Type(), 2);
  const char* expected =
      "'transform.structured.split_reduction' op attribute 'split_factor' failed to satisfy "
      "constraint: 64-bit signless integer attribute";
  Type handle = AnyOpType::get(context.get());
  SmallVector<Type> handles(4, handle);
  auto split = SplitReductionOp::create(builder, loc, TypeRange(handles), target, narrow, narrow,
                                        UnitAttr(), UnitAttr(), UnitAttr());
  EXPECT_EQ(firstError(split), expected);

  std::string adaptorError;
  ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) {
    if (adaptorError.empty()) adaptorError = diag.str();
  });
  SplitReductionOpAdaptor adaptor(ValueRange{target}, DictionaryAttr(), split.getProperties());
  EXPECT_TRUE(failed(adaptor.verify(loc)));
  EXPECT_EQ(adaptorError, expected);
}

TEST_F(StructureOpsTest, TransposeMatmulAlwaysHoldsTheInputToTranspose) {
  makeSequence();
  // An empty string and a builder given no attribute both leave the default, stored.
  Operation* parsed = &parse(
                           "transform.named_sequence @s(%arg0: !transform.any_op) {\n  %0 = "
                           "transform.structured.transpose_matmul %arg0 <\"\"> : "
                           "(!transform.any_op) -> !transform.any_op\n  transform.yield\n}\n")
                           .front();
  auto fromText = cast<TransposeMatmulOp>(&parsed->getRegion(0).front().front());
  ASSERT_TRUE(fromText.getInputToTransposeAttr());
  EXPECT_EQ(fromText.getInputToTransposeAttr().getValue(), TransposeMatmulInput::lhs);

  Value target = makeSequence();
  auto built = TransposeMatmulOp::create(builder, sequence->getLoc(), AnyOpType::get(context.get()),
                                         target, TransposeMatmulInputAttr());
  ASSERT_TRUE(built.getInputToTransposeAttr());
  EXPECT_EQ(built.getInputToTranspose(), TransposeMatmulInput::lhs);
  EXPECT_NE(print(sequence).find("transpose_matmul %arg0 : "), std::string::npos);
}

TEST_F(StructureOpsTest, ReplaceChecksTheBlocksOfItsBodyBeforeItsOwnChecks) {
  Value target = makeSequence();
  Type handle = AnyOpType::get(context.get());
  // The builder adds an empty body: the generated checks ask for one block.
  auto replace = ReplaceOp::create(builder, sequence->getLoc(), handle, target);
  EXPECT_EQ(firstError(replace),
            "'transform.structured.replace' op region #0 ('bodyRegion') failed to verify "
            "constraint: region with 1 blocks");
  // Two blocks fail the single-block trait, which runs before the generated checks.
  Region& body = replace->getRegion(0);
  body.push_back(new Block);
  body.push_back(new Block);
  EXPECT_EQ(firstError(replace),
            "'transform.structured.replace' op expects region #0 to have 0 or 1 blocks");
  {
    // Called directly, its own check sees the two blocks as well.
    std::string error;
    ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) { error = diag.str(); });
    EXPECT_TRUE(failed(replace.verify()));
    EXPECT_EQ(error, "'transform.structured.replace' op expected one block");
  }
  body.back().erase();
  EXPECT_EQ(firstError(replace),
            "'transform.structured.replace' op expected one operation in block");
}

}  // namespace
}  // namespace tesk::transform
