// The scf ops: their text, their checks, their folds and canonical forms, the loop-like and
// parallel-combining interfaces they serve, and their builders.
#include "LoopPayloadFixture.h"
#include "tesk/dialects/interfaces/ParallelCombiningOpInterface.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/utils/DeviceMappingInterface.h"
#include "tesk/dialects/utils/LoopLikeInterface.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::scf {
namespace {

using looptest::PayloadTest;

// The tests put scf ops in textual form into a module with a fixed set of starting values, then
// print, verify, canonicalize or query the result. `parseBody` supplies those values, and
// `printBody` cuts them off again so that expected text holds only the ops of interest. The later
// tests reach the loops through their generic interfaces and through the C++ builders, ending with
// the same verification and round trip. A parse that fails gives a null module, so each test
// asserts on it before going on.
class SCFOpsTest : public PayloadTest {
 protected:
  /// A module that holds `body` after a few values: %c0, %c1, %c4 and %c16 (index constants),
  /// %n (an unknown index), %f (an f32), %t (a tensor<16x8xf32>) and %true.
  Operation* parseBody(StringRef body) {
    // The eight values print as %0 to %7 in the order written here, so the first result of a
    // test's own body is %8. Adding or reordering a line shifts the numbers in the expected texts,
    // the marker in `printBody` and the positions read in the builder test.
    return parse(quab::concat(R"(builtin.module {
  %c0 = arith.constant 0 : index
  %c1 = arith.constant 1 : index
  %c4 = arith.constant 4 : index
  %c16 = arith.constant 16 : index
  %n = looptest.source : index
  %f = looptest.source : f32
  %t = looptest.source : tensor<16x8xf32>
  %true = arith.constant true
)",
                              body, "\n}\n"));
  }
  /// The printed body of a module from `parseBody`, without the values it starts with.
  std::string printBody(const std::string& text) {
    // The marker is the last starting value as printed, 25 characters with its newline. The length
    // leaves off those and the closing "}\n", hence 25 + 2 = 27. If the marker is missing, the
    // whole text comes back, so a mismatch shows everything.
    size_t start = text.find("%7 = arith.constant true\n");
    return start == std::string::npos ? text : text.substr(start + 25, text.size() - start - 27);
  }
  template <class OpTy>
  OpTy find(Operation* root) {
    // Stays null when the module has no such op. The walk runs to its end, but only the first
    // match is kept.
    OpTy found;
    root->walk([&](OpTy op) {
      if (!found) found = op;
    });
    return found;
  }
};

