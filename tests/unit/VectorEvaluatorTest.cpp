// The evaluator on vector programs, worked by hand: transfers past the extents, masked lanes,
// every shape op, reductions and contractions, and scalable sizes at two scales; and the faults
// that it promises to catch.
#include <gtest/gtest.h>

#include "Evaluator.h"
#include "Pipeline.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"

namespace tesk::eval {
namespace {

// Runs a textual program and hands back one string whether it succeeded, failed or could not be
// read, so a test has a single text to compare. The context and the handler live for one test, and
// the calls of result within it share them.
class VectorEvaluatorTest : public ::testing::Test {
 protected:
  // Evaluates @main on args, which has one line per argument: a type, a colon and the values in
  // row-major order. The output has the same form. A memref argument appears there with its final
  // contents, which is how a @main that returns nothing can be checked. Text that can't be read
  // gives "cannot read: " and a fault in the run gives "error: ", so neither passes for a result.
  std::string result(const std::string& text, const std::string& args, int64_t vscale = 1) {
    // messages_ outlives a call; without this, front() below could return the message of an
    // earlier program.
    messages_.clear();
    OwningOpRef<ModuleOp> module = host::readProgram(context_, text, "test.tesk");
    if (!module) return "cannot read: " + (messages_.empty() ? "" : messages_.front());
    Inputs inputs;
    inputs.args = args;
    // Multiplies the sizes in brackets: vector<[4]xi32> has 4 lanes at 1 and 8 at 2.
    inputs.vscale = vscale;
    Outcome outcome = evaluate(*module, inputs);
    return outcome.ok ? outcome.text : "error: " + outcome.error;
  }

