// The reduction tiling ops as scripts and hosts see them: each form reads back to the same text
// from its text, generic and bytecode forms, and the hand-written builders print as the
// defaults say (no reduction_dims group; for the forall form, only the groups that are set).
#include "ExtensionTestSupport.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/text/Printer.h"

namespace tesk::transform {
namespace {

using exttest::ExtensionFixture;
using exttest::print;

class ReductionTilingOpsTest : public ExtensionFixture {};

constexpr const char* kThree = "(!transform.any_op, !transform.any_op, !transform.any_op)";

TEST_F(ReductionTilingOpsTest, EveryFormReadsBackFromTextGenericAndBytecode) {
  std::string results = std::string(" : (!transform.any_op) -> ") + kThree;
  std::string forms[] = {
      "%split_op, %combining_op, %for_op = transform.structured.tile_reduction_using_for %arg0 by "
      "tile_sizes = []" +
          results,
      "%fill_op:2, %split_op, %combining_op, %for_op = "
      "transform.structured.tile_reduction_using_for %arg0 reduction_dims = [1, 3] by tile_sizes "
      "= [0, 2, 0, 4] : (!transform.any_op) -> (!transform.any_op, !transform.any_op, "
      "!transform.any_op, !transform.any_op, !transform.any_op)",
      "%split_op, %combining_op, %forall_op = transform.structured.tile_reduction_using_forall "
      "%arg0 by" +
          results,
      "%split_op, %combining_op, %forall_op = transform.structured.tile_reduction_using_forall "
      "%arg0 reduction_dims = [1] by num_threads = [0, 4] tile_sizes = [0, 2] mapping = "
      "[#gpu.thread<x>]" +
          results,
  };
  expectFormsRoundTrip(forms, "%arg0: !transform.any_op");
}

TEST_F(ReductionTilingOpsTest, HandWrittenBuildersFillTheDefaults) {
  Operation* sequence =
      &parse("transform.named_sequence @s(%arg0: !transform.any_op) {\n  transform.yield\n}\n")
           .front();
  Block& body = sequence->getRegion(0).front();
  Value target = body.getArgument(0);
  OpBuilder b(context.get());
  b.setInsertionPoint(body.getTerminator());
  Location loc = sequence->getLoc();
  auto forOp = TileReductionUsingForOp::create(b, loc, target, ArrayRef<int64_t>{0, 8});
  auto threads = TileReductionUsingForallOp::create(b, loc, target, ArrayRef<int64_t>{0, 4},
                                                    ArrayRef<int64_t>{}, ArrayAttr());
  TileReductionUsingForallOp::create(b, loc, target, ArrayRef<int64_t>{}, ArrayRef<int64_t>{},
                                     ArrayAttr());
  EXPECT_EQ(forOp->getNumResults(), 4u);
  ASSERT_TRUE(forOp.getReductionDims());
  EXPECT_TRUE(forOp.getReductionDims().empty());
  EXPECT_FALSE(threads.getMapping());
  std::string text = print(sequence);
  EXPECT_NE(text.find("tile_reduction_using_for %arg0 by tile_sizes = [0, 8] :"), std::string::npos)
      << text;
  EXPECT_NE(text.find("tile_reduction_using_forall %arg0 by num_threads = [0, 4] :"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("tile_reduction_using_forall %arg0 by :"), std::string::npos) << text;
  Block copy;
  ASSERT_TRUE(succeeded(parseSourceString(text, &copy, {context.get()})));
  EXPECT_EQ(print(&copy.front()), text);
}

}  // namespace
}  // namespace tesk::transform
