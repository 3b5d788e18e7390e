// The interpreter: navigation, tracking of rewritten payload, value handles, tracking failures,
// the services of the each-op driver, extensions, and the text and bytecode forms of scripts.
#include <gtest/gtest.h>

#include "RewriteTestDialect.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/dialects/Registration.h"
#include "tesk/dialects/builtin/BuiltinDialect.h"
#include "tesk/interpreter/Interpreter.h"
#include "tesk/ir/Verifier.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"

namespace tesk::transform {
namespace {

using Lines = std::vector<std::string>;

/// A new `rt.other` with the result types of `op`, before it.
Operation* makeLike(RewriterBase& rewriter, Operation* op) {
  // Placed before `op`, the new op dominates all users of the old results, so they can be switched
  // over to it.
  rewriter.setInsertionPoint(op);
  OperationState state(op->getLoc(), "rt.other");
  state.addTypes(op->getResultTypes());
  return rewriter.create(state);
}

// Each test gets its own context and runs scripts on payloads parsed from text. The expected
// diagnostics carry line numbers of those texts, so moving a line in a payload or script changes
// the results that are compared.
class InterpreterTest : public ::testing::Test {
 protected:
  InterpreterTest() {
    DialectRegistry registry;
    registerPayloadDialects(registry);
    registry.insert<rewrite_test::RewriteTestDialect, TransformDialect>();
    context = std::make_unique<TESKContext>(registry);
    context->getOrLoadDialect<BuiltinDialect>();
  }

  /// Parses `text` into a new block named `name`; null op on failure.
  Block* parse(StringRef text, StringRef name) {
    // Blocks are held by pointer, so a block returned earlier stays in place when the vector
    // grows. Nothing is removed before the fixture ends, which keeps the payload readable after
    // `run`.
    blocks.push_back(std::make_unique<Block>());
    if (failed(parseSourceString(text, blocks.back().get(), {context.get()}, name))) return nullptr;
    return blocks.back().get();
  }

  /// The first op named `name` in `block`, nested ops included.
  static Operation* find(Block& block, StringRef name) {
    Operation* found = nullptr;
    for (Operation& op : block)
      op.walk([&](Operation* nested) {
        // The walk goes on after a match, and the test of `found` keeps the first one. Nested ops
        // are visited before the op that holds them, so an inner op wins over an enclosing op of
        // the same name.
        if (!found && nested->getName().getStringRef() == name) found = nested;
      });
    return found;
  }

  /// Runs the entry point of `script` on the first payload op named `rootName`; the diagnostics
  /// come back as `line: severity: text`.
  LogicalResult run(StringRef payload, StringRef rootName, StringRef script,
                    const TransformOptions& options = {}) {
    // A test may call `run` several times; clearing here means that the list describes the latest
    // run alone.
    diagnostics.clear();
    Block* payloadBlock = parse(payload, "payload");
    Block* scriptBlock = parse(script, "script");
    if (!payloadBlock || !scriptBlock) return failure();
    this->payload = payloadBlock;
    // Installed after both texts are parsed, so a parse error makes `run` fail but adds no line to
    // `diagnostics`.
    ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) { record(diag); });
    NamedSequenceOp entry;
    // If a script held several named sequences, the last one would be the entry point, as the loop
    // does not stop at the first.
    for (Operation& op : *scriptBlock)
      if (auto sequence = dyn_cast<NamedSequenceOp>(&op)) entry = sequence;
    // `find` gives null for a name that does not occur, so callers must pass the name of an op in
    // the payload.
    return applyTransforms(find(*payloadBlock, rootName), entry, options);
  }

  void record(const Diagnostic& diag) {
    // Needs a file location, which the ops have because they come from parsed text. The file name
    // is the block name given to `parse`, hence `payload:5` or `script:3` in the expectations.
    auto place = cast<FileLineColLoc>(diag.getLocation());
    diagnostics.push_back(quab::concat(place.getFilename(), ":", place.getLine(), ": ",
                                       getSeverityName(diag.getSeverity()), ": ", diag.str()));
    // Notes are appended right after the diagnostic they belong to, so an error with one note
    // takes two entries.
    for (const auto& note : diag.getNotes()) record(*note);
  }

