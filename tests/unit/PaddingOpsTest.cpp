// The text of the padding ops: each form reads back to the same text from its text, generic and
// bytecode forms, with the defaults stored and left unprinted; and the convenience builders give
// three (or two) handles of any op that verify, whichever way the sizes are given.
#include "ExtensionTestSupport.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/ir/Verifier.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/text/Printer.h"

namespace tesk::transform {
namespace {

using exttest::ExtensionFixture;
using exttest::print;

class PaddingOpsTest : public ExtensionFixture {};

TEST_F(PaddingOpsTest, EveryFormReadsBackFromTextGenericAndBytecode) {
  const char* forms[] = {
      "%padded, %pad, %copy = transform.structured.pad %arg0 {padding_dimensions = [0, 1]} : "
      "(!transform.any_op) -> (!transform.any_op, !transform.any_op, !transform.any_op)",
      "%padded, %pad, %copy = transform.structured.pad %arg0 pad_to_multiple_of [4, %arg1] "
      "use_prescribed_tensor_shapes {copy_back_op = \"none\", nofold_flags = [0, 1], "
      "padding_dimensions = [0, 2], padding_values = [0.0 : f32, \"1.0\", #ub.poison], "
      "transpose_paddings = [[1, 0]]} : (!transform.any_op, !transform.param<i64>) -> "
      "(!transform.any_op, !transform.any_op, !transform.any_op)",
      "%padded, %pad = transform.structured.pad_tiling_interface %arg0 to : (!transform.any_op) "
      "-> (!transform.any_op, !transform.any_op)",
      "%padded, %pad = transform.structured.pad_tiling_interface %arg0 to padding_sizes [8, "
      "%arg1] pad_to_multiple_of {padding_values = [0 : i32]} : (!transform.any_op, "
      "!transform.param<i64>) -> (!transform.any_op, !transform.any_op)",
  };
  expectFormsRoundTrip(forms, "%arg0: !transform.any_op, %arg1: !transform.param<i64>");
}

TEST_F(PaddingOpsTest, BuildersGiveHandlesOfAnyOpThatVerify) {
  OpBuilder builder = buildIntoEmptyScript();
  Value root = builder.getInsertionBlock()->getArgument(0);
  Location loc = builder.getUnknownLoc();
  auto staticPad =
      PadOp::create(builder, loc, root, ArrayRef<int64_t>{0, 1}, ArrayRef<int64_t>{4, 8},
                    ArrayRef<int64_t>{1, 0}, ArrayRef<Attribute>{}, "linalg.copy", true);
  auto mixedPad = PadOp::create(builder, loc, root, ArrayRef<int64_t>{}, ArrayRef<OpFoldResult>{},
                                ArrayRef<int64_t>{}, ArrayRef<Attribute>{}, "none", false);
  auto staticSizes = PadTilingInterfaceOp::create(builder, loc, root, ArrayRef<int64_t>{}, false);
  auto mixedSizes =
      PadTilingInterfaceOp::create(builder, loc, root, ArrayRef<OpFoldResult>{}, true);
  for (Operation* op : {staticPad.getOperation(), mixedPad.getOperation(),
                        staticSizes.getOperation(), mixedSizes.getOperation()}) {
    for (Type type : op->getResultTypes()) EXPECT_TRUE(isa<AnyOpType>(type));
    EXPECT_TRUE(succeeded(verify(op))) << print(op);
  }
  EXPECT_EQ(staticPad->getNumResults(), 3u);
  EXPECT_EQ(staticSizes->getNumResults(), 2u);
  EXPECT_TRUE(staticPad.getUsePrescribedTensorShapes());
  EXPECT_EQ(staticPad.getStaticPadToMultipleOf().size(), 2u);
  // An empty mixed list is stored, an empty static one is not; both print alike.
  EXPECT_TRUE(mixedPad.getStaticPadToMultipleOfAttr());
  EXPECT_FALSE(staticSizes.getStaticPaddingSizesAttr());
  EXPECT_TRUE(mixedSizes.getStaticPaddingSizesAttr());
  EXPECT_EQ(print(staticSizes).find("padding_sizes"), std::string::npos);
  EXPECT_EQ(print(mixedSizes).find("padding_sizes"), std::string::npos);
  EXPECT_NE(print(mixedSizes).find("pad_to_multiple_of"), std::string::npos);
}

}  // namespace
}  // namespace tesk::transform