  TESKContext context_{host::makeRegistry()};
  std::vector<std::string> messages_;
  // Has to stay declared after context_ and messages_. Members are destroyed in reverse order, so
  // the handler, which points at the context and appends to messages_, goes first.
  ScopedDiagnosticHandler handler_{&context_,
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
};

struct Program {
  const char* name;
  const char* body;  // of @main
  const char* args;
  int64_t vscale;
  // Compared whole, including the order of the results and the newline after the last one.
  const char* expected;
};

// The values are integers, so outputs compare exactly as text. In the contraction, entry [0, 0] is
// 10 + 1*1 + 2*0 + 3*1 = 14; the mask [2, 2, 1] keeps only k = 0, which leaves 10 + 1*1 = 11. In
// the masked maximum, %n = 2 turns off the third column, so the 9 is ignored and row 0 gives
// max(0, 1, -2) = 1, with 0 coming from the accumulator.
TEST_F(VectorEvaluatorTest, ComputesEachOpLaneByLane) {
  // The transfers by hand: reading row 1 from column 1 gives 5 6, and the two lanes past column 2
  // take the padding 9. With the map (0, d1, d0), lane [a, b, c] is t[c, b], so 1 4 2 5 3 6
  // appears once for each a. The first write at 2 stores 7 8 9 and drops 10 at position 5; the
  // second, at 1, has only lane 0 on and stores a 7, giving 0 7 7 8 9. The gather adds its base 1
  // to the indices 4 and 0 and finds 15 and 11.
  const Program kPrograms[] = {
      {"a read past the end gives the padding",
       R"(func.func @main(%t: tensor<2x3xi32>, %i: index) -> vector<4xi32> {
  %p = arith.constant 9 : i32
  %v = vector.transfer_read %t[%i, %i], %p {in_bounds = array<i1: false>, permutation_map = affine_map<(d0, d1) -> (d1)>} : tensor<2x3xi32>, vector<4xi32>
  func.return %v : vector<4xi32>
})",
       "2x3xi32: 1 2 3 4 5 6\nindex: 1\n", 1, "4xi32: 5 6 9 9\n"},
      {"a transposing read with a broadcast dimension",
       R"(func.func @main(%t: tensor<2x3xi32>) -> vector<2x3x2xi32> {
  %c0 = arith.constant 0 : index
  %p = arith.constant 0 : i32
  %v = vector.transfer_read %t[%c0, %c0], %p {in_bounds = array<i1: true, true, true>, permutation_map = affine_map<(d0, d1) -> (0, d1, d0)>} : tensor<2x3xi32>, vector<2x3x2xi32>
  func.return %v : vector<2x3x2xi32>
})",
       "2x3xi32: 1 2 3 4 5 6\n", 1, "2x3x2xi32: 1 4 2 5 3 6 1 4 2 5 3 6\n"},
      {"a masked read gives the padding where the mask is off",
       R"(func.func @main(%t: tensor<4xi32>, %n: index) -> vector<4xi32> {
  %c0 = arith.constant 0 : index
  %p = arith.constant -1 : i32
  %m = vector.create_mask %n : vector<4xi1>
  %v = vector.transfer_read %t[%c0], %p mask(%m : vector<4xi1>) {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : tensor<4xi32>, vector<4xi32>
  func.return %v : vector<4xi32>
})",
       "4xi32: 1 2 3 4\nindex: 3\n", 1, "4xi32: 1 2 3 -1\n"},
      {"a write past the end or masked off writes nothing",
       R"(func.func @main(%m: memref<5xi32>, %v: vector<4xi32>) {
  %c1 = arith.constant 1 : index
  %c2 = arith.constant 2 : index
  vector.transfer_write %v, %m[%c2] {in_bounds = array<i1: false>, permutation_map = affine_map<(d0) -> (d0)>} : vector<4xi32>, memref<5xi32>
  %k = vector.constant_mask [1] : vector<4xi1>
  vector.transfer_write %v, %m[%c1] mask(%k : vector<4xi1>) {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : vector<4xi32>, memref<5xi32>
  func.return
})",
       "5xi32: 0 0 0 0 0\n4xi32: 7 8 9 10\n", 1, "5xi32: 0 7 7 8 9\n"},
      {"a write on a tensor leaves its source alone",
       R"(func.func @main(%t: tensor<3xi32>, %v: vector<2xi32>) -> (tensor<3xi32>, tensor<3xi32>) {
  %c1 = arith.constant 1 : index
  %w = vector.transfer_write %v, %t[%c1] {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : vector<2xi32>, tensor<3xi32>
  func.return %w, %t : tensor<3xi32>, tensor<3xi32>
})",
       "3xi32: 1 2 3\n2xi32: 8 9\n", 1, "3xi32: 1 8 9\n3xi32: 1 2 3\n"},
      {"broadcast, transpose, shape cast",
       R"(func.func @main(%v: vector<2x1xi32>) -> (vector<2x3xi32>, vector<3x2xi32>, vector<6xi32>) {
  %b = vector.broadcast %v : vector<2x1xi32> to vector<2x3xi32>
  %t = vector.transpose %b, [1, 0] : vector<2x3xi32> to vector<3x2xi32>
  %s = vector.shape_cast %t : vector<3x2xi32> to vector<6xi32>
  func.return %b, %t, %s : vector<2x3xi32>, vector<3x2xi32>, vector<6xi32>
})",
       "2x1xi32: 4 5\n", 1, "2x3xi32: 4 4 4 5 5 5\n3x2xi32: 4 5 4 5 4 5\n6xi32: 4 5 4 5 4 5\n"},
      {"extract and insert at static and dynamic positions",
       R"(func.func @main(%v: vector<2x3xi32>, %i: index) -> (i32, vector<3xi32>, vector<2x3xi32>, vector<2x3xi32>) {
  %e = vector.extract %v[%i] {static_position = array<i64: 1, -9223372036854775808>} : vector<2x3xi32> to i32
  %r = vector.extract %v[] {static_position = array<i64: 0>} : vector<2x3xi32> to vector<3xi32>
  %u = vector.insert %r, %v[%i] {static_position = array<i64: -9223372036854775808>} : vector<3xi32> into vector<2x3xi32>
  %w = vector.insert %e, %v[] {static_position = array<i64: 0, 2>} : i32 into vector<2x3xi32>
  func.return %e, %r, %u, %w : i32, vector<3xi32>, vector<2x3xi32>, vector<2x3xi32>
})",
       "2x3xi32: 1 2 3 4 5 6\nindex: 1\n", 1,
       "i32: 5\n3xi32: 1 2 3\n2x3xi32: 1 2 3 1 2 3\n2x3xi32: 1 2 5 4 5 6\n"},
      {"strided slices",
       R"(func.func @main(%v: vector<4x2xi32>, %w: vector<1x2xi32>) -> (vector<2x2xi32>, vector<4x2xi32>) {
  %s = vector.extract_strided_slice %v {offsets = array<i64: 1>, sizes = array<i64: 2>, strides = array<i64: 1>} : vector<4x2xi32> to vector<2x2xi32>
  %u = vector.insert_strided_slice %w, %v {offsets = array<i64: 3, 0>, strides = array<i64: 1, 1>} : vector<1x2xi32> into vector<4x2xi32>
  func.return %s, %u : vector<2x2xi32>, vector<4x2xi32>
})",
       "4x2xi32: 1 2 3 4 5 6 7 8\n1x2xi32: 0 -1\n", 1,
       "2x2xi32: 3 4 5 6\n4x2xi32: 1 2 3 4 5 6 0 -1\n"},
      {"a gather takes the pass-through where the mask is off",
       R"(func.func @main(%t: tensor<6xi32>, %idx: vector<3xindex>) -> vector<3xi32> {
  %c1 = arith.constant 1 : index
  %m = vector.constant_mask [2] : vector<3xi1>
  %pv = arith.constant 0 : i32
  %p = vector.broadcast %pv : i32 to vector<3xi32>
  %g = vector.gather %t[%c1][%idx], %m, %p : tensor<6xi32>, vector<3xindex>, vector<3xi1>, vector<3xi32> into vector<3xi32>
  func.return %g : vector<3xi32>
})",
       "6xi32: 10 11 12 13 14 15\n3xindex: 4 0 2\n", 1, "3xi32: 15 11 0\n"},
      {"a masked reduction ignores the lanes that are off",
       R"(func.func @main(%v: vector<2x3xi32>, %n: index) -> (vector<2xi32>, vector<2xi32>) {
  %z = arith.constant 0 : i32
  %acc = vector.broadcast %z : i32 to vector<2xi32>
  %r = vector.multi_reduction %v, %acc {kind = "add", reduction_dims = array<i64: 1>} : vector<2x3xi32> to vector<2xi32>
  %c2 = arith.constant 2 : index
  %m = vector.create_mask %c2, %n : vector<2x3xi1>
  %mr = vector.mask %m {
    %x = vector.multi_reduction %v, %acc {kind = "maxsi", reduction_dims = array<i64: 1>} : vector<2x3xi32> to vector<2xi32>
    vector.yield %x : vector<2xi32>
  } : vector<2x3xi1> -> vector<2xi32>
  func.return %r, %mr : vector<2xi32>, vector<2xi32>
})",
       "2x3xi32: 1 -2 9 4 5 -6\nindex: 2\n", 1, "2xi32: 8 3\n2xi32: 1 5\n"},
      {"a contraction is a matrix product, masked over its iteration space",
       R"(func.func @main(%a: vector<2x3xi32>, %b: vector<3x2xi32>, %c: vector<2x2xi32>) -> (vector<2x2xi32>, vector<2x2xi32>) {
  %r = vector.contract {indexing_maps = [affine_map<(m, n, k) -> (m, k)>, affine_map<(m, n, k) -> (k, n)>, affine_map<(m, n, k) -> (m, n)>], iterator_types = ["parallel", "parallel", "reduction"], kind = "add"} %a, %b, %c : vector<2x3xi32>, vector<3x2xi32> into vector<2x2xi32>
  %m = vector.constant_mask [2, 2, 1] : vector<2x2x3xi1>
  %mr = vector.mask %m {
    %x = vector.contract {indexing_maps = [affine_map<(m, n, k) -> (m, k)>, affine_map<(m, n, k) -> (k, n)>, affine_map<(m, n, k) -> (m, n)>], iterator_types = ["parallel", "parallel", "reduction"], kind = "add"} %a, %b, %c : vector<2x3xi32>, vector<3x2xi32> into vector<2x2xi32>
    vector.yield %x : vector<2x2xi32>
  } : vector<2x2x3xi1> -> vector<2x2xi32>
  func.return %r, %mr : vector<2x2xi32>, vector<2x2xi32>
})",
       "2x3xi32: 1 2 3 4 5 6\n3x2xi32: 1 0 0 1 1 1\n2x2xi32: 10 20 30 40\n", 1,
       "2x2xi32: 14 25 40 51\n2x2xi32: 11 20 34 40\n"},
  };
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    // A program that fails yields its error text here, so the mismatch itself tells why.
    EXPECT_EQ(result(p.body, p.args, p.vscale), p.expected);
  }
}