  // Prints the payload of the latest `run` as the script left it, so it can be called only once a
  // run has parsed its texts.
  std::string printPayload() {
    std::string text;
    raw_ostream os(text);
    printBlock(*payload, os);
    return text;
  }

  // Declared before `blocks` so that it is destroyed after them: the ops in the blocks refer to
  // types and names that live in the context.
  std::unique_ptr<TESKContext> context;
  std::vector<std::unique_ptr<Block>> blocks;
  Block* payload = nullptr;
  Lines diagnostics;
};

constexpr StringRef kPayload = R"(
"rt.func"() ({
  %x = "rt.other"() : () -> i64
  %zero = "rt.constant"() {value = 0 : i64} : () -> i64
  %sum = "rt.add"(%x, %zero) : (i64, i64) -> i64
  "rt.sink"(%sum) : (i64) -> ()
}) : () -> ()
)";

TEST_F(InterpreterTest, NavigatesFromOpsToValuesAndBack) {
  ASSERT_TRUE(succeeded(run(kPayload, "rt.sink", R"(
transform.named_sequence @__transform_main(%sink: !transform.any_op) {
  %v = transform.get_operand %sink[0] : (!transform.any_op) -> !transform.any_value
  transform.debug.emit_remark_at %v, "operand" : !transform.any_value
  %add = transform.get_defining_op %v : (!transform.any_value) -> !transform.any_op
  %lhs = transform.get_operand %add[0] : (!transform.any_op) -> !transform.any_value
  %other = transform.get_defining_op %lhs : (!transform.any_value) -> !transform.any_op
  transform.debug.emit_remark_at %other, "lhs" : !transform.any_op
  %r = transform.get_result %other[0] : (!transform.any_op) -> !transform.any_value
  transform.debug.emit_remark_at %r, "result" : !transform.any_value
  %f = transform.get_parent_op %sink {op_name = "rt.func"} : (!transform.any_op) -> !transform.any_op
  transform.debug.emit_remark_at %f, "func" : !transform.any_op
  transform.yield
}
)")));
  EXPECT_EQ(diagnostics, (Lines{"payload:5: remark: operand", "payload:3: remark: lhs",
                                "payload:3: remark: result", "payload:2: remark: func"}));
}

TEST_F(InterpreterTest, NavigationFailuresAreSilenceable) {
  struct Case {
    const char* step;
    const char* error;
  };
  // The root is the add, which has one result and two operands, so result 1 and operand 2 are the
  // first indices out of range.
  const Case cases[] = {
      {"%h = transform.get_result %root[1] : (!transform.any_op) -> !transform.any_value",
       "script:3: error: the target has no result #1"},
      {"%h = transform.get_operand %root[2] : (!transform.any_op) -> !transform.any_value",
       "script:3: error: the target has no operand #2"},
      {"%h = transform.get_parent_op %root {op_name = \"rt.none\"} : (!transform.any_op) -> "
       "!transform.any_op",
       "script:3: error: found no parent op named 'rt.none'"},
  };
  for (const Case& c : cases) {
    std::string script = quab::concat(R"(
transform.named_sequence @__transform_main(%root: !transform.any_op) {
  )",
                                      c.step, R"(
  transform.yield
}
)");
    EXPECT_TRUE(failed(run(kPayload, "rt.add", script))) << c.step;
    // Asserted, not just expected, because the next two lines index both entries: the error at the
    // script step and its note at the payload op.
    ASSERT_EQ(diagnostics.size(), 2u) << c.step;
    EXPECT_EQ(diagnostics[0], c.error);
    EXPECT_EQ(diagnostics[1], "payload:5: note: target op");
  }
}

TEST_F(InterpreterTest, ValueHandlesFollowCanonicalizedValues) {
  // x + 0 folds to x: the handle to the sink's operand now holds x.
  ASSERT_TRUE(succeeded(run(kPayload, "rt.sink", R"(
transform.named_sequence @__transform_main(%sink: !transform.any_op) {
  %v = transform.get_operand %sink[0] : (!transform.any_op) -> !transform.any_value
  %f = transform.get_parent_op %sink : (!transform.any_op) -> !transform.any_op
  transform.apply_patterns to %f {
    transform.apply_patterns.canonicalization
  } : !transform.any_op
  transform.debug.emit_remark_at %v, "operand" : !transform.any_value
  transform.debug.emit_remark_at %sink, "sink" : !transform.any_op
  transform.yield
}
)")));
  EXPECT_EQ(diagnostics, (Lines{"payload:3: remark: operand", "payload:6: remark: sink"}));
  EXPECT_EQ(printPayload().find("rt.add"), std::string::npos);
}

TEST_F(InterpreterTest, LosingANeededHandleInPatternsIsSilenceable) {
  // The add folds away to a value of another op: its handle cannot follow.
  auto script = [](StringRef patterns, StringRef after) {
    return quab::concat(R"(
transform.named_sequence @__transform_main(%sink: !transform.any_op) {
  %v = transform.get_operand %sink[0] : (!transform.any_op) -> !transform.any_value
  %add = transform.get_defining_op %v : (!transform.any_value) -> !transform.any_op
  %f = transform.get_parent_op %sink : (!transform.any_op) -> !transform.any_op
)",
                        patterns, after, R"(  transform.yield
}
)");
  };
  const std::string canonicalize = R"(  transform.apply_patterns to %f {
    transform.apply_patterns.canonicalization
  } : !transform.any_op
)";
  // This one line decides whether `%add` is still needed after the patterns, and with it whether
  // losing the op counts as a failure.
  const std::string useAdd = "  transform.debug.emit_remark_at %add, \"add\" : !transform.any_op\n";

  // Still used, the handle's loss is a failure.
  EXPECT_TRUE(failed(run(kPayload, "rt.sink", script(canonicalize, useAdd))));
  EXPECT_EQ(diagnostics,
            (Lines{"script:6: error: tracking listener failed to find replacement op during "
                   "application of this transform op",
                   "payload:5: note: replaced op"}));

  // A handle that nothing uses any more may lose its op.
  EXPECT_TRUE(succeeded(run(kPayload, "rt.sink", script(canonicalize, ""))));
  EXPECT_TRUE(diagnostics.empty());

  // Suppressed, the script goes on with the handle empty.
  const std::string suppressed = R"(  transform.sequence %f : !transform.any_op failures(suppress) {
  ^bb0(%arg0: !transform.any_op):
    transform.apply_patterns to %arg0 {
      transform.apply_patterns.canonicalization
    } : !transform.any_op
    transform.yield
  }
)";
  EXPECT_TRUE(succeeded(run(kPayload, "rt.sink", script(suppressed, useAdd))));
  // No remark appears either: `%add` holds no op after the suppressed failure, so the later step
  // has nothing to report on.
  EXPECT_TRUE(diagnostics.empty());
}

