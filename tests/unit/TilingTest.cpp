// The loop tiling routine called directly: its refusals change nothing and say why, its record
// after the forall loop is normalised names the loop in use, and the models answer for the ops
// that carry them.
#include "Evaluator.h"
#include "ExtensionTestSupport.h"
#include "RecordingListener.h"
#include "tesk/dialects/gpu/GPUDialect.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Verifier.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/transforms/tiling/TileUsingSCF.h"

namespace tesk::exttest {
namespace {

// These cases exercise loop tiling and the tiling interface from C++. The matmul program serves
// three of them: a table of options that must be refused, a forall tiling made through the
// transform op's helper, and direct queries to the op's model. The script in the program is not
// run; it supplies the transform op and the state that the helper needs. The last case parses its
// own buffer program, swaps each structured op for loops around its scalar body, and compares what
// the evaluator prints before and after.
constexpr StringRef kProgram = R"(
builtin.module {
  func.func @f(%a: tensor<8x16xf32>, %b: tensor<16x12xf32>, %c: tensor<8x12xf32>) -> tensor<8x12xf32> {
    %r = linalg.matmul ins(%a, %b : tensor<8x16xf32>, tensor<16x12xf32>) outs(%c : tensor<8x12xf32>) -> tensor<8x12xf32>
    func.return %r : tensor<8x12xf32>
  }
  transform.named_sequence @s(%root: !transform.any_op) {
    %t, %l = transform.structured.tile_using_forall %root tile_sizes [4] : (!transform.any_op) -> (!transform.any_op, !transform.any_op)
    transform.yield
  }
}
)";

class TilingTest : public ExtensionFixture {
 protected:
  void SetUp() override { parse(kProgram); }
  TilingInterface matmul() { return cast<TilingInterface>(find("linalg.matmul")); }
  SmallVector<OpFoldResult> indices(std::initializer_list<int64_t> values) {
    return getAsIndexOpFoldResult(context.get(), ArrayRef<int64_t>(values.begin(), values.size()));
  }
};

using Options = scf::SCFTilingOptions;

TEST_F(TilingTest, RefusalsChangeNothingAndSayWhy) {
  OpBuilder b(context.get());
  Attribute x = gpu::GPUThreadMappingAttr::get(context.get(), 0);
  struct Case {
    const char* reason;
    // A setter rather than stored options, so that each row fills in a fresh object.
    std::function<void(Options&)> set;
  };
  // The op has three loops, two parallel and then one reduction, and the rows rely on that order.
  // A size of 0 leaves its loop untiled.
  std::vector<Case> cases = {
      {"tile sizes must not be negative, found -4",
       [&](Options& o) { o.setTileSizes(indices({-4})); }},
      {"more tile sizes (4) than loops (3)",
       [&](Options& o) {
         o.setTileSizes(indices({1, 1, 1, 1}));
       }},
      {"the interchange is not a permutation of the loops",
       [&](Options& o) {
         // Loops are numbered 0 to 2, so 3 names none of them.
         o.setTileSizes(indices({2})).setInterchange({0, 3});
       }},
      {"thread counts need an scf.forall loop", [&](Options& o) { o.setNumThreads(indices({2})); }},
      {"loop 2 is a reduction: spreading it over scf.forall iterations would race",
       [&](Options& o) {
         // Loops 0 and 1 stay whole, so the reduction loop is the one that would be spread.
         o.setLoopType(Options::LoopType::ForallOp).setTileSizes(indices({0, 0, 4}));
       }},
      {"the mapping has 1 entries for 2 loops of scf.forall",
       [&](Options& o) {
         o.setLoopType(Options::LoopType::ForallOp).setNumThreads(indices({2, 2})).setMapping({x});
       }},
      {"no reduction loop is tiled",
       [&](Options& o) {
         // The one size given falls on loop 0, which is parallel.
         o.setTileSizes(indices({2}))
             .setReductionTilingStrategy(ReductionTilingStrategy::PartialReductionOuterReduction);
       }},
      {"dimension 1 is not a reduction loop of the op",
       [&](Options& o) {
         // Loop 2 is tiled as well, so a real reduction loop is present and the refusal is about
         // the dimension named.
         o.setTileSizes(indices({0, 2, 4}))
             .setReductionTilingStrategy(ReductionTilingStrategy::PartialReductionOuterReduction)
             .setReductionDims({1});
       }},
      {"a partial reduction over threads needs an scf.forall loop",
       [&](Options& o) {
         // The sizes do tile the reduction loop. What is lacking is the loop type, which this row
         // leaves at its default.
         o.setTileSizes(indices({0, 0, 2}))
             .setReductionTilingStrategy(ReductionTilingStrategy::PartialReductionOuterParallel);
       }},
  };
  Operation* func = find("func.func");
  std::string before = print(func);
  // All rows share one parsed function. This works because a refusal leaves it untouched, which is
  // checked again after every row.
  for (const Case& c : cases) {
    rewrite_test::RecordingListener listener;
    IRRewriter rewriter(context.get(), &listener);
    Options options;
    c.set(options);
    EXPECT_TRUE(failed(scf::tileUsingSCF(rewriter, matmul(), options))) << c.reason;
    // Comparing the whole list means that a second event, such as one for a created op, fails the
    // row.
    EXPECT_EQ(listener.events, std::vector<std::string>{std::string("refusal: ") + c.reason});
    EXPECT_EQ(print(func), before) << c.reason;
  }
}

TEST_F(TilingTest, NormalisedForallNamesItsOwnResults) {
  Operation* script = find("transform.named_sequence");
  auto state = makeState(script);
  auto tile = cast<transform::TileUsingForallOp>(find("transform.structured.tile_using_forall"));
  // The helper works on behalf of a transform op, so listener and rewriter are set up around the
  // one found in the script. The listener is declared first because the rewriter keeps a pointer
  // to it.
  transform::TrackingListener listener(*state, tile);
  transform::TransformRewriter rewriter(context.get(), &listener);
  OpBuilder b(context.get());
  SmallVector<OpFoldResult> sizes = indices({4});
  scf::SCFTilingResult result;
  Operation* target = matmul();
  ASSERT_TRUE(transform::tileToForallOpImpl(rewriter, *state,
                                            transform::TransformOpInterface(tile.getOperation()),
                                            target, {}, sizes, std::nullopt, result)
                  .succeeded());
  ASSERT_EQ(result.loops.size(), 1u);
  auto loop = cast<scf::ForallOp>(result.loops.front().getOperation());
  EXPECT_TRUE(loop.isNormalized());
  // Extent 8 in steps of 4 becomes a loop from 0 to 2 in steps of 1.
  EXPECT_EQ(loop.getMixedUpperBound().front(), OpFoldResult(b.getIndexAttr(2)));
  ASSERT_EQ(result.replacements.size(), 1u);
  // The record and the function's return must both name this same loop.
  EXPECT_EQ(result.replacements.front(), loop->getResult(0));
  // The helper has already put the loop's result in place of the matmul's.
  EXPECT_EQ(find("func.return")->getOperand(0), loop->getResult(0));
}

TEST_F(TilingTest, ModelsAnswerForTheirOps) {
  TilingInterface product = matmul();
  using utils::IteratorType;
  EXPECT_EQ(product.getLoopIteratorTypes(),
            (SmallVector<IteratorType>{IteratorType::parallel, IteratorType::parallel,
                                       IteratorType::reduction}));
  OpBuilder b(context.get());
  b.setInsertionPoint(product);
  SmallVector<Range> domain = product.getIterationDomain(b);
  ASSERT_EQ(domain.size(), 3u);
  // Loop 2 is the dimension summed over: the 16 columns of %a and rows of %b.
  EXPECT_EQ(getConstantIntValue(domain[2].size), 16);
  // The box of result 0 that the tile [2, 4) x [3, 8) x anything writes.
  SmallVector<OpFoldResult> offsets = indices({2, 3, 0}), sizes = indices({4, 8, 16});
  SmallVector<OpFoldResult> resultOffsets, resultSizes;
  ASSERT_TRUE(
      succeeded(product.getResultTilePosition(b, 0, offsets, sizes, resultOffsets, resultSizes)));
  // Result 0 is indexed by loops 0 and 1, so the reduction loop's offset 0 and size 16 drop out.
  EXPECT_EQ(getConstantIntValues(resultOffsets), (SmallVector<int64_t>{2, 3}));
  EXPECT_EQ(getConstantIntValues(resultSizes), (SmallVector<int64_t>{4, 8}));
  // generateResultTileValue takes the whole reduction.
  FailureOr<TilingResult> tile =
      product.generateResultTileValue(b, 0, indices({0, 4}), indices({8, 4}));
  ASSERT_TRUE(succeeded(tile));
  ASSERT_EQ(tile->tiledValues.size(), 1u);
  EXPECT_EQ(tile->tiledValues[0].getType(),
            RankedTensorType::get({8, 4}, FloatType::get(context.get(), FloatType::F32)));
  // Users go before what they use, since an op whose results still have uses must not be erased.
  // The tiled ops read the slices, and going backwards removes later slices ahead of earlier ones
  // they may read.
  for (Operation* op : tile->tiledOps) op->erase();
  for (size_t i = tile->generatedSlices.size(); i-- > 0;) tile->generatedSlices[i]->erase();
}

}  // namespace
}  // namespace tesk::exttest