TEST_F(SCFOpsTest, TextRoundTrips) {
  Operation* module = parseBody(R"(
  %sum:2 = scf.for %i = %c0 to %n step %c4 iter_args(%acc = %f, %x = %n) -> (f32, index) {
    %r = scf.if %true -> (f32) {
      scf.yield %acc : f32
    } else {
      scf.yield %f : f32
    }
    scf.yield %r, %i : f32, index
  }
  %a = arith.constant 1 : i32
  scf.for %j = %a to %a step %a : i32 {
    scf.if %true {
      looptest.use %j : i32
    }
  }
  %p = scf.forall (%i, %j) in (%n, 8) shared_outs(%o = %t) -> (tensor<16x8xf32>) {
    scf.forall.in_parallel {
      looptest.write %t into %o : tensor<16x8xf32>, tensor<16x8xf32>
    }
  } {mapping = [#looptest.thread<y>, #looptest.thread<x>]}
  scf.forall (%i) = (2) to (%n) step (%c4) {
    looptest.use %i : index
  }
  scf.forall (%i) = (%c0) to (4) step (1) {
  }
  looptest.use %sum#0, %p : f32, tensor<16x8xf32>)");
  ASSERT_TRUE(module) << messages();
  // Printing normalizes some things and keeps others. Omitted terminators are written out, and
  // block arguments are numbered through the whole module. The loop type appears only when it is
  // not index. The last forall keeps its long form because its lower bound is an operand, %0, even
  // though that operand is a constant zero; the first has literal defaults and prints with `in`.
  EXPECT_EQ(printBody(print(module)),
            "  %8:2 = scf.for %arg0 = %0 to %4 step %2 iter_args(%arg1 = %5, %arg2 = %4) -> "
            "(f32, index) {\n"
            "    %9 = scf.if %7 -> (f32) {\n"
            "      scf.yield %arg1 : f32\n"
            "    } else {\n"
            "      scf.yield %5 : f32\n"
            "    }\n"
            "    scf.yield %9, %arg0 : f32, index\n"
            "  }\n"
            "  %10 = arith.constant 1 : i32\n"
            "  scf.for %arg3 = %10 to %10 step %10 : i32 {\n"
            "    scf.if %7 {\n"
            "      looptest.use %arg3 : i32\n"
            "      scf.yield\n"
            "    }\n"
            "    scf.yield\n"
            "  }\n"
            "  %11 = scf.forall (%arg4, %arg5) in (%4, 8) shared_outs(%arg6 = %6) -> "
            "(tensor<16x8xf32>) {\n"
            "    scf.forall.in_parallel {\n"
            "      looptest.write %6 into %arg6 : tensor<16x8xf32>, tensor<16x8xf32>\n"
            "    }\n"
            "  } {mapping = [#looptest.thread<y>, #looptest.thread<x>]}\n"
            "  scf.forall (%arg7) = (2) to (%4) step (%2) {\n"
            "    looptest.use %arg7 : index\n"
            "    scf.forall.in_parallel {}\n"
            "  }\n"
            "  scf.forall (%arg8) = (%0) to (4) step (1) {\n"
            "    scf.forall.in_parallel {}\n"
            "  }\n"
            "  looptest.use %8#0, %11 : f32, tensor<16x8xf32>\n");
  expectRoundTrips(module);
}

TEST_F(SCFOpsTest, BadOpsAreRefusedAtTheOp) {
  struct Case {
    const char* body;
    const char* error;
  };
  // Rows in the quoted generic form describe ops that the short form has no way to write, such as
  // bounds of differing types or a missing body. A zero step is caught even when it arrives as the
  // operand %c0, because the check looks through to the constant. Each row should hold a single
  // mistake, since only the first error is compared.
  const Case cases[] = {
      {"scf.for %i = %c0 to %c16 step %c0 {\n}", "'scf.for' op takes a positive step, not 0"},
      {"%a = arith.constant 1 : i32\n"
       "\"scf.for\"(%c0, %a, %c1) ({\n^bb0(%i: index):\n  scf.yield\n}) : (index, i32, index) -> "
       "()",
       "'scf.for' op takes bounds and a step of one type, not index, i32 and index"},
      {"%r = scf.for %i = %c0 to %c16 step %c1 iter_args(%a = %f) -> (f32) {\n"
       "  scf.yield %i : index\n}",
       "'scf.for' op yielded value #0 of type index does not match result type f32"},
      {"%r = scf.for %i = %c0 to %c16 step %c1 iter_args(%a = %f) -> (f32, f32) {\n}",
       "expected 1 result types for the iteration arguments, not 2"},
      {"%r = \"scf.for\"(%c0, %c16, %c1, %f) ({\n^bb0(%i: index):\n  scf.yield %f : f32\n"
       "}) : (index, index, index, f32) -> f32",
       "'scf.for' op body takes the induction variable and one argument per result, not 1 "
       "arguments"},
      {"\"scf.for\"(%c0, %c16, %c1) ({}) : (index, index, index) -> ()",
       "'scf.for' op needs a body"},
      {"\"scf.forall\"() <{operandSegmentSizes = array<i32: 0, 0, 0, 0>, static_lower_bound = "
       "array<i64: 0>, static_step = array<i64: 1>, static_upper_bound = array<i64: 4>}> ({}) : "
       "() -> ()",
       "'scf.forall' op needs a body"},
      {"\"scf.if\"(%true) ({}, {}) : (i1) -> ()", "'scf.if' op needs a then region"},
      {"%r = scf.if %true -> (f32) {\n  scf.yield %f : f32\n}",
       "'scf.if' op needs an else region to give its 1 results"},
      {"%r = scf.if %true -> (f32) {\n  scf.yield %f : f32\n} else {\n  scf.yield %n : index\n}",
       "'scf.if' op else region yields values of types index for results of types f32"},
      {"scf.yield", "'scf.yield' op expects parent op to be one of 'scf.for, scf.if'"},
      {"scf.forall (%i) = (0) to (16) step (-2) {\n}",
       "'scf.forall' op takes positive steps, not -2"},
      {"scf.forall (%i) = (0) to (16) step (%c0) {\n}",
       "'scf.forall' op takes positive steps, not 0"},
      {"scf.forall (%i, %j) in (%n) {\n}",
       "expected 2 entries in each list of bounds and steps, one per induction variable"},
      {"scf.forall (%i, %j) in (4, 4) {\n} {mapping = [#looptest.thread<x>]}",
       "'scf.forall' op has a mapping of 1 entries for 2 dimensions"},
      {"scf.forall (%i) in (4) {\n} {mapping = [1]}",
       "'scf.forall' op attribute 'mapping' failed to satisfy constraint: Device Mapping array "
       "attribute"},
      {"scf.forall (%i) in (4) {\n  scf.forall.in_parallel {\n    looptest.use %i : index\n  }\n}",
       "'scf.forall.in_parallel' op holds only ops that combine into shared outputs, not "
       "'looptest.use'"},
      {"%r = scf.forall (%i) in (4) shared_outs(%o = %t) -> (tensor<16x8xf32>) {\n"
       "  scf.forall.in_parallel {\n"
       "    looptest.write %t into %t : tensor<16x8xf32>, tensor<16x8xf32>\n  }\n}",
       "'looptest.write' op may only write into a shared output of the enclosing loop"},
  };
  for (const Case& c : cases) {
    // Puts the body into the failure output, as all rows share one expectation.
    SCOPED_TRACE(c.body);
    // This prelude is written out separately from the one in `parseBody` and has no %c4. A row
    // that used it would fail on an undefined value instead of on the mistake it is meant to show.
    EXPECT_EQ(firstError(quab::concat("builtin.module {\n %c0 = arith.constant 0 : index\n"
                                      " %c1 = arith.constant 1 : index\n"
                                      " %c16 = arith.constant 16 : index\n"
                                      " %n = looptest.source : index\n"
                                      " %f = looptest.source : f32\n"
                                      " %t = looptest.source : tensor<16x8xf32>\n"
                                      " %true = arith.constant true\n",
                                      c.body, "\n}\n")),
              c.error);
  }
}

TEST_F(SCFOpsTest, LoopsThatRunOnceOrNeverAndConstantConditionsGoAway) {
  // Upper bounds are exclusive, so 16 to 4 and 16 to 16 never run, while 4 to 16 by 16 runs once
  // with %i = 4, as the next value would be 20. The conditionals cover a taken then branch, a
  // false condition with no else, and a false one whose else region has an op besides its yield.
  // The forall over 0 iterations has nothing to combine.
  Operation* module = parseBody(R"(
  %never = scf.for %i = %c16 to %c4 step %c1 iter_args(%a = %f) -> (f32) {
    %g = looptest.source : f32
    scf.yield %g : f32
  }
  scf.for %i = %c16 to %c16 step %c1 {
    looptest.use %i : index
  }
  %once:2 = scf.for %i = %c4 to %c16 step %c16 iter_args(%a = %f, %b = %n) -> (f32, index) {
    looptest.use %i, %b : index, index
    scf.yield %a, %i : f32, index
  }
  %taken = scf.if %true -> (index) {
    scf.yield %c4 : index
  } else {
    scf.yield %n : index
  }
  %false = arith.constant false
  scf.if %false {
    looptest.use %n : index
  }
  %other = scf.if %false -> (index) {
    scf.yield %c4 : index
  } else {
    looptest.use %c16 : index
    scf.yield %n : index
  }
  %empty = scf.forall (%i) in (0) shared_outs(%o = %t) -> (tensor<16x8xf32>) {
  }
  looptest.use %never, %once#0, %once#1, %taken, %other, %empty : f32, f32, index, index, index, tensor<16x8xf32>)");
  ASSERT_TRUE(module) << messages();
  // A loop that never runs gives its initial values: %never is %f and %empty is %t. The loop that
  // runs once leaves its body behind with %i replaced by 4 and %b by %n, and its second result is
  // 4 too. Constants that lost their last use are gone, which is why the numbering differs from
  // the other tests.
  EXPECT_EQ(canonicalize(module),
            "builtin.module {\n"
            "  %0 = arith.constant 4 : index\n"
            "  %1 = arith.constant 16 : index\n"
            "  %2 = looptest.source : index\n"
            "  %3 = looptest.source : f32\n"
            "  %4 = looptest.source : tensor<16x8xf32>\n"
            "  looptest.use %0, %2 : index, index\n"
            "  looptest.use %1 : index\n"
            "  looptest.use %3, %3, %0, %0, %2, %4 : f32, f32, index, index, index, "
            "tensor<16x8xf32>\n"
            "}\n");
}

TEST_F(SCFOpsTest, UnusedResultsOfAConditionalAreDropped) {
  // The condition comes from an op with no known value, so the conditional itself has to stay and
  // only its result list can shrink.
  Operation* module = parseBody(R"(
  %cond = looptest.source : i1
  %r:3 = scf.if %cond -> (f32, index, index) {
    scf.yield %f, %c1, %n : f32, index, index
  } else {
    looptest.use %f : f32
    scf.yield %f, %n, %c4 : f32, index, index
  }
  looptest.use %r#1 : index)");
  ASSERT_TRUE(module) << messages();
  // Only the middle result is used, so each yield keeps its second operand: %c1 in one branch and
  // %n in the other. The use of %f in the else region survives although the %f yields are dropped.
  // The remaining result is renumbered from `#1` to the only one.
  EXPECT_EQ(canonicalize(module),
            "builtin.module {\n"
            "  %0 = arith.constant 1 : index\n"
            "  %1 = looptest.source : index\n"
            "  %2 = looptest.source : f32\n"
            "  %3 = looptest.source : i1\n"
            "  %4 = scf.if %3 -> (index) {\n"
            "    scf.yield %0 : index\n"
            "  } else {\n"
            "    looptest.use %2 : f32\n"
            "    scf.yield %1 : index\n"
            "  }\n"
            "  looptest.use %4 : index\n"
            "}\n");
}

TEST_F(SCFOpsTest, LoopsAnswerTheLoopLikeInterface) {
  // The forall mixes literals, a constant operand and an unknown one among its bounds, so that the
  // queries below meet each kind.
  Operation* module = parseBody(R"(
  %r = scf.for %i = %c0 to %c16 step %c4 iter_args(%a = %f) -> (f32) {
    scf.yield %a : f32
  }
  %p = scf.forall (%i, %j) = (0, %c1) to (%n, 16) step (2, 5) shared_outs(%o = %t) -> (tensor<16x8xf32>) {
    scf.forall.in_parallel {
      looptest.write %t into %o : tensor<16x8xf32>, tensor<16x8xf32>
    }
  }
  looptest.use %r, %p : f32, tensor<16x8xf32>)");
  ASSERT_TRUE(module) << messages();

  auto loop = cast<LoopLikeOpInterface>(find<ForOp>(module).getOperation());
  ASSERT_EQ(loop.getLoopInductionVars().size(), 1u);
  Value iv = loop.getLoopInductionVars()[0];
  // Leads from the induction variable back to the loop that owns it.
  EXPECT_EQ(getForInductionVarOwner(iv), find<ForOp>(module));
  EXPECT_EQ(*getConstantIntValues(*loop.getLoopLowerBounds()), (SmallVector<int64_t>{0}));
  EXPECT_EQ(*getConstantIntValues(*loop.getLoopSteps()), (SmallVector<int64_t>{4}));
  // The range ends at the last value taken, not at the bound: 0, 4, 8, 12 for a bound of 16 and a
  // step of 4.
  EXPECT_EQ(LoopLikeOpInterface::getInductionVarRange(iv), (std::pair<int64_t, int64_t>{0, 12}));
  EXPECT_EQ(&loop.getLoopBody(), &find<ForOp>(module).getRegion());

  ForallOp forall = find<ForallOp>(module);
  auto parallel = cast<LoopLikeOpInterface>(forall.getOperation());
  std::optional<SmallVector<OpFoldResult>> lbs = parallel.getLoopLowerBounds(),
                                           ubs = parallel.getLoopUpperBounds();
  // A literal bound is an attribute, while %c1 stays a value. `getConstantIntValue` hides the
  // difference and reads 1 through the defining constant, but has no answer for %n.
  EXPECT_TRUE(lbs->front().getAttribute());
  EXPECT_TRUE((*lbs)[1].isValue());
  EXPECT_EQ(getConstantIntValue((*lbs)[1]), 1);
  EXPECT_FALSE(getConstantIntValue(ubs->front()));
  EXPECT_EQ(getConstantIntValue((*ubs)[1]), 16);
  // A forall has no yielded values to change: its results come from the ops in `in_parallel` that
  // write into the shared outputs.
  EXPECT_FALSE(parallel.getYieldedValuesMutable());
  // Normalized means starting at 0 with step 1 in every dimension; here the steps are 2 and 5.
  EXPECT_FALSE(forall.isNormalized());
  // The bound 16 is itself the next step after 11 and is excluded.
  Value j = forall.getInductionVars()[1];
  // j takes 1, 6 and 11; the unknown bound of i leaves it without a range.
  EXPECT_EQ(LoopLikeOpInterface::getInductionVarRange(j), (std::pair<int64_t, int64_t>{1, 11}));
  EXPECT_FALSE(LoopLikeOpInterface::getInductionVarRange(forall.getInductionVars()[0]));
  BlockArgument shared = parallel.getRegionIterArgs()[0];
  // The shared block argument is tied to the operand that gives its initial value, %t, by position
  // in the list of outputs.
  EXPECT_EQ(forall.getTiedOpOperand(shared), &forall.getOutputsMutable()[0]);

  SmallVector<Operation*> yielding = forall.getTerminator().getYieldingOps();
  ASSERT_EQ(yielding.size(), 1u);
  auto combining = cast<ParallelCombiningOpInterface>(yielding[0]);
  // The write goes to the loop's block argument and not to the outer %t; the verifier refuses the
  // latter, as a row of the refusal test shows.
  EXPECT_EQ(combining.getUpdatedDestinations()[0].get(), Value(shared));
}

TEST_F(SCFOpsTest, BuildersMakeBodiesThatVerify) {
  Operation* module = parseBody("");
  ASSERT_TRUE(module) << messages();
  Block& body = module->getRegion(0).front();
  SmallVector<Value> values;
  // Pushes a null value for an op without results, so that an index here is the op's position in
  // the module. The picks below rely on that: 3 is %c16 and 4 is %n.
  for (Operation& op : body) values.push_back(op.getNumResults() ? op.getResult(0) : Value());
  Value c0 = values[0], c1 = values[1], c16 = values[3], n = values[4], f = values[5],
        t = values[6];
  // The module parsed above has no scf op that would have brought the dialect in, and ops can only
  // be built once their dialect is loaded.
  context_->getOrLoadDialect<SCFDialect>();
  OpBuilder builder(context_.get());
  builder.setInsertionPointToEnd(&body);
  Location loc = builder.getUnknownLoc();

  // With nothing carried from one iteration to the next, the builder can add the empty yield
  // itself.
  ForOp plain = ForOp::create(builder, loc, c0, c16, c1);
  EXPECT_TRUE(isa<YieldOp>(plain.getBody()->getTerminator()));
  // With a carried value, the callback has to end the body with a yield of matching types; it
  // passes the iteration argument straight on.
  ForOp carried = ForOp::create(builder, loc, c0, n, c1, ValueRange{f},
                                [](OpBuilder& b, Location l, Value, ValueRange iterArgs) {
                                  YieldOp::create(b, l, iterArgs);
                                });
  EXPECT_EQ(carried.getResults()[0].getType(), f.getType());

  // Without a body builder, the body ends with an empty in_parallel.
  ArrayAttr mapping =
      cast<ArrayAttr>(parseAttribute("[#looptest.thread<z>, #looptest.thread<x>]", context_.get()));
  // This form takes only upper bounds and fills in lower bounds of 0 and steps of 1, which is what
  // makes the loop normalized.
  ForallOp forall = ForallOp::create(
      builder, loc, SmallVector<OpFoldResult>{n, builder.getIndexAttr(8)}, ValueRange{t}, mapping);
  // Two induction variables, one per dimension, and one argument for the shared output.
  EXPECT_EQ(forall.getBody()->getNumArguments(), 3u);
  EXPECT_TRUE(forall.getTerminator().getYieldingOps().empty());
  EXPECT_TRUE(forall.isNormalized());
  // The static list has an entry for every dimension, with a marker where the bound is an operand;
  // %n itself is kept among the dynamic bounds.
  EXPECT_EQ(forall.getStaticUpperBound(), (ArrayRef<int64_t>{ShapedType::kDynamic, 8}));
  ASSERT_TRUE(forall.getMapping());
  auto first = cast<DeviceMappingAttrInterface>((*forall.getMapping())[0]);
  // The mapping keeps the order it was given in, with z first, and z has the id 2.
  EXPECT_EQ(first.getMappingId(), 2);

  ForallOp stepped = ForallOp::create(
      builder, loc, SmallVector<OpFoldResult>{builder.getIndexAttr(2)},
      SmallVector<OpFoldResult>{n}, SmallVector<OpFoldResult>{c16}, ValueRange{}, std::nullopt);
  EXPECT_FALSE(stepped.getMapping());
  // %c16 was passed as a value, yet the builder recognizes the constant and stores 16 in the
  // static list, leaving no operand for the step.
  EXPECT_EQ(stepped.getDynamicStep().size(), 0u);
  EXPECT_EQ(stepped.getStaticStep(), (ArrayRef<int64_t>{16}));
  EXPECT_TRUE(succeeded(verify(module))) << messages();
  expectRoundTrips(module);
}

}  // namespace
}  // namespace tesk::scf
