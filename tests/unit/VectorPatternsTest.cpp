// Each vector pattern family and both hoistings on small programs: where a rewrite must happen
// and where it must not, and in every case the program computes what it computed before.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "Evaluator.h"
#include "Pipeline.h"
#include "tesk/dialects/func/FuncDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"
#include "tesk/ir/Verifier.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/patterns/GreedyPatternRewriteDriver.h"
#include "tesk/text/Printer.h"
#include "tesk/transforms/vectorization/Hoisting.h"
#include "tesk/transforms/vectorization/VectorPatterns.h"
#include "tesk/transforms/vectorization/VectorPatternsCopies.h"
#include "tesk/transforms/vectorization/VectorPatternsPad.h"

namespace tesk {
namespace {

using Rewrite = std::function<void(Operation* function)>;

/// A rewrite that runs one family greedily over the function.
Rewrite family(std::function<void(RewritePatternSet&)> populate) {
  // Captures populate by value, because the returned function is stored in a Case and runs long
  // after family has returned.
  return [populate](Operation* function) {
    // Built anew on each call, since the set is moved into the frozen one below and can't be used
    // twice.
    RewritePatternSet patterns(function->getContext());
    populate(patterns);
    // A fatal assertion returns from the enclosing function, which must return void; here that is
    // this lambda only, so run() still goes on to verify and search the function after a failure.
    ASSERT_TRUE(
        succeeded(applyPatternsGreedily(function, FrozenRewritePatternSet(std::move(patterns)))));
  };
}

// A program, the rewrite to apply and what to look for afterwards. That the program computes the
// same before and after is not stated per case: run() checks it for all of them.
struct Case {
  const char* name;
  // Not owned. A case built from a std::string points into it, so that string has to outlive the
  // case.
  const char* program;
  // Receives the first function of the module and changes it in place.
  Rewrite rewrite;
  /// Texts the rewritten program holds, and texts it must not hold.
  std::vector<const char*> present;
  // Searched in the whole printed module, so a text has to be specific enough not to match an op
  // that rightly stays.
  std::vector<const char*> absent;
};

/// Whether two evaluator outputs agree: the same words, numbers within a relative 1e-5.
bool agree(const std::string& a, const std::string& b) {
  // Extraction with >> splits at white space, so line breaks and runs of blanks do not count as
  // differences.
  std::istringstream x(a), y(b);
  std::string u, v;
  while (true) {
    // Reads from both streams in each turn, whatever the first one gives, so that the two stay in
    // step.
    bool more = bool(x >> u), other = bool(y >> v);
    // One output has a word more than the other.
    if (more != other) return false;
    if (!more) return true;
    // Settles types and other words that are not numbers, such as "4xf32:", before the parse
    // below, which would refuse them.
    if (u == v) continue;
    char* endU;
    char* endV;
    double p = std::strtod(u.c_str(), &endU), q = std::strtod(v.c_str(), &endV);
    // A non-null *endU or *endV means that the word is not a number to its end: "4xf32:" stops at
    // the x, so two different types never agree. The tolerance scales with the larger value but
    // not below 1: 1000 and 1000.005 agree, as 0.005 is under 0.01, while values smaller than 1
    // may differ by 0.00001.
    if (*endU || *endV || std::abs(p - q) > 1e-5 * std::max({1.0, std::abs(p), std::abs(q)}))
      return false;
  }
}

// Gives the tests one procedure, run(), that applies a rewrite and compares the program's results
// before and after it. The tests themselves only list programs, rewrites and texts.
class VectorPatternsTest : public ::testing::Test {
 protected:
  // A program may come out with ops of a dialect that it did not name: the low pad below is
  // written with tensor.pad and ends up holding linalg.fill.
  VectorPatternsTest() {
    // The dialects whose ops the rewrites create, as the transform extension loads them.
    for (StringRef name : {"arith", "linalg", "memref", "scf", "tensor", "vector"})
      context_.getOrLoadDialect(name);
  }

  // Evaluates the program at two scales, rewrites its first function, verifies the module,
  // searches the printed text and evaluates again. A failed assertion leaves run() only, so the
  // loop in the test goes on to the next case.
  void run(const Case& c) {
    SCOPED_TRACE(c.name);
    OwningOpRef<ModuleOp> module = host::readProgram(context_, c.program, "test.tesk");
    ASSERT_TRUE(module) << (messages_.empty() ? "" : messages_.front());
    // Indexed by the scale minus one.
    std::string before[2];
    // Two scales are needed for scalable sizes: a rewrite that took [4] for 4 would still compute
    // the right thing at scale 1 and differ at scale 2.
    for (int64_t vscale : {1, 2}) {
      eval::Inputs inputs;
      inputs.vscale = vscale;
      // No args are set here or in the second loop, so both evaluations are given the same inputs.
      eval::Outcome outcome = eval::evaluate(*module, inputs);
      // A program that faults before the rewrite has no result to compare with, so the case ends
      // here.
      ASSERT_TRUE(outcome.ok) << outcome.error;
      before[vscale - 1] = outcome.text;
    }
    Operation* function = nullptr;
    module->getOperation()->walk([&](func::FuncOp f) {
      // Keeps the first function met, which is @main in these programs. A second one, such as the
      // callee in the hoisting test, is printed and evaluated but not rewritten.
      if (!function) function = f.getOperation();
    });
    c.rewrite(function);
    // Comes before printing and evaluating, so that the later checks work on a module that is
    // known to be well formed.
    ASSERT_TRUE(succeeded(verify(module->getOperation())));
    std::string text;
    raw_ostream os(text);
    printOperation(module->getOperation(), os);
    // The expected texts contain value numbers such as %3, which count the results in printed
    // order. Adding a constant to a program shifts them, and its texts must then change with it.
    for (const char* expected : c.present)
      EXPECT_NE(text.find(expected), std::string::npos) << "missing " << expected << "\n" << text;
    for (const char* unexpected : c.absent)
      EXPECT_EQ(text.find(unexpected), std::string::npos) << "holds " << unexpected << "\n" << text;
    for (int64_t vscale : {1, 2}) {
      eval::Inputs inputs;
      inputs.vscale = vscale;
      eval::Outcome outcome = eval::evaluate(*module, inputs);
      ASSERT_TRUE(outcome.ok) << outcome.error << "\n" << text;
      EXPECT_TRUE(agree(before[vscale - 1], outcome.text)) << before[vscale - 1] << "\nbecame\n"
                                                           << outcome.text << "\n"
                                                           << text;
    }
  }

