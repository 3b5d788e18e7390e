// The arith ops: their text forms, checks and folds.
#include "ScalarDialectsFixture.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/ir/Builders.h"
#include "tesk/ir/Folding.h"

namespace tesk::test {
namespace {

using ArithTest = ScalarDialectsTest;

// expectRoundTrips returns the printed text, in which arguments are renamed to %arg0, %arg1 and so
// on. A few lines are then compared literally, so a change of syntax that reads and writes
// consistently is still noticed.
TEST_F(ArithTest, OpsReadAndWriteInEveryForm) {
  // Nearly every result is unused. That is fine here because reading and printing keep unused ops,
  // and each line yields one value, so the printed numbers match the ones in the input.
  std::string printed = expectRoundTrips(R"(
func.func @f(%a: i32, %b: i32, %x: f32, %v: vector<4xf32>, %m: vector<4xi1>, %t: tensor<?xi64>, %i: index) -> i1 {
  %0 = arith.addi %a, %b : i32
  %1 = arith.ceildivsi %i, %i : index
  %2 = arith.shrui %t, %t : tensor<?xi64>
  %3 = arith.maximumf %v, %v : vector<4xf32>
  %4 = arith.negf %x : f32
  %5 = arith.cmpi uge, %a, %b : i32
  %6 = arith.cmpf une, %v, %v : vector<4xf32>
  %7 = arith.cmpf true, %x, %x : f32
  %8 = arith.select %5, %a, %b : i32
  %9 = arith.select %m, %v, %v : vector<4xi1>, vector<4xf32>
  %10 = arith.extsi %a : i32 to i64
  %11 = arith.index_castui %a : i32 to index
  %12 = arith.truncf %x : f32 to bf16
  %13 = arith.bitcast %x : f32 to i32
  %14 = arith.constant dense<[1, 2]> : vector<2xi8>
  func.return %5 : i1
}
)");
  // The lines picked are those whose types are written in different ways. A comparison names its
  // operand type and leaves out the i1 result. A select with a scalar i1 condition names one type,
  // while one with a vector condition names the condition type as well. A cast names both source
  // and result type.
  for (const char* line :
       {"%5 = arith.cmpi uge, %arg0, %arg1 : i32",
        "%6 = arith.cmpf une, %arg3, %arg3 : vector<4xf32>",
        "%7 = arith.cmpf true, %arg2, %arg2 : f32", "%8 = arith.select %5, %arg0, %arg1 : i32",
        "%9 = arith.select %arg4, %arg3, %arg3 : vector<4xi1>, vector<4xf32>",
        "%12 = arith.truncf %arg2 : f32 to bf16"})
    EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
}

// Width checks are strict, so equal widths fail in both directions: i32 to i32 is no extension,
// and f16 to bf16 is refused because both have 16 bits. index has no fixed width, which rules it
// out for extsi and bitcast, and index_cast in turn needs index on one side. Shapes must agree as
// well, so a vector never casts to a scalar or to a vector of another length.
TEST_F(ArithTest, ChecksRejectWhatTheOpsCannotMean) {
  // arguments, body and type are the parameter list, the statements defining %r, and the result
  // type of the function built around them. Rows with a quoted op name use the generic form to
  // state type combinations the short form cannot write, such as an addi of i32 and i64. In the
  // short form the single type applies to both operands, so the first row already fails while
  // reading %b.
  struct Case {
    const char* arguments;
    const char* body;
    const char* type;
    const char* error;
  } cases[] = {
      {"%a: i32, %b: i64", "%r = arith.addi %a, %b : i32", "i32",
       "use of value '%b' expects different type than prior uses: i32 vs i64"},
      {"%a: f32", "%r = arith.addi %a, %a : f32", "f32",
       "'arith.addi' op operand #0 must be signless-integer-like, but got f32"},
      {"%a: i32", "%r = arith.addf %a, %a : i32", "i32",
       "'arith.addf' op operand #0 must be floating-point-like, but got i32"},
      {"%a: i32", "%r = arith.extsi %a : i32 to i16", "i16",
       "'arith.extsi' op result type i16 must be wider than operand type i32"},
      {"%a: i32", "%r = arith.extui %a : i32 to i32", "i32",
       "'arith.extui' op result type i32 must be wider than operand type i32"},
      {"%a: i8", "%r = arith.trunci %a : i8 to i16", "i16",
       "'arith.trunci' op result type i16 must be narrower than operand type i8"},
      {"%a: f16", "%r = arith.extf %a : f16 to bf16", "bf16",
       "'arith.extf' op result type bf16 must be wider than operand type f16"},
      {"%a: f32", "%r = arith.truncf %a : f32 to f64", "f64",
       "'arith.truncf' op result type f64 must be narrower than operand type f32"},
      {"%a: index", "%r = arith.extsi %a : index to i64", "i64",
       "'arith.extsi' op operand #0 must be signless-fixed-width-integer-like, but got index"},
      {"%a: i32", "%r = arith.index_cast %a : i32 to i64", "i64",
       "'arith.index_cast' op casts between index and an integer type, not from i32 to i64"},
      {"%a: vector<4xi32>", "%r = arith.sitofp %a : vector<4xi32> to vector<8xf32>",
       "vector<8xf32>",
       "'arith.sitofp' op operand type vector<4xi32> and result type vector<8xf32> must have the "
       "same shape"},
      {"%a: vector<4xi32>", "%r = arith.extsi %a : vector<4xi32> to i64", "i64",
       "'arith.extsi' op operand type vector<4xi32> and result type i64 must have the same shape"},
      {"%a: f32", "%r = arith.bitcast %a : f32 to i64", "i64",
       "'arith.bitcast' op operand type f32 and result type i64 must have the same width"},
      {"%a: index", "%r = arith.bitcast %a : index to i64", "i64",
       "'arith.bitcast' op cannot reinterpret index, which has no fixed width"},
      {"%c: vector<2xi1>, %a: vector<4xf32>",
       "%r = arith.select %c, %a, %a : vector<2xi1>, vector<4xf32>", "vector<4xf32>",
       "'arith.select' op condition vector<2xi1> must be i1 or have the shape of vector<4xf32>"},
      {"%c: i32, %a: f32", "%r = arith.select %c, %a, %a : i32, f32", "f32",
       "'arith.select' op operand #0 must be bool-like, but got i32"},
      {"%a: i32, %b: i64", "%r = \"arith.addi\"(%a, %b) : (i32, i64) -> i32", "i32",
       "'arith.addi' op requires the same type for all operands and results"},
      {"%a: vector<4xi32>",
       "%r = \"arith.cmpi\"(%a, %a) <{predicate = 0 : i32}> : (vector<4xi32>, vector<4xi32>) -> "
       "vector<2xi1>",
       "vector<2xi1>",
       "'arith.cmpi' op result type vector<2xi1> must be vector<4xi1>, by the operands' shape"},
      {"%a: i32", "%r = arith.cmpi less, %a, %a : i32", "i1",
       "expected string or keyword containing one of the following enum values for attribute "
       "'predicate' [eq, ne, slt, sle, sgt, sge, ult, ule, ugt, uge]"},
  };
  for (const Case& c : cases) {
    std::string error = firstError(function(c.arguments, c.body, c.type));
    // The expected text is searched for within the message rather than compared whole, so a row
    // may leave out what surrounds it.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.body << "\n  gave: " << error;
  }
}

// Constants are printed as signed numbers, so unsigned results may look negative: the i8 ceildivui
// of -1 by 2 treats -1 as 255, gets 128 and prints -128. Results wrap at the width of the type:
// 127 + 1 in i8 is -128, and 300 * 300 = 90000 in i16 is 90000 - 65536 = 24464. The i64 row ends
// its expected text with a newline because a 64-bit constant is printed without its type.
TEST_F(ArithTest, IntegerConstantsFoldWrappingAtTheirWidth) {
  // The divisions of -7 by 2 tell the rounding modes apart: divsi and ceildivsi give -3,
  // floordivsi gives -4, and remsi gives -1 to match divsi. In the rows that must not fold, the
  // last string names the op that has to survive. -128 / -1 would be 128, which i8 cannot hold,
  // and a shift by 8 reaches the width of i8. One zero divisor in a vector keeps the whole op,
  // even though the other lane could be computed. The i128 addition is also expected to stay,
  // although 1 + 1 is well defined.
  const FoldCase cases[] = {
      {"", "%a = arith.constant 127 : i8\n%b = arith.constant 1 : i8\n%r = arith.addi %a, %b : i8",
       "i8", "arith.constant -128 : i8"},
      {"", "%a = arith.constant 300 : i16\n%r = arith.muli %a, %a : i16", "i16",
       "arith.constant 24464 : i16"},
      {"",
       "%a = arith.constant 9223372036854775807 : i64\n%b = arith.constant 1 : i64\n"
       "%r = arith.addi %a, %b : i64",
       "i64", "arith.constant -9223372036854775808\n"},
      {"",
       "%a = arith.constant 0 : index\n%b = arith.constant 1 : index\n"
       "%r = arith.subi %a, %b : index",
       "index", "arith.constant -1 : index"},
      {"",
       "%a = arith.constant -7 : i32\n%b = arith.constant 2 : i32\n%r = arith.divsi %a, %b : i32",
       "i32", "arith.constant -3 : i32"},
      {"",
       "%a = arith.constant -7 : i32\n%b = arith.constant 2 : i32\n"
       "%r = arith.ceildivsi %a, %b : i32",
       "i32", "arith.constant -3 : i32"},
      {"",
       "%a = arith.constant 7 : i32\n%b = arith.constant 2 : i32\n"
       "%r = arith.ceildivsi %a, %b : i32",
       "i32", "arith.constant 4 : i32"},
      {"",
       "%a = arith.constant -7 : i32\n%b = arith.constant 2 : i32\n"
       "%r = arith.floordivsi %a, %b : i32",
       "i32", "arith.constant -4 : i32"},
      {"",
       "%a = arith.constant -7 : i32\n%b = arith.constant 2 : i32\n%r = arith.remsi %a, %b : i32",
       "i32", "arith.constant -1 : i32"},
      {"", "%a = arith.constant -1 : i8\n%b = arith.constant 2 : i8\n%r = arith.divui %a, %b : i8",
       "i8", "arith.constant 127 : i8"},
      {"",
       "%a = arith.constant -1 : i8\n%b = arith.constant 2 : i8\n"
       "%r = arith.ceildivui %a, %b : i8",
       "i8", "arith.constant -128 : i8"},
      {"", "%a = arith.constant -1 : i8\n%b = arith.constant 10 : i8\n%r = arith.remui %a, %b : i8",
       "i8", "arith.constant 5 : i8"},
      {"", "%a = arith.constant -1 : i8\n%b = arith.constant 1 : i8\n%r = arith.minsi %a, %b : i8",
       "i8", "arith.constant -1 : i8"},
      {"", "%a = arith.constant -1 : i8\n%b = arith.constant 1 : i8\n%r = arith.minui %a, %b : i8",
       "i8", "arith.constant 1 : i8"},
      {"", "%a = arith.constant 1 : i8\n%b = arith.constant 7 : i8\n%r = arith.shli %a, %b : i8",
       "i8", "arith.constant -128 : i8"},
      {"",
       "%a = arith.constant -128 : i8\n%b = arith.constant 1 : i8\n%r = arith.shrsi %a, %b : i8",
       "i8", "arith.constant -64 : i8"},
      {"",
       "%a = arith.constant -128 : i8\n%b = arith.constant 1 : i8\n%r = arith.shrui %a, %b : i8",
       "i8", "arith.constant 64 : i8"},
      {"", "%a = arith.constant 12 : i8\n%b = arith.constant 10 : i8\n%r = arith.xori %a, %b : i8",
       "i8", "arith.constant 6 : i8"},
      {"",
       "%a = arith.constant -1 : i8\n%b = arith.constant 1 : i8\n%r = arith.cmpi ult, %a, %b : i8",
       "i1", "arith.constant false"},
      {"",
       "%a = arith.constant -1 : i8\n%b = arith.constant 1 : i8\n%r = arith.cmpi slt, %a, %b : i8",
       "i1", "arith.constant true"},
      {"",
       "%a = arith.constant dense<[1, 2]> : vector<2xi32>\n"
       "%b = arith.constant dense<[3, -4]> : vector<2xi32>\n%r = arith.muli %a, %b : vector<2xi32>",
       "vector<2xi32>", "arith.constant dense<[3, -8]> : vector<2xi32>"},
      {"",
       "%a = arith.constant dense<5> : tensor<2x3xi32>\n%r = arith.addi %a, %a : tensor<2x3xi32>",
       "tensor<2x3xi32>", "arith.constant dense<10> : tensor<2x3xi32>"},
      // What is undefined stays as it is.
      {"",
       "%a = arith.constant 7 : i32\n%b = arith.constant 0 : i32\n%r = arith.divsi %a, %b : i32",
       "i32", "arith.divsi"},
      {"",
       "%a = arith.constant -128 : i8\n%b = arith.constant -1 : i8\n%r = arith.divsi %a, %b : i8",
       "i8", "arith.divsi"},
      {"",
       "%a = arith.constant -128 : i8\n%b = arith.constant -1 : i8\n"
       "%r = arith.floordivsi %a, %b : i8",
       "i8", "arith.floordivsi"},
      {"",
       "%a = arith.constant -128 : i8\n%b = arith.constant -1 : i8\n%r = arith.remsi %a, %b : i8",
       "i8", "arith.remsi"},
      {"", "%a = arith.constant 7 : i8\n%b = arith.constant 0 : i8\n%r = arith.remui %a, %b : i8",
       "i8", "arith.remui"},
      {"",
       "%a = arith.constant 7 : i8\n%b = arith.constant 0 : i8\n%r = arith.ceildivui %a, %b : i8",
       "i8", "arith.ceildivui"},
      {"", "%a = arith.constant 1 : i8\n%b = arith.constant 8 : i8\n%r = arith.shli %a, %b : i8",
       "i8", "arith.shli"},
      {"",
       "%a = arith.constant dense<[1, 2]> : vector<2xi32>\n"
       "%b = arith.constant dense<[1, 0]> : vector<2xi32>\n%r = arith.divui %a, %b : vector<2xi32>",
       "vector<2xi32>", "arith.divui"},
      {"", "%a = arith.constant 1 : i128\n%r = arith.addi %a, %a : i128", "i128", "arith.addi"},
  };
  expectFolds(cases);
}

// The same sum appears in bf16 and f32 to show that rounding follows the type of the op: 1 +
// 0.00390625 collapses to 1.0 in bf16 but survives in f32. It prints there as 1.0039062, since
// those digits are enough to identify the f32 value.
TEST_F(ArithTest, FloatConstantsFoldRoundedToTheirFormat) {
  // remf takes the sign and size of a truncated division: 5.5 - 2 * 2.0 = 1.5, where rounding the
  // quotient to nearest would give -0.5. The minimum and maximum rows order -0.0 below 0.0
  // although the two compare equal, so the sign of the zero in the expected text matters. The
  // predicate uge also holds for unordered operands, but neither 1.0 nor 2.0 is a NaN, so plain
  // 1.0 >= 2.0 decides and gives false.
  const FoldCase cases[] = {
      // 1 + 2^-8 lies halfway between two bf16 values and rounds to the even one.
      {"",
       "%a = arith.constant 1.0 : bf16\n%b = arith.constant 0.00390625 : bf16\n"
       "%r = arith.addf %a, %b : bf16",
       "bf16", "arith.constant 1.0 : bf16"},
      {"",
       "%a = arith.constant 1.0 : f32\n%b = arith.constant 0.00390625 : f32\n"
       "%r = arith.addf %a, %b : f32",
       "f32", "arith.constant 1.0039062 : f32"},
      {"",
       "%a = arith.constant 5.5 : f64\n%b = arith.constant 2.0 : f64\n%r = arith.remf %a, %b : f64",
       "f64", "arith.constant 1.5 : f64"},
      {"",
       "%a = arith.constant -0.0 : f32\n%b = arith.constant 0.0 : f32\n"
       "%r = arith.minimumf %a, %b : f32",
       "f32", "arith.constant -0.0 : f32"},
      {"",
       "%a = arith.constant -0.0 : f32\n%b = arith.constant 0.0 : f32\n"
       "%r = arith.maximumf %a, %b : f32",
       "f32", "arith.constant 0.0 : f32"},
      {"",
       "%a = arith.constant 3.0 : f16\n%b = arith.constant 2.0 : f16\n%r = arith.subf %a, %b : f16",
       "f16", "arith.constant 1.0 : f16"},
      {"", "%a = arith.constant 2.5 : f32\n%r = arith.negf %a : f32", "f32",
       "arith.constant -2.5 : f32"},
      {"",
       "%a = arith.constant 1.0 : f32\n%b = arith.constant 2.0 : f32\n"
       "%r = arith.cmpf olt, %a, %b : f32",
       "i1", "arith.constant true"},
      {"",
       "%a = arith.constant 1.0 : f32\n%b = arith.constant 2.0 : f32\n"
       "%r = arith.cmpf uge, %a, %b : f32",
       "i1", "arith.constant false"},
  };
  expectFolds(cases);
}

// Signed and unsigned casts are paired on the value -1, where they differ: extsi from i8 keeps -1
// while extui gives 255, and index_cast from i32 keeps -1 while index_castui gives 2^32 - 1 =
// 4294967295.
TEST_F(ArithTest, CastsOfConstantsFold) {
  // trunci keeps the low bits, so 257 = 256 + 1 becomes 1 in i8. fptosi drops the fraction towards
  // zero, so -3.7 becomes -3 and not -4. The bitcast row shows the bit pattern of 1.0, which is
  // 0x3F800000 or 1065353216. The two rows that stay have values their target cannot hold: -1.0 is
  // below the unsigned range and 300.0 is above 127, the largest i8.
  const FoldCase cases[] = {
      {"", "%a = arith.constant -1 : i8\n%r = arith.extsi %a : i8 to i32", "i32",
       "arith.constant -1 : i32"},
      {"", "%a = arith.constant -1 : i8\n%r = arith.extui %a : i8 to i32", "i32",
       "arith.constant 255 : i32"},
      {"", "%a = arith.constant 257 : i32\n%r = arith.trunci %a : i32 to i8", "i8",
       "arith.constant 1 : i8"},
      {"", "%a = arith.constant -3 : i32\n%r = arith.sitofp %a : i32 to f32", "f32",
       "arith.constant -3.0 : f32"},
      {"", "%a = arith.constant -1 : i8\n%r = arith.uitofp %a : i8 to f32", "f32",
       "arith.constant 255.0 : f32"},
      {"", "%a = arith.constant -3.7 : f32\n%r = arith.fptosi %a : f32 to i32", "i32",
       "arith.constant -3 : i32"},
      {"", "%a = arith.constant 1.00390625 : f32\n%r = arith.truncf %a : f32 to bf16", "bf16",
       "arith.constant 1.0 : bf16"},
      {"", "%a = arith.constant 1.5 : f16\n%r = arith.extf %a : f16 to f64", "f64",
       "arith.constant 1.5 : f64"},
      {"", "%a = arith.constant -1 : i32\n%r = arith.index_cast %a : i32 to index", "index",
       "arith.constant -1 : index"},
      {"", "%a = arith.constant -1 : i32\n%r = arith.index_castui %a : i32 to index", "index",
       "arith.constant 4294967295 : index"},
      {"", "%a = arith.constant 1.0 : f32\n%r = arith.bitcast %a : f32 to i32", "i32",
       "arith.constant 1065353216 : i32"},
      // Out of range is undefined.
      {"", "%a = arith.constant -1.0 : f32\n%r = arith.fptoui %a : f32 to i32", "i32",
       "arith.fptoui"},
      {"", "%a = arith.constant 300.0 : f32\n%r = arith.fptosi %a : f32 to i8", "i8",
       "arith.fptosi"},
  };
  expectFolds(cases);
}

// At least one input of each op is a function argument, so these folds must work without knowing
// all values. The expected text is either func.return of an argument, which shows that the op was
// bypassed, or a constant that holds for any input.
TEST_F(ArithTest, IdentitiesFoldToAnOperand) {
  // The neutral constant stands on the left in some rows and on the right in others, so both
  // orders are covered for commutative ops. As an i8, -1 has all bits set, which makes it neutral
  // for andi and absorbing for ori. For vectors, x - x has to produce a splat of the full shape.
  // Adding -0.0 changes no value, not even -0.0. Going from index through i32 and back may lose
  // high bits: 2^32 would come back as 0, so the second cast must remain and still take %0, the
  // first one.
  const FoldCase cases[] = {
      {"%x: i32", "%z = arith.constant 0 : i32\n%r = arith.addi %z, %x : i32", "i32",
       "func.return %arg0 : i32"},
      {"%x: i32", "%o = arith.constant 1 : i32\n%r = arith.muli %x, %o : i32", "i32",
       "func.return %arg0 : i32"},
      {"%x: vector<4xi32>", "%r = arith.subi %x, %x : vector<4xi32>", "vector<4xi32>",
       "arith.constant dense<0> : vector<4xi32>"},
      {"%x: i8", "%m = arith.constant -1 : i8\n%r = arith.andi %x, %m : i8", "i8",
       "func.return %arg0 : i8"},
      {"%x: i8", "%r = arith.xori %x, %x : i8", "i8", "arith.constant 0 : i8"},
      {"%x: i8", "%m = arith.constant -1 : i8\n%r = arith.ori %m, %x : i8", "i8",
       "arith.constant -1 : i8"},
      {"%x: i32", "%r = arith.cmpi sle, %x, %x : i32", "i1", "arith.constant true"},
      {"%x: i32", "%r = arith.cmpi ne, %x, %x : i32", "i1", "arith.constant false"},
      {"%c: i1, %x: f32", "%r = arith.select %c, %x, %x : f32", "f32", "func.return %arg1 : f32"},
      {"%x: f32, %y: f32", "%c = arith.constant false\n%r = arith.select %c, %x, %y : f32", "f32",
       "func.return %arg1 : f32"},
      {"%c: i1",
       "%t = arith.constant true\n%f = arith.constant false\n%r = arith.select %c, %t, %f : i1",
       "i1", "func.return %arg0 : i1"},
      {"%x: f32", "%z = arith.constant -0.0 : f32\n%r = arith.addf %x, %z : f32", "f32",
       "func.return %arg0 : f32"},
      {"%x: f32", "%o = arith.constant 1.0 : f32\n%r = arith.divf %x, %o : f32", "f32",
       "func.return %arg0 : f32"},
      {"%x: i8", "%w = arith.extsi %x : i8 to i32\n%r = arith.trunci %w : i32 to i8", "i8",
       "func.return %arg0 : i8"},
      {"%x: i32",
       "%w = arith.index_cast %x : i32 to index\n%r = arith.index_cast %w : index to i32", "i32",
       "func.return %arg0 : i32"},
      // +0.0 would turn -0.0 into +0.0, and a narrowing cast loses bits: neither folds.
      {"%x: f32", "%z = arith.constant 0.0 : f32\n%r = arith.addf %x, %z : f32", "f32",
       "arith.addf"},
      {"%x: index",
       "%w = arith.index_cast %x : index to i32\n%r = arith.index_cast %w : i32 to index", "index",
       "arith.index_cast %0 : i32 to index"},
  };
  expectFolds(cases);
}

// Ops are created in a block that belongs to no module or function, which is enough for building
// and folding single ops.
TEST_F(ArithTest, BuildersMakeFoldableOps) {
  // The block is a local, so the ops in it are erased before the test ends. That loop works from
  // the back, because users come after the values they use and an op should have no uses left when
  // it goes.
  Block block;
  OpBuilder builder(context_.get());
  builder.setInsertionPointToEnd(&block);
  Location loc = builder.getUnknownLoc();
  arith::ConstantIndexOp four = arith::ConstantIndexOp::create(builder, loc, 4);
  EXPECT_EQ(four.value(), 4);
  // ConstantIndexOp is matched by result type and not by op name alone: the i32 constant built
  // next holds the same number 4 but must not match.
  EXPECT_TRUE(isa<arith::ConstantIndexOp>(four.getOperation()));
  Value i32 = arith::ConstantOp::createInt(builder, loc, builder.getI32Type(), 4);
  EXPECT_FALSE(isa<arith::ConstantIndexOp>(i32.getDefiningOp()));

  auto product = arith::MulIOp::create(builder, loc, four.getResult(), four.getResult());
  // No result type is passed to either builder. The product takes the type of its operands, while
  // the comparison always gives i1, whatever its operands are.
  EXPECT_EQ(product.getResult().getType(), builder.getIndexType());
  auto less = arith::CmpIOp::create(builder, loc, arith::CmpIPredicate::slt, i32, i32);
  EXPECT_EQ(less.getResult().getType(), builder.getI1Type());

  SmallVector<Value> folded;
  // tryFold reports its result as values rather than attributes, so the constant behind folded[0]
  // is read back with a matcher. Both operands are the index constant 4, giving 4 * 4 = 16.
  ASSERT_TRUE(succeeded(builder.tryFold(product, folded)));
  ASSERT_EQ(folded.size(), 1u);
  IntegerAttr value;
  ASSERT_TRUE(matchPattern(folded[0], m_Constant(&value)));
  EXPECT_EQ(value.getInt(), 16);
  // Every kind of constant materializes through the dialect.
  Dialect* arithDialect = context_->getOrLoadDialect("arith");
  // One integer, one float and one elements attribute are tried. The last gives a single element
  // for a vector of two, which makes it a splat.
  for (Attribute attr :
       {Attribute(builder.getIndexAttr(3)), Attribute(FloatAttr::get(builder.getF32Type(), 2.5)),
        Attribute(DenseElementsAttr::get(VectorType::get({2}, builder.getI1Type()),
                                         {IntegerAttr::get(builder.getI1Type(), 1)}))}) {
    // The type is taken from the attribute itself, so the op and its value agree. The op goes
    // through the same builder and lands in the local block, where the final loop erases it.
    Operation* made =
        arithDialect->materializeConstant(builder, attr, cast<TypedAttr>(attr).getType(), loc);
    ASSERT_TRUE(made);
    // Reading the constant back must return the very attribute passed in, with its type, not
    // merely an equal number.
    EXPECT_EQ(getConstantValue(made), attr);
  }
  while (!block.empty()) block.back().erase();
}

}  // namespace
}  // namespace tesk::test
