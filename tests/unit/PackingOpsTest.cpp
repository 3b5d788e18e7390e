// The text of the packing ops: each form reads back to the same text from its text, generic and
// bytecode forms, with the defaults stored and left unprinted; the pack builder gives a handle
// to `linalg.generic`, and the sizes are stored even when no builder gives them; and the
// pack_transpose builder takes the outer permutation before the inner one.
#include "ExtensionTestSupport.h"
#include "tesk/ir/Verifier.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::transform {
namespace {

using exttest::ExtensionFixture;
using exttest::print;

// Checks the packing transform ops by their text and by the ops their builders produce. The
// builder tests start from buildIntoEmptyScript(), use argument 0 of its insertion block as the
// target handle, and inspect each new op through its accessors and its printed text. Nothing is
// applied, so no payload is needed.
class PackingOpsTest : public ExtensionFixture {};

TEST_F(PackingOpsTest, EveryFormReadsBackFromTextGenericAndBytecode) {
  // A list such as [8, %arg1, 0] mixes constants with handles, and only the handles are operands:
  // the pack form therefore lists two operand types, for the target and %arg1. The lowering ops
  // take handles typed by op name, which is why %arg2 and %arg3 are declared as linalg.pack and
  // linalg.unpack handles.
  const char* forms[] = {
      "%0 = transform.structured.pack %arg0 packed_sizes = [8, %arg1, 0] : (!transform.any_op, "
      "!transform.any_op) -> !transform.op<\"linalg.generic\">",
      "%0 = transform.structured.pack_greedily %arg0 matmul_packed_sizes = [%arg1, 16, 0] "
      "matmul_padded_sizes_next_multiple_of = [0, 0, 32] matmul_inner_dims_order = [1, 0, 2] : "
      "(!transform.any_op, !transform.any_op) -> !transform.any_op",
      "%packed_op, %pack_op, %un_pack_op = transform.structured.pack_transpose %arg0 "
      "with_compute_op(%arg1) outer_perm = [1, 0] inner_perm = [1, 0] : (!transform.any_op, "
      "!transform.any_op) -> (!transform.any_op, !transform.any_op, !transform.any_op)",
      "%pad_op, %expand_shape_op, %transpose_op = transform.structured.lower_pack %arg2 "
      "{lowerPadLikeWithInsertSlice = false} : (!transform.op<\"linalg.pack\">) -> "
      "(!transform.op<\"tensor.pad\">, !transform.op<\"tensor.expand_shape\">, "
      "!transform.op<\"linalg.transpose\">)",
      "%empty_op, %transpose_op, %collapse_shape_op, %extract_slice_op, %copy_op = "
      "transform.structured.lower_unpack %arg3 : (!transform.op<\"linalg.unpack\">) -> "
      "(!transform.op<\"tensor.empty\">, !transform.op<\"linalg.transpose\">, "
      "!transform.op<\"tensor.collapse_shape\">, !transform.op<\"tensor.extract_slice\">, "
      "!transform.op<\"linalg.copy\">)",
  };
  expectFormsRoundTrip(forms,
                       "%arg0: !transform.any_op, %arg1: !transform.any_op, %arg2: "
                       "!transform.op<\"linalg.pack\">, %arg3: !transform.op<\"linalg.unpack\">");
}

TEST_F(PackingOpsTest, PackBuilderGivesAGenericHandleAndStoresTheSizes) {
  OpBuilder builder = buildIntoEmptyScript();
  Value root = builder.getInsertionBlock()->getArgument(0);
  Location loc = builder.getUnknownLoc();
  auto none = PackOp::create(builder, loc, root, ArrayRef<OpFoldResult>{});
  // Mixes a constant with a handle; root serves both as the target and as the second size.
  auto sizes =
      PackOp::create(builder, loc, root, ArrayRef<OpFoldResult>{builder.getIndexAttr(4), root});
  for (PackOp op : {none, sizes}) {
    auto type = dyn_cast<OperationType>(op->getResult(0).getType());
    ASSERT_TRUE(type);
    EXPECT_EQ(type.getOperationName(), "linalg.generic");
    EXPECT_TRUE(op.getStaticPackedSizesAttr());
    EXPECT_TRUE(succeeded(verify(op))) << print(op);
    // The attribute is stored, yet its name must not show up in the text, where the sizes belong
    // to the packed_sizes list.
    EXPECT_EQ(print(op).find("static_packed_sizes"), std::string::npos);
  }
  // Both sizes count in the mixed list, but only root is an operand; the 4 lives in the static
  // list.
  EXPECT_EQ(sizes.getMixedPackedSizes().size(), 2u);
  EXPECT_EQ(sizes.getPackedSizes().size(), 1u);
  // Built without the sizes, the op still stores the empty list.
  auto bare = PackOp::create(builder, loc, TypeRange{none->getResult(0).getType()},
                             ValueRange{root}, ArrayRef<NamedAttribute>{});
  // Checked first, as the next line reads the list through this attribute.
  ASSERT_TRUE(bare.getStaticPackedSizesAttr());
  EXPECT_TRUE(bare.getStaticPackedSizes().empty());
}

TEST_F(PackingOpsTest, PackTransposeBuilderTakesTheOuterPermutationFirst) {
  OpBuilder builder = buildIntoEmptyScript();
  Location loc = builder.getUnknownLoc();
  Type any = AnyOpType::get(context.get());
  Value root = builder.getInsertionBlock()->getArgument(0);
  // Both permutations have the same type, so swapping them would still compile. Filling only the
  // outer one makes a swap visible: {1, 0, 2} would then turn up as the inner permutation.
  auto op = PackTransposeOp::create(builder, loc, any, any, any, root, root,
                                    ArrayRef<int64_t>{1, 0, 2}, ArrayRef<int64_t>{});
  EXPECT_EQ(op.getOuterPerm(), ArrayRef<int64_t>({1, 0, 2}));
  EXPECT_TRUE(op.getInnerPerm().empty());
  // The colon right after the list shows that the empty inner permutation is left out of the text.
  EXPECT_NE(print(op).find("outer_perm = [1, 0, 2] :"), std::string::npos) << print(op);
}

}  // namespace
}  // namespace tesk::transform