  TESKContext context_{host::makeRegistry()};
  std::vector<std::string> messages_;
  // Declared last so that it is destroyed first: it points at context_ and its callback appends to
  // messages_.
  ScopedDiagnosticHandler handler_{&context_,
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
};

// Transfers whose maps permute or broadcast become a read or write with a plain map plus
// vector.transpose and vector.broadcast. Masks are the hard part: they are shaped like the vector,
// so they have to be permuted with it, and a mask that varies along a broadcast dimension has no
// counterpart on the smaller read.
TEST_F(VectorPatternsTest, TransferMapsLowerToPlainTransfers) {
  Rewrite lower = family([](RewritePatternSet& p) {
    vector::populateVectorTransferPermutationMapLoweringPatterns(p);
  });
  // The 2x3x2 read becomes an identity read of 2x3, a transpose and a broadcast; the texts don't
  // fix the order of the last two. In the masked 2x4x3 read, %n varies the mask along the
  // broadcast dimension. It can shrink to 2x3 only where a reduction under the same mask ignores
  // the off lanes; the second read is returned, so it keeps mask(%4. In the division the off lanes
  // hold the padding 1, and reading memory there instead could divide by 0.
  const Case cases[] = {
      {"a transposing and broadcasting read",
       R"(func.func @main(%t: tensor<2x3xi32>) -> vector<2x3x2xi32> {
  %c0 = arith.constant 0 : index
  %p = arith.constant 0 : i32
  %v = vector.transfer_read %t[%c0, %c0], %p {in_bounds = array<i1: true, true, true>, permutation_map = affine_map<(d0, d1) -> (0, d1, d0)>} : tensor<2x3xi32>, vector<2x3x2xi32>
  func.return %v : vector<2x3x2xi32>
})",
       lower,
       {"vector.broadcast", "vector.transpose", "affine_map<(d0, d1) -> (d0, d1)>"},
       {"(0, d1, d0)"}},
      {"a masked transposing read past the extent, at two scales",
       R"(func.func @main(%m: memref<3x5xf32>, %n: index) -> vector<[4]x4xf32> {
  %c0 = arith.constant 0 : index
  %c2 = arith.constant 2 : index
  %p = arith.constant 7.0 : f32
  %mask = vector.create_mask %n, %c2 : vector<[4]x4xi1>
  %v = vector.transfer_read %m[%c0, %c0], %p mask(%mask : vector<[4]x4xi1>) {in_bounds = array<i1: false, false>, permutation_map = affine_map<(d0, d1) -> (d1, d0)>} : memref<3x5xf32>, vector<[4]x4xf32>
  func.return %v : vector<[4]x4xf32>
})",
       lower,
       {"vector.transpose %3, [1, 0] : vector<[4]x4xi1>"},
       {"(d1, d0)>}"}},
      {"a transposing write",
       R"(func.func @main(%v: vector<4x2xf32>, %m: memref<2x4xf32>) {
  %c0 = arith.constant 0 : index
  vector.transfer_write %v, %m[%c0, %c0] {in_bounds = array<i1: true, true>, permutation_map = affine_map<(d0, d1) -> (d1, d0)>} : vector<4x2xf32>, memref<2x4xf32>
  func.return
})",
       lower,
       {"vector.transpose"},
       {"(d1, d0)"}},
      {"a masked broadcasting read whose lanes feed a reduction under its mask",
       R"(func.func @main(%m: memref<3x5xf32>, %n: index, %acc: vector<2xf32>) -> (vector<2xf32>, vector<2x4x3xf32>) {
  %c0 = arith.constant 0 : index
  %c2 = arith.constant 2 : index
  %c3 = arith.constant 3 : index
  %p = arith.constant 1.5 : f32
  %mask = vector.create_mask %c2, %n, %c3 : vector<2x4x3xi1>
  %v = vector.transfer_read %m[%c0, %c0], %p mask(%mask : vector<2x4x3xi1>) {in_bounds = array<i1: false, true, false>, permutation_map = affine_map<(d0, d1) -> (d0, 0, d1)>} : memref<3x5xf32>, vector<2x4x3xf32>
  %e = math.exp %v : vector<2x4x3xf32>
  %r = vector.mask %mask {
    %s = vector.multi_reduction %e, %acc {kind = "add", reduction_dims = array<i64: 1, 2>} : vector<2x4x3xf32> to vector<2xf32>
    vector.yield %s : vector<2xf32>
  } : vector<2x4x3xi1> -> vector<2xf32>
  %w = vector.transfer_read %m[%c0, %c0], %p mask(%mask : vector<2x4x3xi1>) {in_bounds = array<i1: false, true, false>, permutation_map = affine_map<(d0, d1) -> (d0, 0, d1)>} : memref<3x5xf32>, vector<2x4x3xf32>
  func.return %r, %w : vector<2xf32>, vector<2x4x3xf32>
})",
       lower,
       {"vector<2x3xf32>", "mask(%4 : vector<2x4x3xi1>)"},
       {}},
      {"a masked read divided by keeps its mask: its off lanes would divide by what memory holds",
       R"(func.func @main(%m: memref<3x5xi32>, %n: index, %acc: vector<2xi32>) -> vector<2xi32> {
  %c0 = arith.constant 0 : index
  %c2 = arith.constant 2 : index
  %c3 = arith.constant 3 : index
  %p = arith.constant 1 : i32
  %hundred = arith.constant dense<100> : vector<2x4x3xi32>
  %mask = vector.create_mask %c2, %n, %c3 : vector<2x4x3xi1>
  %v = vector.transfer_read %m[%c0, %c0], %p mask(%mask : vector<2x4x3xi1>) {in_bounds = array<i1: false, true, false>, permutation_map = affine_map<(d0, d1) -> (d0, 0, d1)>} : memref<3x5xi32>, vector<2x4x3xi32>
  %q = arith.divsi %hundred, %v : vector<2x4x3xi32>
  %r = vector.mask %mask {
    %s = vector.multi_reduction %q, %acc {kind = "add", reduction_dims = array<i64: 1, 2>} : vector<2x4x3xi32> to vector<2xi32>
    vector.yield %s : vector<2xi32>
  } : vector<2x4x3xi1> -> vector<2xi32>
  func.return %r : vector<2xi32>
})",
       lower,
       {"mask(%"},
       {"vector<2x3xi32>"}},
      {"a plain projecting read stays",
       R"(func.func @main(%m: memref<3x5xf32>) -> vector<4xf32> {
  %c1 = arith.constant 1 : index
  %p = arith.constant 0.0 : f32
  %v = vector.transfer_read %m[%c1, %c1], %p {in_bounds = array<i1: false>, permutation_map = affine_map<(d0, d1) -> (d1)>} : memref<3x5xf32>, vector<4xf32>
  func.return %v : vector<4xf32>
})",
       lower,
       {"(d0, d1) -> (d1)"},
       {"vector.transpose", "vector.broadcast"}},
  };
  for (const Case& c : cases) run(c);
}

