// The text of the pad hoisting ops: each form reads back to the same text from its text, generic
// and bytecode forms, with an empty transposition stored and left unprinted; and the builders
// that take plain numbers store what they are given.
#include "ExtensionTestSupport.h"
#include "tesk/ir/Verifier.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::transform {
namespace {

using exttest::ExtensionFixture;
using exttest::print;

class HoistingOpsTest : public ExtensionFixture {};

TEST_F(HoistingOpsTest, EveryFormReadsBackFromTextGenericAndBytecode) {
  const char* forms[] = {
      "%0 = transform.structured.hoist_pad %arg0 by 2 loops : (!transform.any_op) -> "
      "!transform.any_op",
      "%0 = transform.structured.hoist_pad %arg0 by -1 loops, transpose by [1, 0, 2] : "
      "(!transform.any_op) -> !transform.any_op",
      "%0 = transform.structured.hoist_pad.build_packing_loop_nest %arg0 above %arg1 : "
      "(!transform.any_op, !transform.any_op) -> !transform.any_op",
      "%0 = transform.structured.hoist_pad.build_packing_loop_nest %arg0 above %arg1, transpose "
      "by [1, 0] : (!transform.any_op, !transform.any_op) -> !transform.any_op",
  };
  expectFormsRoundTrip(forms, "%arg0: !transform.any_op, %arg1: !transform.any_op");
}

TEST_F(HoistingOpsTest, BuildersStoreTheCountAndTheTransposition) {
  OpBuilder builder = buildIntoEmptyScript();
  Value root = builder.getInsertionBlock()->getArgument(0);
  Location loc = builder.getUnknownLoc();
  Type any = AnyOpType::get(context.get());
  auto hoist = HoistPadOp::create(builder, loc, any, root, uint64_t(3), ArrayRef<int64_t>{});
  auto nest = HoistPadBuildPackingLoopNestOp::create(builder, loc, any, root, root,
                                                     ArrayRef<int64_t>{1, 0});
  EXPECT_TRUE(succeeded(verify(hoist))) << print(hoist);
  EXPECT_TRUE(succeeded(verify(nest))) << print(nest);
  EXPECT_EQ(hoist.getNumLoops(), 3u);
  ASSERT_TRUE(hoist.getTransposeAttr());
  EXPECT_TRUE(hoist.getTranspose().empty());
  EXPECT_EQ(print(hoist).find("transpose"), std::string::npos);
  EXPECT_EQ(nest.getTranspose(), (ArrayRef<int64_t>{1, 0}));
}

}  // namespace
}  // namespace tesk::transform