// Evaluates one program text twice with nothing changed but the scale. The read can't be flagged
// in bounds, because at scale 2 it asks for eight elements of a tensor of five.
TEST_F(VectorEvaluatorTest, ScalableSizesFollowTheScale) {
  // A scalable read of a buffer of 5: at scale 1 four lanes fit, at scale 2 the last three
  // lanes are padding; the step and the reduction see as many lanes as the scale gives.
  const char* program =
      R"(func.func @main(%t: tensor<5xi32>) -> (vector<[4]xi32>, vector<[4]xindex>, i32) {
  %c0 = arith.constant 0 : index
  %p = arith.constant 0 : i32
  %v = vector.transfer_read %t[%c0], %p {in_bounds = array<i1: false>, permutation_map = affine_map<(d0) -> (d0)>} : tensor<5xi32>, vector<[4]xi32>
  %s = vector.step : vector<[4]xindex>
  %r = vector.multi_reduction %v, %p {kind = "add", reduction_dims = array<i64: 0>} : vector<[4]xi32> to i32
  func.return %v, %s, %r : vector<[4]xi32>, vector<[4]xindex>, i32
})";
  // The sum is 1 + 2 + 3 + 4 = 10, as the fifth element has no lane. %p is both the padding and
  // the start of the sum.
  EXPECT_EQ(result(program, "5xi32: 1 2 3 4 5\n", 1),
            "4xi32: 1 2 3 4\n4xindex: 0 1 2 3\ni32: 10\n");
  // The sum is now 15, since the three padding lanes add 0. Output types have the scale multiplied
  // in: 8xi32, not [4]xi32.
  EXPECT_EQ(result(program, "5xi32: 1 2 3 4 5\n", 2),
            "8xi32: 1 2 3 4 5 0 0 0\n8xindex: 0 1 2 3 4 5 6 7\ni32: 15\n");
}