// A product followed by an additive reduction is one contraction, and the broadcasts and
// transposes around it become part of its indexing maps. The texts in absent ask that none of
// those helper ops are left over.
TEST_F(VectorPatternsTest, SumsOfProductsBecomeOneContraction) {
  Rewrite contract = family([](RewritePatternSet& p) {
    // The two sets work together in one greedy run: the map lowering splits a read such as (d0, 0,
    // d1) into a plain read, a broadcast and perhaps a transpose, and the contraction can then
    // absorb those into its maps.
    vector::populateVectorReductionToContractPatterns(p);
    vector::populateVectorTransferPermutationMapLoweringPatterns(p);
  });
  // In the matmul the product has the shape 4x5x6, with %a repeated over the 5 and %b over the 4,
  // and dimension 2 is summed. The result needs only the 4x6 and 6x5 reads themselves. In the
  // second case both dimensions are reduced, so the accumulator is a plain i32. In the third the
  // product is combined by maximumf, and the reduction has to survive.
  const Case cases[] = {
      {"a matmul of broadcasting reads",
       R"(func.func @main(%a: memref<4x6xf32>, %b: memref<6x5xf32>, %c: memref<4x5xf32>) {
  %c0 = arith.constant 0 : index
  %p = arith.constant 0.0 : f32
  %va = vector.transfer_read %a[%c0, %c0], %p {in_bounds = array<i1: true, true, true>, permutation_map = affine_map<(d0, d1) -> (d0, 0, d1)>} : memref<4x6xf32>, vector<4x5x6xf32>
  %vb = vector.transfer_read %b[%c0, %c0], %p {in_bounds = array<i1: true, true, true>, permutation_map = affine_map<(d0, d1) -> (0, d1, d0)>} : memref<6x5xf32>, vector<4x5x6xf32>
  %vc = vector.transfer_read %c[%c0, %c0], %p {in_bounds = array<i1: true, true>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : memref<4x5xf32>, vector<4x5xf32>
  %m = arith.mulf %va, %vb : vector<4x5x6xf32>
  %r = vector.multi_reduction %m, %vc {kind = "add", reduction_dims = array<i64: 2>} : vector<4x5x6xf32> to vector<4x5xf32>
  vector.transfer_write %r, %c[%c0, %c0] {in_bounds = array<i1: true, true>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : vector<4x5xf32>, memref<4x5xf32>
  func.return
})",
       contract,
       {"vector.contract"},
       {"vector.broadcast", "vector.transpose", "multi_reduction", "arith.mulf"}},
      {"an integer product reduced to a scalar through a transpose",
       R"(func.func @main(%x: vector<3x4xi32>, %y: vector<3x4xi32>, %acc: i32) -> i32 {
  %m = arith.muli %x, %y : vector<3x4xi32>
  %t = vector.transpose %m, [1, 0] : vector<3x4xi32> to vector<4x3xi32>
  %r = vector.multi_reduction %t, %acc {kind = "add", reduction_dims = array<i64: 0, 1>} : vector<4x3xi32> to i32
  func.return %r : i32
})",
       contract,
       {"vector.contract"},
       {"multi_reduction"}},
      {"a maximum stays a reduction",
       R"(func.func @main(%x: vector<3x4xf32>, %y: vector<3x4xf32>, %acc: vector<3xf32>) -> vector<3xf32> {
  %m = arith.mulf %x, %y : vector<3x4xf32>
  %r = vector.multi_reduction %m, %acc {kind = "maximumf", reduction_dims = array<i64: 1>} : vector<3x4xf32> to vector<3xf32>
  func.return %r : vector<3xf32>
})",
       contract,
       {"multi_reduction"},
       {"vector.contract"}},
  };
  for (const Case& c : cases) run(c);
}