/// Erases the ops of its operand directly, as a routine that takes no rewriter would.
struct EraseDirectlyOp : public Op<EraseDirectlyOp> {
  using Op::Op;
  // The op needs both interfaces: one lets the interpreter call `apply`, the other tells it
  // through `getEffects` what happens to the handle and the payload.
  static const OpDescription& getDescription() {
    static const ValueGroup operands[] = {{"target"}};
    static const InterfaceEntry interfaces[] = {
        {TypeID::get<TransformOpInterface>(), TransformOpInterface::getModel<EraseDirectlyOp>()},
        {TypeID::get<MemoryEffectOpInterface>(),
         MemoryEffectOpInterface::getModel<EraseDirectlyOp>()}};
    static const OpDescription description{.name = "transform.test_erase_directly",
                                           .typeID = TypeID::get<EraseDirectlyOp>(),
                                           .operands = operands,
                                           .interfaces = interfaces};
    return description;
  }
  DiagnosedSilenceableFailure apply(TransformRewriter&, TransformResults&, TransformState& state) {
    // `op->erase()` bypasses the rewriter passed to `apply`, so no listener on that rewriter hears
    // that the op has gone.
    for (Operation* op : state.getPayloadOps(getOperation()->getOperand(0))) op->erase();
    return DiagnosedSilenceableFailure::success();
  }
  // The operand is declared as read and not as consumed, so the script may keep using the handle
  // after this op. The test depends on that, as it emits a remark at the same handle afterwards.
  void getEffects(SmallVectorImpl<EffectInstance>& effects) {
    onlyReadsHandle(getOperation()->getOperands(), effects);
    modifiesPayload(effects);
  }
};

