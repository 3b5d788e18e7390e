// Resolving mixed size lists: constants, parameters and handles, in the packed and the mixed
// form and by reification; and the check that markers and operands agree in number.
#include "ExtensionTestSupport.h"

namespace tesk::exttest {
namespace {

using namespace transform;

// The tests bind payload ops or parameters to the arguments of a transform sequence and resolve
// size lists that mix constants with those arguments. Each binding starts a new transform state,
// after which one of the resolving helpers runs and gives back sizes and an outcome. Silenceable
// failures travel in that outcome, while definite ones are reported through a diagnostic handler
// into `reported`, and the tests check which way each refusal takes. Payload ops are looked up by
// name and a position counted from 0, so the order of the constants and sources in this program
// matters.
constexpr StringRef kProgram = R"(
builtin.module {
  %c4 = arith.constant 4 : index
  %c8 = arith.constant 8 : index
  %i32 = arith.constant 3 : i32
  %pair:2 = "test.source"() : () -> (index, index)
  %dynamic = "test.source"() : () -> index
  transform.named_sequence @s(%param: !transform.any_param, %handle: !transform.any_op,
                              %value: !transform.any_value) {
    transform.test.sizes [] : () -> ()
    transform.yield
  }
}
)";

class SizeListsTest : public ExtensionFixture {
 protected:
  // The sequence has to be found before a state can be made for it, and its arguments are then
  // read from its body. The first op of the body is the one passed to the resolving functions as
  // the transform being run.
  void SetUp() override {
    parse(kProgram);
    script = find("transform.named_sequence");
    state = makeState(script);
    Block& body = script->getRegion(0).front();
    param = body.getArgument(0);
    handle = body.getArgument(1);
    value = body.getArgument(2);
    transform = TransformOpInterface(&body.front());
  }

  // A fresh state drops earlier bindings, so only the latest one is in force. The assertion leaves
  // just this helper, so the calling test goes on after a failure.
  void bind(Value to, std::vector<MappedValue> entries) {
    state = makeState(script);
    ASSERT_TRUE(state->setMappedValues(to, entries, script->getLoc()).succeeded());
  }
  // The type is part of an attribute, so `i64(6)` and `index(6)` do not compare equal.
  Attribute i64(int64_t v) { return IntegerAttr::get(IntegerType::get(context.get(), 64), v); }
  Attribute index(int64_t v) { return IntegerAttr::get(IndexType::get(context.get()), v); }

  // The handler exists for the length of the call only, so `reported` collects what is emitted
  // during resolution and nothing from the setup.
  DiagnosedSilenceableFailure reify(ArrayRef<OpFoldResult> mixed, SmallVector<long>& out) {
    ScopedDiagnosticHandler handler(context.get(),
                                    [&](Diagnostic& diag) { reported.push_back(diag.str()); });
    return reifyMixedParamAndHandleResults(*state, transform, mixed, out);
  }
  DiagnosedSilenceableFailure unpack(ArrayRef<OpFoldResult> mixed,
                                     SmallVector<OpFoldResult, 6>& out) {
    ScopedDiagnosticHandler handler(context.get(),
                                    [&](Diagnostic& diag) { reported.push_back(diag.str()); });
    return unpackSingleIndexResultPayloadOperations(*state, transform, out, mixed);
  }
  DiagnosedSilenceableFailure unpackPacked(Value packed, SmallVector<OpFoldResult, 6>& out) {
    ScopedDiagnosticHandler handler(context.get(),
                                    [&](Diagnostic& diag) { reported.push_back(diag.str()); });
    return unpackSingleIndexResultPayloadOperations(*state, transform, out, packed);
  }