// Doing the elementwise op on the sources, before they are broadcast or transposed, computes fewer
// lanes or needs fewer shape ops. It is possible only if the operands can all be undone in the
// same way.
TEST_F(VectorPatternsTest, ElementwiseWorkSinksBelowBroadcastsAndTransposes) {
  Rewrite sink = family([](RewritePatternSet& p) { vector::populateSinkVectorOpsPatterns(p); });
  // The first add works on 4 lanes rather than 12 and is broadcast once. In the second the splat
  // constant has no transpose, but a splat can be restated as 2x3; the comparison yields i1, so
  // the transpose that remains moves i1 lanes and not f32. In the third the sources are
  // vector<4xf32> and vector<1x4xf32>, which can't feed one op, so the multiply stays on the
  // broadcast values %0 and %1.
  const Case cases[] = {
      {"broadcasts of one shape",
       R"(func.func @main(%x: vector<4xf32>, %y: vector<4xf32>) -> vector<3x4xf32> {
  %a = vector.broadcast %x : vector<4xf32> to vector<3x4xf32>
  %b = vector.broadcast %y : vector<4xf32> to vector<3x4xf32>
  %s = arith.addf %a, %b : vector<3x4xf32>
  func.return %s : vector<3x4xf32>
})",
       sink,
       {"arith.addf %arg0, %arg1 : vector<4xf32>"},
       {}},
      {"a transpose and a splat, compared",
       R"(func.func @main(%x: vector<2x3xf32>) -> vector<3x2xi1> {
  %t = vector.transpose %x, [1, 0] : vector<2x3xf32> to vector<3x2xf32>
  %c = arith.constant dense<0.5> : vector<3x2xf32>
  %s = arith.cmpf olt, %t, %c : vector<3x2xf32>
  func.return %s : vector<3x2xi1>
})",
       sink,
       {"vector<2x3xi1> to vector<3x2xi1>"},
       {}},
      {"broadcasts of two shapes stay",
       R"(func.func @main(%x: vector<4xf32>, %y: vector<1x4xf32>) -> vector<3x4xf32> {
  %a = vector.broadcast %x : vector<4xf32> to vector<3x4xf32>
  %b = vector.broadcast %y : vector<1x4xf32> to vector<3x4xf32>
  %s = arith.mulf %a, %b : vector<3x4xf32>
  func.return %s : vector<3x4xf32>
})",
       sink,
       {"arith.mulf %0, %1 : vector<3x4xf32>"},
       {}},
  };
  for (const Case& c : cases) run(c);
}

// A read from a temporary filled by a copy can read the source of the copy, and a write to a
// temporary that is then copied out can go to its target, as long as nothing in between changes
// what would be seen.
TEST_F(VectorPatternsTest, CopiesThroughTemporariesForwardAndCopiesVectorize) {
  Rewrite forward = family([](RewritePatternSet& p) {
    p.add<linalg::LinalgCopyVTRForwardingPattern, linalg::LinalgCopyVTWForwardingPattern>(
        p.getContext());
  });
  // The second program breaks both conditions: the store changes %in after the copy, so reading
  // %in would give the new element 0, and the write fills only 2 of the 4 elements of %tmp, while
  // the copy to %out must also deliver the other two. The read thus stays on %2, the allocation.
  // The third has a rewrite of its own; its target has rows 4 elements apart, which the transfer
  // leaves to the memref's layout.
  const Case cases[] = {
      {"a read through a filled temporary and a write through an emptied one",
       R"(func.func @main(%in: memref<4x8xf32>, %out: memref<4x8xf32>) {
  %c0 = arith.constant 0 : index
  %p = arith.constant 0.0 : f32
  %tmp = memref.alloc() : memref<4x8xf32>
  memref.copy %in, %tmp : memref<4x8xf32> to memref<4x8xf32>
  %v = vector.transfer_read %tmp[%c0, %c0], %p {in_bounds = array<i1: true, true>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : memref<4x8xf32>, vector<4x8xf32>
  %w = arith.addf %v, %v : vector<4x8xf32>
  %tmp2 = memref.alloc() : memref<4x8xf32>
  vector.transfer_write %w, %tmp2[%c0, %c0] {in_bounds = array<i1: true, true>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : vector<4x8xf32>, memref<4x8xf32>
  memref.copy %tmp2, %out : memref<4x8xf32> to memref<4x8xf32>
  memref.dealloc %tmp : memref<4x8xf32>
  memref.dealloc %tmp2 : memref<4x8xf32>
  func.return
})",
       forward,
       {"vector.transfer_read %arg0", "vector.transfer_write %3, %arg1"},
       {"memref.alloc", "memref.copy", "memref.dealloc"}},
      {"a store between the copy and the read, and a partial write",
       R"(func.func @main(%in: memref<4xf32>, %out: memref<4xf32>) {
  %c0 = arith.constant 0 : index
  %p = arith.constant 0.0 : f32
  %tmp = memref.alloc() : memref<4xf32>
  memref.copy %in, %tmp : memref<4xf32> to memref<4xf32>
  memref.store %p, %in[%c0] : memref<4xf32>
  %v = vector.transfer_read %tmp[%c0], %p {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : memref<4xf32>, vector<4xf32>
  %h = vector.extract_strided_slice %v {offsets = array<i64: 0>, sizes = array<i64: 2>, strides = array<i64: 1>} : vector<4xf32> to vector<2xf32>
  vector.transfer_write %h, %tmp[%c0] {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : vector<2xf32>, memref<4xf32>
  memref.copy %tmp, %out : memref<4xf32> to memref<4xf32>
  func.return
})",
       forward,
       {"vector.transfer_read %2[", "memref.copy %2, %arg1"},
       {}},
      {"a static copy becomes a read and a write",
       R"(func.func @main(%in: memref<2x3xi32>, %out: memref<2x3xi32, strided<[4, 1]>>) {
  memref.copy %in, %out : memref<2x3xi32> to memref<2x3xi32, strided<[4, 1]>>
  func.return
})",
       family(
           [](RewritePatternSet& p) { p.add<linalg::CopyVectorizationPattern>(p.getContext()); }),
       {"vector.transfer_read %arg0", "vector.transfer_write"},
       {"memref.copy"}},
  };
  for (const Case& c : cases) run(c);
}

