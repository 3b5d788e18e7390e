// What the structured ops, pack, unpack and softmax refuse, each with its message at the op.
#include "LinalgTestSupport.h"

namespace tesk {
namespace {

// Adds nothing to the shared fixture; it gives the rejection tests a suite name of their own in
// the test report. GoogleTest builds one fixture object per `TEST_F`, so the rows of a table run
// inside one test share a single context, while `parse` replaces `block_` and clears `errors_` at
// each call. A row therefore sees no operations or messages left by the row before it, and rows
// can be added, removed or reordered freely.
class LinalgVerifierTest : public LinalgTestBase {};

// One row of the table, filled by position: types, op, message. The pointers refer to string
// literals, which live for the whole program, so nothing here is owned or freed. Long texts are
// split into adjacent literals that the language joins, which makes the commas between fields
// matter: leaving one out glues two fields together, still compiles, and leaves `message` null.
struct BadCase {
  // The list is pasted between the parentheses of the result types, and its commas are counted to
  // find how many values to declare. Separate the types with single commas and use no type that
  // has a comma inside it, since that would raise the count above the real number of types.
  const char* types;  // of the values %0#0, %0#1, ...
  // The op under test, in the custom or the generic form, with its operands taken from %0. It may
  // span several lines through `\n`, as the ops with a body do. The text has to be well formed
  // apart from the one mistake the row is about, otherwise a different diagnostic comes first and
  // the comparison with `message` fails.
  const char* op;
  // The whole expected diagnostic, not a fragment of it, beginning with the quoted name of the op
  // that reports it. That is usually the op of the row, but it can be a nested one: the
  // out-of-range loop index is reported by 'linalg.index' inside the body of a 'linalg.generic'.
  const char* message;
};

// Runs every row through `parse`, which also verifies, and requires both a failure and the exact
// message. Rows that look alike differ in one detail on purpose. The three generic-form
// `linalg.matmul` rows, for example, each depart from the implied multiply-and-add body in one
// way: `subf` in place of `addf`, `%a` used twice in place of `%a` and `%b`, and an extra `tag`
// attribute on an otherwise right body. Together they show that the body check looks at op names,
// operands and attributes, so dropping one of them loses coverage.
TEST_F(LinalgVerifierTest, BadInputsAreRejectedAtTheOp) {
  // Sizes are chosen so that one dimension is wrong and its neighbours are right. In the
  // convolution row, an output of 3 and a kernel of 3 read up to index 2 + 2 = 4: height 4 is too
  // small, width 5 just fits. In the unpack row to 40x60, tiles 8 and 16 need 40 / 8 = 5 and 60 /
  // 16 rounded up = 4 outer entries, so only the first 4 is refused. In the huge tile row, 30
  // divided by the tile rounds up to 1, whereas adding the tile to 30 before dividing would
  // overflow 64 bits.
  const BadCase kCases[] = {
      // Shapes.
      {"tensor<4x8xf32>, tensor<9x16xf32>, tensor<4x16xf32>",
       "linalg.matmul ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<9x16xf32>) outs(%0#2 : "
       "tensor<4x16xf32>) -> tensor<4x16xf32>",
       "'linalg.matmul' op dimension 0 of operand #1 has size 9, but loop 2 has extent 8 from "
       "operand #0"},
      {"tensor<1x4x5x3xf32>, tensor<3x3x3x8xf32>, tensor<1x3x3x8xf32>",
       "linalg.conv_2d_nhwc_hwcf ins(%0#0, %0#1 : tensor<1x4x5x3xf32>, tensor<3x3x3x8xf32>) "
       "outs(%0#2 : tensor<1x3x3x8xf32>) -> tensor<1x3x3x8xf32>",
       "'linalg.conv_2d_nhwc_hwcf' op dimension 1 of operand #0 has size 4, but its indexing map "
       "reads up to index 4"},
      {"tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "linalg.matmul ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<8x16xf32>) outs(%0#2 : "
       "tensor<4x16xf32>)",
       "'linalg.matmul' op expected as many results as tensor inits (1), got 0"},
      {"tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "linalg.matmul ins(%0#0, %0#1 : tensor<4x8xf32>, tensor<8x16xf32>) outs(%0#2 : "
       "tensor<4x16xf32>) -> tensor<4x17xf32>",
       "'linalg.matmul' op result #0 of type tensor<4x17xf32> does not match its init's type "
       "tensor<4x16xf32>"},
      {"tensor<4x8xf32>, f32", "linalg.copy ins(%0#0 : tensor<4x8xf32>) outs(%0#1 : f32)",
       "'linalg.copy' op init #0 must be a ranked tensor or memref, not f32"},
      {"tensor<4x8xf32>, tensor<8x16xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "linalg.matmul ins(%0#0, %0#1, %0#2 : tensor<4x8xf32>, tensor<8x16xf32>, "
       "tensor<8x16xf32>) outs(%0#3 : tensor<4x16xf32>) -> tensor<4x16xf32>",
       "'linalg.matmul' op expected 2 inputs and 1 init, got 3 and 1"},
      // Too few inputs for the body: refused, not read past the end.
      {"tensor<4x8xf32>, tensor<4x16xf32>",
       "linalg.matmul ins(%0#0 : tensor<4x8xf32>) outs(%0#1 : tensor<4x16xf32>) -> "
       "tensor<4x16xf32>",
       "'linalg.matmul' op expected 2 inputs and 1 init, got 1 and 1"},
      // Strides and dilations.
      {"tensor<1x9x9x3xf32>, tensor<3x3x3x8xf32>, tensor<1x3x3x8xf32>",
       "linalg.conv_2d_nhwc_hwcf {strides = array<i64: 0, 2>} ins(%0#0, %0#1 : "
       "tensor<1x9x9x3xf32>, tensor<3x3x3x8xf32>) outs(%0#2 : tensor<1x3x3x8xf32>) -> "
       "tensor<1x3x3x8xf32>",
       "'linalg.conv_2d_nhwc_hwcf' op strides must be positive, got 0"},
      {"tensor<1x9x3xf32>, tensor<3x3xf32>, tensor<1x3x3xf32>",
       "linalg.depthwise_conv_1d_nwc_wc {dilations = array<i64: -1>} ins(%0#0, %0#1 : "
       "tensor<1x9x3xf32>, tensor<3x3xf32>) outs(%0#2 : tensor<1x3x3xf32>) -> tensor<1x3x3xf32>",
       "'linalg.depthwise_conv_1d_nwc_wc' op dilations must be positive, got -1"},
      {"tensor<1x9x9x3xf32>, tensor<3x3xf32>, tensor<1x3x3x3xf32>",
       "linalg.pooling_nhwc_max {strides = array<i64: 3>} ins(%0#0, %0#1 : tensor<1x9x9x3xf32>, "
       "tensor<3x3xf32>) outs(%0#2 : tensor<1x3x3x3xf32>) -> tensor<1x3x3x3xf32>",
       "'linalg.pooling_nhwc_max' op expected 2 strides, got 1"},
      // Maps and iterators.
      {"tensor<4x8xf32>, tensor<4xf32>",
       "linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>], iterator_types = "
       "[\"parallel\", \"reduction\"]} ins(%0#0 : tensor<4x8xf32>) outs(%0#1 : tensor<4xf32>) {\n"
       "^bb0(%a: f32, %b: f32):\n  linalg.yield %a : f32\n} -> tensor<4xf32>",
       "'linalg.generic' op expected one indexing map per operand (2), got 1"},
      {"tensor<4x8xf32>, tensor<4xf32>",
       "linalg.generic {indexing_maps = [affine_map<(d0, d1, d2) -> (d0, d1)>, affine_map<(d0, "
       "d1, d2) -> (d0)>], iterator_types = [\"parallel\", \"reduction\"]} ins(%0#0 : "
       "tensor<4x8xf32>) outs(%0#1 : tensor<4xf32>) {\n^bb0(%a: f32, %b: f32):\n  linalg.yield "
       "%a : f32\n} -> tensor<4xf32>",
       "'linalg.generic' op indexing map #0 takes 3 inputs, expected 2 dimensions, one per loop"},
      {"tensor<4x8xf32>, tensor<4xf32>",
       "linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) "
       "-> (d0, d1)>], iterator_types = [\"parallel\", \"parallel\"]} ins(%0#0 : "
       "tensor<4x8xf32>) outs(%0#1 : tensor<4xf32>) {\n^bb0(%a: f32, %b: f32):\n  linalg.yield "
       "%a : f32\n} -> tensor<4xf32>",
       "'linalg.generic' op indexing map #1 has 2 results, expected the operand's rank 1"},
      {"tensor<4xf32>, tensor<4xf32>",
       "linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0)>, affine_map<(d0, d1) -> "
       "(d0)>], iterator_types = [\"parallel\", \"reduction\"]} ins(%0#0 : tensor<4xf32>) "
       "outs(%0#1 : tensor<4xf32>) {\n^bb0(%a: f32, %b: f32):\n  linalg.yield %a : f32\n} -> "
       "tensor<4xf32>",
       "'linalg.generic' op the extent of loop 1 is not given by any operand's shape"},
      {"tensor<4xf32>, tensor<4xf32>",
       "linalg.generic {indexing_maps = [affine_map<(d0) -> (d0)>, affine_map<(d0) -> (d0)>], "
       "iterator_types = [\"sequential\"]} ins(%0#0 : tensor<4xf32>) outs(%0#1 : tensor<4xf32>) "
       "{\n^bb0(%a: f32, %b: f32):\n  linalg.yield %a : f32\n} -> tensor<4xf32>",
       "'linalg.generic' op unknown iterator type 'sequential'"},
      // Bodies.
      {"tensor<4x8xf32>, tensor<4xf32>",
       "linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) "
       "-> (d0)>], iterator_types = [\"parallel\", \"reduction\"]} ins(%0#0 : tensor<4x8xf32>) "
       "outs(%0#1 : tensor<4xf32>) {\n^bb0(%a: i32, %b: f32):\n  linalg.yield %b : f32\n} -> "
       "tensor<4xf32>",
       "'linalg.generic' op body argument #0 has type i32, expected f32"},
      {"tensor<4x8xf32>, tensor<4xf32>",
       "linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) "
       "-> (d0)>], iterator_types = [\"parallel\", \"reduction\"]} ins(%0#0 : tensor<4x8xf32>) "
       "outs(%0#1 : tensor<4xf32>) {\n^bb0(%a: f32):\n  linalg.yield %a : f32\n} -> "
       "tensor<4xf32>",
       "'linalg.generic' op expected one body argument per operand (2), got 1"},
      {"tensor<4x8xf32>, tensor<4xf32>",
       "linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) "
       "-> (d0)>], iterator_types = [\"parallel\", \"reduction\"]} ins(%0#0 : tensor<4x8xf32>) "
       "outs(%0#1 : tensor<4xf32>) {\n^bb0(%a: f32, %b: f32):\n  linalg.yield %a, %b : f32, "
       "f32\n} -> tensor<4xf32>",
       "'linalg.generic' op expected the body to yield one value per init (1), got 2"},
      {"tensor<4x8xf32>, tensor<4xi32>",
       "linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) "
       "-> (d0)>], iterator_types = [\"parallel\", \"reduction\"]} ins(%0#0 : tensor<4x8xf32>) "
       "outs(%0#1 : tensor<4xi32>) {\n^bb0(%a: f32, %b: i32):\n  linalg.yield %a : f32\n} -> "
       "tensor<4xi32>",
       "'linalg.generic' op yielded value #0 has type f32, expected the init's element type i32"},
      {"tensor<4xindex>, tensor<4xindex>, tensor<4xf32>",
       "linalg.add ins(%0#0, %0#1 : tensor<4xindex>, tensor<4xindex>) outs(%0#2 : tensor<4xf32>) "
       "-> tensor<4xf32>",
       "'linalg.add' op input #0 of element type index does not convert to the init's element "
       "type f32"},
      {"tensor<4xi32>, tensor<4xi32>",
       "linalg.negf ins(%0#0 : tensor<4xi32>) outs(%0#1 : tensor<4xi32>) -> tensor<4xi32>",
       "'linalg.negf' op has no body for elements of type i32"},
      {"tensor<4xf32>",
       "linalg.generic {indexing_maps = [affine_map<(d0) -> (d0)>], iterator_types = "
       "[\"parallel\"]} outs(%0#0 : tensor<4xf32>) {\n^bb0(%a: f32):\n  %i = linalg.index 1\n  "
       "linalg.yield %a : f32\n} -> tensor<4xf32>",
       "'linalg.index' op loop 1 is out of range: the op has 1 loops"},
      // A named op read in the generic form must carry the body its name implies.
      {"tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "\"linalg.matmul\"(%0#0, %0#1, %0#2) <{operandSegmentSizes = array<i32: 2, 1>}> ({\n"
       "^bb0(%a: f32, %b: f32, %c: f32):\n  %p = arith.mulf %a, %b : f32\n  %s = arith.subf %c, "
       "%p : f32\n  linalg.yield %s : f32\n}) : (tensor<4x8xf32>, tensor<8x16xf32>, "
       "tensor<4x16xf32>) -> tensor<4x16xf32>",
       "'linalg.matmul' op has a body other than the one its name implies"},
      {"tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "\"linalg.matmul\"(%0#0, %0#1, %0#2) <{operandSegmentSizes = array<i32: 2, 1>}> ({\n"
       "^bb0(%a: f32, %b: f32, %c: f32):\n  %p = arith.mulf %a, %a : f32\n  %s = arith.addf %c, "
       "%p : f32\n  linalg.yield %s : f32\n}) : (tensor<4x8xf32>, tensor<8x16xf32>, "
       "tensor<4x16xf32>) -> tensor<4x16xf32>",
       "'linalg.matmul' op has a body other than the one its name implies"},
      {"tensor<4x8xf32>, tensor<8x16xf32>, tensor<4x16xf32>",
       "\"linalg.matmul\"(%0#0, %0#1, %0#2) <{operandSegmentSizes = array<i32: 2, 1>}> ({\n"
       "^bb0(%a: f32, %b: f32, %c: f32):\n  %p = arith.mulf %a, %b {tag} : f32\n  %s = arith.addf "
       "%c, %p : f32\n  linalg.yield %s : f32\n}) : (tensor<4x8xf32>, tensor<8x16xf32>, "
       "tensor<4x16xf32>) -> tensor<4x16xf32>",
       "'linalg.matmul' op has a body other than the one its name implies"},
      // The ops with attributes of their own.
      {"tensor<2x3xf32>, tensor<3x2xf32>",
       "linalg.transpose {permutation = array<i64: 0, 0>} ins(%0#0 : tensor<2x3xf32>) outs(%0#1 : "
       "tensor<3x2xf32>) -> tensor<3x2xf32>",
       "'linalg.transpose' op permutation is not a permutation of the init's dimensions"},
      {"tensor<2x3xf32>, tensor<2x2xf32>",
       "linalg.transpose {permutation = array<i64: 1, 0>} ins(%0#0 : tensor<2x3xf32>) outs(%0#1 : "
       "tensor<2x2xf32>) -> tensor<2x2xf32>",
       "'linalg.transpose' op dimension 0 of operand #1 has size 2, but loop 0 has extent 3 from "
       "operand #0"},
      {"tensor<3xf32>, tensor<2x3xf32>",
       "linalg.broadcast {dimensions = array<i64: 2>} ins(%0#0 : tensor<3xf32>) outs(%0#1 : "
       "tensor<2x3xf32>) -> tensor<2x3xf32>",
       "'linalg.broadcast' op dimensions entry 2 is out of range for rank 2"},
      {"tensor<2x3xf32>, tensor<2x3xf32>",
       "linalg.reduce {dimensions = array<i64: 1>} ins(%0#0 : tensor<2x3xf32>) outs(%0#1 : "
       "tensor<2x3xf32>) {\n^bb0(%a: f32, %b: f32):\n  linalg.yield %a : f32\n} -> "
       "tensor<2x3xf32>",
       "'linalg.reduce' op init rank 2 differs from the input rank 2 less 1 reduced dimensions"},
      {"tensor<4xf32>, tensor<4xf32>",
       "linalg.elementwise {kind = \"cube\"} ins(%0#0 : tensor<4xf32>) outs(%0#1 : "
       "tensor<4xf32>) -> tensor<4xf32>",
       "'linalg.elementwise' op unknown kind 'cube'"},
      {"tensor<4xf32>, tensor<4xf32>",
       "linalg.elementwise {kind = \"add\"} ins(%0#0 : tensor<4xf32>) outs(%0#1 : "
       "tensor<4xf32>) -> tensor<4xf32>",
       "'linalg.elementwise' op kind 'add' takes 2 inputs and 1 init"},
      // Pack and unpack.
      {"tensor<30x64xf32>, tensor<4x4x8x16xf32>",
       "linalg.pack %0#0 inner_dims_pos = [0, 1] inner_tiles = [8, 16] into %0#1 : "
       "tensor<30x64xf32> -> tensor<4x4x8x16xf32>",
       "'linalg.pack' op tile 8 does not divide dimension 0 of size 30: a padding value is "
       "needed"},
      {"tensor<32x64xf32>, tensor<4x4x8x16xf32>",
       "linalg.pack %0#0 inner_dims_pos = [0, 1] inner_tiles = [8, 0] into %0#1 : "
       "tensor<32x64xf32> -> tensor<4x4x8x16xf32>",
       "'linalg.pack' op inner tiles must be positive, got 0"},
      // The outer size of a huge tile is 1, not an overflow.
      {"tensor<30x64xf32>, tensor<2x4x9223372036854775807x16xf32>, f32",
       "linalg.pack %0#0 padding_value(%0#2 : f32) inner_dims_pos = [0, 1] inner_tiles = "
       "[9223372036854775807, 16] into %0#1 : tensor<30x64xf32> -> "
       "tensor<2x4x9223372036854775807x16xf32>",
       "'linalg.pack' op dimension 0 of the packed type is 2, expected 1"},
      {"tensor<32x64xf32>, tensor<4x5x8x16xf32>",
       "linalg.pack %0#0 inner_dims_pos = [0, 1] inner_tiles = [8, 16] into %0#1 : "
       "tensor<32x64xf32> -> tensor<4x5x8x16xf32>",
       "'linalg.pack' op dimension 1 of the packed type is 5, expected 4"},
      {"tensor<32x64xf32>, tensor<32x4x8x16xf32>",
       "linalg.pack %0#0 inner_dims_pos = [1, 1] inner_tiles = [8, 16] into %0#1 : "
       "tensor<32x64xf32> -> tensor<32x4x8x16xf32>",
       "'linalg.pack' op inner_dims_pos must name distinct dimensions below 2"},
      {"tensor<32x64xf32>, tensor<4x8x16xf32>",
       "linalg.pack %0#0 inner_dims_pos = [0] inner_tiles = [8, 16] into %0#1 : "
       "tensor<32x64xf32> -> tensor<4x8x16xf32>",
       "'linalg.pack' op expected one inner tile per entry of inner_dims_pos, got 2 tiles for 1 "
       "dimensions"},
      {"tensor<32x64xf32>, tensor<4x64x8xf32>",
       "linalg.pack %0#0 outer_dims_perm = [0] inner_dims_pos = [0] inner_tiles = [8] into %0#1 : "
       "tensor<32x64xf32> -> tensor<4x64x8xf32>",
       "'linalg.pack' op outer_dims_perm must be a permutation of 2"},
      {"tensor<4x4x8x16xf32>, tensor<40x60xf32>",
       "linalg.unpack %0#0 inner_dims_pos = [0, 1] inner_tiles = [8, 16] into %0#1 : "
       "tensor<4x4x8x16xf32> -> tensor<40x60xf32>",
       "'linalg.unpack' op dimension 0 of the packed type is 4, expected 5"},
      {"tensor<4x4x8x16xf32>, tensor<30x60x2xf32>",
       "linalg.unpack %0#0 inner_dims_pos = [0, 1] inner_tiles = [8, 16] into %0#1 : "
       "tensor<4x4x8x16xf32> -> tensor<30x60x2xf32>",
       "'linalg.unpack' op the packed rank is 4, expected 5"},
      // Softmax.
      {"tensor<2x16xf32>",
       "linalg.softmax dimension(2) ins(%0#0 : tensor<2x16xf32>) outs(%0#0 : tensor<2x16xf32>) "
       "-> tensor<2x16xf32>",
       "'linalg.softmax' op dimension 2 is out of range for rank 2"},
      {"tensor<2x16xi32>",
       "linalg.softmax dimension(1) ins(%0#0 : tensor<2x16xi32>) outs(%0#0 : tensor<2x16xi32>) "
       "-> tensor<2x16xi32>",
       "'linalg.softmax' op expected float elements of one type"},
  };
  // The checks in the loop are the non-fatal `EXPECT_` kind, so a row that fails does not hide the
  // results of the rows after it. This works because no row needs anything from an earlier one.
  for (const BadCase& c : kCases) {
    // All rows fail at the same source lines below, so the op's text is attached to any failure to
    // tell which row it was. The trace lasts until the end of this iteration.
    SCOPED_TRACE(c.op);
    // Builds the same text as `parseOn`, which can't be used here because it records a test
    // failure whenever parsing fails, and failing is what these rows want. The types
    // "tensor<4x8xf32>, f32" hold one comma, so the first line becomes `%0:2 = "bt.op"() : () ->
    // (tensor<4x8xf32>, f32)` and the op follows on the next. A single type has no comma and gives
    // `%0:1`, so `%0#0` still names it. The `StringRef` wrapper is needed because a plain `const
    // char*` is not a range that can be counted over.
    std::string text = quab::concat("%0:", std::ranges::count(StringRef(c.types), ',') + 1,
                                    " = \"bt.op\"() : () -> (", c.types, ")\n", c.op, "\n");
    // This call also fills `errors_`, so it has to come before the comparison below. Should an op
    // be accepted by mistake, this line fails, and the next one normally fails too because no
    // error text was collected.
    EXPECT_TRUE(failed(parse(text)));
    // `parse` joins several diagnostics with newlines, so equality also demands that exactly one
    // was emitted: a second, follow-on error for the same op would make the row fail. Only the
    // text is compared, since `errors_` holds no source positions; the op name at the start of the
    // message is what ties the error to its op.
    EXPECT_EQ(errors_, c.message);
  }
}

}  // namespace
}  // namespace tesk
