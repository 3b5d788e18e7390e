// The generated op classes: records, hooks, builders, accessors and checks, on ops of a small
// definition file made for the test.
#include <gtest/gtest.h>

#include "tesk/ir/Context.h"
#include "tesk/ir/OwningOpRef.h"
#include "tesk/ir/SideEffects.h"
#include "tesk/ir/Verifier.h"
#include "tesk/test/TestOps.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"

namespace tesk::test {
namespace {

// Binds the five op classes to the prefix `test`, so their names read `test.match`, `test.tile`,
// `test.fuse`, `test.add` and `test.step` in text and in OperationState.
class TestOpsDialect : public Dialect {
 public:
  explicit TestOpsDialect(TESKContext* context)
      : Dialect("test", context, TypeID::get<TestOpsDialect>()) {
    addOperations<MatchLikeOp, TileLikeOp, FuseLikeOp, AddLikeOp, StepLikeOp>();
  }
  // Has to stay the same string as the one given to the Dialect constructor and the one
  // makeContext() loads.
  static StringRef getDialectNamespace() { return "test"; }
};

class GeneratedOpsTest : public ::testing::Test {
 protected:
  // Static because it runs as the initializer of `context_`, before the members declared after it
  // exist.
  static std::unique_ptr<TESKContext> makeContext() {
    DialectRegistry registry;
    registry.insert<TestOpsDialect>();
    auto context = std::make_unique<TESKContext>(registry);
    // Loads the dialect up front, so that a test can name an op by string, as makeValue() does,
    // without loading anything itself.
    context->getOrLoadDialect("test");
    return context;
  }

  /// An op without operands that yields one value of `type`.
  Value makeValue(Type type) {
    // No properties are set here: the op gets no operands, so each of its operand groups is empty.
    OperationState state(builder_.getUnknownLoc(), "test.fuse");
    state.addTypes(type);
    // The builder inserts the op into `block_`, while `values_` holds the owning reference that
    // keeps it until the fixture goes away.
    values_.push_back(builder_.create(state));
    return values_.back()->getResult(0);
  }

  // The builder is constructed from the context alone and has no place to insert at until this
  // runs. Tests rely on it when they call create() without setting a point.
  void SetUp() override { builder_.setInsertionPointToEnd(&block_); }

  // Gives the newest message or an empty string. Messages pile up over a test, so read it right
  // after the call that should have reported.
  std::string lastMessage() const { return messages_.empty() ? "" : messages_.back(); }

