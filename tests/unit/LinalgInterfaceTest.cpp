// The LinalgOp queries that transformations rely on, the C++ builders of the structured ops,
// and their memory effects.
#include "LinalgTestSupport.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Verifier.h"
#include "tesk/transforms/analysis/StructuredAnalysis.h"

namespace tesk {
namespace {

using namespace linalg;

// Parses or builds structured ops into the fixture's block and asks them the questions a
// transformation would: loop kinds and sizes, operand groups, ties between inits and results, use
// of elements in the body, and memory effects. Tensor and buffer forms are both covered, since
// ties to results exist only on tensors and effects only on buffers. An unregistered-looking
// "bt.op" comes first in the parsed text and supplies typed values, so the structured ops start at
// index 1.
class LinalgInterfaceTest : public LinalgTestBase {};

TEST_F(LinalgInterfaceTest, QueriesOfAConvolutionOnMixedShapes) {
  // An assertion and not an expectation, because the lines below cast and query the op at index 1
  // and need the parse to have succeeded.
  ASSERT_TRUE(succeeded(parse(R"(
%0:3 = "bt.op"() : () -> (tensor<1x?x9x3xf32>, tensor<3x3x3x8xf32>, tensor<1x?x4x8xf32>)
%1 = linalg.conv_2d_nhwc_hwcf {strides = array<i64: 1, 2>} ins(%0#0, %0#1 : tensor<1x?x9x3xf32>, tensor<3x3x3x8xf32>) outs(%0#2 : tensor<1x?x4x8xf32>) -> tensor<1x?x4x8xf32>
)"))) << errors_;
  // The explicit this-> is needed: the new variable op is already in scope in its own initializer
  // and hides the fixture's op() method.
  auto op = cast<LinalgOp>(&this->op(1));
  EXPECT_EQ(op.getNumDpsInputs(), 2u);
  EXPECT_EQ(op.getNumDpsInits(), 1u);
  EXPECT_EQ(op.getNumLoops(), 7u);
  // Loops 4, 5 and 6 are kh, kw and c, the ones that do not index the init.
  EXPECT_EQ(op.getReductionDims(), (SmallVector<unsigned>{4, 5, 6}));
  EXPECT_EQ(op.getParallelDims(), (SmallVector<unsigned>{0, 1, 2, 3}));
  // n, oh (dynamic everywhere), ow, f, kh, kw, c.
  EXPECT_EQ(op.getStaticLoopRanges(),
            (SmallVector<int64_t>{1, ShapedType::kDynamic, 4, 8, 3, 3, 3}));
  EXPECT_TRUE(op.hasPureTensorSemantics());
  EXPECT_FALSE(op.hasPureBufferSemantics());
  // The three reduction loops rule this out; the generic op in the next test has parallel loops
  // only and passes.
  EXPECT_FALSE(isElementwise(op));
  OpOperand* init = op.getDpsInitOperand(0);
  // The tie must hold in both directions, from init to result and back. An input has no tied
  // result and gives a null OpResult.
  EXPECT_EQ(op.getTiedOpResult(init), op->getResult(0));
  EXPECT_EQ(op.getTiedOpOperand(op->getResult(0)), init);
  EXPECT_EQ(op.getTiedOpResult(op.getDpsInputOperand(0)), OpResult());
  // The loops-to-shapes map lists every operand size (input 0-3, filter 4-7, init 8-11); its
  // inverse reads each loop off the first size that is just that loop: oh and ow off the init.
  EXPECT_EQ(op.getLoopsToShapesMap().getNumResults(), 12u);
  // Input sizes 1 and 2 are read at sums such as ow * 2 + kw, so neither gives a loop by itself.
  // Loop c could be read from input size 3 or filter size 6, and the first one, d3, is taken.
  EXPECT_EQ(quab::concat(op.getShapesToLoopsMap()),
            "(d0, d1, d2, d3, d4, d5, d6, d7, d8, d9, d10, d11) -> (d0, d9, d10, d7, d4, d5, "
            "d3)");
  // Every operand's element reaches the body: the init is accumulated into.
  for (OpOperand& operand : op->getOpOperands())
    EXPECT_TRUE(op.payloadUsesValueFromOperand(&operand));
  EXPECT_FALSE(op.hasIndexSemantics());
}

TEST_F(LinalgInterfaceTest, QueriesOfAGenericOpOnBuffers) {
  ASSERT_TRUE(succeeded(parse(R"(
%0:3 = "bt.op"() : () -> (memref<4x8xf32>, f32, memref<8x4xf32>)
linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d1, d0)>, affine_map<(d0, d1) -> ()>, affine_map<(d0, d1) -> (d0, d1)>], iterator_types = ["parallel", "parallel"]} ins(%0#0, %0#1 : memref<4x8xf32>, f32) outs(%0#2 : memref<8x4xf32>) {
^bb0(%a: f32, %b: f32, %c: f32):
  %i = linalg.index 0
  linalg.yield %a : f32
}
)"))) << errors_;
  auto op = cast<LinalgOp>(&this->op(1));
  EXPECT_TRUE(op.hasPureBufferSemantics());
  // Holds although the input is read transposed and the other operand is a scalar.
  EXPECT_TRUE(isElementwise(op));
  // The linalg.index in the body is enough, even though nothing uses its result.
  EXPECT_TRUE(op.hasIndexSemantics());
  EXPECT_TRUE(op.isScalar(op.getDpsInputOperand(1)));
  EXPECT_EQ(op.getRank(op.getDpsInputOperand(1)), 0);
  // The first operand is 4x8 and read at (d1, d0), so d1 runs to 4 and d0 to 8, which agrees with
  // the 8x4 init read at (d0, d1).
  EXPECT_EQ(op.getStaticLoopRanges(), (SmallVector<int64_t>{8, 4}));
  EXPECT_TRUE(op.payloadUsesValueFromOperand(op.getDpsInputOperand(0)));
  // The body yields only %a. The scalar %b and the init's old element %c are block arguments
  // without uses.
  EXPECT_FALSE(op.payloadUsesValueFromOperand(op.getDpsInputOperand(1)));
  EXPECT_FALSE(op.payloadUsesValueFromOperand(op.getDpsInitOperand(0)));
  EXPECT_EQ(op.getTiedOpResult(op.getDpsInitOperand(0)), OpResult());
  EXPECT_EQ(op.getRegionInputArgs().size(), 2u);
  EXPECT_EQ(op.getRegionOutputArgs().size(), 1u);

  // Changing the inits through the interface keeps the operand groups right.
  MutableOperandRange inits = op.getDpsInitsMutable();
  // Two inputs come first, so the inits begin at operand 2.
  EXPECT_EQ(inits.getStart(), 2u);
  // The op now has four operands but still three maps and three block arguments, so only the group
  // sizes are asked for until the extra init is erased again.
  inits.append(op->getOperand(0));
  EXPECT_EQ(op.getNumDpsInits(), 2u);
  EXPECT_EQ(cast<GenericOp>(op.getOperation()).getOutputs().size(), 2u);
  // The index counts from the start of the inits: 1 means operand 3, the one just appended, and
  // not the second input.
  op.getDpsInitsMutable().erase(1);
  EXPECT_EQ(op.getNumDpsInits(), 1u);
  EXPECT_EQ(op.getNumDpsInputs(), 2u);

  // On buffers the op reads every buffer and writes its init; on tensors it has no effects.
  SmallVector<EffectInstance> effects;
  cast<MemoryEffectOpInterface>(op.getOperation()).getEffects(effects);
  // The f32 operand is no buffer and has no entry. The init is listed as read even though the body
  // ignores its old element, as seen above.
  ASSERT_EQ(effects.size(), 3u);
  EXPECT_TRUE(effects[0].is(MemoryEffect::Read) && effects[0].getValue() == op->getOperand(0));
  EXPECT_TRUE(effects[1].is(MemoryEffect::Read) && effects[1].getValue() == op->getOperand(2));
  EXPECT_TRUE(effects[2].is(MemoryEffect::Write) && effects[2].getValue() == op->getOperand(2));
}

TEST_F(LinalgInterfaceTest, SoftmaxReadsItsInputAndWritesItsOutputBuffer) {
  ASSERT_TRUE(succeeded(parse(R"(
%0:2 = "bt.op"() : () -> (memref<2x16xf32>, tensor<2x16xf32>)
linalg.softmax dimension(1) ins(%0#0 : memref<2x16xf32>) outs(%0#0 : memref<2x16xf32>)
%1 = linalg.softmax dimension(1) ins(%0#1 : tensor<2x16xf32>) outs(%0#1 : tensor<2x16xf32>) -> tensor<2x16xf32>
)"))) << errors_;
  SmallVector<EffectInstance> effects;
  cast<MemoryEffectOpInterface>(&op(1)).getEffects(effects);
  ASSERT_EQ(effects.size(), 3u);
  EXPECT_TRUE(effects[2].is(MemoryEffect::Write) && effects[2].getValue() == op(1).getOperand(1));
  // The list is emptied first so that the final check sees only what the tensor form reports.
  effects.clear();
  cast<MemoryEffectOpInterface>(&op(2)).getEffects(effects);
  EXPECT_TRUE(effects.empty());
}

TEST_F(LinalgInterfaceTest, BuildersMakeOpsThatVerifyAndPrint) {
  ASSERT_TRUE(succeeded(parse(R"(
%0:6 = "bt.op"() : () -> (tensor<4x8xi8>, tensor<8x16xi8>, tensor<4x16xi32>, memref<1x9x9x3xf32>, memref<3x3x3x8xf32>, memref<1x4x4x8xf32>)
)"))) << errors_;
  Operation* values = &op(0);
  // The parsed text contains no linalg op, so the dialect is loaded by hand before its ops are
  // built.
  context_->getOrLoadDialect("linalg");
  OpBuilder builder(context_.get());
  // Ops land after "bt.op" in the order of the create calls, and the expected text relies on that
  // order.
  builder.setInsertionPointToEnd(block_.get());
  Location loc = UnknownLoc::get(context_.get());
  // No result type is passed; the printed tensor<4x16xi32> is the type of the init.
  auto matmul =
      MatmulOp::create(builder, loc, ValueRange{values->getResult(0), values->getResult(1)},
                       ValueRange{values->getResult(2)});
  // Strides are passed before dilations, while the printed attributes come out as dilations, then
  // strides. With stride 2 a size of 9 under a window of 3 gives (9 - 3) / 2 + 1 = 4.
  Conv2DNhwcHwcfOp::create(builder, loc, ValueRange{values->getResult(3), values->getResult(4)},
                           ValueRange{values->getResult(5)}, ArrayRef<int64_t>{2, 2},
                           ArrayRef<int64_t>{1, 1});
  // The identity permutation stays in the output because no folding runs here.
  TransposeOp::create(builder, loc, matmul->getResult(0), matmul->getResult(0),
                      ArrayRef<int64_t>{0, 1});
  // The empty type list fits an op on buffers. One map is given per operand and one iterator kind
  // per loop, and the callback fills the body from its block arguments.
  GenericOp::create(builder, loc, TypeRange{}, ValueRange{values->getResult(3)},
                    ValueRange{values->getResult(3)},
                    SmallVector<AffineMap>(2, AffineMap::getIdentity(4, context_.get())),
                    SmallVector<IteratorType>(4, IteratorType::parallel),
                    [&](OpBuilder& b, Location l, ValueRange args) {
                      OperationState yield(l, "linalg.yield");
                      yield.addOperands(args[0]);
                      b.create(yield);
                    });
  // Verification comes before the text comparison, so an op that prints as expected but is
  // malformed still fails.
  for (Operation& each : *block_) EXPECT_TRUE(succeeded(verify(&each))) << errors_;
  // The convolution has no result and takes no number, so the transpose is %2. The two equal maps
  // share the alias #map.
  EXPECT_EQ(print(), R"(#map = affine_map<(d0, d1, d2, d3) -> (d0, d1, d2, d3)>
%0:6 = "bt.op"() : () -> (tensor<4x8xi8>, tensor<8x16xi8>, tensor<4x16xi32>, memref<1x9x9x3xf32>, memref<3x3x3x8xf32>, memref<1x4x4x8xf32>)
%1 = linalg.matmul ins(%0#0, %0#1 : tensor<4x8xi8>, tensor<8x16xi8>) outs(%0#2 : tensor<4x16xi32>) -> tensor<4x16xi32>
linalg.conv_2d_nhwc_hwcf {dilations = array<i64: 1, 1>, strides = array<i64: 2, 2>} ins(%0#3, %0#4 : memref<1x9x9x3xf32>, memref<3x3x3x8xf32>) outs(%0#5 : memref<1x4x4x8xf32>)
%2 = linalg.transpose {permutation = array<i64: 0, 1>} ins(%1 : tensor<4x16xi32>) outs(%1 : tensor<4x16xi32>) -> tensor<4x16xi32>
linalg.generic {indexing_maps = [#map, #map], iterator_types = ["parallel", "parallel", "parallel", "parallel"]} ins(%0#3 : memref<1x9x9x3xf32>) outs(%0#3 : memref<1x9x9x3xf32>) {
^bb0(%arg0: f32, %arg1: f32):
  linalg.yield %arg0 : f32
}
)");
}

}  // namespace
}  // namespace tesk