TEST_F(InterpreterTest, OpsErasedWithoutTheRewriterLeaveTheHandles) {
  // Has to happen before `run`, since the script that names the op is parsed there.
  context->getOrLoadDialect<TransformDialect>()->addOperationsChecked<EraseDirectlyOp>();
  ASSERT_TRUE(succeeded(run(kPayload, "rt.sink", R"(
transform.named_sequence @__transform_main(%sink: !transform.any_op) {
  %f = transform.get_parent_op %sink : (!transform.any_op) -> !transform.any_op
  "transform.test_erase_directly"(%sink) : (!transform.any_op) -> ()
  transform.debug.emit_remark_at %sink, "erased" : !transform.any_op
  transform.debug.emit_remark_at %f, "func" : !transform.any_op
  transform.yield
}
)")));
  // The remark at `%sink` leaves no line, because the erased op is no longer in the handle. The
  // handle to the function was not touched and still reports.
  EXPECT_EQ(diagnostics, (Lines{"payload:2: remark: func"}));
}

/// A state over the payload of `kPayload` with handles made by hand: block arguments of a block
/// that stands for a script.
struct Handles {
  // Every argument has the any-op type, so each one can be mapped to a list of payload ops. The
  // tests declare this object before their `TransformState`, so the values outlive the state that
  // maps them.
  Handles(TESKContext* context, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
      block.addArgument(AnyOpType::get(context), UnknownLoc::get(context));
  }
  Value operator[](unsigned i) { return block.getArgument(i); }
  Block block;
};

TEST_F(InterpreterTest, HandlesFollowReplacementsAndDropErasedOps) {
  Block* payloadBlock = parse(kPayload, "payload");
  ASSERT_TRUE(payloadBlock);
  Operation* func = &payloadBlock->front();
  Operation* other = find(*payloadBlock, "rt.other");
  Operation* sink = find(*payloadBlock, "rt.sink");
  Handles handles(context.get(), 2);
  Block scriptBlock;
  OpBuilder builder(context.get());
  builder.setInsertionPointToEnd(&scriptBlock);
  // Stands for the transform op that is being applied; the state and the listener take it as such,
  // and its own name plays no part in the checks.
  Operation* script = builder.create(OperationState(UnknownLoc::get(context.get()), "rt.other"));
  TransformState state(func, script, {});
  // `other` is put in both handles, so a single replacement has to update two lists.
  ASSERT_TRUE(state
                  .setMappedValues(handles[0], {MappedValue(other), MappedValue(sink)},
                                   UnknownLoc::get(context.get()))
                  .succeeded());
  ASSERT_TRUE(
      state.setMappedValues(handles[1], {MappedValue(other)}, UnknownLoc::get(context.get()))
          .succeeded());

  TrackingListener listener(state, script);
  // The listener hears of changes made through this rewriter, so the replacement and the erasure
  // below both go through it.
  IRRewriter rewriter(context.get(), &listener);
  Operation* replacement = makeLike(rewriter, other);
  rewriter.replaceOp(other, replacement);
  // The new op takes the position of the old one, and `sink` stays in second place.
  EXPECT_EQ(state.getPayloadOpsView(handles[0]), (ArrayRef<Operation*>{replacement, sink}));
  EXPECT_EQ(state.getPayloadOpsView(handles[1]), (ArrayRef<Operation*>{replacement}));

  rewriter.eraseOp(sink);
  // An erased op leaves a null in its slot, so the view still has two entries. `getPayloadOps`
  // skips the nulls, which is why the next check sees one op.
  EXPECT_EQ(state.getPayloadOpsView(handles[0]), (ArrayRef<Operation*>{replacement, nullptr}));
  EXPECT_EQ(state.getPayloadOps(handles[0]), (SmallVector<Operation*>{replacement}));
  EXPECT_TRUE(listener.getFailures().empty());
  script->erase();
}

TEST_F(InterpreterTest, ReplacementsAreFoundThroughCastsOfTheSameOp) {
  rewrite_test::RewriteFixture fixture;
  rewrite_test::TestBuilder& b = fixture.builder;
  Operation* old = b.op("rt.other", {}, 1);
  Operation* same = b.op("rt.other", {}, 1);
  Operation* cast = b.op("tensor.cast", {same->getResult(0)}, 1);
  // Neither the cast nor the insertion has the name of `old`, but both take values that lead back
  // to `same`, so the search has to look past them to find it.
  Operation* insert = b.op("tensor.insert_slice", {cast->getResult(0), same->getResult(0)}, 1);
  Operation* unrelated = b.op("rt.alloc", {}, 1);
  Operation* twoResults = b.op("rt.other", {}, 2);
  EXPECT_EQ(TrackingListener::findReplacementOp(old, same->getResults()), same);
  EXPECT_EQ(TrackingListener::findReplacementOp(old, insert->getResults()), same);
  // `rt.alloc` has another name and no operands to follow, so the search ends without a result.
  EXPECT_EQ(TrackingListener::findReplacementOp(old, unrelated->getResults()), nullptr);
  // The name matches here, but the op has two results where `old` has one, and the value offered
  // is its second result.
  EXPECT_EQ(TrackingListener::findReplacementOp(old, twoResults->getResult(1)), nullptr);
  EXPECT_EQ(TrackingListener::findReplacementOp(old, ValueRange()), nullptr);
}

TEST_F(InterpreterTest, ReplacingEachOpOfALargeHandleStaysLinear) {
  // 10,000 ops in one handle and one handle per op: each replacement touches only the handles of
  // its op, so doubling the count must not quadruple the time.
  auto timeReplacements = [&](unsigned count) {
    rewrite_test::RewriteFixture fixture;
    std::vector<Operation*> ops;
    for (unsigned i = 0; i < count; ++i) ops.push_back(fixture.builder.op("rt.other", {}, 1));
    // Handle i holds op i alone, and the extra last handle holds all of them, so every op is in
    // exactly two handles.
    Handles handles(fixture.context.get(), count + 1);
    Operation* script = fixture.builder.op("rt.sink");
    TransformState state(fixture.module.get(), script, {});
    Location loc = UnknownLoc::get(fixture.context.get());
    std::vector<MappedValue> all(ops.begin(), ops.end());
    EXPECT_TRUE(state.setMappedValues(handles[count], all, loc).succeeded());
    for (unsigned i = 0; i < count; ++i)
      EXPECT_TRUE(state.setMappedValues(handles[i], {MappedValue(ops[i])}, loc).succeeded());
    TrackingListener listener(state, script);
    IRRewriter rewriter(fixture.context.get(), &listener);
    // The clock starts after the ops, handles and state are set up, so the time covers creating
    // the replacements and updating the handles.
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < count; ++i) {
      Operation* replacement = makeLike(rewriter, ops[i]);
      rewriter.replaceOp(ops[i], replacement);
      // Keeps `ops` equal to what the large handle should now hold, for the comparison after the
      // loop.
      ops[i] = replacement;
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Checks the contents as well as the time, so a run that was fast because it left handles
    // stale would not pass.
    EXPECT_EQ(state.getPayloadOpsView(handles[count]), ArrayRef<Operation*>(ops));
    EXPECT_EQ(state.getPayloadOpsView(handles[count / 2]),
              ArrayRef<Operation*>(&ops[count / 2], 1));
    return std::chrono::duration<double>(elapsed).count();
  };
  // The fastest of three runs of each size, so that a busy machine does not decide.
  auto fastest = [&](unsigned count) {
    return std::min({timeReplacements(count), timeReplacements(count), timeReplacements(count)});
  };
  double small = fastest(10000);
  double large = fastest(40000);
  // The larger run has four times as many ops. With 0.01 s for the small one the limit is 16 *
  // 0.01 + 0.05 = 0.21 s; the constant keeps the limit from shrinking to nothing when the small
  // time is close to zero.
  EXPECT_LT(large, 16 * small + 0.05) << small << " s for 10,000; " << large << " s for 40,000";
}

TEST_F(InterpreterTest, EachOpDriverServices) {
  rewrite_test::RewriteFixture fixture;
  // The ops built next go into the body of this one, so `inner` and `sibling` are both nested in
  // `outer`.
  Operation* outer = fixture.builder.withBody("rt.scope");
  Operation* inner = fixture.builder.op("rt.other", {}, 1);
  Operation* sibling = fixture.builder.op("rt.other", {}, 1);
  Location loc = UnknownLoc::get(fixture.context.get());
  // `Lines::value_type` is `std::string`, so this is the same type as `Lines` and compares with
  // one directly.
  std::vector<Lines::value_type> seen;
  ScopedDiagnosticHandler handler(fixture.context.get(),
                                  [&](Diagnostic& diag) { seen.push_back(diag.str()); });
  EXPECT_TRUE(detail::checkNestedConsumption(loc, {inner, sibling}));
  // `sibling` lies inside `outer`, so the list names an op together with one of its ancestors. The
  // call before it, with two ops side by side, must report nothing, as one message is expected in
  // total.
  EXPECT_FALSE(detail::checkNestedConsumption(loc, {sibling, outer}));
  ASSERT_EQ(seen.size(), 1u);

  // A transform op with an op handle result and a parameter result.
  Block* scriptBlock = parse(R"(
%h:2 = "rt.other"() : () -> (!transform.any_op, !transform.param<i64>)
)",
                             "script");
  ASSERT_TRUE(scriptBlock);
  Operation* transform = &scriptBlock->front();
  // Each list holds what one application returned, one entry per result of the transform op.
  // `good` fits the handle and the parameter, `wrongKind` has an op where the parameter belongs,
  // and `short_` stops after the first entry.
  ApplyToEachResultList good, wrongKind, short_;
  good.push_back(inner);
  good.push_back(Attribute(IntegerAttr::get(IntegerType::get(context.get(), 64), 3)));
  wrongKind.push_back(inner);
  wrongKind.push_back(inner);
  short_.push_back(inner);
  seen.clear();
  // The script lives in the fixture's context and the payload in that of `RewriteFixture`, so a
  // second handler is needed to catch messages from this one.
  ScopedDiagnosticHandler scriptHandler(context.get(),
                                        [&](Diagnostic& diag) { seen.push_back(diag.str()); });
  EXPECT_TRUE(detail::checkApplyToOne(transform, loc, good));
  EXPECT_FALSE(detail::checkApplyToOne(transform, loc, wrongKind));
  EXPECT_FALSE(detail::checkApplyToOne(transform, loc, short_));
  EXPECT_EQ(seen,
            (Lines{"application of rt.other produced an entry of the wrong kind for result #1 "
                   "of type !transform.param<i64>",
                   "application of rt.other expected to produce 2 results (actually "
                   "produced 1)"}));

  ApplyToEachResultList second;
  second.push_back(sibling);
  second.push_back(Attribute(IntegerAttr::get(IntegerType::get(context.get(), 64), 5)));
  TransformResults results(2);
  // Turns lists per payload op into lists per result: {inner, 3} and {sibling, 5} become {inner,
  // sibling} for result 0 and {3, 5} for result 1.
  detail::setApplyToOneResults(transform, results, {good, second});
  EXPECT_EQ(results.get(0), (std::vector<MappedValue>{inner, sibling}));
  EXPECT_EQ(results.get(1).size(), 2u);
}

TEST_F(InterpreterTest, EffectsSayWhatIsConsumed) {
  Block* scriptBlock = parse(R"(
transform.named_sequence @__transform_main(%root: !transform.any_op) {
  %c = transform.cast %root : !transform.any_op to !transform.op<"rt.func">
  transform.debug.emit_remark_at %c, "x" : !transform.op<"rt.func">
  transform.apply_patterns to %c {
  } : !transform.op<"rt.func">
  transform.yield
}
)",
                             "script");
  ASSERT_TRUE(scriptBlock);
  // The script is parsed but not run: the queries below are answered from the effects that the ops
  // declare.
  Block& body = cast<NamedSequenceOp>(&scriptBlock->front()).getBody().front();
  Operation* castOp = &body.front();
  Operation* remark = castOp->getNextNode();
  Operation* patterns = remark->getNextNode();
  EXPECT_TRUE(isHandleConsumed(castOp->getOperand(0), castOp));
  EXPECT_FALSE(isHandleConsumed(remark->getOperand(0), remark));
  // The cast consumes its operand and yet leaves the payload alone, so the two queries have to be
  // asked separately.
  EXPECT_FALSE(doesModifyPayload(castOp));
  EXPECT_FALSE(doesModifyPayload(remark));
  // True although the pattern list is empty, since the answer belongs to the op and not to what a
  // run of it would change.
  EXPECT_TRUE(doesModifyPayload(patterns));
}