// Covers two sets in one run: transfers get their in-bounds flags and lose overwritten writes, and
// slices of tensors merge into the transfers next to them by adding up offsets.
TEST_F(VectorPatternsTest, TransfersTidyAndSlicesFoldIntoThem) {
  Rewrite tidy = family([](RewritePatternSet& p) {
    vector::populateVectorTransferCanonicalizationPatterns(p);
    tensor::populateFoldTensorSubsetIntoVectorTransferPatterns(p);
  });
  // The loop's %i is 0 or 4, so 4 lanes end at 8 at the latest and fit. The 4x4 read at [1, 4]
  // ends at row 5 of 4 and column 8 of 8, hence the flags false, true. The slice at [2, 1] read at
  // 1 becomes a read of %t at [2, 2]. In the last case the lanes from 3 leave the slice of 5 after
  // two, but column 2 + 5 = 7 still exists in %t: reading %t directly would give its element where
  // the program asks for the padding 5.0.
  const Case cases[] = {
      {"lanes that stay inside, by a constant and by a loop's range",
       R"(func.func @main(%m: memref<4x8xf32>) -> vector<4xf32> {
  %c0 = arith.constant 0 : index
  %c1 = arith.constant 1 : index
  %c4 = arith.constant 4 : index
  %c8 = arith.constant 8 : index
  %p = arith.constant 0.0 : f32
  %init = arith.constant dense<0.0> : vector<4xf32>
  %r = scf.for %i = %c0 to %c8 step %c4 iter_args(%acc = %init) -> (vector<4xf32>) {
    %v = vector.transfer_read %m[%c1, %i], %p {in_bounds = array<i1: false>, permutation_map = affine_map<(d0, d1) -> (d1)>} : memref<4x8xf32>, vector<4xf32>
    %s = arith.addf %acc, %v : vector<4xf32>
    scf.yield %s : vector<4xf32>
  }
  %w = vector.transfer_read %m[%c1, %c4], %p {in_bounds = array<i1: false, false>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : memref<4x8xf32>, vector<4x4xf32>
  %e = vector.extract %w[] {static_position = array<i64: 0>} : vector<4x4xf32> to vector<4xf32>
  %t = arith.addf %r, %e : vector<4xf32>
  func.return %t : vector<4xf32>
})",
       tidy,
       {"in_bounds = array<i1: true>", "in_bounds = array<i1: false, true>"},
       {"array<i1: false>}"}},
      {"an overwritten tensor write, and a read of an in-bounds slice",
       R"(func.func @main(%t: tensor<6x8xf32>, %x: vector<4xf32>, %y: vector<4xf32>) -> (tensor<6x8xf32>, vector<4xf32>) {
  %c0 = arith.constant 0 : index
  %c1 = arith.constant 1 : index
  %p = arith.constant 0.0 : f32
  %w1 = vector.transfer_write %x, %t[%c1, %c0] {in_bounds = array<i1: false>, permutation_map = affine_map<(d0, d1) -> (d1)>} : vector<4xf32>, tensor<6x8xf32>
  %w2 = vector.transfer_write %y, %w1[%c1, %c0] {in_bounds = array<i1: false>, permutation_map = affine_map<(d0, d1) -> (d1)>} : vector<4xf32>, tensor<6x8xf32>
  %s = tensor.extract_slice %t[2, %c1] [1, 5] [1, 1] : tensor<6x8xf32> to tensor<5xf32>
  %v = vector.transfer_read %s[%c1], %p {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : tensor<5xf32>, vector<4xf32>
  func.return %w2, %v : tensor<6x8xf32>, vector<4xf32>
})",
       tidy,
       {"vector.transfer_write %arg2, %arg0", "vector.transfer_read %arg0"},
       {"vector.transfer_write %arg1", "tensor.extract_slice"}},
      {"a write that covers its tensor, inserted",
       R"(func.func @main(%d: tensor<6x8xf32>, %x: vector<2x4xf32>) -> tensor<6x8xf32> {
  %c0 = arith.constant 0 : index
  %e = tensor.empty() : tensor<2x4xf32>
  %w = vector.transfer_write %x, %e[%c0, %c0] {in_bounds = array<i1: true, true>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : vector<2x4xf32>, tensor<2x4xf32>
  %r = tensor.insert_slice %w into %d[3, 2] [2, 4] [1, 1] : tensor<2x4xf32> into tensor<6x8xf32>
  func.return %r : tensor<6x8xf32>
})",
       tidy,
       {"vector.transfer_write %arg1, %arg0"},
       {"tensor.insert_slice"}},
      {"a read that may leave its slice stays on it",
       R"(func.func @main(%t: tensor<6x8xf32>) -> vector<4xf32> {
  %c3 = arith.constant 3 : index
  %p = arith.constant 5.0 : f32
  %s = tensor.extract_slice %t[0, 2] [1, 5] [1, 1] : tensor<6x8xf32> to tensor<5xf32>
  %v = vector.transfer_read %s[%c3], %p {in_bounds = array<i1: false>, permutation_map = affine_map<(d0) -> (d0)>} : tensor<5xf32>, vector<4xf32>
  func.return %v : vector<4xf32>
})",
       tidy,
       {"tensor.extract_slice"},
       {}},
  };
  for (const Case& c : cases) run(c);
}

