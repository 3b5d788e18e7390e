// The vector ops: their forms read back, what their verifiers refuse, and the folds that keep
// output tidy through the greedy driver.
#include "LinalgTestSupport.h"

namespace tesk {
namespace {

// Adds no members of its own: parse, print, canonicalize and errors_, which the tests below use,
// are inherited. print() takes no module, so it shows what the last parse read, and a test that
// needs an earlier text must have saved it.
class VectorDialectTest : public LinalgTestBase {};

// Checks that printing is a fixed point, not that it echoes the source. The first print becomes
// the reference, and both the default and the generic form must read back to a module that prints
// the same. Spacing and value names in the source are therefore free; what the first print shows
// is what gets compared.
TEST_F(VectorDialectTest, EveryOpReadsBackAsPrinted) {
  // In %bc the map (d0, d1) -> (0, d1) repeats one row over the first dimension of
  // vector<2x8xf32>, and the in-bounds flag of that dimension has to be true. In %e the lowest
  // int64 in static_position leaves that place to the operand %i, so the element taken is [1, %i];
  // %row gives one position of two and gets a whole vector<8xf32>. In %c the loops have d0 = 4, d1
  // = 4 and d2 = 8, which fits %v under both of its maps and the 4x4 accumulator.
  const char* text =
      R"(func.func @f(%m: memref<?x8xf32>, %t: tensor<4x8xf32>, %i: index, %n: index, %pad: f32, %v: vector<4x8xf32>, %s: vector<[4]xf32>, %idx: vector<4xindex>) -> tensor<4x8xf32> {
  %r = vector.transfer_read %m[%i, %i], %pad {in_bounds = array<i1: false, true>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : memref<?x8xf32>, vector<4x8xf32>
  %mask = vector.create_mask %n, %i : vector<4x8xi1>
  %rm = vector.transfer_read %t[%i, %i], %pad mask(%mask : vector<4x8xi1>) {in_bounds = array<i1: false, false>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : tensor<4x8xf32>, vector<4x8xf32>
  %bc = vector.transfer_read %m[%i, %i], %pad {in_bounds = array<i1: true, false>, permutation_map = affine_map<(d0, d1) -> (0, d1)>} : memref<?x8xf32>, vector<2x8xf32>
  vector.transfer_write %r, %m[%i, %i] {in_bounds = array<i1: false, true>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : vector<4x8xf32>, memref<?x8xf32>
  %w = vector.transfer_write %rm, %t[%i, %i] mask(%mask : vector<4x8xi1>) {in_bounds = array<i1: false, false>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : vector<4x8xf32>, tensor<4x8xf32>
  %cm = vector.constant_mask [2, 3] : vector<4x8xi1>
  %b = vector.broadcast %pad : f32 to vector<[4]xf32>
  %b2 = vector.broadcast %v : vector<4x8xf32> to vector<2x4x8xf32>
  %tr = vector.transpose %v, [1, 0] : vector<4x8xf32> to vector<8x4xf32>
  %sc = vector.shape_cast %v : vector<4x8xf32> to vector<32xf32>
  %e = vector.extract %v[%i] {static_position = array<i64: 1, -9223372036854775808>} : vector<4x8xf32> to f32
  %row = vector.extract %v[] {static_position = array<i64: 2>} : vector<4x8xf32> to vector<8xf32>
  %in = vector.insert %e, %v[] {static_position = array<i64: 1, 2>} : f32 into vector<4x8xf32>
  %es = vector.extract_strided_slice %v {offsets = array<i64: 1>, sizes = array<i64: 2>, strides = array<i64: 1>} : vector<4x8xf32> to vector<2x8xf32>
  %is = vector.insert_strided_slice %es, %v {offsets = array<i64: 2, 0>, strides = array<i64: 1, 1>} : vector<2x8xf32> into vector<4x8xf32>
  %st = vector.step : vector<[4]xindex>
  %gm = vector.constant_mask [4] : vector<4xi1>
  %gp = vector.broadcast %pad : f32 to vector<4xf32>
  %g = vector.gather %m[%i, %i][%idx], %gm, %gp : memref<?x8xf32>, vector<4xindex>, vector<4xi1>, vector<4xf32> into vector<4xf32>
  %acc = vector.broadcast %pad : f32 to vector<4xf32>
  %red = vector.multi_reduction %v, %acc {kind = "add", reduction_dims = array<i64: 1>} : vector<4x8xf32> to vector<4xf32>
  %mred = vector.mask %mask {
    %x = vector.multi_reduction %v, %acc {kind = "maximumf", reduction_dims = array<i64: 1>} : vector<4x8xf32> to vector<4xf32>
    vector.yield %x : vector<4xf32>
  } : vector<4x8xi1> -> vector<4xf32>
  %cacc = vector.broadcast %pad : f32 to vector<4x4xf32>
  %c = vector.contract {indexing_maps = [affine_map<(d0, d1, d2) -> (d0, d2)>, affine_map<(d0, d1, d2) -> (d1, d2)>, affine_map<(d0, d1, d2) -> (d0, d1)>], iterator_types = ["parallel", "parallel", "reduction"], kind = "add"} %v, %v, %cacc : vector<4x8xf32>, vector<4x8xf32> into vector<4x4xf32>
  func.return %w : tensor<4x8xf32>
})";
  ASSERT_TRUE(succeeded(parse(text))) << errors_;
  // Saved before the next parse, which replaces the module that print() shows.
  std::string printed = print();
  // The input now comes from the printer, so a failure reports the text along with the errors.
  ASSERT_TRUE(succeeded(parse(printed))) << errors_ << "\n" << printed;
  EXPECT_EQ(print(), printed);
  PrintOptions generic;
  generic.generic = true;
  // Printed from the module that was itself read back from the default form, so the forms are
  // checked as a chain: source, default text, generic text and back.
  std::string genericText = print(generic);
  ASSERT_TRUE(succeeded(parse(genericText))) << errors_;
  // Compares in the default form although the input was generic: a property that got lost on the
  // way through the generic text shows up as a difference here.
  EXPECT_EQ(print(), printed);
}

// One op that the verifier refuses, with the types of the operands it needs. The op sees them as
// the results of a single op in front of it, %0#0 for the first type in the list, %0#1 for the
// second and so on.
struct BadCase {
  // Empty for an op without operands. The values are counted by the commas, so a type with a comma
  // inside, such as a memref with a strided layout, can't be listed.
  const char* types;  // of the values %0#0, %0#1, ...
  // May span several lines, as the vector.mask cases do with their bodies. Its operand numbers
  // must follow the order of types.
  const char* op;
  // The whole expected error text, compared for equality, with the op's name in front.
  const char* message;
};

// Expects parse itself to fail, so verification is part of reading. Since errors_ is compared
// whole, a second complaint about the op, or one about the op that supplies its operands, fails
// the case too. The transfer_write case is in generic form so that it can leave out the result of
// a tensor write; its segment sizes 1, 1, 2, 0 are the vector, the tensor, two indices and no
// mask.
TEST_F(VectorDialectTest, BadOpsAreRejectedAtTheOp) {
  // Numbers behind some messages: a slice at offset 3 of size 2 ends at 5, past a dimension of 4;
  // 4x8 is 32 elements and can't be cast to 30; reducing dimension 0 of 4x8 leaves 8 lanes, not 4;
  // in the second contraction d2 is 8 in the left operand and 7 in the right. The mask of a
  // multi_reduction covers its source, 4x8, not its result. The first case also has a map of one
  // dimension for a buffer of two, yet the index count is what is reported.
  const BadCase kCases[] = {
      {"memref<4x8xf32>, index, f32",
       "%r = vector.transfer_read %0#0[%0#1], %0#2 {in_bounds = array<i1: false>, "
       "permutation_map = affine_map<(d0) -> (d0)>} : memref<4x8xf32>, vector<4xf32>",
       "'vector.transfer_read' op expected 2 indices, got 1"},
      {"memref<4x8xf32>, index, f32",
       "%r = vector.transfer_read %0#0[%0#1, %0#1], %0#2 {in_bounds = array<i1: false>, "
       "permutation_map = affine_map<(d0, d1) -> (d0 + d1)>} : memref<4x8xf32>, vector<4xf32>",
       "'vector.transfer_read' op expected a projected permutation map, with broadcasts written 0"},
      {"memref<4x8xf32>, index, f32",
       "%r = vector.transfer_read %0#0[%0#1, %0#1], %0#2 {in_bounds = array<i1: false>, "
       "permutation_map = affine_map<(d0, d1) -> (d1, d0)>} : memref<4x8xf32>, vector<4xf32>",
       "'vector.transfer_read' op expected a permutation map of 1 results, one per vector "
       "dimension"},
      {"memref<4x8xf32>, index, f32",
       "%r = vector.transfer_read %0#0[%0#1, %0#1], %0#2 {in_bounds = array<i1: false, false>, "
       "permutation_map = affine_map<(d0, d1) -> (d1)>} : memref<4x8xf32>, vector<4xf32>",
       "'vector.transfer_read' op expected 1 in-bounds flags, got 2"},
      {"memref<4x8xf32>, index, f32",
       "%r = vector.transfer_read %0#0[%0#1, %0#1], %0#2 {in_bounds = array<i1: false, false>, "
       "permutation_map = affine_map<(d0, d1) -> (0, d1)>} : memref<4x8xf32>, vector<2x4xf32>",
       "'vector.transfer_read' op expected broadcast dimension 0 to be in bounds"},
      {"memref<4x8xf32>, index, f32, vector<8xi1>",
       "%r = vector.transfer_read %0#0[%0#1, %0#1], %0#2 mask(%0#3 : vector<8xi1>) {in_bounds = "
       "array<i1: false>, permutation_map = affine_map<(d0, d1) -> (d1)>} : memref<4x8xf32>, "
       "vector<4xf32>",
       "'vector.transfer_read' op expected a mask of i1 of the vector's shape, got vector<8xi1>"},
      {"tensor<4x8xf32>, index, vector<4xf32>",
       "\"vector.transfer_write\"(%0#2, %0#0, %0#1, %0#1) <{in_bounds = array<i1: false>, "
       "operandSegmentSizes = array<i32: 1, 1, 2, 0>, permutation_map = affine_map<(d0, d1) -> "
       "(d1)>}> : (vector<4xf32>, tensor<4x8xf32>, index, index) -> ()",
       "'vector.transfer_write' op expected a result exactly when writing a tensor"},
      {"index", "%m = vector.create_mask %0#0 : vector<4x8xi1>",
       "'vector.create_mask' op expected 2 bounds"},
      {"", "%m = vector.constant_mask [5] : vector<4xi1>",
       "'vector.constant_mask' op bound 5 out of range of dimension 0"},
      {"vector<4xf32>", "%b = vector.broadcast %0#0 : vector<4xf32> to vector<2x8xf32>",
       "'vector.broadcast' op dimension 0 of the source can not be broadcast"},
      {"vector<4x8xf32>", "%t = vector.transpose %0#0, [0, 0] : vector<4x8xf32> to vector<4x8xf32>",
       "'vector.transpose' op expected a permutation"},
      {"vector<4x8xf32>", "%t = vector.transpose %0#0, [1, 0] : vector<4x8xf32> to vector<4x8xf32>",
       "'vector.transpose' op result dimension 0 does not match the permutation"},
      {"vector<4x8xf32>", "%s = vector.shape_cast %0#0 : vector<4x8xf32> to vector<30xf32>",
       "'vector.shape_cast' op expected as many elements in source and result, with at most one "
       "scalable dimension"},
      {"vector<4x8xf32>",
       "%e = vector.extract %0#0[] {static_position = array<i64: 4>} : vector<4x8xf32> to "
       "vector<8xf32>",
       "'vector.extract' op position 4 out of bounds of dimension 0"},
      {"vector<4x8xf32>",
       "%e = vector.extract %0#0[] {static_position = array<i64: 1>} : vector<4x8xf32> to f32",
       "'vector.extract' op expected vector<8xf32>, got f32"},
      {"vector<[4]xf32>",
       "%e = vector.extract %0#0[] {static_position = array<i64: 1>} : vector<[4]xf32> to f32",
       "'vector.extract' op expected dimension 0 to be fixed to index it"},
      {"vector<4x8xf32>",
       "%e = vector.extract_strided_slice %0#0 {offsets = array<i64: 3>, sizes = array<i64: 2>, "
       "strides = array<i64: 1>} : vector<4x8xf32> to vector<2x8xf32>",
       "'vector.extract_strided_slice' op slice out of bounds in dimension 0"},
      {"vector<2x8xf32>, vector<4x8xf32>",
       "%e = vector.insert_strided_slice %0#0, %0#1 {offsets = array<i64: 3, 0>, strides = "
       "array<i64: 1, 1>} : vector<2x8xf32> into vector<4x8xf32>",
       "'vector.insert_strided_slice' op slice out of bounds in dimension 0"},
      {"", "%s = vector.step : vector<4x2xindex>",
       "'vector.step' op expected a 1-D vector of index"},
      {"vector<4x8xf32>, vector<4xf32>",
       "%r = vector.multi_reduction %0#0, %0#1 {kind = \"add\", reduction_dims = array<i64: 0>} "
       ": vector<4x8xf32> to vector<4xf32>",
       "'vector.multi_reduction' op expected accumulator and result of type vector<8xf32>"},
      {"vector<4x8xf32>, vector<4xf32>",
       "%r = vector.multi_reduction %0#0, %0#1 {kind = \"xor\", reduction_dims = array<i64: 1>} "
       ": vector<4x8xf32> to vector<4xf32>",
       "'vector.multi_reduction' op combining kind 'xor' does not apply to f32"},
      {"vector<4x8xf32>, vector<8x4xf32>, vector<4x4xf32>",
       "%c = vector.contract {indexing_maps = [affine_map<(d0, d1, d2) -> (d0, d2)>, "
       "affine_map<(d0, d1, d2) -> (d2, d1)>, affine_map<(d0, d1, d2) -> (d0, d1)>], "
       "iterator_types = [\"parallel\", \"reduction\", \"reduction\"], kind = \"add\"} %0#0, "
       "%0#1, %0#2 : vector<4x8xf32>, vector<8x4xf32> into vector<4x4xf32>",
       "'vector.contract' op expected the accumulator to index exactly the parallel loops"},
      {"vector<4x8xf32>, vector<7x4xf32>, vector<4x4xf32>",
       "%c = vector.contract {indexing_maps = [affine_map<(d0, d1, d2) -> (d0, d2)>, "
       "affine_map<(d0, d1, d2) -> (d2, d1)>, affine_map<(d0, d1, d2) -> (d0, d1)>], "
       "iterator_types = [\"parallel\", \"parallel\", \"reduction\"], kind = \"add\"} %0#0, "
       "%0#1, %0#2 : vector<4x8xf32>, vector<7x4xf32> into vector<4x4xf32>",
       "'vector.contract' op loop 2 has two extents"},
      {"vector<4xi1>, vector<4xf32>",
       "%r = vector.mask %0#0 {\n  %x = vector.broadcast %0#1 : vector<4xf32> to "
       "vector<4xf32>\n  vector.yield %x : vector<4xf32>\n} : vector<4xi1> -> vector<4xf32>",
       "'vector.mask' op expected a maskable op in the body, got 'vector.broadcast'"},
      {"vector<4x3xi1>, vector<4x8xf32>, vector<4xf32>",
       "%r = vector.mask %0#0 {\n  %x = vector.multi_reduction %0#1, %0#2 {kind = \"add\", "
       "reduction_dims = array<i64: 1>} : vector<4x8xf32> to vector<4xf32>\n  vector.yield %x "
       ": vector<4xf32>\n} : vector<4x3xi1> -> vector<4xf32>",
       "'vector.mask' op expected a mask of the masked op's lanes, vector<4x8xi1>, got "
       "vector<4x3xi1>"},
  };
  for (const BadCase& c : kCases) {
    // A case has no name, so the text of its op marks it in a failure report.
    SCOPED_TRACE(c.op);
    // With types, one op in front yields all the operands: "memref<4x8xf32>, index, f32" has two
    // commas, so the line starts with %0:3. For an empty list *c.types is the terminating null,
    // and the op stands alone.
    std::string text = *c.types
                           ? quab::concat("%0:", std::ranges::count(StringRef(c.types), ',') + 1,
                                          " = \"bt.op\"() : () -> (", c.types, ")\n", c.op, "\n")
                           : std::string(c.op) + "\n";
    EXPECT_TRUE(failed(parse(text)));
    EXPECT_EQ(errors_, c.message);
  }
}

// A function and the texts that its canonicalized form must and must not hold. The searches run
// over the whole output, so an op name stands for that op anywhere in the function.
struct FoldCase {
  const char* name;
  // Its arguments print as %arg0, %arg1 and so on in the order declared, which is how the expected
  // texts name them.
  const char* function;
  std::vector<const char*> present;
  // May be empty: where a fold must hold back, finding the ops in present is the proof.
  std::vector<const char*> absent;
};

// Where a fold hands the uses of an op to an existing value, the expected text is the return of
// that argument. An op name in absent asks for more: the op that lost its uses must be erased too.
TEST_F(VectorDialectTest, FoldsKeepOutputTidy) {
  // The bounds 2 and 9 of a 4x8 mask become [2, 8], as 9 lies past the extent. A write and a read
  // of 8 lanes in a dimension of 8 fold only when flagged in bounds: with %i = 1 the last lane
  // would fall outside, the write would drop it and the read would give %p there instead of the
  // lane of %v. In the case with two results, the single text with %arg1, %arg0 checks both
  // transfer folds.
  const FoldCase cases[] = {
      {"identity transposes, casts and broadcasts vanish",
       R"(func.func @f(%v: vector<4x8xf32>) -> vector<4x8xf32> {
  %t = vector.transpose %v, [0, 1] : vector<4x8xf32> to vector<4x8xf32>
  %b = vector.broadcast %t : vector<4x8xf32> to vector<4x8xf32>
  %s = vector.shape_cast %b : vector<4x8xf32> to vector<32xf32>
  %u = vector.shape_cast %s : vector<32xf32> to vector<4x8xf32>
  func.return %u : vector<4x8xf32>
})",
       {"func.return %arg0"},
       {"vector.transpose", "vector.broadcast", "vector.shape_cast"}},
      {"an extract of what was inserted at the same place is the inserted value",
       R"(func.func @f(%v: vector<4x8xf32>, %x: f32) -> f32 {
  %i = vector.insert %x, %v[] {static_position = array<i64: 1, 2>} : f32 into vector<4x8xf32>
  %e = vector.extract %i[] {static_position = array<i64: 1, 2>} : vector<4x8xf32> to f32
  func.return %e : f32
})",
       {"func.return %arg1"},
       {"vector.extract"}},
      {"an extract of an element of a broadcast scalar is the scalar",
       R"(func.func @f(%x: f32) -> f32 {
  %b = vector.broadcast %x : f32 to vector<4x8xf32>
  %e = vector.extract %b[] {static_position = array<i64: 1, 2>} : vector<4x8xf32> to f32
  func.return %e : f32
})",
       {"func.return %arg0"},
       {"vector.extract", "vector.broadcast"}},
      {"arith folds splat vector constants",
       R"(func.func @f() -> vector<[4]xf32> {
  %a = arith.constant dense<1.5> : vector<[4]xf32>
  %b = arith.constant dense<2.0> : vector<[4]xf32>
  %c = arith.addf %a, %b : vector<[4]xf32>
  func.return %c : vector<[4]xf32>
})",
       {"dense<3.5> : vector<[4]xf32>"},
       {"arith.addf"}},
      {"a mask of constant bounds becomes a constant mask, clamped to its shape",
       R"(func.func @f() -> vector<4x8xi1> {
  %c2 = arith.constant 2 : index
  %c9 = arith.constant 9 : index
  %m = vector.create_mask %c2, %c9 : vector<4x8xi1>
  func.return %m : vector<4x8xi1>
})",
       {"vector.constant_mask [2, 8] : vector<4x8xi1>"},
       {"vector.create_mask"}},
      {"a scalable dimension keeps a positive constant bound dynamic",
       R"(func.func @f() -> vector<[4]xi1> {
  %c2 = arith.constant 2 : index
  %m = vector.create_mask %c2 : vector<[4]xi1>
  func.return %m : vector<[4]xi1>
})",
       {"vector.create_mask"},
       {"vector.constant_mask"}},
      {"a read of what was just written is the written vector; writing back what was read is "
       "the tensor",
       R"(func.func @f(%t: tensor<4x8xf32>, %v: vector<8xf32>, %i: index, %p: f32) -> (vector<8xf32>, tensor<4x8xf32>) {
  %w = vector.transfer_write %v, %t[%i, %i] {in_bounds = array<i1: true>, permutation_map = affine_map<(d0, d1) -> (d1)>} : vector<8xf32>, tensor<4x8xf32>
  %r = vector.transfer_read %w[%i, %i], %p {in_bounds = array<i1: true>, permutation_map = affine_map<(d0, d1) -> (d1)>} : tensor<4x8xf32>, vector<8xf32>
  %s = vector.transfer_read %t[%i, %i], %p {in_bounds = array<i1: true>, permutation_map = affine_map<(d0, d1) -> (d1)>} : tensor<4x8xf32>, vector<8xf32>
  %u = vector.transfer_write %s, %t[%i, %i] {in_bounds = array<i1: true>, permutation_map = affine_map<(d0, d1) -> (d1)>} : vector<8xf32>, tensor<4x8xf32>
  func.return %r, %u : vector<8xf32>, tensor<4x8xf32>
})",
       {"func.return %arg1, %arg0"},
       {"vector.transfer_read", "vector.transfer_write"}},
      {"lanes that may be padding keep the read",
       R"(func.func @f(%t: tensor<4x8xf32>, %v: vector<8xf32>, %i: index, %p: f32) -> vector<8xf32> {
  %w = vector.transfer_write %v, %t[%i, %i] {in_bounds = array<i1: false>, permutation_map = affine_map<(d0, d1) -> (d1)>} : vector<8xf32>, tensor<4x8xf32>
  %r = vector.transfer_read %w[%i, %i], %p {in_bounds = array<i1: false>, permutation_map = affine_map<(d0, d1) -> (d1)>} : tensor<4x8xf32>, vector<8xf32>
  func.return %r : vector<8xf32>
})",
       {"vector.transfer_read", "vector.transfer_write"},
       {}},
      {"a different place is not folded",
       R"(func.func @f(%v: vector<4x8xf32>, %x: f32) -> f32 {
  %i = vector.insert %x, %v[] {static_position = array<i64: 1, 2>} : f32 into vector<4x8xf32>
  %e = vector.extract %i[] {static_position = array<i64: 1, 3>} : vector<4x8xf32> to f32
  func.return %e : f32
})",
       {"vector.extract", "vector.insert"},
       {}},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = canonicalize(c.function);
    for (const char* text : c.present) EXPECT_NE(out.find(text), std::string::npos) << out;
    // Covers ops that merely became dead: in the broadcast scalar case the extract folds to %arg0,
    // and the vector.broadcast left without a use has to be gone as well.
    for (const char* text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tesk
