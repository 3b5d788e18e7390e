// The evaluator judges every transformation, so it is checked here against the functions of its
// element-wise ops, on the faults it promises to catch, on whole programs, and for speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <sstream>

#include "EvaluatorFixture.h"

namespace tesk::eval {
namespace {

// Runs each op on four fixed values and compares the printed floats with the matching C++
// function. The comparison has a tolerance because the results of such functions may differ in the
// last digits.
TEST_F(EvaluatorTest, FloatElementwiseOpsAgreeWithTheirFunctions) {
  // A unary function still takes two floats and ignores the second, which lets one signature serve
  // the whole table.
  struct Case {
    const char* op;
    std::function<float(float, float)> fn;
    // Decides both the number of ins operands in the program and whether the line for y is passed.
    // The two must agree, or the arguments would not fit the signature.
    bool binary = false;
  };
  const Case cases[] = {
      {"linalg.exp", [](float x, float) { return std::exp(x); }},
      {"linalg.log", [](float x, float) { return std::log(x); }},
      {"linalg.abs", [](float x, float) { return std::fabs(x); }},
      {"linalg.negf", [](float x, float) { return -x; }},
      {"linalg.sqrt", [](float x, float) { return std::sqrt(x); }},
      {"linalg.rsqrt", [](float x, float) { return 1 / std::sqrt(x); }},
      {"linalg.tanh", [](float x, float) { return std::tanh(x); }},
      {"linalg.erf", [](float x, float) { return std::erf(x); }},
      {"linalg.square", [](float x, float) { return x * x; }},
      {"linalg.powf", [](float x, float y) { return std::pow(x, y); }, true},
      {"linalg.div", [](float x, float y) { return x / y; }, true},
      {"linalg.max", [](float x, float y) { return std::max(x, y); }, true},
  };
  // These numbers are repeated as text in the argument lines below and have to be kept equal to
  // them. The values of x are positive, so log, sqrt, rsqrt and powf stay defined. For the first
  // pair, powf expects 0.25 squared, 0.0625, and div expects 0.125.
  const float x[] = {0.25f, 1.5f, 2.75f, 0.5f}, y[] = {2.0f, 0.75f, 1.25f, 3.5f};
  const std::string t = "tensor<4xf32>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // Argument lines follow the operand order: x, then y for a binary op, then the zero init.
    std::string args = "4xf32: 0.25 1.5 2.75 0.5\n";
    if (c.binary) args += "4xf32: 2 0.75 1.25 3.5\n";
    args += "4xf32: 0 0 0 0\n";
    // The parentheses select the constructor that takes a count and a value: one or two copies of
    // the type. Braces would ask for a list of elements instead.
    std::vector<std::string> ins(c.binary ? 2 : 1, t);
    Outcome outcome = run(namedOp(c.op, ins, t), args);
    // A failed ASSERT leaves the test function, so the remaining ops are not run; without a result
    // there would be nothing to parse below.
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // Skips the type header up to its colon, leaving the four numbers separated by spaces.
    std::istringstream words(outcome.text.substr(outcome.text.find(':') + 1));
    for (int n = 0; n < 4; ++n) {
      float value;
      words >> value;
      float expected = c.fn(x[n], y[n]);
      // The tolerance is absolute up to magnitude 1 and relative above it. For exp(2.75), about
      // 15.6, it allows about 1.6e-5; for a result of 0.1 it stays at 1e-6.
      EXPECT_NEAR(value, expected, 1e-6 * std::max(1.0f, std::fabs(expected))) << n;
    }
  }
}

// Each program parses but goes wrong while it runs, and the evaluation must end in the exact
// message listed instead of a value.
TEST_F(EvaluatorTest, ReportsEachFaultItPromisesToCatch) {
  struct Case {
    const char* fault;
    // Takes its arguments from the seeded generator, since none are given. An index argument and a
    // dynamic size are then 13, which is where the 13 in several messages comes from.
    const char* program;
    // Compared as a whole string, so rewording a message in the evaluator means changing it here
    // too.
    const char* error;
  };
  // The overlap rows follow from their offsets: iteration 0 covers elements 0 to 2 and iteration 1
  // covers 1 to 3, so the first clash is at element 1. The undefined rows show that such values
  // are reported when they reach a result or an index, also after passing through arith.addi. Zero
  // steps and zero divisors are made by subtracting an argument from itself, so they are zero
  // whatever the seed gives.
  const Case cases[] = {
      {"access out of bounds",
       "func.func @main(%m: memref<4xi32>, %i: index) -> i32 {\n"
       "  %v = memref.load %m[%i] : memref<4xi32>\n  func.return %v : i32\n}",
       "access out of bounds: [13] of 4"},
      {"access after deallocation",
       "func.func @main(%v: i32) -> i32 {\n  %c0 = arith.constant 0 : index\n"
       "  %m = memref.alloc() : memref<2xi32>\n  memref.store %v, %m[%c0] : memref<2xi32>\n"
       "  memref.dealloc %m : memref<2xi32>\n  %r = memref.load %m[%c0] : memref<2xi32>\n"
       "  func.return %r : i32\n}",
       "access to a buffer after its deallocation"},
      {"shape mismatch of a cast",
       "func.func @main(%t: tensor<?xi32>) -> tensor<4xi32> {\n"
       "  %r = tensor.cast %t : tensor<?xi32> to tensor<4xi32>\n  func.return %r : "
       "tensor<4xi32>\n}",
       "shape mismatch in tensor.cast: a value of 13 where 'tensor<4xi32>' is expected"},
      {"shape mismatch of structured operands",
       "func.func @main(%a: tensor<?x4xi32>, %b: tensor<4x?xi32>, %c: tensor<3x3xi32>) -> "
       "tensor<3x3xi32> {\n  %r = linalg.matmul ins(%a, %b : tensor<?x4xi32>, tensor<4x?xi32>) "
       "outs(%c : tensor<3x3xi32>) -> tensor<3x3xi32>\n  func.return %r : tensor<3x3xi32>\n}",
       "shape mismatch: dimension 1 of the second input is 13 where 3 is expected"},
      {"two iterations writing one element",
       "func.func @main(%init: tensor<4xi32>) -> tensor<4xi32> {\n"
       "  %r = scf.forall (%i) in (2) shared_outs(%o = %init) -> (tensor<4xi32>) {\n"
       "    %s = tensor.extract_slice %o[1] [3] [1] : tensor<4xi32> to tensor<3xi32>\n"
       "    scf.forall.in_parallel {\n"
       "      tensor.parallel_insert_slice %s into %o[%i] [3] [1] : tensor<3xi32> into "
       "tensor<4xi32>\n    }\n  }\n  func.return %r : tensor<4xi32>\n}",
       "two scf.forall iterations write element 1 of shared output #0"},
      {"two iterations storing to one element of a buffer",
       "func.func @main(%m: memref<4xi32>, %v: i32) {\n  %c3 = arith.constant 3 : index\n"
       "  scf.forall (%i) in (2) {\n    memref.store %v, %m[%c3] : memref<4xi32>\n  }\n"
       "  func.return\n}",
       "two scf.forall iterations write element 3 of a buffer"},
      {"two iterations of nested loops filling overlapping views of a buffer",
       "func.func @main(%m: memref<4xi32>, %v: i32) {\n"
       "  scf.forall (%i) in (2) {\n    scf.forall (%j) in (1) {\n"
       "      %s = memref.subview %m[%i] [3] [1] : memref<4xi32> to memref<3xi32, strided<[1], "
       "offset: ?>>\n"
       "      linalg.fill ins(%v : i32) outs(%s : memref<3xi32, strided<[1], offset: ?>>)\n"
       "    }\n  }\n  func.return\n}",
       "two scf.forall iterations write element 1 of a buffer"},
      {"an empty tensor reaching a result",
       "func.func @main() -> tensor<2xi32> {\n  %e = tensor.empty() : tensor<2xi32>\n"
       "  func.return %e : tensor<2xi32>\n}",
       "an undefined element (number 0) reaches result #0"},
      {"an allocation reaching a result through a load",
       "func.func @main() -> i32 {\n  %c1 = arith.constant 1 : index\n"
       "  %m = memref.alloc() : memref<2xi32>\n  %v = memref.load %m[%c1] : memref<2xi32>\n"
       "  %w = arith.addi %v, %v : i32\n  func.return %w : i32\n}",
       "an undefined value reaches result #0"},
      {"poison reaching a result",
       "func.func @main() -> tensor<?xf32> {\n  %p = ub.poison : tensor<?xf32>\n"
       "  func.return %p : tensor<?xf32>\n}",
       "an undefined value reaches result #0"},
      {"a step that is not positive",
       "func.func @main(%n: index) -> index {\n  %c0 = arith.constant 0 : index\n"
       "  %z = arith.subi %n, %n : index\n  scf.for %i = %c0 to %n step %z {\n  }\n"
       "  func.return %n : index\n}",
       "scf.for with a step that is not positive: 0"},
      {"a division by zero",
       "func.func @main(%a: i8) -> i8 {\n  %z = arith.subi %a, %a : i8\n"
       "  %q = arith.divsi %a, %z : i8\n  func.return %q : i8\n}",
       "division by zero"},
      {"an undefined index",
       "func.func @main(%t: tensor<4xi32>) -> i32 {\n  %c0 = arith.constant 0 : index\n"
       "  %m = memref.alloc() : memref<1xindex>\n  %i = memref.load %m[%c0] : memref<1xindex>\n"
       "  %v = tensor.extract %t[%i] : tensor<4xi32>\n  func.return %v : i32\n}",
       "an access at an undefined index"},
      {"a slice out of bounds",
       "func.func @main(%t: tensor<?xi32>, %i: index) -> tensor<4xi32> {\n"
       "  %s = tensor.extract_slice %t[%i] [4] [1] : tensor<?xi32> to tensor<4xi32>\n"
       "  func.return %s : tensor<4xi32>\n}",
       "slice out of bounds: dimension 0 from 13 of size 4 by 1 in 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Outcome outcome = run(c.program);
    // EXPECT lets the other faults be tried after a miss, and prints the value that came out where
    // an error was due.
    EXPECT_FALSE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.error, c.error);
  }
}

// The arguments are checked against the signature before they are used: shape, number of values,
// element type and number of lines. The function just returns its argument, so nothing in its body
// can cause the errors.
TEST_F(EvaluatorTest, RefusesArgumentsThatDoNotFitTheSignature) {
  // Dimension 0 is fixed at 2 and dimension 1 is open, so one program covers both a size that must
  // match and one that may vary.
  const char* program =
      "func.func @main(%t: tensor<2x?xi32>) -> tensor<2x?xi32> {\n"
      "  func.return %t : tensor<2x?xi32>\n}";
  // The accepted case comes first: the open dimension takes 3 from the argument, and the output
  // prints that actual size.
  EXPECT_EQ(result(program, "2x3xi32: 1 2 3 4 5 6\n"), "2x3xi32: 1 2 3 4 5 6\n");
  // Nine values do fill a 3x3 shape, so the one thing wrong is the fixed dimension, 3 against 2.
  EXPECT_EQ(
      result(program, "3x3xi32: 1 2 3 4 5 6 7 8 9\n"),
      "error: argument #0: shape mismatch: argument size 3 of dimension 0 where the type has 2");
  // The shape fits the type this time, but 2 * 3 = 6 values are needed and 3 are given.
  EXPECT_EQ(result(program, "2x3xi32: 1 2 3\n"),
            "error: argument #0: an argument with 3 values where its shape has 6");
  // The digits would read as integers as well; the declared element type alone is enough to refuse
  // the line.
  EXPECT_EQ(result(program, "2x3xf32: 1 2 3 4 5 6\n"),
            "error: argument #0: an argument of element type 'f32' where 'i32' is expected");
  EXPECT_EQ(result(program, ""), "error: fewer argument lines than the function's 1 arguments");
}

/// Reads each program's functions, argument lines and the exact output they must give.
TEST_F(EvaluatorTest, RunsProgramsExactly) {
  struct Case {
    const char* what;
    // Evaluation starts at @main, which may call functions defined after it, as the row with
    // @twice does.
    const char* program;
    // One line per argument of @main, in order, written as type, colon and values in row-major
    // order.
    const char* args;
    // Results come first, then the final contents of the buffer arguments. A program without
    // results still shows its effect that way: in the row with views, element 1 of the second
    // buffer ends as 71, from the 34 copied out of the first buffer, plus its index 4, plus the 33
    // stored there earlier.
    const char* output;
  };
  // In the first row, 3 * -100 = -300 wraps to -44 in i8. Read as unsigned, -100 is 156, hence the
  // true comparison, the extension to 156 and the shift 156 >> 3 = 19; the affine minimum is that
  // of 34, 14 and 40. In the padding row, low and high add up to 2 + 1 = 3 rows and 3 + 2 + 1 = 6
  // columns. In the row on strided slices, the insertion at offset (0, 1) with strides (3, 4)
  // clears columns 1 and 5 of rows 0 and 3.
  const Case cases[] = {
      {"integers wrap at their width; unsigned readings; affine minimum",
       "func.func @main(%a: i8, %b: i8) -> (i8, i8, i1, i8, i32, i8, index) {\n"
       "  %s = arith.addi %a, %b : i8\n  %m = arith.muli %a, %b : i8\n"
       "  %lt = arith.cmpi ult, %a, %b : i8\n  %sel = arith.select %lt, %a, %b : i8\n"
       "  %z = arith.extui %b : i8 to i32\n  %sh = arith.shrui %b, %a : i8\n"
       "  %c = arith.constant 17 : index\n"
       "  %n = affine.min affine_map<(d0)[s0] -> (d0 * 2, s0 - 3, 40)>(%c)[%c]\n"
       "  func.return %s, %m, %lt, %sel, %z, %sh, %n : i8, i8, i1, i8, i32, i8, index\n}",
       "i8: 3\ni8: -100\n", "i8: -97\ni8: -44\ni1: 1\ni8: 3\ni32: 156\ni8: 19\nindex: 14\n"},
      {"vectors compute element by element",
       "func.func @main(%a: vector<4xi16>) -> (vector<4xi16>, vector<4xi1>) {\n"
       "  %c = arith.constant dense<[1, -2, 3, 32767]> : vector<4xi16>\n"
       "  %s = arith.addi %a, %c : vector<4xi16>\n"
       "  %zv = arith.constant dense<0> : vector<4xi16>\n"
       "  %lt = arith.cmpi slt, %s, %zv : vector<4xi16>\n"
       "  func.return %s, %lt : vector<4xi16>, vector<4xi1>\n}",
       "4xi16: 1 1 1 1\n", "4xi16: 2 -1 4 -32768\n4xi1: 0 1 0 1\n"},
      {"floats round to their format",
       "func.func @main(%a: f32) -> (f32, f16, bf16, f64) {\n"
       "  %one = arith.constant 1.0 : f32\n  %q = arith.divf %one, %a : f32\n"
       "  %h = arith.truncf %q : f32 to f16\n  %b = arith.truncf %q : f32 to bf16\n"
       "  %d = arith.extf %q : f32 to f64\n  func.return %q, %h, %b, %d : f32, f16, bf16, f64\n}",
       "f32: 3\n", "f32: 0.33333334\nf16: 0.3333\nbf16: 0.334\nf64: 0.3333333432674408\n"},
      {"pad, collapse, generate, extract, a conditional and a call",
       "func.func @main(%t: tensor<2x3xi32>, %flag: i1) -> (tensor<3x6xi32>, tensor<6xi32>, "
       "tensor<2x2xi32>, i32) {\n  %c1 = arith.constant 1 : index\n"
       "  %p9 = arith.constant 9 : i32\n"
       "  %p = tensor.pad %t low[1, 2] high[0, 1] {\n  ^bb0(%i: index, %j: index):\n"
       "    tensor.yield %p9 : i32\n  } : tensor<2x3xi32> to tensor<3x6xi32>\n"
       "  %flat = tensor.collapse_shape %t [[0, 1]] : tensor<2x3xi32> into tensor<6xi32>\n"
       "  %g = tensor.generate {\n  ^bb0(%i: index, %j: index):\n"
       "    %s = arith.muli %i, %j : index\n    %v = arith.index_cast %s : index to i32\n"
       "    tensor.yield %v : i32\n  } : tensor<2x2xi32>\n"
       "  %x = tensor.extract %t[%c1, %c1] : tensor<2x3xi32>\n"
       "  %r = scf.if %flag -> (i32) {\n    %d = func.call @twice(%x) : (i32) -> i32\n"
       "    scf.yield %d : i32\n  } else {\n    scf.yield %x : i32\n  }\n"
       "  func.return %p, %flat, %g, %r : tensor<3x6xi32>, tensor<6xi32>, tensor<2x2xi32>, i32\n"
       "}\nfunc.func @twice(%x: i32) -> i32 {\n  %r = arith.addi %x, %x : i32\n"
       "  func.return %r : i32\n}",
       "2x3xi32: 1 2 3 4 5 6\ni1: 1\n",
       "3x6xi32: 9 9 9 9 9 9 9 9 1 2 3 9 9 9 4 5 6 9\n6xi32: 1 2 3 4 5 6\n2x2xi32: 0 0 0 1\n"
       "i32: 10\n"},
      {"forall iterations may write distinct elements of one buffer",
       "func.func @main(%m: memref<2x2xi32>, %v: i32) {\n"
       "  scf.forall (%i) in (2) {\n    %c0 = arith.constant 0 : index\n"
       "    memref.store %v, %m[%i, %c0] : memref<2x2xi32>\n"
       "    %s = memref.subview %m[%i, 1] [1, 1] [1, 1] : memref<2x2xi32> to memref<1x1xi32, "
       "strided<[2, 1], offset: ?>>\n"
       "    linalg.fill ins(%v : i32) outs(%s : memref<1x1xi32, strided<[2, 1], offset: ?>>)\n"
       "  }\n  func.return\n}",
       "2x2xi32: 0 0 0 0\ni32: 5\n", "2x2xi32: 5 5 5 5\n"},
      {"buffer views share their elements; a generic op with linalg.index on buffers",
       "func.func @main(%m: memref<4x6xi32>, %v: memref<6xi32>) {\n"
       "  %c0 = arith.constant 0 : index\n  %c1 = arith.constant 1 : index\n"
       "  %seven = arith.constant 7 : i32\n"
       "  %s = memref.subview %m[1, 1] [2, 3] [1, 2] : memref<4x6xi32> to memref<2x3xi32, "
       "strided<[6, 2], offset: 7>>\n"
       "  linalg.fill ins(%seven : i32) outs(%s : memref<2x3xi32, strided<[6, 2], offset: 7>>)\n"
       "  %row = memref.subview %m[3, 0] [1, 6] [1, 1] : memref<4x6xi32> to memref<6xi32, "
       "strided<[1], offset: 18>>\n"
       "  %e = memref.expand_shape %row [[0, 1]] output_shape [2, 3] : memref<6xi32, "
       "strided<[1], offset: 18>> into memref<2x3xi32, strided<[3, 1], offset: 18>>\n"
       "  %x = memref.load %e[%c1, %c0] : memref<2x3xi32, strided<[3, 1], offset: 18>>\n"
       "  memref.store %x, %v[%c1] : memref<6xi32>\n"
       "  %t = memref.alloc() : memref<6xi32>\n"
       "  memref.copy %row, %t : memref<6xi32, strided<[1], offset: 18>> to memref<6xi32>\n"
       "  linalg.generic {indexing_maps = [affine_map<(d0) -> (d0)>, affine_map<(d0) -> (5 - "
       "d0)>], iterator_types = [\"parallel\"]} ins(%t : memref<6xi32>) outs(%v : "
       "memref<6xi32>) {\n  ^bb0(%a: i32, %b: i32):\n    %i = linalg.index 0\n"
       "    %ii = arith.index_cast %i : index to i32\n    %r = arith.addi %a, %ii : i32\n"
       "    %w = arith.addi %r, %b : i32\n    linalg.yield %w : i32\n  }\n"
       "  memref.dealloc %t : memref<6xi32>\n  func.return\n}",
       "4x6xi32: 0 1 2 3 4 5 10 11 12 13 14 15 20 21 22 23 24 25 30 31 32 33 34 35\n"
       "6xi32: 0 0 0 0 0 0\n",
       "4x6xi32: 0 1 2 3 4 5 10 7 12 7 14 7 20 7 22 7 24 7 30 31 32 33 34 35\n"
       "6xi32: 40 71 36 34 32 30\n"},
      {"strided and rank-reducing slices, reshapes and a cast to a dynamic size",
       "func.func @main(%t: tensor<4x6xi32>, %n: index) -> (tensor<3xi32>, tensor<4x6xi32>, "
       "tensor<2x?xi32>) {\n"
       "  %r = tensor.extract_slice %t[1, 0] [1, 3] [1, 2] : tensor<4x6xi32> to tensor<3xi32>\n"
       "  %z = arith.constant 0 : i32\n"
       "  %zs = tensor.from_elements %z, %z, %z, %z : tensor<2x2xi32>\n"
       "  %u = tensor.insert_slice %zs into %t[0, 1] [2, 2] [3, 4] : tensor<2x2xi32> into "
       "tensor<4x6xi32>\n"
       "  %flat = tensor.collapse_shape %t [[0, 1]] : tensor<4x6xi32> into tensor<24xi32>\n"
       "  %part = tensor.extract_slice %flat[0] [%n] [1] : tensor<24xi32> to tensor<?xi32>\n"
       "  %even = tensor.extract_slice %part[0] [12] [1] : tensor<?xi32> to tensor<12xi32>\n"
       "  %e = tensor.expand_shape %even [[0, 1]] output_shape [2, 6] : tensor<12xi32> into "
       "tensor<2x6xi32>\n"
       "  %c = tensor.cast %e : tensor<2x6xi32> to tensor<2x?xi32>\n"
       "  func.return %r, %u, %c : tensor<3xi32>, tensor<4x6xi32>, tensor<2x?xi32>\n}",
       "4x6xi32: 0 1 2 3 4 5 10 11 12 13 14 15 20 21 22 23 24 25 30 31 32 33 34 35\nindex: 13\n",
       "3xi32: 10 12 14\n"
       "4x6xi32: 0 0 2 3 4 0 10 11 12 13 14 15 20 21 22 23 24 25 30 0 32 33 34 0\n"
       "2x6xi32: 0 1 2 3 4 5 10 11 12 13 14 15\n"},
      {"a rank-reducing slice whose kept size is dynamic",
       "func.func @main(%t: tensor<?x?xi32>, %n: index) -> tensor<?xi32> {\n"
       "  %s = tensor.extract_slice %t[2, 0] [1, %n] [1, 1] : tensor<?x?xi32> to tensor<?xi32>\n"
       "  func.return %s : tensor<?xi32>\n}",
       "3x4xi32: 0 1 2 3 4 5 6 7 8 9 10 11\nindex: 4\n", "4xi32: 8 9 10 11\n"},
      {"a rank-reducing slice keeps a size given by a value, also when it runs as 1",
       "func.func @main(%t: tensor<2x3x1xi32>, %m: memref<2x3x1xi32>, %n: index) -> "
       "(tensor<?x3xi32>, i32) {\n"
       "  %c0 = arith.constant 0 : index\n  %c2 = arith.constant 2 : index\n"
       "  %s = tensor.extract_slice %t[1, 0, 0] [%n, 3, 1] [1, 1, 1] : tensor<2x3x1xi32> to "
       "tensor<?x3xi32>\n"
       "  %v = memref.subview %m[1, 0, 0] [%n, 3, 1] [1, 1, 1] : memref<2x3x1xi32> to "
       "memref<?x3xi32, strided<[3, 1], offset: 3>>\n"
       "  %x = memref.load %v[%c0, %c2] : memref<?x3xi32, strided<[3, 1], offset: 3>>\n"
       "  func.return %s, %x : tensor<?x3xi32>, i32\n}",
       "2x3x1xi32: 1 2 3 4 5 6\n2x3x1xi32: 1 2 3 4 5 6\nindex: 1\n",
       "1x3xi32: 4 5 6\ni32: 6\n2x3x1xi32: 1 2 3 4 5 6\n"},
      {"a buffer argument laid out as its type says",
       "func.func @main(%m: memref<2x2xi32, strided<[4, 2], offset: 1>>) -> i32 {\n"
       "  %c1 = arith.constant 1 : index\n"
       "  %v = memref.load %m[%c1, %c1] : memref<2x2xi32, strided<[4, 2], offset: 1>>\n"
       "  func.return %v : i32\n}",
       "2x2xi32: 1 2 3 4\n", "i32: 4\n2x2xi32: 1 2 3 4\n"},
      {"a reduction with two results through its combiner",
       "func.func @main(%t: tensor<2x3xi32>, %s: tensor<3xi32>, %m: tensor<3xi32>) -> "
       "(tensor<3xi32>, tensor<3xi32>) {\n"
       "  %r:2 = linalg.reduce {dimensions = array<i64: 0>} ins(%t, %t : tensor<2x3xi32>, "
       "tensor<2x3xi32>) outs(%s, %m : tensor<3xi32>, tensor<3xi32>) {\n"
       "  ^bb0(%a: i32, %b: i32, %x: i32, %y: i32):\n    %u = arith.addi %a, %x : i32\n"
       "    %v = arith.maxsi %b, %y : i32\n    linalg.yield %u, %v : i32, i32\n"
       "  } -> (tensor<3xi32>, tensor<3xi32>)\n"
       "  func.return %r#0, %r#1 : tensor<3xi32>, tensor<3xi32>\n}",
       "2x3xi32: 1 -2 3 4 5 -6\n3xi32: 0 0 0\n3xi32: -9 -9 -9\n", "3xi32: 5 3 -3\n3xi32: 4 5 3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An exact text comparison, floats included: it also fixes how many digits are printed for a
    // format, such as 0.3333 for f16.
    EXPECT_EQ(result(c.program, c.args), c.output);
  }
}

// Computes one matrix product in three ways: as a whole, in row tiles by scf.for, and in
// two-dimensional tiles by scf.forall. The three outputs must be the same text.
TEST_F(EvaluatorTest, TiledLoopsComputeWhatTheWholeOpComputes) {
  // With 13 rows and a step of 4, tiles start at 0, 4, 8 and 12, and the affine.min cuts the last
  // to 1 row. The columns in @forall start at 0, 2 and 4 with sizes 2, 2 and 1, so 4 * 3 = 12
  // iterations write separate blocks. A tile accumulates into its own slice of the init, so the
  // init is counted once per element.
  const char* program = R"(
func.func @whole(%a: tensor<?x6xi32>, %b: tensor<6x5xi32>, %c: tensor<?x5xi32>) -> tensor<?x5xi32> {
  %r = linalg.matmul ins(%a, %b : tensor<?x6xi32>, tensor<6x5xi32>) outs(%c : tensor<?x5xi32>) -> tensor<?x5xi32>
  func.return %r : tensor<?x5xi32>
}
func.func @tiled(%a: tensor<?x6xi32>, %b: tensor<6x5xi32>, %c: tensor<?x5xi32>) -> tensor<?x5xi32> {
  %c0 = arith.constant 0 : index
  %c4 = arith.constant 4 : index
  %n = tensor.dim %a, %c0 : tensor<?x6xi32>
  %r = scf.for %i = %c0 to %n step %c4 iter_args(%acc = %c) -> (tensor<?x5xi32>) {
    %sz = affine.min affine_map<(d0)[s0] -> (4, s0 - d0)>(%i)[%n]
    %as = tensor.extract_slice %a[%i, 0] [%sz, 6] [1, 1] : tensor<?x6xi32> to tensor<?x6xi32>
    %cs = tensor.extract_slice %acc[%i, 0] [%sz, 5] [1, 1] : tensor<?x5xi32> to tensor<?x5xi32>
    %t = linalg.matmul ins(%as, %b : tensor<?x6xi32>, tensor<6x5xi32>) outs(%cs : tensor<?x5xi32>) -> tensor<?x5xi32>
    %u = tensor.insert_slice %t into %acc[%i, 0] [%sz, 5] [1, 1] : tensor<?x5xi32> into tensor<?x5xi32>
    scf.yield %u : tensor<?x5xi32>
  }
  func.return %r : tensor<?x5xi32>
}
func.func @forall(%a: tensor<?x6xi32>, %b: tensor<6x5xi32>, %c: tensor<?x5xi32>) -> tensor<?x5xi32> {
  %c0 = arith.constant 0 : index
  %n = tensor.dim %a, %c0 : tensor<?x6xi32>
  %r = scf.forall (%i, %j) = (0, 0) to (%n, 5) step (4, 2) shared_outs(%o = %c) -> (tensor<?x5xi32>) {
    %s0 = affine.min affine_map<(d0)[s0] -> (4, s0 - d0)>(%i)[%n]
    %s1 = affine.min affine_map<(d0) -> (2, -d0 + 5)>(%j)
    %as = tensor.extract_slice %a[%i, 0] [%s0, 6] [1, 1] : tensor<?x6xi32> to tensor<?x6xi32>
    %bs = tensor.extract_slice %b[0, %j] [6, %s1] [1, 1] : tensor<6x5xi32> to tensor<6x?xi32>
    %cs = tensor.extract_slice %o[%i, %j] [%s0, %s1] [1, 1] : tensor<?x5xi32> to tensor<?x?xi32>
    %t = linalg.matmul ins(%as, %bs : tensor<?x6xi32>, tensor<6x?xi32>) outs(%cs : tensor<?x?xi32>) -> tensor<?x?xi32>
    scf.forall.in_parallel {
      tensor.parallel_insert_slice %t into %o[%i, %j] [%s0, %s1] [1, 1] : tensor<?x?xi32> into tensor<?x5xi32>
    }
  }
  func.return %r : tensor<?x5xi32>
}
)";
  // One parsed module serves the three functions. The message is looked up only if there is one,
  // because front() on an empty container is undefined.
  OwningOpRef<ModuleOp> module = host::readProgram(context_, program, "tiled.tesk");
  ASSERT_TRUE(module) << (messages_.empty() ? "" : messages_.front());
  // The three functions have the same signature, so one seed gives them the same arguments; the
  // comparison depends on that. A second seed repeats it with other values.
  for (uint64_t seed : {1, 2}) {
    Outcome whole = evaluate(*module, "whole", seed);
    ASSERT_TRUE(whole.ok) << whole.error;
    // Pins the dynamic size at 13 rows. A multiple of 4 would leave no partial tile, and the
    // affine.min would go untested.
    EXPECT_EQ(whole.text.substr(0, 10), "13x5xi32: ");
    for (const char* function : {"tiled", "forall"}) {
      Outcome tiled = evaluate(*module, function, seed);
      // If a tiled version fails, its error takes the place of its text, so the report shows the
      // cause and not an empty string.
      EXPECT_EQ(tiled.ok ? tiled.text : tiled.error, whole.text) << function;
    }
  }
}

// Packs a 5x6 tensor into 2x4 tiles with padding, then unpacks it again. The packed form is
// checked against index arithmetic, and the unpacked one against the source.
TEST_F(EvaluatorTest, PackAndUnpackMoveEachElementToItsTile) {
  // Tiles of 2 rows and 4 columns need 3 tiles down for 5 rows and 2 across for 6 columns.
  // outer_dims_perm swaps these counts to 2x3, while the tile itself stays 2x4.
  const char* program = R"(
func.func @main(%src: tensor<5x6xi32>, %pad: i32, %dest: tensor<2x3x2x4xi32>, %back: tensor<5x6xi32>) -> (tensor<2x3x2x4xi32>, tensor<5x6xi32>) {
  %p = linalg.pack %src padding_value(%pad : i32) outer_dims_perm = [1, 0] inner_dims_pos = [0, 1] inner_tiles = [2, 4] into %dest : tensor<5x6xi32> -> tensor<2x3x2x4xi32>
  %u = linalg.unpack %p outer_dims_perm = [1, 0] inner_dims_pos = [0, 1] inner_tiles = [2, 4] into %back : tensor<2x3x2x4xi32> -> tensor<5x6xi32>
  func.return %p, %u : tensor<2x3x2x4xi32>, tensor<5x6xi32>
}
)";
  Array source = Array::seeded({5, 6}, 1);
  Array dest = Array::zeros({2, 3, 2, 4});
  // The copy supplies the shape; the loops below then assign all 2 * 3 * 2 * 4 = 48 elements.
  Array expected = dest;
  for (int64_t o0 = 0; o0 < 2; ++o0)  // outer dimension 0 tiles source dimension 1
    for (int64_t o1 = 0; o1 < 3; ++o1)
      for (int64_t i0 = 0; i0 < 2; ++i0)
        for (int64_t i1 = 0; i1 < 4; ++i1) {
          // Undoes the tiling: tile number times tile size plus the position inside the tile. For
          // o0 = 1, o1 = 2, i0 = 0 and i1 = 1 this gives row 4 and column 5, the last element of
          // the source.
          int64_t row = o1 * 2 + i0, column = o0 * 4 + i1;
          // Positions beyond row 4 or column 5 hold padding: 48 slots less 30 source elements
          // leave 18. The -9 must equal the padding argument passed below. The bounds test comes
          // first, so the source is not read outside its shape.
          expected.at({o0, o1, i0, i1}) = row < 5 && column < 6 ? source.at({row, column}) : -9;
        }
  std::string args = source.line() + "i32: -9\n" + dest.line() + Array::zeros({5, 6}).line();
  // Unpacking drops the padding and overwrites the zeros of its destination, so the second result
  // is the source again.
  EXPECT_EQ(result(program, args), expected.line() + source.line());
}