// Gathers families that need only a few programs apiece, so the cases bring their own rewrites
// instead of sharing one.
TEST_F(VectorPatternsTest, ExtensionsStepsAndPads) {
  // The contraction takes i8 operands as signed: a byte of 200 would be read as -56, so the extui
  // has to stay. A scalable step has no fixed list of values, unlike the 0 to 3 of the fixed one.
  // The high pad of 16 - %n makes the result 4x16 whatever %n is. The read of the dynamic pad
  // starts at row 1: rows 1 and 2 come from the source, row 3 is pad and row 4 is past the end,
  // and the last two have the same 2.5, so padding the read of the source covers both.
  const Case cases[] = {
      {"signed extensions fold into the contraction, an unsigned one stays",
       R"(func.func @main(%x: vector<3x4xi8>, %y: vector<4xi8>, %acc: vector<3xi32>) -> vector<3xi32> {
  %a = arith.extsi %x : vector<3x4xi8> to vector<3x4xi32>
  %b = arith.extui %y : vector<4xi8> to vector<4xi32>
  %r = vector.contract {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, affine_map<(d0, d1) -> (d1)>, affine_map<(d0, d1) -> (d0)>], iterator_types = ["parallel", "reduction"], kind = "add"} %a, %b, %acc : vector<3x4xi32>, vector<4xi32> into vector<3xi32>
  func.return %r : vector<3xi32>
})",
       family([](RewritePatternSet& p) { vector::populateFoldArithExtensionPatterns(p); }),
       {"%arg0, %0, %arg2 : vector<3x4xi8>, vector<4xi32>"},
       {"arith.extsi"}},
      {"a fixed step becomes a constant, a scalable one stays",
       R"(func.func @main() -> (vector<4xindex>, vector<[2]xindex>) {
  %s = vector.step : vector<4xindex>
  %t = vector.step : vector<[2]xindex>
  func.return %s, %t : vector<4xindex>, vector<[2]xindex>
})",
       family([](RewritePatternSet& p) { vector::populateVectorStepLoweringPatterns(p); }),
       {"dense<[0, 1, 2, 3]>", "vector.step : vector<[2]xindex>"},
       {"vector.step : vector<4xindex>"}},
      {"a static pad at the high end becomes transfers",
       R"(func.func @main(%t: tensor<3x?xf32>) -> tensor<4x16xf32> {
  %c1 = arith.constant 1 : index
  %p = arith.constant 2.5 : f32
  %n = tensor.dim %t, %c1 : tensor<3x?xf32>
  %h = affine.apply affine_map<(d0) -> (16 - d0)>(%n)
  %pad = tensor.pad %t low[0, 0] high[1, %h] {
  ^bb0(%i: index, %j: index):
    tensor.yield %p : f32
  } : tensor<3x?xf32> to tensor<4x16xf32>
  func.return %pad : tensor<4x16xf32>
})",
       family([](RewritePatternSet& p) { linalg::populatePadOpVectorizationPatterns(p); }),
       {"vector.transfer_read %arg0", "tensor.empty() : tensor<4x16xf32>"},
       {"tensor.pad"}},
      {"a read of a dynamic pad at the high end reads the source",
       R"(func.func @main(%t: tensor<3x?xf32>) -> vector<4x16xf32> {
  %c0 = arith.constant 0 : index
  %c1 = arith.constant 1 : index
  %p = arith.constant 2.5 : f32
  %pad = tensor.pad %t low[0, 0] high[1, 2] {
  ^bb0(%i: index, %j: index):
    tensor.yield %p : f32
  } : tensor<3x?xf32> to tensor<4x?xf32>
  %v = vector.transfer_read %pad[%c1, %c0], %p {in_bounds = array<i1: false, false>, permutation_map = affine_map<(d0, d1) -> (d0, d1)>} : tensor<4x?xf32>, vector<4x16xf32>
  func.return %v : vector<4x16xf32>
})",
       family([](RewritePatternSet& p) { linalg::populatePadOpVectorizationPatterns(p); }),
       {"vector.transfer_read %arg0"},
       {"tensor.pad"}},
      {"a pad at the low end decomposes, not vectorizes",
       R"(func.func @main(%t: tensor<3x?xi32>) -> tensor<5x?xi32> {
  %p = arith.constant 7 : i32
  %pad = tensor.pad %t low[1, 2] high[1, 0] {
  ^bb0(%i: index, %j: index):
    tensor.yield %p : i32
  } : tensor<3x?xi32> to tensor<5x?xi32>
  func.return %pad : tensor<5x?xi32>
})",
       family([](RewritePatternSet& p) {
         // Both sets are offered, so the absence of "vector." shows that vectorizing declines a
         // low pad, and not just that decomposing can handle it.
         linalg::populatePadOpVectorizationPatterns(p);
         linalg::populateDecomposePadPatterns(p);
       }),
       {"linalg.fill", "tensor.insert_slice %arg0"},
       {"tensor.pad", "vector."}},
  };
  for (const Case& c : cases) run(c);
}

// Wraps the hoisting as a Rewrite. It is a plain call on the function with no pattern set; the
// flag is captured by value and says whether a loop must be known to run before transfers leave
// it.
Rewrite hoistTransfers(bool verifyNonZeroTrip) {
  return [verifyNonZeroTrip](Operation* function) {
    linalg::hoistRedundantVectorTransfers(function, verifyNonZeroTrip);
  };
}