TEST_F(InterpreterTest, ScriptsReadBackFromTextAndBytecode) {
  // Written exactly as the printer writes it, with its value numbering, its indentation and no
  // empty first line, because the output is compared character by character. A change to the
  // printed form of any op used here has to be made here too.
  constexpr StringRef kScript =
      R"(transform.named_sequence @__transform_main(%arg0: !transform.any_op) {
  %0 = transform.param.constant 4 : i32 -> !transform.param<i32>
  %1 = transform.cast %arg0 : !transform.any_op to !transform.op<"rt.func">
  %2 = transform.sequence %1 : !transform.op<"rt.func"> -> !transform.any_op failures(suppress) {
  ^bb0(%arg1: !transform.op<"rt.func">):
    %3 = transform.get_result %arg1[0] : (!transform.op<"rt.func">) -> !transform.any_value
    %4 = transform.get_defining_op %3 : (!transform.any_value) -> !transform.any_op
    transform.yield %4 : !transform.any_op
  }
  transform.foreach %2 : !transform.any_op {
  ^bb0(%arg2: !transform.any_op):
    transform.debug.emit_remark_at %0, "p" : !transform.param<i32>
    transform.yield
  }
  transform.yield
}
)";
  Block* block = parse(kScript, "script");
  ASSERT_TRUE(block);
  std::string text, bytes, reread;
  raw_ostream textStream(text), byteStream(bytes), rereadStream(reread);
  printBlock(*block, textStream);
  EXPECT_EQ(text, kScript);
  ASSERT_TRUE(succeeded(writeBytecode(&block->front(), byteStream)));
  // A fresh block, so the second printout can come from nowhere but the bytes.
  Block fromBytes;
  ASSERT_TRUE(succeeded(readBytecode(bytes, &fromBytes, context.get(), "bytes")));
  printBlock(fromBytes, rereadStream);
  EXPECT_EQ(reread, kScript);
}

