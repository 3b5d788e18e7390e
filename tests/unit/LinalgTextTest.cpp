// The text forms of the structured ops: custom, generic and bytecode round trips on tensors and
// buffers, and implicit bodies rebuilt from the table when read.
#include "LinalgTestSupport.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/ir/OperationState.h"
#include "tesk/ir/OwningOpRef.h"
#include "tesk/ir/Verifier.h"

namespace tesk {
namespace {

class LinalgTextTest : public LinalgTestBase {
 protected:
  /// Writes the block's ops as bytecode, inside a `bt.op`, reads them back into the block and
  /// prints them.
  std::string printThroughBytecode() {
    OperationState state(UnknownLoc::get(context_.get()), "bt.op");
    state.addRegion();
    OwningOpRef<Operation*> holder = Operation::create(state);
    Block* body = new Block();
    holder->getRegion(0).push_back(body);
    body->splice(nullptr, block_.get());
    std::string bytes;
    raw_ostream os(bytes);
    EXPECT_TRUE(succeeded(writeBytecode(holder.get(), os)));
    Block read;
    if (failed(readBytecode(bytes, &read, context_.get(), "linalg.teskbc"))) return "";
    EXPECT_TRUE(succeeded(verify(&read.front())));
    block_->splice(nullptr, &read.front().getRegion(0).front());
    return print();
  }
};

// Each line reads back to itself, in the custom form and through the generic form and bytecode.
TEST_F(LinalgTextTest, FormsRoundTrip) {
  static constexpr StringRef kCases[] = {
      // Tensors and buffers; a buffer op has no results.
      R"(%0:3 = "bt.op"() : () -> (tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>)
%1 = linalg.matmul ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<8x16xf32>) outs(%0#2 : tensor<4x16xf32>) -> tensor<4x16xf32>
)",
      R"(%0:3 = "bt.op"() : () -> (memref<4x8xi8>, memref<8x16xi8>, memref<4x16xi32>)
linalg.matmul ins(%0#0, %0#1 : memref<4x8xi8>, memref<8x16xi8>) outs(%0#2 : memref<4x16xi32>)
)",
      // A scalar input.
      R"(%0:2 = "bt.op"() : () -> (f16, tensor<?x16xf32>)
%1 = linalg.fill ins(%0#0 : f16) outs(%0#1 : tensor<?x16xf32>) -> tensor<?x16xf32>
)",
      // Strides and dilations.
      R"(%0:3 = "bt.op"() : () -> (tensor<1x9x9x3xf32>, tensor<3x3x3x8xf32>, tensor<1x3x3x8xf32>)
%1 = linalg.conv_2d_nhwc_hwcf {dilations = array<i64: 1, 2>, strides = array<i64: 2, 2>} ins(%0#0, %0#1 : tensor<1x9x9x3xf32>, tensor<3x3x3x8xf32>) outs(%0#2 : tensor<1x3x3x8xf32>) -> tensor<1x3x3x8xf32>
)",
      // A generic op with its body and a loop position.
      R"(#map = affine_map<(d0, d1) -> (d0, d1)>
#map1 = affine_map<(d0, d1) -> (d0)>
%0:2 = "bt.op"() : () -> (tensor<4x16xf32>, tensor<4xf32>)
%1 = linalg.generic {indexing_maps = [#map, #map1], iterator_types = ["parallel", "reduction"]} ins(%0#0 : tensor<4x16xf32>) outs(%0#1 : tensor<4xf32>) {
^bb0(%arg0: f32, %arg1: f32):
  %2 = linalg.index 1
  %3 = arith.addf %arg0, %arg1 : f32
  linalg.yield %3 : f32
} -> tensor<4xf32>
)",
      // Two inits, two results, on the combiner of a reduction.
      R"(%0:4 = "bt.op"() : () -> (tensor<4x16xf32>, tensor<4x16xi32>, tensor<16xf32>, tensor<16xi32>)
%1:2 = linalg.reduce {dimensions = array<i64: 0>} ins(%0#0, %0#1 : tensor<4x16xf32>, tensor<4x16xi32>) outs(%0#2, %0#3 : tensor<16xf32>, tensor<16xi32>) {
^bb0(%arg0: f32, %arg1: i32, %arg2: f32, %arg3: i32):
  %2 = arith.maximumf %arg0, %arg2 : f32
  %3 = arith.addi %arg1, %arg3 : i32
  linalg.yield %2, %3 : f32, i32
} -> (tensor<16xf32>, tensor<16xi32>)
)",
      R"(%0:3 = "bt.op"() : () -> (memref<4x8xf32>, memref<8x4xf32>, memref<2x8x4xf32>)
linalg.transpose {permutation = array<i64: 1, 0>} ins(%0#0 : memref<4x8xf32>) outs(%0#1 : memref<8x4xf32>)
linalg.broadcast {dimensions = array<i64: 0>} ins(%0#1 : memref<8x4xf32>) outs(%0#2 : memref<2x8x4xf32>)
)",
      R"(#map = affine_map<(d0, d1, d2) -> (d2, d0)>
#map1 = affine_map<(d0, d1, d2) -> (d2, d1)>
#map2 = affine_map<(d0, d1, d2) -> (d0, d1)>
%0:3 = "bt.op"() : () -> (tensor<8x4xf32>, tensor<8x16xf32>, tensor<4x16xf32>)
%1 = linalg.elementwise {kind = "negf"} ins(%0#0 : tensor<8x4xf32>) outs(%0#0 : tensor<8x4xf32>) -> tensor<8x4xf32>
%2 = linalg.contract {indexing_maps = [#map, #map1, #map2]} ins(%1, %0#1 : tensor<8x4xf32>, tensor<8x16xf32>) outs(%0#2 : tensor<4x16xf32>) -> tensor<4x16xf32>
)",
      // Padding, an outer permutation and a dynamic tile; the unpack drops the padding again.
      R"(%0:4 = "bt.op"() : () -> (tensor<30x64xf32>, f32, index, tensor<?x4x8x?xf32>)
%1 = linalg.pack %0#0 padding_value(%0#1 : f32) outer_dims_perm = [1, 0] inner_dims_pos = [0, 1] inner_tiles = [8, %0#2] into %0#3 : tensor<30x64xf32> -> tensor<?x4x8x?xf32>
%2 = linalg.unpack %1 outer_dims_perm = [1, 0] inner_dims_pos = [0, 1] inner_tiles = [8, %0#2] into %0#0 : tensor<?x4x8x?xf32> -> tensor<30x64xf32>
)",
      R"(%0:2 = "bt.op"() : () -> (tensor<2x16xf32>, memref<2x16xf32>)
%1 = linalg.softmax dimension(1) ins(%0#0 : tensor<2x16xf32>) outs(%0#0 : tensor<2x16xf32>) -> tensor<2x16xf32>
linalg.softmax dimension(0) ins(%0#1 : memref<2x16xf32>) outs(%0#1 : memref<2x16xf32>)
)",
  };
  for (StringRef text : kCases) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(succeeded(parse(text))) << errors_;
    EXPECT_EQ(print(), text);
    std::string generic = print({.generic = true});
    ASSERT_TRUE(succeeded(parse(generic))) << errors_;
    EXPECT_EQ(print(), text);
    EXPECT_EQ(printThroughBytecode(), text);
  }
}

}  // namespace
}  // namespace tesk