  Operation* script = nullptr;
  std::unique_ptr<TransformState> state;
  Value param, handle, value;
  TransformOpInterface transform;
};

TEST_F(SizeListsTest, ReificationReadsConstantsParametersAndConstantOps) {
  struct Case {
    const char* name;
    std::function<void()> bindIt;
    Value entry;
    long expected;
  };
  // A single bit read as signed is 0 or -1, which is why a true parameter is expected to give the
  // size -1 and not 1.
  IntegerAttr i1True = IntegerAttr::get(IntegerType::get(context.get(), 1), -1);
  IntegerAttr i32Minus5 = IntegerAttr::get(IntegerType::get(context.get(), 32), -5);
  // Bindings are kept as callbacks because each replaces the state; run up front, only the last
  // would be left.
  std::vector<Case> cases = {
      {"i64 parameter", [&] { bind(param, {i64(16)}); }, param, 16},
      {"true i1 parameter", [&] { bind(param, {Attribute(i1True)}); }, param, -1},
      {"negative i32 parameter", [&] { bind(param, {Attribute(i32Minus5)}); }, param, -5},
      {"constant op", [&] { bind(handle, {find("arith.constant", 1)}); }, handle, 8},
  };
  for (Case& c : cases) {
    c.bindIt();
    SmallVector<long> sizes;
    // The leading 2 shows that sizes come out in the order of the list, whatever kind of entry
    // follows.
    DiagnosedSilenceableFailure outcome = reify({OpFoldResult(index(2)), c.entry}, sizes);
    EXPECT_TRUE(outcome.succeeded()) << c.name;
    EXPECT_EQ(sizes, (SmallVector<long>{2, c.expected})) << c.name;
  }
}

TEST_F(SizeListsTest, ReificationRefusesSilenceablyAndKeepsWhatItRead) {
  struct Case {
    const char* name;
    std::function<void()> bindIt;
    Value entry;
    const char* message;
  };
  // The last two rows separate two requirements. The i32 constant is constant but has no index
  // result; the second source has an index result but is not constant, and reification needs a
  // number.
  std::vector<Case> cases = {
      {"two parameters",
       [&] {
         bind(param, {i64(1), i64(2)});
       },
       param, "expected a single param"},
      {"a string parameter", [&] { bind(param, {Attribute(StringAttr::get(context.get(), "x"))}); },
       param, "expected the parameter to be associated with an integer attribute"},
      {"a value handle", [&] { bind(value, {}); }, value, "unexpected value handle"},
      {"two payload ops",
       [&] {
         bind(handle, {find("arith.constant"), find("arith.constant", 1)});
       },
       handle, "requires param or handle that is mapped to 1 payload op"},
      {"an i32 constant", [&] { bind(handle, {find("arith.constant", 2)}); }, handle,
       "requires param or handle to be result of op with 1 index result"},
      {"no constant", [&] { bind(handle, {find("test.source", 1)}); }, handle,
       "requires param or handle to be the result of a constant like op"},
  };
  for (Case& c : cases) {
    c.bindIt();
    SmallVector<long> sizes;
    DiagnosedSilenceableFailure outcome = reify({OpFoldResult(index(2)), c.entry}, sizes);
    ASSERT_TRUE(outcome.isSilenceableFailure()) << c.name;
    EXPECT_EQ(texts(outcome), std::vector<std::string>{c.message}) << c.name;
    // Entries are appended as they are read, so the 2 ahead of the refused entry stays in the
    // output. A caller cannot take a non-empty list as a sign of success.
    EXPECT_EQ(sizes, SmallVector<long>{2}) << c.name;
  }
  // All of these refusals are silenceable and stay inside the outcome, so the handler hears none
  // of them.
  EXPECT_TRUE(reported.empty());
}

TEST_F(SizeListsTest, MixedUnpackingYieldsAttributesAndPayloadValues) {
  bind(handle, {find("test.source", 1)});
  SmallVector<OpFoldResult, 6> sizes;
  // The same payload op is refused by reification. Here a size need not be known: the op's result
  // stands for it as a value.
  ASSERT_TRUE(unpack({OpFoldResult(index(4)), handle}, sizes).succeeded());
  EXPECT_EQ(sizes[0], OpFoldResult(index(4)));
  EXPECT_EQ(sizes[1], OpFoldResult(find("test.source", 1)->getResult(0)));

  bind(param, {i64(6)});
  sizes.clear();
  ASSERT_TRUE(unpack({OpFoldResult(param)}, sizes).succeeded());
  // The parameter's attribute is passed on as it is, still typed i64 and not turned into an index.
  EXPECT_EQ(sizes[0], OpFoldResult(i64(6)));
}

TEST_F(SizeListsTest, MixedUnpackingRefusals) {
  bind(param, {i64(1), i64(2), i64(3), i64(4)});
  SmallVector<OpFoldResult, 6> sizes;
  // One entry of a mixed list stands for one size, so four parameters cannot be spread out here.
  // This refusal is definite, unlike the one for a parameter of the wrong kind that follows.
  EXPECT_TRUE(unpack({OpFoldResult(param)}, sizes).isDefiniteFailure());
  EXPECT_EQ(reported, std::vector<std::string>{"requires exactly one parameter associated"});

  bind(param, {Attribute(StringAttr::get(context.get(), "x"))});
  DiagnosedSilenceableFailure notInteger = unpack({OpFoldResult(param)}, sizes);
  ASSERT_TRUE(notInteger.isSilenceableFailure());
  EXPECT_EQ(texts(notInteger),
            std::vector<std::string>{"expected the parameter to be associated with an integer "
                                     "attribute"});

  bind(handle, {find("arith.constant"), find("arith.constant", 1)});
  DiagnosedSilenceableFailure two = unpack({OpFoldResult(handle)}, sizes);
  ASSERT_TRUE(two.isSilenceableFailure());
  EXPECT_EQ(texts(two), (std::vector<std::string>{"handle must be mapped to exactly one payload op",
                                                  "note: mapped to 2 payload ops"}));

  bind(handle, {find("test.source")});
  DiagnosedSilenceableFailure pair = unpack({OpFoldResult(handle)}, sizes);
  EXPECT_EQ(texts(pair), (std::vector<std::string>{"payload op must have exactly 1 index result",
                                                   "note: has 2 results"}));
  // This op does have exactly one result, but an i32 one, so it meets the same refusal as the
  // pair; the note counts results of any type.
  bind(handle, {find("arith.constant", 2)});
  EXPECT_EQ(texts(unpack({OpFoldResult(handle)}, sizes))[1], "note: has 1 results");
  // The list is shared by all the calls above and never cleared, so this shows that none of them
  // added anything.
  EXPECT_TRUE(sizes.empty());
}

TEST_F(SizeListsTest, PackedUnpackingTakesEveryEntry) {
  // In the packed form a single parameter or handle stands for the whole list, so the four values
  // that the mixed form refused become four sizes.
  bind(param, {i64(1), i64(2), i64(3), i64(4)});
  SmallVector<OpFoldResult, 6> sizes;
  ASSERT_TRUE(unpackPacked(param, sizes).succeeded());
  EXPECT_EQ(sizes.size(), 4u);

  bind(handle, {find("arith.constant"), find("arith.constant", 1)});
  sizes.clear();
  ASSERT_TRUE(unpackPacked(handle, sizes).succeeded());
  // Results follow the order in which the payload ops were bound.
  EXPECT_EQ(sizes[1], OpFoldResult(find("arith.constant", 1)->getResult(0)));

  // A packed parameter of a non-integer is a definite failure, reported at once.
  bind(param, {i64(1), Attribute(StringAttr::get(context.get(), "x"))});
  sizes.clear();
  EXPECT_TRUE(unpackPacked(param, sizes).isDefiniteFailure());
  EXPECT_EQ(reported, std::vector<std::string>{
                          "expected the parameter to be associated with an integer attribute"});
  // The 1 ahead of the string was already appended when the failure came, and it stays.
  EXPECT_EQ(sizes.size(), 1u);
}

TEST_F(SizeListsTest, MarkersAndOperandsMustAgreeInNumber) {
  std::vector<std::string> errors;
  // Parsing happens outside the helpers, so the test needs its own handler to catch the verifier's
  // message.
  ScopedDiagnosticHandler handler(context.get(),
                                  [&](Diagnostic& diag) { errors.push_back(diag.str()); });
  Block program;
  // The marker list holds the plain size 4 and no dynamic marker, while one operand is given: 0
  // against 1. The op is written in generic form so that the two lists can be set independently.
  EXPECT_TRUE(failed(parseSourceString(R"(
transform.named_sequence @s(%p: !transform.any_param) {
  "transform.test.sizes"(%p) <{static_sizes = array<i64: 4>}> : (!transform.any_param) -> ()
  transform.yield
}
)",
                                       &program, {context.get()})));
  EXPECT_EQ(errors, std::vector<std::string>{
                        "'transform.test.sizes' op expected as many dynamic entries in "
                        "'static_sizes' (0) as dynamic operands (1)"});
}

}  // namespace
}  // namespace tesk::exttest