/// Registers the cast op a second time, and another class under its name.
struct SecondCastOp : public Op<SecondCastOp> {
  using Op::Op;
  static const OpDescription& getDescription() {
    // Same name as `CastOp` but another `TypeID`: this is what makes it a clash and not a repeated
    // registration.
    static const OpDescription description{.name = "transform.cast",
                                           .typeID = TypeID::get<SecondCastOp>()};
    return description;
  }
};

struct TestExtension : public TransformDialectExtension<TestExtension> {
  // `CastOp` is the very class the dialect already has under that name, so registering it again
  // must be accepted. The dependent dialect is declared so that it gets loaded along with the
  // transform dialect.
  TestExtension() {
    declareDependentDialect<rewrite_test::RewriteTestDialect>();
    registerTransformOps<CastOp>();
  }
};

struct ClashingExtension : public TransformDialectExtension<ClashingExtension> {
  ClashingExtension() { registerTransformOps<SecondCastOp>(); }
};

TEST(TransformExtensionTest, LoadsDialectsAndRegistersOpsOnce) {
  DialectRegistry registry;
  registry.insert<rewrite_test::RewriteTestDialect, TransformDialect>();
  registry.addExtension(std::make_unique<TestExtension>());
  registry.addExtension(std::make_unique<TestExtension>());
  // Two objects of the same extension class count as one.
  EXPECT_EQ(registry.getExtensions().size(), 1u);
  TESKContext context(registry);
  // Being in the registry does not load a dialect. `rt` appears only once loading the transform
  // dialect has applied the extension that depends on it.
  EXPECT_FALSE(context.getLoadedDialect("rt"));
  context.getOrLoadDialect<TransformDialect>();
  EXPECT_TRUE(context.getLoadedDialect("rt"));
  EXPECT_TRUE(RegisteredOperationName::lookup(TypeID::get<CastOp>(), &context));

  DialectRegistry clashing;
  clashing.insert<TransformDialect>();
  clashing.addExtension(std::make_unique<ClashingExtension>());
  // The statement runs in a child process that has to die with a matching message. The clash
  // arises when the dialect is loaded, so both the context and the load belong inside the
  // statement.
  EXPECT_DEATH(
      {
        TESKContext other(clashing);
        other.getOrLoadDialect<TransformDialect>();
      },
      "register the op 'transform.cast' twice");
}

}  // namespace
}  // namespace tesk::transform
