// The named structured ops: each row's indexing maps and iterator kinds, written out from the
// mathematics of the op, and the bodies the table builds, casts included.
#include "LinalgTestSupport.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/linalg/NamedOps.h"
#include "tesk/ir/Context.h"

namespace tesk {
namespace {

using linalg::IteratorType;
using linalg::LinalgOp;

using LinalgNamedOpsTest = LinalgTestBase;

// Turns an op's loop structure into one line of text that can be compared with a formula written
// by hand: the maps in operand order, each closed by "; ", then a p or r per loop without
// separators. A matmul ends in "ppr" for its loops m, n and k. An op on rank 0 tensors has no
// loops, so its text stops after the last "; ", trailing space included, and the expected strings
// have to keep that space.
std::string describe(LinalgOp op) {
  std::string text;
  raw_ostream os(text);
  // Inputs come first and the init last, so the last map in the text shows where the result is
  // written.
  for (AffineMap map : op.getIndexingMapsArray()) os << map << "; ";
  for (IteratorType kind : op.getIteratorTypesArray())
    os << (kind == IteratorType::parallel ? 'p' : 'r');
  return text;
}

// Serves two tests. The maps test compares the last field with the text from describe, while the
// test of the casting rule puts the names of the body's ops there.
struct MapCase {
  // A comma-separated list in which the i-th type belongs to the value %0#i of the op text. There
  // may be fewer types than operands: the elementwise row lists two and uses %0#1 both as second
  // input and as init.
  const char* types;
  // The text of one op, written as the parser reads it. Its operand types have to repeat those
  // listed above.
  const char* op;
  const char* expected;  // each map, then one letter per loop
};

// The formulas beside the rows name the loops in order. In the row with strides (2, 3) and
// dilations (1, 2), the height is read at 2 oh + kh and the width at 3 ow + 2 kw. Outputs of 4 and
// windows of 3 make the last positions 2 * 3 + 2 = 8 and 3 * 3 + 2 * 2 = 13, which is why the
// input is 9 by 14. Other windowed rows need sizes that agree in the same way. A stride or
// dilation of 1 leaves no factor in the printed map.
TEST_F(LinalgNamedOpsTest, MapsAndIteratorsFollowTheMathematics) {
  // Parallel loops come before reductions in the matrix, convolution and pooling rows, but not
  // everywhere. The reduce row takes its loops from the input, so reducing dimensions 0 and 2
  // gives "rpr"; the contract row takes them from its own maps, where d1 is not used by the init,
  // giving "prp". For the transpose with permutation 1, 2, 0, input dimension 0 is init dimension
  // 2, because permutation[2] is 0; the input is therefore read at (d2, d0, d1), and 2x3x4 becomes
  // 3x4x2.
  static constexpr MapCase kCases[] = {
      // C(m, n) += A(m, k) B(k, n) and its transposed forms.
      {"tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "linalg.matmul ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<8x16xf32>) outs(%0#2 : "
       "tensor<4x16xf32>) -> tensor<4x16xf32>",
       "(d0, d1, d2) -> (d0, d2); (d0, d1, d2) -> (d2, d1); (d0, d1, d2) -> (d0, d1); ppr"},
      {"tensor<8x4xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "linalg.matmul_transpose_a ins(%0#0, %0#1 : tensor<8x4xf32>, tensor<8x16xf32>) outs(%0#2 "
       ": tensor<4x16xf32>) -> tensor<4x16xf32>",
       "(d0, d1, d2) -> (d2, d0); (d0, d1, d2) -> (d2, d1); (d0, d1, d2) -> (d0, d1); ppr"},
      {"tensor<4x8xf32>, tensor<16x8xf32>, tensor<4x16xf32>",
       "linalg.matmul_transpose_b ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<16x8xf32>) outs(%0#2 "
       ": tensor<4x16xf32>) -> tensor<4x16xf32>",
       "(d0, d1, d2) -> (d0, d2); (d0, d1, d2) -> (d1, d2); (d0, d1, d2) -> (d0, d1); ppr"},
      // C(b, m, n) += A(b, m, k) B(b, k, n)
      {"memref<2x4x8xf32>, memref<2x8x16xf32>, memref<2x4x16xf32>",
       "linalg.batch_matmul ins(%0#0, %0#1 : memref<2x4x8xf32>, memref<2x8x16xf32>) outs(%0#2 : "
       "memref<2x4x16xf32>)",
       "(d0, d1, d2, d3) -> (d0, d1, d3); (d0, d1, d2, d3) -> (d0, d3, d2); (d0, d1, d2, d3) -> "
       "(d0, d1, d2); pppr"},
      {"memref<2x8x4xf32>, memref<2x8x16xf32>, memref<2x4x16xf32>",
       "linalg.batch_matmul_transpose_a ins(%0#0, %0#1 : memref<2x8x4xf32>, memref<2x8x16xf32>) "
       "outs(%0#2 : memref<2x4x16xf32>)",
       "(d0, d1, d2, d3) -> (d0, d3, d1); (d0, d1, d2, d3) -> (d0, d3, d2); (d0, d1, d2, d3) -> "
       "(d0, d1, d2); pppr"},
      {"memref<2x4x8xf32>, memref<2x16x8xf32>, memref<2x4x16xf32>",
       "linalg.batch_matmul_transpose_b ins(%0#0, %0#1 : memref<2x4x8xf32>, memref<2x16x8xf32>) "
       "outs(%0#2 : memref<2x4x16xf32>)",
       "(d0, d1, d2, d3) -> (d0, d1, d3); (d0, d1, d2, d3) -> (d0, d2, d3); (d0, d1, d2, d3) -> "
       "(d0, d1, d2); pppr"},
      // s += x(k) y(k);  y(m) += A(m, k) x(k);  y(n) += x(k) A(k, n)
      {"tensor<8xf32>, tensor<8xf32>, tensor<f32>",
       "linalg.dot ins(%0#0, %0#1 : tensor<8xf32>, tensor<8xf32>) outs(%0#2 : tensor<f32>) -> "
       "tensor<f32>",
       "(d0) -> (d0); (d0) -> (d0); (d0) -> (); r"},
      {"tensor<4x8xf32>, tensor<8xf32>, tensor<4xf32>",
       "linalg.matvec ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<8xf32>) outs(%0#2 : tensor<4xf32>) "
       "-> tensor<4xf32>",
       "(d0, d1) -> (d0, d1); (d0, d1) -> (d1); (d0, d1) -> (d0); pr"},
      {"tensor<8xf32>, tensor<8x4xf32>, tensor<4xf32>",
       "linalg.vecmat ins(%0#0, %0#1 : tensor<8xf32>, tensor<8x4xf32>) outs(%0#2 : tensor<4xf32>) "
       "-> tensor<4xf32>",
       "(d0, d1) -> (d1); (d0, d1) -> (d1, d0); (d0, d1) -> (d0); pr"},
      // O(ow) += I(ow + kw) F(kw)
      {"tensor<10xf32>, tensor<3xf32>, tensor<8xf32>",
       "linalg.conv_1d ins(%0#0, %0#1 : tensor<10xf32>, tensor<3xf32>) outs(%0#2 : tensor<8xf32>) "
       "-> tensor<8xf32>",
       "(d0, d1) -> (d0 + d1); (d0, d1) -> (d1); (d0, d1) -> (d0); pr"},
      // O(n, f, ow) += I(n, c, ow + kw) F(f, c, kw)
      {"tensor<1x3x10xf32>, tensor<5x3x3xf32>, tensor<1x5x8xf32>",
       "linalg.conv_1d_ncw_fcw ins(%0#0, %0#1 : tensor<1x3x10xf32>, tensor<5x3x3xf32>) outs(%0#2 "
       ": tensor<1x5x8xf32>) -> tensor<1x5x8xf32>",
       "(d0, d1, d2, d3, d4) -> (d0, d3, d2 + d4); (d0, d1, d2, d3, d4) -> (d1, d3, d4); (d0, d1, "
       "d2, d3, d4) -> (d0, d1, d2); ppprr"},
      // O(n, oh, ow, f) += I(n, 2 oh + kh, 3 ow + 2 kw, c) F(kh, kw, c, f)
      {"tensor<1x9x14x3xf32>, tensor<3x3x3x8xf32>, tensor<1x4x4x8xf32>",
       "linalg.conv_2d_nhwc_hwcf {dilations = array<i64: 1, 2>, strides = array<i64: 2, 3>} "
       "ins(%0#0, %0#1 : tensor<1x9x14x3xf32>, tensor<3x3x3x8xf32>) outs(%0#2 : "
       "tensor<1x4x4x8xf32>) -> tensor<1x4x4x8xf32>",
       "(d0, d1, d2, d3, d4, d5, d6) -> (d0, d1 * 2 + d4, d2 * 3 + d5 * 2, d6); (d0, d1, d2, d3, "
       "d4, d5, d6) -> (d4, d5, d6, d3); (d0, d1, d2, d3, d4, d5, d6) -> (d0, d1, d2, d3); "
       "pppprrr"},
      // O(n, f, oh, ow) += I(n, c, oh + kh, ow + kw) F(f, c, kh, kw)
      {"tensor<1x3x6x6xf32>, tensor<8x3x3x3xf32>, tensor<1x8x4x4xf32>",
       "linalg.conv_2d_nchw_fchw ins(%0#0, %0#1 : tensor<1x3x6x6xf32>, tensor<8x3x3x3xf32>) "
       "outs(%0#2 : tensor<1x8x4x4xf32>) -> tensor<1x8x4x4xf32>",
       "(d0, d1, d2, d3, d4, d5, d6) -> (d0, d4, d2 + d5, d3 + d6); (d0, d1, d2, d3, d4, d5, d6) "
       "-> (d1, d4, d5, d6); (d0, d1, d2, d3, d4, d5, d6) -> (d0, d1, d2, d3); pppprrr"},
      // Grouped: O(n, g, f, oh, ow) += I(n, g, c, oh + kh, ow + kw) F(f, g, c, kh, kw)
      {"tensor<1x2x3x6x6xf32>, tensor<4x2x3x3x3xf32>, tensor<1x2x4x4x4xf32>",
       "linalg.conv_2d_ngchw_fgchw ins(%0#0, %0#1 : tensor<1x2x3x6x6xf32>, "
       "tensor<4x2x3x3x3xf32>) outs(%0#2 : tensor<1x2x4x4x4xf32>) -> tensor<1x2x4x4x4xf32>",
       "(d0, d1, d2, d3, d4, d5, d6, d7) -> (d0, d1, d5, d3 + d6, d4 + d7); (d0, d1, d2, d3, d4, "
       "d5, d6, d7) -> (d2, d1, d5, d6, d7); (d0, d1, d2, d3, d4, d5, d6, d7) -> (d0, d1, d2, d3, "
       "d4); ppppprrr"},
      // Quantized: the two zero points are scalars, read at every point.
      {"tensor<1x6x6x3xi8>, tensor<8x3x3x3xi8>, i32, i32, tensor<1x4x4x8xi32>",
       "linalg.conv_2d_nhwc_fhwc_q ins(%0#0, %0#1, %0#2, %0#3 : tensor<1x6x6x3xi8>, "
       "tensor<8x3x3x3xi8>, i32, i32) outs(%0#4 : tensor<1x4x4x8xi32>) -> tensor<1x4x4x8xi32>",
       "(d0, d1, d2, d3, d4, d5, d6) -> (d0, d1 + d4, d2 + d5, d6); (d0, d1, d2, d3, d4, d5, d6) "
       "-> (d3, d4, d5, d6); (d0, d1, d2, d3, d4, d5, d6) -> (); (d0, d1, d2, d3, d4, d5, d6) -> "
       "(); (d0, d1, d2, d3, d4, d5, d6) -> (d0, d1, d2, d3); pppprrr"},
      // Depthwise: O(n, oh, ow, c) += I(n, oh + kh, ow + kw, c) F(kh, kw, c)
      {"tensor<1x6x6x3xf32>, tensor<3x3x3xf32>, tensor<1x4x4x3xf32>",
       "linalg.depthwise_conv_2d_nhwc_hwc ins(%0#0, %0#1 : tensor<1x6x6x3xf32>, "
       "tensor<3x3x3xf32>) outs(%0#2 : tensor<1x4x4x3xf32>) -> tensor<1x4x4x3xf32>",
       "(d0, d1, d2, d3, d4, d5) -> (d0, d1 + d4, d2 + d5, d3); (d0, d1, d2, d3, d4, d5) -> (d4, "
       "d5, d3); (d0, d1, d2, d3, d4, d5) -> (d0, d1, d2, d3); pppprr"},
      // With a multiplier: O(n, oh, ow, c, m) += I(n, oh + kh, ow + kw, c) F(kh, kw, c, m)
      {"tensor<1x6x6x3xf32>, tensor<3x3x3x2xf32>, tensor<1x4x4x3x2xf32>",
       "linalg.depthwise_conv_2d_nhwc_hwcm ins(%0#0, %0#1 : tensor<1x6x6x3xf32>, "
       "tensor<3x3x3x2xf32>) outs(%0#2 : tensor<1x4x4x3x2xf32>) -> tensor<1x4x4x3x2xf32>",
       "(d0, d1, d2, d3, d4, d5, d6) -> (d0, d1 + d5, d2 + d6, d3); (d0, d1, d2, d3, d4, d5, d6) "
       "-> (d5, d6, d3, d4); (d0, d1, d2, d3, d4, d5, d6) -> (d0, d1, d2, d3, d4); ppppprr"},
      // O(n, c, oh, ow) = max I(n, c, 2 oh + kh, 2 ow + kw) over the window (kh, kw).
      {"tensor<1x3x9x9xf32>, tensor<3x3xf32>, tensor<1x3x4x4xf32>",
       "linalg.pooling_nchw_max {strides = array<i64: 2, 2>} ins(%0#0, %0#1 : "
       "tensor<1x3x9x9xf32>, tensor<3x3xf32>) outs(%0#2 : tensor<1x3x4x4xf32>) -> "
       "tensor<1x3x4x4xf32>",
       "(d0, d1, d2, d3, d4, d5) -> (d0, d1, d2 * 2 + d4, d3 * 2 + d5); (d0, d1, d2, d3, d4, d5) "
       "-> (d4, d5); (d0, d1, d2, d3, d4, d5) -> (d0, d1, d2, d3); pppprr"},
      {"tensor<1x10x3xf32>, tensor<3xf32>, tensor<1x8x3xf32>",
       "linalg.pooling_nwc_sum ins(%0#0, %0#1 : tensor<1x10x3xf32>, tensor<3xf32>) outs(%0#2 : "
       "tensor<1x8x3xf32>) -> tensor<1x8x3xf32>",
       "(d0, d1, d2, d3) -> (d0, d1 + d3, d2); (d0, d1, d2, d3) -> (d3); (d0, d1, d2, d3) -> (d0, "
       "d1, d2); pppr"},
      // Element-wise ops take the init's rank; a scalar input has no results.
      {"f32, memref<4x5xf32>", "linalg.fill ins(%0#0 : f32) outs(%0#1 : memref<4x5xf32>)",
       "(d0, d1) -> (); (d0, d1) -> (d0, d1); pp"},
      {"tensor<f32>, tensor<f32>, tensor<f32>",
       "linalg.add ins(%0#0, %0#1 : tensor<f32>, tensor<f32>) outs(%0#2 : tensor<f32>) -> "
       "tensor<f32>",
       "() -> (); () -> (); () -> (); "},
      {"tensor<4x5xf32>, tensor<4x5xf32>",
       "linalg.elementwise {kind = \"sub\"} ins(%0#0, %0#1 : tensor<4x5xf32>, tensor<4x5xf32>) "
       "outs(%0#1 : tensor<4x5xf32>) -> tensor<4x5xf32>",
       "(d0, d1) -> (d0, d1); (d0, d1) -> (d0, d1); (d0, d1) -> (d0, d1); pp"},
      // init(i, j, k) = input(k, i, j): init dimension i is input dimension permutation[i].
      {"tensor<2x3x4xf32>, tensor<3x4x2xf32>",
       "linalg.transpose {permutation = array<i64: 1, 2, 0>} ins(%0#0 : tensor<2x3x4xf32>) "
       "outs(%0#1 : tensor<3x4x2xf32>) -> tensor<3x4x2xf32>",
       "(d0, d1, d2) -> (d2, d0, d1); (d0, d1, d2) -> (d0, d1, d2); ppp"},
      {"tensor<4xf32>, tensor<4x5xf32>",
       "linalg.broadcast {dimensions = array<i64: 1>} ins(%0#0 : tensor<4xf32>) outs(%0#1 : "
       "tensor<4x5xf32>) -> tensor<4x5xf32>",
       "(d0, d1) -> (d0); (d0, d1) -> (d0, d1); pp"},
      {"tensor<4x5x6xf32>, tensor<5xf32>",
       "linalg.reduce {dimensions = array<i64: 0, 2>} ins(%0#0 : tensor<4x5x6xf32>) outs(%0#1 : "
       "tensor<5xf32>) {\n^bb0(%a: f32, %b: f32):\n  linalg.yield %a : f32\n} -> tensor<5xf32>",
       "(d0, d1, d2) -> (d0, d1, d2); (d0, d1, d2) -> (d1); rpr"},
      // A contraction's reductions are the loops its init does not use.
      {"tensor<8x4xf32>, tensor<16x8xf32>, tensor<16x4xf32>",
       "linalg.contract {indexing_maps = [affine_map<(d0, d1, d2) -> (d1, d0)>, affine_map<(d0, "
       "d1, d2) -> (d2, d1)>, affine_map<(d0, d1, d2) -> (d2, d0)>]} ins(%0#0, %0#1 : "
       "tensor<8x4xf32>, tensor<16x8xf32>) outs(%0#2 : tensor<16x4xf32>) -> tensor<16x4xf32>",
       "(d0, d1, d2) -> (d1, d0); (d0, d1, d2) -> (d2, d1); (d0, d1, d2) -> (d2, d0); prp"},
  };
  for (const MapCase& c : kCases) {
    // Adds the op's text to failures raised within this pass of the loop, since the messages
    // themselves do not name the row.
    SCOPED_TRACE(c.op);
    // Builds the values from the type list and parses the op over them, so a row goes through the
    // parser and not just the table.
    LinalgOp op = parseOn(c.types, c.op);
    // A null op cannot be described. The assertion leaves the whole test, so rows after one that
    // fails to parse are not run.
    ASSERT_TRUE(op);
    // A mismatch here lets the loop go on, so one run can report several wrong rows.
    EXPECT_EQ(describe(op), c.expected);
  }
}

// The windowed rows the cases above leave out, read straight from the table with strides
// (2, 3) and dilations (4, 5), so that each lands on its own loop.
TEST_F(LinalgNamedOpsTest, WindowedRowsPlaceStridesAndDilations) {
  // Needs no types or op text, because the maps are taken from the table without creating an op.
  struct RowCase {
    const char* name;
    const char* expected;
  };
  // The four numbers differ so that a swap shows up in the text. In a two-dimensional row, the
  // first spatial loop must carry 2 and the first window loop 4, as in d1 * 2 + d4 * 4, and the
  // second pair 3 and 5, as in d2 * 3 + d5 * 5. One-dimensional rows use just the first of each, 2
  // and 4. The plain conv_2d row is given the same numbers but shows d0 + d2 and d1 + d3, as it
  // has no strides or dilations.
  static constexpr RowCase kRows[] = {
      {"linalg.conv_2d",
       "(d0, d1, d2, d3) -> (d0 + d2, d1 + d3); (d0, d1, d2, d3) -> (d2, d3); (d0, d1, d2, d3) -> "
       "(d0, d1); pprr"},
      {"linalg.conv_1d_nwc_wcf",
       "(d0, d1, d2, d3, d4) -> (d0, d1 * 2 + d3 * 4, d4); (d0, d1, d2, d3, d4) -> (d3, d4, d2); "
       "(d0, d1, d2, d3, d4) -> (d0, d1, d2); ppprr"},
      {"linalg.conv_2d_nhwc_fhwc",
       "(d0, d1, d2, d3, d4, d5, d6) -> (d0, d1 * 2 + d4 * 4, d2 * 3 + d5 * 5, d6); (d0, d1, d2, "
       "d3, d4, d5, d6) -> (d3, d4, d5, d6); (d0, d1, d2, d3, d4, d5, d6) -> (d0, d1, d2, d3); "
       "pppprrr"},
      {"linalg.conv_2d_nhwc_hwcf_q",
       "(d0, d1, d2, d3, d4, d5, d6) -> (d0, d1 * 2 + d4 * 4, d2 * 3 + d5 * 5, d6); (d0, d1, d2, "
       "d3, d4, d5, d6) -> (d4, d5, d6, d3); (d0, d1, d2, d3, d4, d5, d6) -> (); (d0, d1, d2, d3, "
       "d4, d5, d6) -> (); (d0, d1, d2, d3, d4, d5, d6) -> (d0, d1, d2, d3); pppprrr"},
      {"linalg.conv_2d_nchw_fchw_q",
       "(d0, d1, d2, d3, d4, d5, d6) -> (d0, d4, d2 * 2 + d5 * 4, d3 * 3 + d6 * 5); (d0, d1, d2, "
       "d3, d4, d5, d6) -> (d1, d4, d5, d6); (d0, d1, d2, d3, d4, d5, d6) -> (); (d0, d1, d2, d3, "
       "d4, d5, d6) -> (); (d0, d1, d2, d3, d4, d5, d6) -> (d0, d1, d2, d3); pppprrr"},
      {"linalg.depthwise_conv_1d_nwc_wc",
       "(d0, d1, d2, d3) -> (d0, d1 * 2 + d3 * 4, d2); (d0, d1, d2, d3) -> (d3, d2); (d0, d1, d2, "
       "d3) -> (d0, d1, d2); pppr"},
      {"linalg.depthwise_conv_1d_ncw_cw",
       "(d0, d1, d2, d3) -> (d0, d1, d2 * 2 + d3 * 4); (d0, d1, d2, d3) -> (d1, d3); (d0, d1, d2, "
       "d3) -> (d0, d1, d2); pppr"},
      {"linalg.depthwise_conv_2d_nchw_chw",
       "(d0, d1, d2, d3, d4, d5) -> (d0, d1, d2 * 2 + d4 * 4, d3 * 3 + d5 * 5); (d0, d1, d2, d3, "
       "d4, d5) -> (d1, d4, d5); (d0, d1, d2, d3, d4, d5) -> (d0, d1, d2, d3); pppprr"},
      {"linalg.depthwise_conv_2d_nhwc_hwc_q",
       "(d0, d1, d2, d3, d4, d5) -> (d0, d1 * 2 + d4 * 4, d2 * 3 + d5 * 5, d3); (d0, d1, d2, d3, "
       "d4, d5) -> (d4, d5, d3); (d0, d1, d2, d3, d4, d5) -> (); (d0, d1, d2, d3, d4, d5) -> (); "
       "(d0, d1, d2, d3, d4, d5) -> (d0, d1, d2, d3); pppprr"},
      {"linalg.pooling_nhwc_sum",
       "(d0, d1, d2, d3, d4, d5) -> (d0, d1 * 2 + d4 * 4, d2 * 3 + d5 * 5, d3); (d0, d1, d2, d3, "
       "d4, d5) -> (d4, d5); (d0, d1, d2, d3, d4, d5) -> (d0, d1, d2, d3); pppprr"},
      {"linalg.pooling_nhwc_max",
       "(d0, d1, d2, d3, d4, d5) -> (d0, d1 * 2 + d4 * 4, d2 * 3 + d5 * 5, d3); (d0, d1, d2, d3, "
       "d4, d5) -> (d4, d5); (d0, d1, d2, d3, d4, d5) -> (d0, d1, d2, d3); pppprr"},
      {"linalg.pooling_nchw_sum",
       "(d0, d1, d2, d3, d4, d5) -> (d0, d1, d2 * 2 + d4 * 4, d3 * 3 + d5 * 5); (d0, d1, d2, d3, "
       "d4, d5) -> (d4, d5); (d0, d1, d2, d3, d4, d5) -> (d0, d1, d2, d3); pppprr"},
      {"linalg.pooling_nwc_max",
       "(d0, d1, d2, d3) -> (d0, d1 * 2 + d3 * 4, d2); (d0, d1, d2, d3) -> (d3); (d0, d1, d2, d3) "
       "-> (d0, d1, d2); pppr"},
      {"linalg.pooling_ncw_sum",
       "(d0, d1, d2, d3) -> (d0, d1, d2 * 2 + d3 * 4); (d0, d1, d2, d3) -> (d3); (d0, d1, d2, d3) "
       "-> (d0, d1, d2); pppr"},
      {"linalg.pooling_ncw_max",
       "(d0, d1, d2, d3) -> (d0, d1, d2 * 2 + d3 * 4); (d0, d1, d2, d3) -> (d3); (d0, d1, d2, d3) "
       "-> (d0, d1, d2); pppr"},
  };
  for (const RowCase& c : kRows) {
    SCOPED_TRACE(c.name);
    const linalg::NamedOpRow* row = linalg::lookupNamedOp(c.name);
    // The row is dereferenced below, so an unknown name must end the test here.
    ASSERT_NE(row, nullptr);
    std::string text;
    raw_ostream os(text);
    // These rows bring their own loops: their full maps come out although the third argument is 0.
    // Strides are passed before dilations, and exchanging the two lists would put 4 and 5 on the
    // output loops.
    for (AffineMap map : linalg::getRowIndexingMaps(*row, context_.get(), 0, {}, {2, 3}, {4, 5}))
      os << map << "; ";
    // Takes the same 0 as the call for the maps, so that both describe the same loops.
    for (IteratorType kind : linalg::getRowIteratorTypes(*row, 0))
      os << (kind == IteratorType::parallel ? 'p' : 'r');
    // The text has the format that describe produces, but is put together here because there is no
    // LinalgOp to pass to it.
    EXPECT_EQ(text, c.expected);
  }
}

// Every row names a registered op and has one map per operand over its loops.
TEST_F(LinalgNamedOpsTest, EveryRowIsARegisteredOpWithConsistentMaps) {
  // Nothing is parsed in this test, so the dialect has to be loaded before the names are looked
  // up.
  context_->getOrLoadDialect("linalg");
  // Walks the table itself, so a row added later is checked without an edit here.
  for (const linalg::NamedOpRow& row : linalg::getNamedOpRows()) {
    SCOPED_TRACE(std::string(row.name));
    OperationName name(row.name, context_.get());
    // A name without a description is one that no loaded dialect registered, for example a row
    // whose spelling differs from that of its op.
    ASSERT_NE(name.getDescription(), nullptr);
    // The count of 2 gives loops to the rows that take their rank from the init. Strides and
    // dilations are left empty, and rows that use them must still produce maps.
    SmallVector<AffineMap> maps = linalg::getRowIndexingMaps(row, context_.get(), 2, {}, {}, {});
    // Asked for with the same 2 as the maps; with another count, the two would disagree for the
    // element-wise rows.
    SmallVector<IteratorType> kinds = linalg::getRowIteratorTypes(row, 2);
    // One map per input plus one for the single init. It is an assertion because the init's map is
    // taken below as the last element of the list.
    ASSERT_EQ(maps.size(), row.numInputs + 1);
    // A map has to range over the full set of loops even when it uses few of them, as the scalar
    // operands' maps with no results do. The check after it ties the init to the kinds: in a
    // matmul the init is read at (d0, d1) and the loops are "ppr", so d0 and d1 must occur in the
    // last map and d2 must not.
    for (AffineMap map : maps) EXPECT_EQ(map.getNumDims(), kinds.size());
    // The init is read only at the parallel loops.
    for (unsigned d = 0; d < kinds.size(); ++d)
      EXPECT_EQ(maps.back().isFunctionOfDim(d), kinds[d] == IteratorType::parallel);
  }
}

// Lists the ops of the body in block order, separated by single spaces and with the closing
// linalg.yield included. Types and operands are left out, so the text shows which conversions and
// steps are present and in which order, but not what they are applied to.
std::string bodyOps(LinalgOp op) {
  std::string names;
  // Visits only the ops directly in the block. The empty-string test puts a space before each name
  // but the first.
  for (Operation& nested : *op.getBlock())
    names += quab::concat(names.empty() ? "" : " ", nested.getName().getStringRef());
  return names;
}

// Inputs are converted to the init's element type before the steps: sign extension and
// truncation, float extension and truncation, signed conversion between the two.
TEST_F(LinalgNamedOpsTest, BodiesFollowTheCastingRule) {
  // Conversion comes before the arithmetic, which can change values: for i64 inputs 200 and 5 with
  // an i8 init, 200 is truncated to -56 and the maximum is 5, while truncating afterwards would
  // give -56. An operand that already has the init's type gets no cast. In the quantized row the
  // i8 zero point needs an extsi and the i32 one does not, so the first subtraction follows two
  // extensions and the second only one. In the last row a conversion of the f32 window would show
  // up as arith.fptosi.
  static constexpr MapCase kCases[] = {
      {"tensor<4x8xi8>, tensor<8x16xi8>, tensor<4x16xi32>",
       "linalg.matmul ins(%0#0, %0#1 : tensor<4x8xi8>, tensor<8x16xi8>) outs(%0#2 : "
       "tensor<4x16xi32>) -> tensor<4x16xi32>",
       "arith.extsi arith.extsi arith.muli arith.addi linalg.yield"},
      {"tensor<4x8xi32>, tensor<8x16xf64>, tensor<4x16xf32>",
       "linalg.matmul ins(%0#0, %0#1 : tensor<4x8xi32>, tensor<8x16xf64>) outs(%0#2 : "
       "tensor<4x16xf32>) -> tensor<4x16xf32>",
       "arith.sitofp arith.truncf arith.mulf arith.addf linalg.yield"},
      {"f16, tensor<4xf32>",
       "linalg.fill ins(%0#0 : f16) outs(%0#1 : tensor<4xf32>) -> tensor<4xf32>",
       "arith.extf linalg.yield"},
      {"tensor<4xf32>, tensor<4xi16>",
       "linalg.copy ins(%0#0 : tensor<4xf32>) outs(%0#1 : tensor<4xi16>) -> tensor<4xi16>",
       "arith.fptosi linalg.yield"},
      {"tensor<4xi64>, tensor<4xi64>, tensor<4xi8>",
       "linalg.max ins(%0#0, %0#1 : tensor<4xi64>, tensor<4xi64>) outs(%0#2 : tensor<4xi8>) -> "
       "tensor<4xi8>",
       "arith.trunci arith.trunci arith.maxsi linalg.yield"},
      // Zero points are subtracted, after conversion, before the product.
      {"tensor<1x6x6x3xi8>, tensor<3x3x3xi8>, i8, i32, tensor<1x4x4x3xi32>",
       "linalg.depthwise_conv_2d_nhwc_hwc_q ins(%0#0, %0#1, %0#2, %0#3 : tensor<1x6x6x3xi8>, "
       "tensor<3x3x3xi8>, i8, i32) outs(%0#4 : tensor<1x4x4x3xi32>) -> tensor<1x4x4x3xi32>",
       "arith.extsi arith.extsi arith.subi arith.extsi arith.subi arith.muli arith.addi "
       "linalg.yield"},
      // The window of a pooling op is never read, whatever its element type.
      {"tensor<1x4x4x3xf32>, tensor<2x2xi1>, tensor<1x3x3x3xf32>",
       "linalg.pooling_nhwc_max ins(%0#0, %0#1 : tensor<1x4x4x3xf32>, tensor<2x2xi1>) outs(%0#2 : "
       "tensor<1x3x3x3xf32>) -> tensor<1x3x3x3xf32>",
       "arith.maximumf linalg.yield"},
      {"tensor<1x4x4x3xi32>, tensor<2x2xf32>, tensor<1x3x3x3xi32>",
       "linalg.pooling_nhwc_sum ins(%0#0, %0#1 : tensor<1x4x4x3xi32>, tensor<2x2xf32>) outs(%0#2 : "
       "tensor<1x3x3x3xi32>) -> tensor<1x3x3x3xi32>",
       "arith.addi linalg.yield"},
  };
  for (const MapCase& c : kCases) {
    // The op text identifies the row; it is the only thing that tells apart the two matmul rows,
    // whose bodies use different casts.
    SCOPED_TRACE(c.op);
    LinalgOp op = parseOn(c.types, c.op);
    // The next line walks the op's block, which needs an op that was parsed.
    ASSERT_TRUE(op);
    // The whole list is compared, so an additional cast fails the row even if nothing uses its
    // result.
    EXPECT_EQ(bodyOps(op), c.expected);
  }
}

}  // namespace
}  // namespace tesk