/// A loop nest that reads and writes `%m[%c0, %c0]` in its inner body; `extra` goes there too.
std::string nest(StringRef upper, StringRef extra) {
  // upper names the inner loop's bound, %c3 or the argument %n. extra is pasted after the write to
  // %m, where it can use %s, %m, %a and the constants. %a is filled with 0 to 7 before the loops
  // and is only read in them, so with %c3 the body runs 3 * 3 = 9 times and lane 7 of row 0 grows
  // by 9 * 7 = 63. Work hoisted wrongly thus changes the evaluated result.
  return quab::concat(R"(func.func @main(%m: memref<4x8xf32>, %n: index) {
  %c0 = arith.constant 0 : index
  %c1 = arith.constant 1 : index
  %c3 = arith.constant 3 : index
  %p = arith.constant 0.0 : f32
  %a = memref.alloca() : memref<8xf32>
  %step = vector.step : vector<8xindex>
  %steps = arith.index_cast %step : vector<8xindex> to vector<8xi32>
  %init = arith.sitofp %steps : vector<8xi32> to vector<8xf32>
  vector.transfer_write %init, %a[%c0] {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : vector<8xf32>, memref<8xf32>
  scf.for %i = %c0 to %c3 step %c1 {
    scf.for %j = %c0 to )",
                      upper, R"( step %c1 {
      %v = vector.transfer_read %m[%c0, %c0], %p {in_bounds = array<i1: true>, permutation_map = affine_map<(d0, d1) -> (d1)>} : memref<4x8xf32>, vector<8xf32>
      %x = vector.transfer_read %a[%c0], %p {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : memref<8xf32>, vector<8xf32>
      %s = arith.addf %v, %x : vector<8xf32>
      vector.transfer_write %s, %m[%c0, %c0] {in_bounds = array<i1: true>, permutation_map = affine_map<(d0, d1) -> (d1)>} : vector<8xf32>, memref<4x8xf32>
)",
                      extra, R"(    }
  }
  func.return
})");
}

// The read and write of row 0 may move out if the loops carry the vector in iter_args instead. The
// programs differ only in what else the inner body does and whether its bound is known, and the
// presence of iter_args tells whether the hoisting took place.
TEST_F(VectorPatternsTest, TransfersHoistOutOfLoopNests) {
  // These strings are locals of the test because the cases below hold pointers into them until the
  // last run.
  std::string whole = nest("%c3", ""), unknownTrip = nest("%n", "");
  // The view is row 1 of %m, at offset 1 * 8 + 0 = 8, while the pair uses row 0. The elements
  // don't overlap, yet the case expects the pair to stay: another use of the buffer through a view
  // is enough to stop the hoisting.
  std::string viewed = nest(
      "%c3",
      R"(      %sv = memref.subview %m[1, 0] [1, 8] [1, 1] : memref<4x8xf32> to memref<8xf32, strided<[1], offset: 8>>
      vector.transfer_write %s, %sv[%c0] {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : vector<8xf32>, memref<8xf32, strided<[1], offset: 8>>
)");
  // A buffer chosen by a select may be the allocation itself.
  std::string selected = nest("%c3",
                              R"(      %t = arith.constant true
      %either = arith.select %t, %a, %a : memref<8xf32>
      vector.transfer_write %s, %either[%c0] {in_bounds = array<i1: true>, permutation_map = affine_map<(d0) -> (d0)>} : vector<8xf32>, memref<8xf32>
)");
  // The callee has an empty body so that the program can be evaluated. Its call hands over %m all
  // the same, and the pair around it is expected to stay in the loop.
  std::string called = nest("%c3", "      func.call @touch(%m) : (memref<4x8xf32>) -> ()\n") +
                       R"(
func.func private @touch(%m: memref<4x8xf32>) {
  func.return
})";
  // The numbers in the first case tell where things went: the constants are %0 to %3, the buffer
  // and its contents %4 to %7, so %8 is the read of %m now in front of both loops. The outer loop
  // has index %arg2 and carries %arg3; the inner one has index %arg4 and carries %arg5, which
  // starts from %arg3. In the negative cases no iter_args may appear at all, so neither loop
  // carries a vector.
  const Case cases[] = {
      {"a pair out of both loops, the invariant read of another buffer with it",
       whole.c_str(),
       hoistTransfers(false),
       {"iter_args(%arg3 = %8) -> (vector<8xf32>)", "iter_args(%arg5 = %arg3) -> (vector<8xf32>)"},
       {}},
      {"a loop not known to run keeps its transfers under verify_non_zero_trip",
       unknownTrip.c_str(),
       hoistTransfers(true),
       {"to %arg1 step"},
       {"iter_args"}},
      {"the same loop gives them up without it",
       unknownTrip.c_str(),
       hoistTransfers(false),
       {"iter_args"},
       {}},
      {"a write through a view of the buffer pins them",
       viewed.c_str(),
       hoistTransfers(false),
       {},
       {"iter_args"}},
      {"a write through a select of the allocation pins its read",
       selected.c_str(),
       hoistTransfers(false),
       {},
       {"iter_args"}},
      {"a call that may touch the buffer pins them",
       called.c_str(),
       hoistTransfers(false),
       {},
       {"iter_args"}},
  };
  for (const Case& c : cases) run(c);
}

