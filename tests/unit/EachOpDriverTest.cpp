// The driver of ops that act on each payload op of their target: target kinds, gathering of
// silenceable failures, definite failures, result lists, empty handles, nesting, the insertion
// point; and the effects and verifiers of the traits.
#include "ExtensionTestSupport.h"
#include "tesk/dialects/arith/ArithOps.h"

namespace tesk::exttest {
namespace {

using namespace transform;
using Texts = std::vector<std::string>;

// Drives transform ops over chosen payload ops and checks the outcome, the results and the
// reported diagnostics. This program holds both sides: a function whose ops carry an outcome
// attribute that tells the test op how to behave on them, and a script of four ops that take the
// same handle. A test finds payload ops by name, maps them to that handle through applyTo, which
// also applies one script op, and then reads results and reported. The last tests call the traits'
// effects, verifiers and default reports directly.
constexpr StringRef kProgram = R"(
builtin.module {
  func.func @f(%a: tensor<4x8xf32>, %b: tensor<8x16xf32>, %init: tensor<4x16xf32>) -> tensor<4x16xf32> {
    %zero = arith.constant {outcome = "mark"} 0.0 : f32
    %fill = linalg.fill {outcome = "silenceable"} ins(%zero : f32) outs(%init : tensor<4x16xf32>) -> tensor<4x16xf32>
    %mm = linalg.matmul {outcome = "mark"} ins(%a, %b : tensor<4x8xf32>, tensor<8x16xf32>) outs(%fill : tensor<4x16xf32>) -> tensor<4x16xf32>
    %one = arith.constant {outcome = "definite"} 1 : index
    %two = arith.constant {outcome = "short"} 2 : index
    %three = arith.constant {outcome = "default"} 3 : index
    func.return %mm : tensor<4x16xf32>
  }
  transform.named_sequence @__transform_main(%root: !transform.any_op) {
    %op = transform.test.each_any %root : (!transform.any_op) -> !transform.any_op
    %two, %count = transform.test.each_any %root : (!transform.any_op) -> (!transform.any_op, !transform.any_param)
    %three:3 = transform.test.each_any %root : (!transform.any_op) -> (!transform.any_op, !transform.any_param, !transform.any_value)
    %structured = transform.test.each_linalg %root : (!transform.any_op) -> !transform.any_op
    transform.yield
  }
}
)";

// Keeps the state, the results and the applied script op of the latest applyTo call, so a test can
// inspect them after the outcome is returned. The program is parsed anew for each test, because
// applying a script op changes the payload.
class EachOpDriverTest : public ExtensionFixture {
 protected:
  void SetUp() override {
    parse(kProgram);
    state = makeState(find("transform.named_sequence"));
  }

  /// Applies the `index`th script op to a target handle holding `targets`.
  DiagnosedSilenceableFailure applyTo(unsigned index, std::vector<Operation*> targets) {
    // Starts at the first op of the sequence body and steps forward: 0 is each_any with one
    // result, 1 with two, 2 with three, and 3 is each_linalg.
    Operation* transform = &find("transform.named_sequence")->getRegion(0).front().front();
    while (index--) transform = transform->getNextNode();
    this->transform = transform;
    std::vector<MappedValue> entries(targets.begin(), targets.end());
    // All four script ops use %root as their operand, so each call replaces the targets of the
    // same handle.
    EXPECT_TRUE(
        state->setMappedValues(transform->getOperand(0), entries, transform->getLoc()).succeeded());
    // Made anew for each call and sized by the op's result count, so nothing set by an earlier
    // call can satisfy a check.
    results = std::make_unique<TransformResults>(transform->getNumResults());
    return apply(transform, *state, *results);
  }

  std::vector<MappedValue> result(unsigned number) { return results->get(number); }