  // Comes first because members are initialized in declaration order and destroyed in reverse: the
  // builder and the handler take this pointer, and the ops must go before their context does.
  std::unique_ptr<TESKContext> context_ = makeContext();
  /// Holds the ops a test makes, so that their values dominate what uses them.
  Block block_;
  OpBuilder builder_{context_.get()};
  // Declared after `block_`, so these references let go of their ops while the block still exists.
  // References local to a test body end earlier still, which removes the users before the values
  // they use.
  std::vector<OwningOpRef<>> values_;
  std::vector<std::string> messages_;
  // Last on purpose: the callback writes to `messages_`, so the handler must be set up after that
  // vector and torn down before it.
  ScopedDiagnosticHandler handler_{context_.get(),
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
};

}  // namespace

// The hand-written part of the op's verification: three loops pass, four are refused. It stands
// outside the unnamed namespaces because a member function must be defined in a namespace that
// encloses its class.
LogicalResult TileLikeOp::verify() {
  if (getLoops().size() > 3) return emitOpError("has more loops than it can make");
  return success();
}

namespace {

TEST_F(GeneratedOpsTest, RecordsAreOrderedByNameAndConvertToDictionaries) {
  EXPECT_EQ(MatchLikeOp::getAttributeNames(),
            (std::vector<StringRef>{"color", "filter_type", "ops"}));
  // The segment sizes come last, out of alphabetical order: by letter they would stand before
  // `static_tile_sizes`.
  EXPECT_EQ(FuseLikeOp::getAttributeNames(),
            (std::vector<StringRef>{"apply_cleanup", "static_tile_sizes", "operandSegmentSizes"}));

  MatchLikeOp::Properties match;
  // With no member set there is nothing to convert, and the result is a null attribute, not an
  // empty dictionary.
  EXPECT_FALSE(MatchLikeOp::getPropertiesAsAttr(context_.get(), match));
  FuseLikeOp::Properties fuse;
  // The segment sizes are a plain array that cannot be absent, so even an untouched record
  // converts to a dictionary.
  auto fuseDict = dyn_cast<DictionaryAttr>(FuseLikeOp::getPropertiesAsAttr(context_.get(), fuse));
  ASSERT_TRUE(fuseDict);
  EXPECT_TRUE(fuseDict.get("operandSegmentSizes"));

  // A failing entry leaves what was converted before it.
  Type i64 = builder_.getI64Type();
  // `filter_type` is given the kind it takes, while `ops` gets an integer where an array belongs.
  // The good entry is converted first, so it must still be set after the failure.
  Attribute bad =
      DictionaryAttr::get(context_.get(), {NamedAttribute("filter_type", TypeAttr::get(i64)),
                                           NamedAttribute("ops", IntegerAttr::get(i64, 1))});
  std::string error;
  auto emit = [&] { return emitError(builder_.getUnknownLoc()); };
  EXPECT_TRUE(failed(MatchLikeOp::setPropertiesFromAttr(match, bad, emit)));
  EXPECT_EQ(lastMessage(), "Invalid attribute `ops` in property conversion: 1");
  EXPECT_TRUE(match.filter_type);
  // An attribute that is no dictionary is refused as a whole, so this message names no entry.
  EXPECT_TRUE(failed(MatchLikeOp::setPropertiesFromAttr(match, builder_.getUnitAttr(), emit)));
  EXPECT_EQ(lastMessage(), "expected DictionaryAttr to set properties");
  // Absent entries are no error at this stage, so an empty dictionary converts.
  EXPECT_TRUE(succeeded(
      MatchLikeOp::setPropertiesFromAttr(match, DictionaryAttr::get(context_.get(), {}), emit)));
}

TEST_F(GeneratedOpsTest, ByNameAccessAndHashing) {
  MatchLikeOp::Properties a, b;
  // The result has two levels: the optional tells whether the op knows the name, and the attribute
  // inside is null while the member is unset. `ops` gives a null attribute, `nothing` gives no
  // value.
  std::optional<Attribute> ops = MatchLikeOp::getInherentAttr(context_.get(), a, "ops");
  ASSERT_TRUE(ops.has_value());
  EXPECT_FALSE(*ops);
  EXPECT_FALSE(MatchLikeOp::getInherentAttr(context_.get(), a, "nothing").has_value());

  ArrayAttr names = ArrayAttr::get(context_.get(), {StringAttr::get(context_.get(), "x")});
  MatchLikeOp::setInherentAttr(a, "ops", names);
  EXPECT_EQ(a.ops, names);
  // `a` holds a list and `b` is still empty, so the hashes differ; once `b` holds the same list
  // they must agree.
  EXPECT_NE(MatchLikeOp::computePropertiesHash(a), MatchLikeOp::computePropertiesHash(b));
  MatchLikeOp::setInherentAttr(b, "ops", names);
  EXPECT_EQ(MatchLikeOp::computePropertiesHash(a), MatchLikeOp::computePropertiesHash(b));
  // A wrong kind clears the member.
  MatchLikeOp::setInherentAttr(a, "ops", TypeAttr::get(builder_.getI64Type()));
  EXPECT_FALSE(a.ops);

  FuseLikeOp::Properties fuse;
  // The snake case spelling is accepted when setting, but the checks below show that the record
  // converts back under `operandSegmentSizes` alone.
  FuseLikeOp::setInherentAttr(fuse, "operand_segment_sizes",
                              DenseI32ArrayAttr::get(context_.get(), {1, 2, 0}));
  EXPECT_EQ(fuse.operandSegmentSizes, (std::array<int32_t, 3>{1, 2, 0}));
  auto dict = cast<DictionaryAttr>(FuseLikeOp::getPropertiesAsAttr(context_.get(), fuse));
  EXPECT_TRUE(dict.get("operandSegmentSizes"));
  EXPECT_FALSE(dict.get("operand_segment_sizes"));
}

TEST_F(GeneratedOpsTest, BuildersFillGroupsSegmentsAndProperties) {
  Type i32 = builder_.getI32Type(), index = builder_.getIndexType();
  Value target = makeValue(i32), size = makeValue(index);

  // One target, two sizes and a null Value for the optional operand give the segments 1, 2, 0: a
  // null optional counts as an empty group.
  OwningOpRef<FuseLikeOp> fuse =
      FuseLikeOp::create(builder_, builder_.getUnknownLoc(), i32, target, ValueRange{size, size},
                         Value(), true, ArrayRef<int64_t>{});
  EXPECT_EQ(fuse->getProperties().operandSegmentSizes, (std::array<int32_t, 3>{1, 2, 0}));
  EXPECT_EQ(fuse->getTileSizes().size(), 2u);
  EXPECT_FALSE(fuse->getExtra());
  EXPECT_TRUE(fuse->getApplyCleanup());
  // An empty list is stored, equal to the empty default.
  ASSERT_TRUE(fuse->getStaticTileSizesAttr());
  EXPECT_TRUE(fuse->getStaticTileSizes().empty());

  // Growing a group through its mutable range keeps the segments right.
  fuse->getTileSizesMutable().append(ValueRange{size});
  // Slot 1 counts the tile sizes: 2 + 1 = 3. The segments now add up to 1 + 3 + 0 = 4, the number
  // of operands, which the verification below depends on.
  EXPECT_EQ(fuse->getProperties().operandSegmentSizes[1], 3);
  EXPECT_TRUE(succeeded(verify(*fuse))) << lastMessage();

  // Null attributes stand for arguments left out: both lists, one of the integers and the flag.
  OwningOpRef<TileLikeOp> tile =
      TileLikeOp::create(builder_, builder_.getUnknownLoc(), i32, TypeRange{index, index}, target,
                         ValueRange{size}, DenseI64ArrayAttr(), DenseI64ArrayAttr(),
                         IntegerAttr::get(builder_.getI64Type(), 2), IntegerAttr(), UnitAttr());
  // Defaulted properties are filled in; optional ones with a default read as it.
  EXPECT_EQ(tile->getDivisor(), 1u);
  // The accessor ending in Attr shows what is stored, here nothing; the plain one beside it reads
  // the default, an empty list.
  EXPECT_FALSE(tile->getStaticSizesAttr());
  EXPECT_TRUE(tile->getStaticSizes().empty());
  EXPECT_EQ(tile->getLoops().size(), 2u);
  EXPECT_EQ(tile->getDynamicSizes().size(), 1u);
  // The plain setter takes an optional list, so a value stores an attribute and std::nullopt
  // removes it.
  tile->setInterchange(ArrayRef<int64_t>{1, 0});
  EXPECT_EQ(tile->getInterchange(), (ArrayRef<int64_t>{1, 0}));
  // An optional list can be made absent again through its plain setter.
  tile->setInterchange(std::nullopt);
  EXPECT_FALSE(tile->getInterchangeAttr());
  EXPECT_TRUE(tile->getInterchange().empty());

  std::vector<std::pair<Value, std::string>> names;
  tile->getAsmResultNames([&](Value value, StringRef name) {
    names.push_back({value, std::string(name)});
  });
  // The op has three results but reports two names: the loops are named as a group, through their
  // first result.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].first, tile->getLoops()[0]);
  EXPECT_EQ(names[1].second, "loops");

  // The generic form converts inherent attributes into the record.
  OperationState state(builder_.getUnknownLoc(), MatchLikeOp::getOperationName());
  // This overload knows nothing of single properties: it gets a flat attribute list and has to
  // sort `color` into the record by itself.
  MatchLikeOp::build(builder_, state, TypeRange{i32}, ValueRange{target},
                     {NamedAttribute("color", ColorAttr::get(context_.get(), Color::Blue))});
  OwningOpRef<MatchLikeOp> match = cast<MatchLikeOp>(builder_.create(state));
  EXPECT_EQ(match->getColor(), Color::Blue);
  EXPECT_FALSE(match->getOps().has_value());
  // `color` went into the record, so nothing may be left over as a discardable attribute.
  EXPECT_FALSE(match->getOperation()->getDiscardableAttrDictionary());

  // An op without a record has the property form too, with the empty record.
  NamedAttribute note("note", builder_.getUnitAttr());
  // `note` is no property of the op, so it has to end up among the discardable attributes.
  OwningOpRef<AddLikeOp> add = AddLikeOp::create(
      builder_, builder_.getUnknownLoc(), TypeRange{i32}, ValueRange{target, target},
      AddLikeOp::Properties{}, ArrayRef<NamedAttribute>(&note, 1));
  EXPECT_EQ(add->getOperation()->getNumOperands(), 2u);
  EXPECT_TRUE(add->getOperation()->getDiscardableAttr("note"));
}

TEST_F(GeneratedOpsTest, InvariantsReportInTheirOrder) {
  Type i32 = builder_.getI32Type(), index = builder_.getIndexType();
  Value target = makeValue(i32), size = makeValue(index);
  struct Case {
    const char* what;
    // Receives a state that already has one i32 result and one region, and adds what makes the
    // case fail.
    std::function<void(OperationState&)> fill;
    const char* message;
  };
  std::vector<Case> cases = {
      {"required property", [&](OperationState& state) { state.addOperands(target); },
       "'test.tile' op requires attribute 'dimension'"},
      {"constraint in declaration order",
       [&](OperationState& state) {
         state.addOperands(target);
         auto& props = state.getOrAddProperties<TileLikeOp::Properties>();
         // Both properties are wrong here, `dimension` by its width and `divisor` by its sign. The
         // expected message names `dimension`, since the check stops at the first failure.
         props.dimension = IntegerAttr::get(builder_.getI32Type(), 1);
         props.divisor = IntegerAttr::get(builder_.getI64Type(), -1);
       },
       "'test.tile' op attribute 'dimension' failed to satisfy constraint: 64-bit signless "
       "integer attribute"},
      {"value index across groups",
       [&](OperationState& state) {
         // The second i32 falls into the group of sizes, which takes index values. The message
         // calls it operand #1, its place among all operands, not #0 within its group.
         state.addOperands({target, target});
         state.getOrAddProperties<TileLikeOp::Properties>().dimension =
             IntegerAttr::get(builder_.getI64Type(), 1);
       },
       "'test.tile' op operand #1 must be variadic of index, but got i32"},
  };
  for (const Case& c : cases) {
    OperationState state(builder_.getUnknownLoc(), TileLikeOp::getOperationName());
    state.addTypes(i32);
    (void)state.addRegion();
    c.fill(state);
    // Held for one turn of the loop, so a broken op is gone before the next case starts.
    OwningOpRef<> op = builder_.create(state);
    EXPECT_TRUE(failed(verify(*op))) << c.what;
    EXPECT_EQ(lastMessage(), c.message) << c.what;
  }
  (void)size;

  TileLikeOp::Properties props;
  // Valid this time, so that the check gets past `dimension` and reaches the negative divisor.
  props.dimension = IntegerAttr::get(builder_.getI64Type(), 1);
  props.divisor = IntegerAttr::get(builder_.getI64Type(), -1);
  TileLikeOpAdaptor adaptor(ValueRange{target}, DictionaryAttr(), props);
  // An adaptor has no op behind it, so the caller supplies the location. The message still begins
  // with the op's name.
  EXPECT_TRUE(failed(adaptor.verify(builder_.getUnknownLoc())));
  EXPECT_EQ(lastMessage(),
            "'test.tile' op attribute 'divisor' failed to satisfy constraint: 64-bit signless "
            "integer attribute whose value is non-negative");
}

TEST_F(GeneratedOpsTest, FormatsReadAndWriteTheirOwnText) {
  // Types a format leaves out come from traits and from constraints that allow one type; groups,
  // clauses and defaults print back as written.
  std::string text =
      "%0 = \"test.fuse\"() <{operandSegmentSizes = array<i32: 0, 0, 0>}> : () -> i32\n"
      "%1 = \"test.fuse\"() <{operandSegmentSizes = array<i32: 0, 0, 0>}> : () -> index\n"
      "%2 = test.add %0, %0 : i32\n"
      "%3 = test.step %1[]\n"
      "%4 = test.match ops {[\"a\"]} color = green in %2 {note} : (i32) -> i32\n";
  Block block;
  ASSERT_TRUE(succeeded(parseSourceString(text, &block, {context_.get(), false}))) << lastMessage();
  std::string printed;
  raw_ostream os(printed);
  printBlock(block, os);
  Block again;
  ASSERT_TRUE(succeeded(parseSourceString(printed, &again, {context_.get(), false})))
      << printed << lastMessage();
  std::string reprinted;
  raw_ostream os2(reprinted);
  printBlock(again, os2);
  // Compares two printings instead of the printing with the input, because the spacing may change:
  // `ops {` is read and `ops{` is printed.
  EXPECT_EQ(printed, reprinted);
  EXPECT_NE(printed.find("test.add %0, %0 : i32"), std::string::npos) << printed;
  EXPECT_NE(printed.find("test.step %1[]\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("test.match ops{[\"a\"]} color = green in %2 {note} : (i32) -> i32"),
            std::string::npos)
      << printed;
  // Two steps past the first op lies the third one, `test.add`.
  auto* add = &*std::next(block.begin(), 2);
  // The text writes the type once, so the second operand must have been given it as well.
  EXPECT_EQ(add->getOperand(1).getType(), builder_.getI32Type());
  // Declared free of effects, the add is dead once nothing uses it; the others are not.
  EXPECT_TRUE(wouldOpBeTriviallyDead(add));
  EXPECT_FALSE(wouldOpBeTriviallyDead(&block.front()));
  for (Block* b : {&block, &again})
    while (!b->empty()) {
      // Working from the back reaches users before the ops they use. Any use still left is dropped
      // before the erasure.
      b->back().dropAllUses();
      b->back().erase();
    }
}

}  // namespace
}  // namespace tesk::test