// The softmax runs over dimension 1, so each of the two rows is normalized by itself.
TEST_F(EvaluatorTest, SoftmaxAgreesWithItsFormula) {
  const char* program = R"(
func.func @main(%x: tensor<2x3xf32>, %init: tensor<2x3xf32>) -> tensor<2x3xf32> {
  %r = linalg.softmax dimension(1) ins(%x : tensor<2x3xf32>) outs(%init : tensor<2x3xf32>) -> tensor<2x3xf32>
  func.return %r : tensor<2x3xf32>
}
)";
  // The same six numbers as in the argument text below; the two have to be changed together.
  const float x[2][3] = {{1.0f, -2.0f, 0.5f}, {3.0f, 3.0f, -1.0f}};
  Outcome outcome = run(program, "2x3xf32: 1 -2 0.5 3 3 -1\n2x3xf32: 0 0 0 0 0 0\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  std::istringstream words(outcome.text.substr(outcome.text.find(':') + 1));
  for (int i = 0; i < 2; ++i) {
    // Subtracting the row's largest value scales numerator and sum by one factor, so the quotient
    // is unchanged while the exponentials stay at or below 1. In the second row the terms are 1, 1
    // and exp(-4), about 0.018, which gives about 0.495, 0.495 and 0.009.
    float largest = std::max({x[i][0], x[i][1], x[i][2]}), sum = 0;
    for (int j = 0; j < 3; ++j) sum += std::exp(x[i][j] - largest);
    for (int j = 0; j < 3; ++j) {
      float value;
      words >> value;
      // An absolute tolerance is enough, since softmax values lie between 0 and 1.
      EXPECT_NEAR(value, std::exp(x[i][j] - largest) / sum, 1e-6) << i << ", " << j;
    }
  }
}