// These programs are well formed and go wrong only through the values they are run with: in all
// five the offending index comes in as an argument, so it is known only during evaluation.
TEST_F(VectorEvaluatorTest, ReportsEachFaultItPromisesToCatch) {
  struct Fault {
    const char* name;
    const char* body;
    const char* args;
    // The text expected right after the "error: " prefix.
    const char* message;
  };
  // The first two start at 2 and move two lanes over an extent of 3, so lane 1 lands at 3, the
  // position reported. In the third the map moves only d1, so no in-bounds flag speaks for d0; its
  // index 2 in a dimension of 2 is a fault even though the one flag is false and the lanes along
  // d1 all fit. The gather reaches element 0 + 3 of a tensor of 3 with its mask on.
  const Fault kFaults[] = {
      {"a read in bounds that is not",
       R"(func.func @main(%t: tensor<3xi32>, %i: index) -> vector<2xi32> {
  %p = arith.constant 0 : i32
  %v = vector.transfer_read %t[%i], %p {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : tensor<3xi32>, vector<2xi32>
  func.return %v : vector<2xi32>
})",
       "3xi32: 1 2 3\nindex: 2\n", "transfer out of bounds in dimension 0 at 3 of 3"},
      {"a write in bounds that is not",
       R"(func.func @main(%m: memref<3xi32>, %v: vector<2xi32>, %i: index) {
  vector.transfer_write %v, %m[%i] {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : vector<2xi32>, memref<3xi32>
  func.return
})",
       "3xi32: 1 2 3\n2xi32: 5 6\nindex: 2\n", "transfer out of bounds in dimension 0 at 3 of 3"},
      {"an index that the transfer does not move, out of bounds",
       R"(func.func @main(%t: tensor<2x3xi32>, %i: index) -> vector<3xi32> {
  %c0 = arith.constant 0 : index
  %p = arith.constant 0 : i32
  %v = vector.transfer_read %t[%i, %c0], %p {in_bounds = array<i1: false>, permutation_map = affine_map<(d0, d1) -> (d1)>} : tensor<2x3xi32>, vector<3xi32>
  func.return %v : vector<3xi32>
})",
       "2x3xi32: 1 2 3 4 5 6\nindex: 2\n", "transfer out of bounds in dimension 0 at 2 of 2"},
      {"a dynamic position out of bounds",
       R"(func.func @main(%v: vector<3xi32>, %i: index) -> i32 {
  %e = vector.extract %v[%i] {static_position = array<i64: -9223372036854775808>} : vector<3xi32> to i32
  func.return %e : i32
})",
       "3xi32: 1 2 3\nindex: 3\n", "vector position 3 out of bounds of dimension 0"},
      {"a gather past the end",
       R"(func.func @main(%t: tensor<3xi32>, %idx: vector<2xindex>) -> vector<2xi32> {
  %c0 = arith.constant 0 : index
  %m = vector.constant_mask [2] : vector<2xi1>
  %pv = arith.constant 0 : i32
  %p = vector.broadcast %pv : i32 to vector<2xi32>
  %g = vector.gather %t[%c0][%idx], %m, %p : tensor<3xi32>, vector<2xindex>, vector<2xi1>, vector<2xi32> into vector<2xi32>
  func.return %g : vector<2xi32>
})",
       "3xi32: 1 2 3\n2xindex: 0 3\n", "access out of bounds"},
  };
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    std::string out = result(f.body, f.args);
    // Searches instead of comparing, so more text may follow the message. The prefix must stand
    // directly before it, which means that a program that could not even be read does not count as
    // a caught fault.
    EXPECT_NE(out.find(std::string("error: ") + f.message), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tesk::eval