  std::unique_ptr<TransformState> state;
  std::unique_ptr<TransformResults> results;
  Operation* transform = nullptr;
};

TEST_F(EachOpDriverTest, WrongKindIsGatheredAndTheOtherTargetsStillCount) {
  Operation* zero = find("arith.constant");
  Operation* fill = find("linalg.fill");
  Operation* mm = find("linalg.matmul");
  // mm is placed before fill, against program order, so the result below shows that the order of
  // the handle is kept.
  DiagnosedSilenceableFailure outcome = applyTo(3, {zero, mm, fill});
  ASSERT_TRUE(outcome.isSilenceableFailure());
  EXPECT_EQ(texts(outcome),
            (Texts{"transform applied to the wrong op kind", "note: when applied to this op"}));
  EXPECT_EQ(outcome.getDiagnostics()[0].getNotes()[0]->getLocation(), zero->getLoc());
  EXPECT_EQ(result(0), (std::vector<MappedValue>{mm, fill}));
}

// mm succeeds between two failures. It alone reaches the result, which shows that the first
// failure did not end the loop and that failed targets add no entry.
TEST_F(EachOpDriverTest, SilenceableFailuresComeInTargetOrderAfterEveryTarget) {
  Operation* fill = find("linalg.fill");
  Operation* three = find("arith.constant", 3);
  Operation* mm = find("linalg.matmul");
  DiagnosedSilenceableFailure outcome = applyTo(0, {fill, mm, three});
  ASSERT_TRUE(outcome.isSilenceableFailure());
  EXPECT_EQ(texts(outcome),
            (Texts{"refused", "note: this one", "transform.test.each_any failed to apply",
                   "note: when applied to this op"}));
  // Silenceable failures travel in the returned outcome; none has been emitted yet.
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(result(0), (std::vector<MappedValue>{mm}));
}

TEST_F(EachOpDriverTest, DefiniteFailureStopsAtOnceAndSetsNoResult) {
  Operation* zero = find("arith.constant");
  Operation* one = find("arith.constant", 1);
  Operation* fill = find("linalg.fill");
  Operation* mm = find("linalg.matmul");
  // fill fails silenceably first, zero is changed, one fails definitely, and mm stands after the
  // failure.
  DiagnosedSilenceableFailure outcome = applyTo(0, {fill, zero, one, mm});
  EXPECT_TRUE(outcome.isDefiniteFailure());
  // Only the definite failure is reported; the refusal already gathered from fill does not appear.
  EXPECT_EQ(reported, (Texts{"failed to apply"}));
  EXPECT_FALSE(results->isSet(0));
  // The first target's change stays; the target after the failure was never reached.
  EXPECT_TRUE(isa<arith::ConstantOp>(zero->getPrevNode()));
  EXPECT_FALSE(isa<arith::ConstantOp>(mm->getPrevNode()));
}

TEST_F(EachOpDriverTest, AListThatDoesNotFitTheResultsIsDefinite) {
  // This target's list has a length other than the op's single result, which is an error of the op
  // itself and so is definite.
  DiagnosedSilenceableFailure outcome = applyTo(0, {find("arith.constant", 2)});
  EXPECT_TRUE(outcome.isDefiniteFailure());
  EXPECT_EQ(reported.size(), 1u);
  EXPECT_FALSE(results->isSet(0));
}

TEST_F(EachOpDriverTest, ListsAreTransposedIntoTheResults) {
  Operation* zero = find("arith.constant");
  Operation* mm = find("linalg.matmul");
  // Each target returns one row, (zero, 0) and (mm, 3); the driver turns them into one column per
  // result, {zero, mm} and {0, 3}.
  ASSERT_TRUE(applyTo(1, {zero, mm}).succeeded());
  EXPECT_EQ(result(0), (std::vector<MappedValue>{zero, mm}));
  OpBuilder builder(context.get());
  EXPECT_EQ(result(1), (std::vector<MappedValue>{Attribute(builder.getI64IntegerAttr(0)),
                                                 Attribute(builder.getI64IntegerAttr(3))}));
}

TEST_F(EachOpDriverTest, TheInsertionPointIsBeforeEachTargetAndRestoredAfter) {
  Operation* zero = find("arith.constant");
  Operation* mm = find("linalg.matmul");
  ASSERT_TRUE(applyTo(0, {zero, mm}).succeeded());
  EXPECT_TRUE(isa<arith::ConstantOp>(zero->getPrevNode()));
  // Before the call the op ahead of mm is the fill, so a constant there can only have been
  // inserted by this application.
  EXPECT_TRUE(isa<arith::ConstantOp>(mm->getPrevNode()));
  EXPECT_EQ(insertionAfter.block, insertionBefore.block);
  EXPECT_EQ(insertionAfter.point, insertionBefore.point);
}

TEST_F(EachOpDriverTest, AnEmptyHandleSetsEveryResultEmptyWithoutACall) {
  ASSERT_TRUE(applyTo(2, {}).succeeded());
  for (unsigned i = 0; i < 3; ++i) {
    // Set but empty differs from never set: after a definite failure isSet is false, while here
    // each result exists and holds nothing.
    ASSERT_TRUE(results->isSet(i));
    EXPECT_TRUE(result(i).empty());
  }
}

TEST_F(EachOpDriverTest, ErasedTargetsAreSkippedAndAllErasedCountsAsEmpty) {
  Operation* one = find("arith.constant", 1);
  Operation* mm = find("linalg.matmul");
  Operation* transform = &find("transform.named_sequence")->getRegion(0).front().front();
  // The handle is mapped by hand instead of through applyTo, because the erasure has to fall
  // between the mapping and the application.
  ASSERT_TRUE(
      state->setMappedValues(transform->getOperand(0), {one}, transform->getLoc()).succeeded());
  {
    // The listener ties the erasure to the state, so the handle learns that its target is gone. It
    // is declared before the rewriter, which holds a pointer to it, and both end before the op is
    // applied.
    TrackingListener listener(*state, transform);
    TransformRewriter rewriter(context.get(), &listener);
    rewriter.eraseOp(one);
  }
  results = std::make_unique<TransformResults>(1);
  // Applied to this target, the op would fail definitely, so success shows that the erased op was
  // skipped. The pointer one must not be used after the erasure.
  ASSERT_TRUE(apply(transform, *state, *results).succeeded());
  EXPECT_TRUE(result(0).empty());
  (void)mm;
}

// mm lies inside func, so a consumed handle holding both could see mm changed or removed while
// func is handled. The check costs extra and runs only when the state asks for it.
TEST_F(EachOpDriverTest, NestedTargetsOfAConsumedHandleFailOnlyWithExpensiveChecks) {
  Operation* func = find("func.func");
  Operation* mm = find("linalg.matmul");
  state = makeState(find("transform.named_sequence"), /*expensiveChecks=*/true);
  EXPECT_TRUE(applyTo(0, {func, mm}).isDefiniteFailure());
  EXPECT_EQ(reported.size(), 1u);
  // The op ahead of mm is still the fill, so the check failed before mm was changed.
  EXPECT_FALSE(isa<arith::ConstantOp>(mm->getPrevNode()));

  // A handle that is only read is not examined.
  reported.clear();
  // This outcome comes from func being the wrong kind for each_linalg, not from the nesting check.
  EXPECT_TRUE(applyTo(3, {func, mm}).isSilenceableFailure());
  EXPECT_TRUE(reported.empty());

  state = makeState(find("transform.named_sequence"));
  EXPECT_TRUE(applyTo(0, {func, mm}).succeeded());
}

TEST_F(EachOpDriverTest, EffectsOfFunctionalStyleAndNavigationOps) {
  Operation* each = &find("transform.named_sequence")->getRegion(0).front().front();
  each = each->getNextNode();  // one operand, two results
  SmallVector<EffectInstance> effects;
  cast<MemoryEffectOpInterface>(each).getEffects(effects);
  std::vector<Value> order;
  // Several effects may name one value in a row; repeats are collapsed, leaving the order in which
  // the values appear.
  for (const EffectInstance& effect : effects)
    if (order.empty() || order.back() != effect.getValue()) order.push_back(effect.getValue());
  // The trailing null Value stands for effects that are tied to no operand or result.
  EXPECT_EQ(order, (std::vector<Value>{each->getOperand(0), each->getResult(0), each->getResult(1),
                                       Value()}));
  EXPECT_TRUE(isHandleConsumed(each->getOperand(0), each));
  EXPECT_TRUE(doesModifyPayload(each));

  Block& script = parse(R"(
transform.named_sequence @s(%root: !transform.any_op, %p: !transform.any_param) {
  %m = transform.structured.match in %root : (!transform.any_op) -> !transform.any_op
  transform.yield
}
)");
  Operation* match = &script.front().getRegion(0).front().front();
  EXPECT_FALSE(isHandleConsumed(match->getOperand(0), match));
  EXPECT_FALSE(doesModifyPayload(match));
  effects.clear();
  // The trait function is called directly, and its last effect is on the payload resource because
  // the op takes an op handle.
  NavigationTransformOpTrait::getEffects(match, effects);
  EXPECT_EQ(effects.back().getResource()->getName(), "transform.payload_ir");
  // Reading parameters alone does not read the payload.
  OperationState onParams(match->getLoc(), "test.reads_params");
  onParams.addOperands(script.front().getRegion(0).front().getArgument(1));
  // Created outside any block, so nothing else owns it and the test has to destroy it at the end.
  Operation* paramsOnly = Operation::create(onParams);
  effects.clear();
  NavigationTransformOpTrait::getEffects(paramsOnly, effects);
  EXPECT_TRUE(quab::all_of(effects, [](const EffectInstance& effect) {
    return effect.getResource()->getName() != "transform.payload_ir";
  }));
  paramsOnly->destroy();
}

TEST_F(EachOpDriverTest, TraitVerifiersNameTheInterfaceTheyNeed) {
  std::vector<std::string> errors;
  // Collects the verifier errors in a local list, so they can be compared as one sequence in the
  // order of the three calls.
  ScopedDiagnosticHandler handler(context.get(),
                                  [&](Diagnostic& diag) { errors.push_back(diag.str()); });
  // The module op implements neither interface, so each of the three verifiers has to fail on it.
  Operation* module = &block->front();
  EXPECT_TRUE(failed(TransformEachOpTrait::verify(module)));
  EXPECT_TRUE(failed(FunctionalStyleTransformOpTrait::verify(module)));
  EXPECT_TRUE(failed(NavigationTransformOpTrait::verify(module)));
  EXPECT_EQ(errors,
            (Texts{"'builtin.module' op TransformEachOpTrait should only be attached to ops that "
                   "implement TransformOpInterface",
                   "'builtin.module' op FunctionalStyleTransformOpTrait should only be attached to "
                   "ops that implement MemoryEffectOpInterface",
                   "'builtin.module' op NavigationTransformOpTrait should only be attached to ops "
                   "that implement MemoryEffectOpInterface"}));
  EXPECT_TRUE(succeeded(TransformEachOpTrait::verify(find("transform.test.each_any"))));
}

TEST_F(EachOpDriverTest, DefaultReportsAreTheSameThroughTheInterface) {
  Operation* transform = find("transform.test.each_any", 1);
  Operation* target = find("linalg.matmul");
  auto asInterface = cast<TransformOpInterface>(transform);
  // The two overloads, one taking the plain operation and one the interface, must build the same
  // texts.
  DiagnosedSilenceableFailure direct = emitDefaultSilenceableFailure(transform, target);
  DiagnosedSilenceableFailure viaInterface = emitDefaultSilenceableFailure(asInterface, target);
  ASSERT_TRUE(viaInterface.isSilenceableFailure());
  EXPECT_EQ(texts(viaInterface), texts(direct));
  EXPECT_EQ(texts(viaInterface),
            (Texts{"transform.test.each_any failed to apply", "note: when applied to this op"}));
  EXPECT_EQ(viaInterface.getDiagnostics()[0].getLocation(), transform->getLoc());
  EXPECT_EQ(viaInterface.getDiagnostics()[0].getNotes()[0]->getLocation(), target->getLoc());

  std::vector<Location> places;
  // Installed before the definite failure is built, since that one is emitted at once. Places are
  // stored beside the texts, each message ahead of its notes, so both lists line up.
  ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) {
    reported.push_back(diag.str());
    places.push_back(diag.getLocation());
    for (const auto& note : diag.getNotes()) {
      reported.push_back("note: " + note->str());
      places.push_back(note->getLocation());
    }
  });
  (void)emitDefaultDefiniteFailure(asInterface, target);
  // The two silenceable failures above are still alive but were not emitted, so only the definite
  // one and its note appear.
  EXPECT_EQ(reported, (Texts{"failed to apply", "note: attempted to apply to this op"}));
  EXPECT_EQ(places, (std::vector<Location>{transform->getLoc(), target->getLoc()}));
}

}  // namespace
}  // namespace tesk::exttest