// Covers the arguments made up when none are given: the same seed repeats them, another seed
// changes them, and the printed text can be fed back in as input.
TEST_F(EvaluatorTest, SeededArgumentsAreSmallDeterministicAndReadBack) {
  // %b is a buffer that is not among the results, so its contents are printed after them. That
  // makes the output order differ from the argument order, which matters for the read-back below.
  const char* program =
      "func.func @main(%a: tensor<3x?xf32>, %b: memref<4xbf16>, %c: i64, %d: index, "
      "%e: tensor<2xf16>) -> (tensor<3x?xf32>, i64, index, tensor<2xf16>) {\n"
      "  func.return %a, %c, %d, %e : tensor<3x?xf32>, i64, index, tensor<2xf16>\n}";
  // std::nullopt stands for no argument text, so the values come from seed 7.
  Outcome first = run(program, std::nullopt, 7);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(run(program, std::nullopt, 7).text, first.text);
  EXPECT_NE(run(program, std::nullopt, 8).text, first.text);
  // Every dynamic size and index argument is 13; values are small, of both signs.
  EXPECT_EQ(first.text.substr(0, 10), "3x13xf32: ");
  // The line breaks on both sides make this match a complete line, not a part of a longer one.
  EXPECT_NE(first.text.find("\nindex: 13\n"), std::string::npos);
  EXPECT_NE(first.text.find('-'), std::string::npos);
  // The output, in the order of the arguments, reads back as the same arguments.
  std::istringstream lines(first.text);
  std::vector<std::string> out;
  // getline drops the line break, so it is put back to leave complete argument lines.
  for (std::string line; std::getline(lines, line);) out.push_back(line + "\n");
  // Four results and one buffer. The check has to stop the test, because the indices below reach
  // out[4].
  ASSERT_EQ(out.size(), 5u);
  // The output holds %a, %c, %d, %e and then %b, so the last line moves to second place to restore
  // the order of the signature.
  std::string args = out[0] + out[4] + out[1] + out[2] + out[3];
  // Equal text after the round trip means the printed digits are enough to recover the values, for
  // the 16-bit formats too.
  EXPECT_EQ(result(program, args), first.text);
}