namespace tesk::exttest {
namespace {

class ScalarImplementationTest : public ExtensionFixture {};

// A loop nest over the iteration domain whose body is the op's scalar implementation computes
// what the op computes on buffers, windows and `linalg.index` included.
TEST_F(ScalarImplementationTest, LoopsOfScalarBodiesComputeTheOp) {
  // The convolution's windows reach the last input elements: with stride 2 and dilation 2 the
  // highest row is 2 * 2 + 2 * 1 = 6 of 7, and with stride 3 the highest column is 3 * 2 + 1 = 7
  // of 8. The second op adds the product of its two indices to each element, so swapped or shifted
  // induction variables would change the output.
  parse(R"(
builtin.module {
  func.func @f(%x: memref<1x7x8x2xi32>, %w: memref<2x2x2x3xi32>, %o: memref<1x3x3x3xi32>, %g: memref<3x4xi32>) {
    linalg.conv_2d_nhwc_hwcf {dilations = array<i64: 2, 1>, strides = array<i64: 2, 3>} ins(%x, %w : memref<1x7x8x2xi32>, memref<2x2x2x3xi32>) outs(%o : memref<1x3x3x3xi32>)
    linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>], iterator_types = ["parallel", "parallel"]} outs(%g : memref<3x4xi32>) {
    ^bb0(%out: i32):
      %i = linalg.index 0
      %j = linalg.index 1
      %k = arith.muli %i, %j : index
      %v = arith.index_cast %k : index to i32
      %s = arith.addi %v, %out : i32
      linalg.yield %s : i32
    }
    func.return
  }
}
)");
  auto module = cast<ModuleOp>(&block->front());
  // The reference run must come before the rewriting, which changes this same module.
  eval::Outcome before = eval::evaluate(module, "f", 1);
  ASSERT_TRUE(before.ok) << before.error;
  SmallVector<Operation*> targets;
  // Targets are collected first, because the loop below inserts and erases ops and would disturb a
  // walk in progress.
  module->walk([&](Operation* op) {
    if (isa<TilingInterface>(op)) targets.push_back(op);
  });
  ASSERT_EQ(targets.size(), 2u);
  for (Operation* target : targets) {
    auto tileable = cast<TilingInterface>(target);
    OpBuilder b(target);
    Location loc = target->getLoc();
    SmallVector<Value> ivs;
    for (const Range& range : tileable.getIterationDomain(b)) {
      Value lb = getValueOrCreateConstantIndexOp(b, loc, range.offset);
      // The size doubles as the upper bound because the loops of a structured op start at 0.
      Value ub = getValueOrCreateConstantIndexOp(b, loc, range.size);
      Value step = getValueOrCreateConstantIndexOp(b, loc, range.stride);
      auto loop = scf::ForOp::create(b, loc, lb, ub, step);
      // Moving into the new loop's body makes the next loop nest inside it. After the last one,
      // the builder stands in the innermost body, where the scalar code belongs.
      b.setInsertionPoint(loop.getBody()->getTerminator());
      // Outermost first, in the order of the iteration domain, as the scalar body expects.
      ivs.push_back(loop.getInductionVar());
    }
    ASSERT_TRUE(succeeded(tileable.generateScalarImplementation(b, loc, ivs)));
    // The op works on buffers and has no results to replace. Left in place, it would add into its
    // output a second time after the loops.
    target->erase();
  }
  ASSERT_TRUE(succeeded(verify(module))) << print(module);
  eval::Outcome after = eval::evaluate(module, "f", 1);
  // If the second run fails, its error text takes the place of the output and so appears in the
  // mismatch.
  EXPECT_EQ(after.ok ? after.text : after.error, before.text);
}

}  // namespace
}  // namespace tesk::exttest