// If a loop yields a broadcast and uses its argument only through an extract, it can carry the
// smaller vector and broadcast once after the loop. The starting value is then the extract from
// the initial %a0.
TEST_F(VectorPatternsTest, LoopsCarryTheValueTheyBroadcast) {
  // Works directly through a rewriter, without the greedy driver, so nothing beyond the hoisting
  // itself tidies the function.
  Rewrite hoist = [](Operation* function) {
    IRRewriter rewriter(function->getContext());
    linalg::hoistRedundantVectorBroadcasts(rewriter, function);
  };
  const char* loop =
      R"(func.func @main(%a0: vector<3x4xf32>, %y: vector<4xf32>, %n: index) -> vector<3x4xf32> {
  %c0 = arith.constant 0 : index
  %c1 = arith.constant 1 : index
  %c5 = arith.constant 5 : index
  %r = scf.for %i = %c0 to %UPPER step %c1 iter_args(%a = %a0) -> (vector<3x4xf32>) {
    %x = vector.extract %a[] {static_position = array<i64: 0>} : vector<3x4xf32> to vector<4xf32>
    %s = arith.addf %x, %y : vector<4xf32>
    %b = vector.broadcast %s : vector<4xf32> to vector<3x4xf32>
    scf.yield %b : vector<3x4xf32>
  }
  func.return %r : vector<3x4xf32>
})";
  // %UPPER is a placeholder and no value of the program, so both copies have to be filled in
  // before they are read.
  std::string known = loop, unknown = loop;
  // The 6 is the length of "%UPPER". The replace calls need texts that occur in the loop exactly:
  // a search that finds nothing gives npos, and replace then throws.
  known.replace(known.find("%UPPER"), 6, "%c5");
  unknown.replace(unknown.find("%UPPER"), 6, "%n");
  // The loop broadcasts what it extracts, with nothing between: it then carries its argument.
  std::string passed = known;
  // Turns the add into one that no longer uses %x, and the next line makes the broadcast take %x,
  // so the extracted row is passed on unchanged.
  passed.replace(passed.find("%s = arith.addf %x, %y"), 22, "%s = arith.addf %y, %y");
  passed.replace(passed.find("broadcast %s"), 12, "broadcast %x");
  // With the bound 5 the loop surely runs, and its result list gains a vector<4xf32>. In the
  // second case it yields %arg4 and %arg5, both its own arguments, as nothing new is computed.
  // With the bound %n it may not run and must then return %a0, whose three rows can differ, so a
  // broadcast after the loop would be wrong. The absent text is the end of a result list holding
  // the extra vector; the "vector<3x4xf32>) {" of an unchanged loop doesn't match it.
  const Case cases[] = {
      {"a loop known to run", known.c_str(), hoist, {"-> (vector<3x4xf32>, vector<4xf32>)"}, {}},
      {"a loop that broadcasts the extract itself",
       passed.c_str(),
       hoist,
       {"-> (vector<3x4xf32>, vector<4xf32>)", "scf.yield %arg4, %arg5"},
       {}},
      {"a loop that may not run keeps its broadcast",
       unknown.c_str(),
       hoist,
       {"vector.extract %arg4"},
       {"vector<4xf32>) {"}},
  };
  for (const Case& c : cases) run(c);
}

}  // namespace
}  // namespace tesk

namespace tesk {
namespace {

// Builds the op twice in a small transform script, once with the four flags on and once with them
// off, and checks the verifier, the accessors and the printed form. Nothing is applied: the script
// is only built and printed.
TEST_F(VectorPatternsTest, ChildrenBuilderSetsTheFourFlagsAndAnAnyOpResult) {
  OwningOpRef<ModuleOp> module = host::readProgram(context_, R"(builtin.module {
  transform.named_sequence @__transform_main(%root: !transform.any_op) {
    transform.yield
  }
})",
                                                   "script.tesk");
  ASSERT_TRUE(module);
  // The sequence is the first op in the module's only block.
  Operation* sequence = &module->getOperation()->getRegion(0).front().front();
  Block& body = sequence->getRegion(0).front();
  OpBuilder builder(&context_);
  // In front of transform.yield, the last op of the body, which has to stay last as its
  // terminator.
  builder.setInsertionPoint(&body.back());
  Location loc = sequence->getLoc();
  // The four booleans have the same type, so the compiler can't tell them apart by position.
  // Passing the same value for all of them checks that the builder sets them, not the order in
  // which it takes them.
  auto all = transform::VectorizeChildrenAndApplyPatternsOp::create(
      builder, loc, body.getArgument(0), true, true, true, true);
  // Takes the result of the first op as its target, so the handle that the first op returns is
  // also checked as an operand.
  auto none = transform::VectorizeChildrenAndApplyPatternsOp::create(
      builder, loc, all->getResult(0), false, false, false, false);
  ASSERT_TRUE(succeeded(verify(module->getOperation())));
  // The accessor of `flatten_1d_depthwise_conv` keeps the underscore before the digit.
  EXPECT_TRUE(all.getFlatten_1dDepthwiseConv());
  // The attribute accessor returns something that tests true only if the attribute is there.
  EXPECT_TRUE(all.getFlatten_1dDepthwiseConvAttr());
  EXPECT_FALSE(none.getFlatten_1dDepthwiseConv());
  EXPECT_TRUE(all.getFoldTypeExtensionsIntoContract() && all.getVectorizePadding() &&
              all.getVectorizeNdExtract());
  // The builder has no parameters for these two, so they must read as off after it has run.
  EXPECT_FALSE(all.getDisableMultiReductionToContractPatterns() ||
               all.getDisableTransferPermutationMapLoweringPatterns());
  std::string text;
  raw_ostream os(text);
  printOperation(all.getOperation(), os);
  for (const char* flag : {"fold_type_extensions_into_contract", "vectorize_padding",
                           "vectorize_nd_extract", "flatten_1d_depthwise_conv"})
    EXPECT_NE(text.find(flag), std::string::npos) << text;
  // Flags that are off are left out of the text, and no other name in the op contains "disable_".
  EXPECT_EQ(text.find("disable_"), std::string::npos) << text;
  EXPECT_NE(text.find("(!transform.any_op) -> !transform.any_op"), std::string::npos) << text;
  // os goes on writing into the same string; without clearing it, the search below would find the
  // braces of the first op.
  text.clear();
  printOperation(none.getOperation(), os);
  // With no flag set the op prints without an attribute dictionary at all, not with an empty one.
  EXPECT_EQ(text.find("{"), std::string::npos) << text;
}

}  // namespace
}  // namespace tesk