TEST_F(EvaluatorTest, RunsALargeMatrixProductQuickly) {
  // Written as linalg.generic with its own body, so the time covers a multiplication and an
  // addition run for 128 * 128 * 128 = 2097152 iterations.
  const char* program = R"(
func.func @main(%a: tensor<128x128xf32>, %b: tensor<128x128xf32>, %c: tensor<128x128xf32>) -> tensor<128x128xf32> {
  %m = linalg.generic {indexing_maps = [affine_map<(d0, d1, d2) -> (d0, d2)>, affine_map<(d0, d1, d2) -> (d2, d1)>, affine_map<(d0, d1, d2) -> (d0, d1)>], iterator_types = ["parallel", "parallel", "reduction"]} ins(%a, %b : tensor<128x128xf32>, tensor<128x128xf32>) outs(%c : tensor<128x128xf32>) {
  ^bb0(%x: f32, %y: f32, %acc: f32):
    %p = arith.mulf %x, %y : f32
    %s = arith.addf %acc, %p : f32
    linalg.yield %s : f32
  } -> tensor<128x128xf32>
  func.return %m : tensor<128x128xf32>
}
)";
  OwningOpRef<ModuleOp> module = host::readProgram(context_, program, "speed.tesk");
  ASSERT_TRUE(module);
  // The clock starts after parsing, so what is timed is the evaluation, including the making of
  // its arguments and its output text. steady_clock is monotonic, so a change of the system time
  // cannot distort the difference.
  auto start = std::chrono::steady_clock::now();
  Outcome outcome = evaluate(*module, "", 1);
  // Taken before the assertion, so that checking the outcome is not part of the measurement.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(outcome.ok) << outcome.error;
#if defined(__SANITIZE_ADDRESS__)
  double limit = 20.0;  // instrumented code runs many times slower
#else
  // Over about 2.1 million iterations this leaves some 240 nanoseconds for one.
  double limit = 0.5;
#endif
  EXPECT_LT(seconds, limit);
}

// Checks that an evaluation over its budget is refused as too large, that one within it completes,
// and that the two kinds of failure can be told apart.
TEST_F(EvaluatorTest, StopsAtItsBudgetOfWorkAndNotBefore) {
  // 64 x 64 x 64 iterations of the product: past a budget of 100000, well within 10 million.
  const char* program = R"(
func.func @main(%a: tensor<64x64xi32>, %b: tensor<64x64xi32>, %c: tensor<64x64xi32>) -> tensor<64x64xi32> {
  %m = linalg.matmul ins(%a, %b : tensor<64x64xi32>, tensor<64x64xi32>) outs(%c : tensor<64x64xi32>) -> tensor<64x64xi32>
  func.return %m : tensor<64x64xi32>
}
)";
  OwningOpRef<ModuleOp> module = host::readProgram(context_, program, "budget.tesk");
  ASSERT_TRUE(module);
  // Only the budget is set; the remaining members keep their defaults for both evaluations.
  Inputs inputs;
  inputs.budget = 100000;
  // The product alone needs 64 * 64 * 64 = 262144 iterations, more than twice this budget.
  Outcome bounded = evaluate(*module, inputs);
  EXPECT_FALSE(bounded.ok);
  // tooLarge marks a refusal for size, as opposed to a fault in the program; ok is false in either
  // case.
  EXPECT_TRUE(bounded.tooLarge) << bounded.error;
  inputs.budget = 10000000;
  Outcome within = evaluate(*module, inputs);
  ASSERT_TRUE(within.ok) << within.error;
  // The bound ends with its evaluation, and a fault of the program is no budget's.
  EXPECT_EQ(evaluate(*module, "", 1).text, within.text);
  Outcome fault =
      run("func.func @main() -> index {\n  %c = arith.constant 1 : index\n"
          "  %z = arith.constant 0 : index\n  %r = arith.divui %c, %z : index\n"
          "  func.return %r : index\n}\n");
  // Both flags must be false: the division by zero fails, yet it does not count as running out of
  // budget.
  EXPECT_FALSE(fault.ok || fault.tooLarge);
}

// Checks the comparison of two output texts: floats may differ by 1e-5 times the largest magnitude
// in their value, with 1 as the least magnitude, and anything else must match.
TEST_F(EvaluatorTest, FloatsAgreeRelativeToTheLargestMagnitudeOfTheirValue) {
  // Each text holds one line per value, and a value may be a whole tensor. The tolerance is worked
  // out per line: 3e-4 when the largest element is 30, so a change of 2e-4 passes and one of 1e-3
  // does not. With a largest element of 2 it is 2e-5, so 3e-5 is already a change.
  struct Case {
    const char* before;
    const char* after;
    // Whether the two texts count as equal. In the rows with 1000, the first line tolerates 0.01,
    // so 1.005 passes for 1; in the second line the largest is 1, so 1.0005 fails.
    bool same;
  } cases[] = {
      // Rounding of a reordered sum: within 1e-5 of the largest magnitude, 30.
      {"3xf32: 30 0.5 -2\n", "3xf32: 30.0001 0.50002 -2.0002\n", true},
      // One element off by 1e-3 is a change, however large the others.
      {"3xf32: 30 0.5 -2\n", "3xf32: 30 0.501 -2\n", false},
      {"3xf32: 0.25 0.5 -2\n", "3xf32: 0.25 0.5 -2.00003\n", false},
      // Below 1 the tolerance is absolute.
      {"2xf32: 0.001 0\n", "2xf32: 0.001005 0.000005\n", true},
      // Each value is judged by its own magnitude.
      {"2xf32: 1000 1\n2xf32: 1 1\n", "2xf32: 1000 1.005\n2xf32: 1 1\n", true},
      {"2xf32: 1000 1\n2xf32: 1 1\n", "2xf32: 1000 1\n2xf32: 1 1.0005\n", false},
      // NaNs and infinities stay where they are; integers and types stay exact.
      {"2xf32: nan inf\n", "2xf32: nan inf\n", true},
      {"2xf32: nan 1\n", "2xf32: 1 1\n", false},
      {"2xf32: inf 1\n", "2xf32: 3e38 1\n", false},
      {"2xi32: 30 7\n", "2xi32: 30 8\n", false},
      {"2xf32: 1 2\n", "2xf64: 1 2\n", false},
      {"2xf32: 1 2\n", "2xf32: 1 2 3\n", false},
      {"f32: 1\n", "f32: 1\nf32: 1\n", false},
  };
  // Both texts are printed on a mismatch, which identifies the row, as these cases have no names.
  for (const Case& c : cases)
    EXPECT_EQ(sameValues(c.before, c.after), c.same) << c.before << c.after;
}

}  // namespace
}  // namespace tesk::eval
