// The text printer: the generic form, formats and their spacing, value names, aliases, the
// fallback to the generic form, and what diagnostics write for ops and values.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include "tesk/ir/Builders.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/OpDefinition.h"
#include "tesk/ir/OwningOpRef.h"
#include "tesk/ir/Properties.h"
#include "tesk/text/Format.h"
#include "tesk/text/OpAsmPrinter.h"
#include "tesk/text/Printer.h"

namespace tesk {
namespace {

using Kind = FormatElement::Kind;

// The isUnit, isInteger and isDenseI64 predicates fill the isStorageKind slots of the property
// tables below, which say what kind of attribute a property may hold. A static_sizes slot holding
// a unit attribute fails isDenseI64, and the op then prints in the generic form.
bool isUnit(Attribute attr) { return isa<UnitAttr>(attr); }
bool isInteger(Attribute attr) { return isa<IntegerAttr>(attr); }
bool isDenseI64(Attribute attr) { return isa<DenseI64ArrayAttr>(attr); }
// Default of `mode` in both property tables. It is a 64-bit integer, the type getI64IntegerAttr
// builds, so a stored getI64IntegerAttr(1) counts as the default and is left out of the attribute
// dictionary.
Attribute getOne(TESKContext* context) {
  return IntegerAttr::get(IntegerType::get(context, 64), 1);
}
// Default of `kind`. It is 32 bits wide, unlike the default of `mode`, so the test that stores a
// default builds its 0 with i32_.
Attribute getNone(TESKContext* context) {
  return IntegerAttr::get(IntegerType::get(context, 32), 0);
}

// Maps the integer stored in `kind` to the word that is printed. The third word holds a blank, so
// it comes out quoted: a stored 2 prints as kind = "very slow".
constexpr EnumCase kKinds[] = {{0, "none"}, {1, "fast"}, {2, "very slow"}};

// Any operands, results and regions, written in the generic form.
struct GenericTag {};
const OpDescription& getGenericDescription() {
  // These arrays are static because the description refers to them and is itself kept for the
  // whole run. The single variadic group takes however many operands a test passes, so no segment
  // sizes are needed.
  static const ValueGroup operands[] = {{"inputs", GroupKind::Variadic}};
  static const ValueGroup results[] = {{"outputs", GroupKind::Variadic}};
  static const RegionGroup regions[] = {{"bodies", true}};
  // The tests leave blocks empty or end them with an ordinary op, which this trait allows.
  static const TraitEntry traits[] = {traitEntry<OpTrait::NoTerminator>()};
  static const OpDescription description{.name = "test.generic",
                                         .typeID = TypeID::get<GenericTag>(),
                                         .operands = operands,
                                         .results = results,
                                         .regions = regions,
                                         .traits = traits};
  return description;
}

// An op that is isolated from above, so value numbering starts again inside its region: %arg0 and
// %0 can appear both outside and inside it without meaning the same value.
struct IsolatedTag {};
const OpDescription& getIsolatedDescription() {
  static const RegionGroup regions[] = {{"body"}};
  static const TraitEntry traits[] = {traitEntry<OpTrait::NoTerminator>(),
                                      traitEntry<OpTrait::IsolatedFromAbove>()};
  static const OpDescription description{.name = "test.isolated",
                                         .typeID = TypeID::get<IsolatedTag>(),
                                         .regions = regions,
                                         .traits = traits};
  return description;
}

// Names its two result groups.
struct TileTag {};
const OpDescription& getTileDescription() {
  static const ValueGroup results[] = {{"tiled"}, {"loops", GroupKind::Variadic}};
  static const OpDescription description{
      .name = "test.tile",
      .typeID = TypeID::get<TileTag>(),
      .results = results,
      .hooks = {.getAsmResultNames =
                    [](Operation* op, function_ref<void(Value, StringRef)> setName) {
                      setName(op->getResult(0), "tiled_linalg_op");
                      // The variadic group may be empty, and then there is no result 1 to name.
                      // Naming result 1 starts a group that runs to the last result, so an op with
                      // three results prints `%tiled_linalg_op, %loops:2`.
                      if (op->getNumResults() > 1) setName(op->getResult(1), "loops");
                    }},
      .namesResults = true};
  return description;
}

// Operands, regions and three properties; each test gives it the format it checks.
struct PunctTag {};
// The position in this table is the index that format elements and raw storage use: count is 0,
// flag is 1, mode is 2. Reordering the entries means changing each `.index` and
// getAttributes(...)[2] in the tests.
const PropertyDescription kPunctProperties[] = {
    {.name = "count", .kind = PropertyKind::Optional, .isStorageKind = isInteger},
    {.name = "flag", .kind = PropertyKind::Optional, .isStorageKind = isUnit, .isUnit = true},
    {.name = "mode",
     .kind = PropertyKind::Defaulted,
     .isStorageKind = isInteger,
     .getDefault = getOne}};
const uint16_t kPunctOrder[] = {0, 1, 2};
// Returns a mutable reference to one static description, which is also the one the dialect
// registers. Setting its format therefore changes how existing `test.punct` ops print, and the
// change lasts beyond the test, so a test that sets a format must clear it again. With no format
// the op prints in the generic form.
OpDescription& getPunctDescription() {
  static const ValueGroup operands[] = {{"inputs", GroupKind::Variadic}};
  static const RegionGroup regions[] = {{"bodies", true}};
  static OpDescription description{.name = "test.punct",
                                   .typeID = TypeID::get<PunctTag>(),
                                   .operands = operands,
                                   .regions = regions,
                                   .properties = kPunctProperties,
                                   .declarationOrder = kPunctOrder};
  return description;
}

// A format with every kind of element:
//
//   $target (`sizes` `[` $sizes^ `]`)? clauses{(`kind` `=` $kind^)? (`mode` `=` $mode^)?}
//   (`flag` $flag^)? `static` $static_sizes (`extra` $extra^)? custom<Pair>($target, $mode)
//   attr-dict `:` functional-type
//
struct FormatTag {};
// Checks values, not the kind of attribute: anything other than a dense i64 array passes here and
// is left to isStorageKind. An empty array passes too, since all_of holds for no elements, while
// {-3} fails.
LogicalResult checkNonNegative(Attribute attr, StringRef name, EmitErrorFn emitError) {
  auto sizes = dyn_cast<DenseI64ArrayAttr>(attr);
  if (!sizes || quab::all_of(sizes.getValue(), [](int64_t size) { return size >= 0; }))
    return success();
  return emitError() << "attribute '" << name << "' failed to satisfy constraint: non-negative";
}
// The indices are flag 0, kind 1, mode 2 and static_sizes 3. kFormat, kFormatOrder and the raw
// writes to slot 3 in createFormat and the fallback test depend on them.
const PropertyDescription kFormatProperties[] = {
    {.name = "flag", .kind = PropertyKind::Optional, .isStorageKind = isUnit, .isUnit = true},
    {.name = "kind",
     .kind = PropertyKind::OptionalWithDefault,
     .isStorageKind = isInteger,
     .getDefault = getNone,
     .customSyntax = true,
     .enumCases = kKinds},
    {.name = "mode",
     .kind = PropertyKind::Defaulted,
     .isStorageKind = isInteger,
     .getDefault = getOne},
    {.name = "static_sizes",
     .kind = PropertyKind::Required,
     .isStorageKind = isDenseI64,
     .check = checkNonNegative,
     .customSyntax = true}};
// Indices into kFormatProperties, giving static_sizes, kind, mode, flag. The table itself is
// sorted by name, so the two orders differ here, unlike in kPunctOrder.
const uint16_t kFormatOrder[] = {3, 1, 2, 0};
// Writes `<type, mode>` from the arguments it is given.
const CustomDirective kPairDirective{
    .name = "Pair",
    .print = [](OpAsmPrinter& printer, Operation* op, ArrayRef<FormatElement> args) {
      // The directive writes its own brackets and comma; the blank before `<` comes from the
      // format printer. For an i32 target and the default mode the result is `<i32, 1>`.
      printer << '<';
      // args are the directive's children, elements 27 and 28 of kFormat: the target operand and
      // mode. Taking type [0] is valid because target is a single operand, never an empty group.
      printer.printType(getFormatTypes(op, args[0])[0]);
      printer << ", ";
      printer.printAttributeWithoutType(getFormatProperty(op, args[1]));
      printer << '>';
    }};
// A tree stored flat. Elements 0 to 10 are the top level, and a parent names its children as a
// run: element 1 has firstChild 11 and numChildren 4, so it owns 11 to 14. An anchor is an index
// into the whole array, not into the run: 13 is `$sizes`. Inserting an element shifts the ones
// after it, so each firstChild and anchor that points past it must move too.
const FormatElement kFormat[] = {
    /*0*/ {.kind = Kind::Operand, .index = 0},
    /*1*/ {.kind = Kind::OptionalGroup, .firstChild = 11, .numChildren = 4, .anchor = 13},
    /*2*/ {.kind = Kind::ClauseList, .firstChild = 15, .numChildren = 2},
    /*3*/ {.kind = Kind::OptionalGroup, .firstChild = 23, .numChildren = 2, .anchor = 24},
    /*4*/ {.kind = Kind::Literal, .text = "static"},
    /*5*/ {.kind = Kind::Property, .index = 3},
    /*6*/ {.kind = Kind::OptionalGroup, .firstChild = 25, .numChildren = 2, .anchor = 26},
    /*7*/ {.kind = Kind::Custom, .firstChild = 27, .numChildren = 2, .custom = &kPairDirective},
    /*8*/ {.kind = Kind::AttrDict},
    /*9*/ {.kind = Kind::Literal, .text = ":"},
    /*10*/ {.kind = Kind::FunctionalType},
    /*11*/ {.kind = Kind::Literal, .text = "sizes"},
    /*12*/ {.kind = Kind::Literal, .text = "["},
    /*13*/ {.kind = Kind::Operand, .index = 1},
    /*14*/ {.kind = Kind::Literal, .text = "]"},
    /*15*/ {.kind = Kind::OptionalGroup, .firstChild = 17, .numChildren = 3, .anchor = 19},
    /*16*/ {.kind = Kind::OptionalGroup, .firstChild = 20, .numChildren = 3, .anchor = 22},
    /*17*/ {.kind = Kind::Literal, .text = "kind"},
    /*18*/ {.kind = Kind::Literal, .text = "="},
    /*19*/ {.kind = Kind::Property, .index = 1},
    /*20*/ {.kind = Kind::Literal, .text = "mode"},
    /*21*/ {.kind = Kind::Literal, .text = "="},
    /*22*/ {.kind = Kind::Property, .index = 2},
    /*23*/ {.kind = Kind::Literal, .text = "flag"},
    /*24*/ {.kind = Kind::Property, .index = 0},
    /*25*/ {.kind = Kind::Literal, .text = "extra"},
    /*26*/ {.kind = Kind::Operand, .index = 2},
    /*27*/ {.kind = Kind::Operand, .index = 0},
    /*28*/ {.kind = Kind::Property, .index = 2},
};
// The operand count alone can't tell the groups apart: two operands could be target and one size,
// or target and extra. hasOperandSegments makes the op store a size for each group, such as {1, 2,
// 1} for four operands.
const OpDescription& getFormatDescription() {
  static const ValueGroup operands[] = {
      {"target"}, {"sizes", GroupKind::Variadic}, {"extra", GroupKind::Optional}};
  static const ValueGroup results[] = {{"results", GroupKind::Variadic}};
  static const OpDescription description{.name = "test.format",
                                         .typeID = TypeID::get<FormatTag>(),
                                         .operands = operands,
                                         .results = results,
                                         .properties = kFormatProperties,
                                         .declarationOrder = kFormatOrder,
                                         .hasOperandSegments = true,
                                         .format = kFormat};
  return description;
}

// Written by hand through the printer's services; it reads its one region's entry block.
struct HookedTag {};
const OpDescription& getHookedDescription() {
  static const ValueGroup results[] = {{"results", GroupKind::Variadic}};
  static const RegionGroup regions[] = {{"body"}};
  static const TraitEntry traits[] = {traitEntry<OpTrait::NoTerminator>()};
  static const OpDescription description{
      .name = "test.hooked",
      .typeID = TypeID::get<HookedTag>(),
      .results = results,
      .regions = regions,
      .traits = traits,
      .hooks = {.print = [](Operation* op, OpAsmPrinter& printer) {
        // The hook relies on region 0 and its entry block being there. An op without them must not
        // reach this code, and the printer uses the generic form for it instead.
        Region& body = op->getRegion(0);
        printer << ' ';
        // The entry block's arguments are written here, ahead of the region, so printRegion below
        // is told to leave them out. Otherwise they would appear a second time in a `^bb0(...)`
        // header.
        printer.printBlockArgumentList(body.front());
        printer << ' ';
        printer.printRegion(body, /*printEntryBlockArgs=*/false);
        // No blank is written before this call because the service puts its own in front of
        // `attributes`. The keyword separates the dictionary from the region, which also ends in a
        // brace.
        printer.printOptionalAttrDictWithKeyword(op);
        printer << ' ';
        printer.printArrowTypeList(op->getResultTypes());
        printer << ' ';
        // Text that can't stand as a bare keyword is quoted, so this prints "two words" with
        // quotes while the next call prints one without them.
        printer.printKeywordOrString("two words");
        printer << ' ';
        printer.printKeywordOrString("one");
        printer << ' ';
        printer.printSymbolName("main");
      }}};
  return description;
}

// Registers the six descriptions under the namespace `test`. The name given to the base class,
// getDialectNamespace, the prefix of the op names and the name the fixture loads have to agree.
class TestDialect : public Dialect {
 public:
  explicit TestDialect(TESKContext* context)
      : Dialect("test", context, TypeID::get<TestDialect>()) {
    addOperation(getGenericDescription());
    addOperation(getIsolatedDescription());
    addOperation(getTileDescription());
    addOperation(getPunctDescription());
    addOperation(getFormatDescription());
    addOperation(getHookedDescription());
  }
  static StringRef getDialectNamespace() { return "test"; }
};

// googletest builds a new fixture for each test, so the context, the builder and the IR start
// fresh. The op descriptions are function statics and do not, which is why changes to the
// `test.punct` format must be undone by hand.
class TextPrinterTest : public ::testing::Test {
 protected:
  TextPrinterTest() : context_(makeRegistry()), builder_(&context_) {
    // The dialect has to be loaded before the first op is created, or its descriptions would not
    // be registered with the context.
    context_.getOrLoadDialect("test");
    i32_ = builder_.getI32Type();
  }
  static DialectRegistry makeRegistry() {
    DialectRegistry registry;
    registry.insert<TestDialect>();
    return registry;
  }

  // Builds an op and puts it at the builder's insertion point. At the start of a test there is
  // none, so the first op stays detached and the test holds it in an OwningOpRef. Regions are
  // added without blocks; a following createBlock fills one and moves the insertion point into it,
  // so later calls nest there.
  Operation* create(StringRef name, ValueRange operands = {}, TypeRange results = {},
                    unsigned regions = 0, ArrayRef<NamedAttribute> attrs = {}) {
    OperationState state(builder_.getUnknownLoc(), name);
    state.addOperands(operands);
    state.addTypes(results);
    state.addAttributes(attrs);
    for (unsigned i = 0; i < regions; ++i) state.addRegion();
    return builder_.create(state);
  }

  /// A `test.format` op; `segments` are the sizes of its three operand groups.
  Operation* createFormat(ValueRange operands, ArrayRef<int32_t> segments,
                          ArrayRef<int64_t> staticSizes, TypeRange results = {}) {
    OperationState state(builder_.getUnknownLoc(), "test.format");
    state.addOperands(operands);
    state.addTypes(results);
    const OpDescription& description = getFormatDescription();
    void* record = state.getOrAddRawProperties();
    // Slot 3 is static_sizes in kFormatProperties. Writing the record directly sets the property
    // before the op exists and runs no check on it, so a test can store {-3}.
    properties::getAttributes(record)[3] = builder_.getDenseI64ArrayAttr(staticSizes);
    // Copies as many sizes as the caller passes, so `segments` must have exactly three entries,
    // one for each operand group. Their values are not checked: the fallback test passes negative
    // sizes and sizes that don't match the operands.
    std::copy(segments.begin(), segments.end(), properties::getSegments(description, record));
    return builder_.create(state);
  }

  static std::string print(Operation* op, PrintOptions options = {}) {
    std::string text;
    raw_ostream os(text);
    printOperation(op, os, options);
    return text;
  }

  // The builder is constructed with the address of context_, so the context must stay declared
  // before it: members are built in this order and destroyed in reverse.
  TESKContext context_;
  OpBuilder builder_;
  Type i32_;
};

TEST_F(TextPrinterTest, GenericFormShowsRegionsBlocksPropertiesAndAttributes) {
  OwningOpRef<> root = create("test.generic", {}, {i32_}, 2);
  builder_.createBlock(&root->getRegion(0), nullptr, {i32_, i32_});
  // The root's result takes %0, so this op is %1. With two results it is defined as `%1:2`, and
  // its uses pick one with `%1#0` or `%1#1`.
  Operation* pair = create("test.generic", {}, {i32_, i32_});
  Value arg = root->getRegion(0).front().getArgument(1);
  // The attributes are given as b, a and print sorted by name as `{a = "x y", b}`. A unit
  // attribute is just its name, with no value.
  create("test.generic", {pair->getResult(1), arg, pair->getResult(0)}, {}, 0,
         {NamedAttribute("b", builder_.getUnitAttr()),
          NamedAttribute("a", builder_.getStringAttr("x y"))});
  builder_.createBlock(&root->getRegion(0));
  Operation* withProps = create("test.punct", {arg});
  // Inherent attributes print in `<{...}>`, apart from the discardable ones in `{...}`. mode shows
  // up as well, with its default of 1, while the unset flag is left out.
  withProps->setInherentAttr("count", builder_.getI64IntegerAttr(7));
  // An empty entry block is kept, or the region would come back without it.
  builder_.createBlock(&root->getRegion(1));

  // Block numbers start again in each region, so `^bb0` appears twice, while value numbers run on
  // through both.
  EXPECT_EQ(print(root.get()),
            "%0 = \"test.generic\"() ({\n"
            "^bb0(%arg0: i32, %arg1: i32):\n"
            "  %1:2 = \"test.generic\"() : () -> (i32, i32)\n"
            "  \"test.generic\"(%1#1, %arg1, %1#0) {a = \"x y\", b} : (i32, i32, i32) -> ()\n"
            "^bb1:\n"
            "  \"test.punct\"(%arg1) <{count = 7, mode = 1}> : (i32) -> ()\n"
            "}, {\n"
            "^bb0:\n"
            "}) : () -> i32\n");
}

TEST_F(TextPrinterTest, ResultsAreNumberedPerIsolatedScopeInPrintOrder) {
  OwningOpRef<> root = create("test.generic", {}, {}, 1);
  builder_.createBlock(&root->getRegion(0), nullptr, {i32_});
  Operation* first = create("test.generic", {}, {i32_});
  Operation* isolated = create("test.isolated", {}, {}, 1);
  {
    // Puts the insertion point back in the outer block when the scope ends, so the op created
    // after it lands behind the isolated op and not inside it.
    OpBuilder::InsertionGuard guard(builder_);
    builder_.createBlock(&isolated->getRegion(0), nullptr, {i32_});
    create("test.generic", {isolated->getRegion(0).front().getArgument(0)}, {i32_});
  }
  create("test.generic", {first->getResult(0)}, {i32_});

  // The isolated region starts over at %arg0 and %0. The outer count is not disturbed by it: the
  // op that follows is %1.
  EXPECT_EQ(print(root.get()),
            "\"test.generic\"() ({\n"
            "^bb0(%arg0: i32):\n"
            "  %0 = \"test.generic\"() : () -> i32\n"
            "  \"test.isolated\"() ({\n"
            "  ^bb0(%arg0: i32):\n"
            "    %0 = \"test.generic\"(%arg0) : (i32) -> i32\n"
            "  }) : () -> ()\n"
            "  %1 = \"test.generic\"(%0) : (i32) -> i32\n"
            "}) : () -> ()\n");

  // Printed alone, an op does not know the values it uses from outside.
  Operation* user = &root->getRegion(0).front().back();
  EXPECT_EQ(print(user), "%0 = \"test.generic\"(<<UNKNOWN SSA VALUE>>) : (i32) -> i32\n");
}

// The three ops have 3, 2 and 1 results, which covers a `loops` group of two, of one and of none.
// Result 2 of the first op is the second member of its group and so prints as `%loops#1`.
TEST_F(TextPrinterTest, AskedNamesStartResultGroupsAndAreMadeUnique) {
  OwningOpRef<> root = create("test.generic", {}, {}, 1);
  builder_.createBlock(&root->getRegion(0));
  Operation* a = create("test.tile", {}, {i32_, i32_, i32_});
  Operation* b = create("test.tile", {}, {i32_, i32_});
  Operation* c = create("test.tile", {}, {i32_});
  create("test.generic", {a->getResult(2), b->getResult(1), c->getResult(0), a->getResult(0)});

  // Suffixes are counted separately for each name: the second op gets both `_0` forms, and the
  // third gets `_1` for its only name. A group of one result is written `%loops_0`, with neither a
  // count nor a `#` index.
  EXPECT_EQ(print(root.get()),
            "\"test.generic\"() ({\n"
            "  %tiled_linalg_op, %loops:2 = \"test.tile\"() : () -> (i32, i32, i32)\n"
            "  %tiled_linalg_op_0, %loops_0 = \"test.tile\"() : () -> (i32, i32)\n"
            "  %tiled_linalg_op_1 = \"test.tile\"() : () -> i32\n"
            "  \"test.generic\"(%loops#1, %loops_0, %tiled_linalg_op_1, %tiled_linalg_op) : "
            "(i32, i32, i32, i32) -> ()\n"
            "}) : () -> ()\n");
}

TEST_F(TextPrinterTest, AffineMapsPrintByAliasDefinedAtTheTopInFirstUseOrder) {
  AffineExpr d0 = getAffineDimExpr(0, &context_), d1 = getAffineDimExpr(1, &context_);
  // The array below uses transpose first, so it becomes #map and identity becomes #map1. Repeated
  // uses share the alias and add no second definition.
  Attribute transpose = builder_.getAffineMapAttr(AffineMap::get(2, 0, {d1, d0}, &context_));
  Attribute identity = builder_.getAffineMapAttr(AffineMap::getIdentity(1, &context_));
  OwningOpRef<> root = create("test.generic", {}, {}, 1);
  builder_.createBlock(&root->getRegion(0));
  Operation* inner =
      create("test.generic", {}, {}, 0,
             {NamedAttribute("maps", builder_.getArrayAttr({transpose, identity, transpose}))});
  create("test.generic", {}, {}, 0, {NamedAttribute("map", identity)});

  EXPECT_EQ(print(root.get()),
            "#map = affine_map<(d0, d1) -> (d1, d0)>\n"
            "#map1 = affine_map<(d0) -> (d0)>\n"
            "\"test.generic\"() ({\n"
            "  \"test.generic\"() {maps = [#map, #map1, #map]} : () -> ()\n"
            "  \"test.generic\"() {map = #map1} : () -> ()\n"
            "}) : () -> ()\n");
  // A nested op printed alone defines what it uses, and only that.
  EXPECT_EQ(print(&root->getRegion(0).front().back()),
            "#map = affine_map<(d0) -> (d0)>\n"
            "\"test.generic\"() {map = #map} : () -> ()\n");
  (void)inner;
}

TEST_F(TextPrinterTest, FormatWritesEachElementWithItsSpacing) {
  OwningOpRef<> root = create("test.generic", {}, {}, 1);
  builder_.createBlock(&root->getRegion(0));
  // The four results supply the operands of the ops below. The root has no result, so this op is
  // %0 and its values print as `%0#0` to `%0#3`.
  Operation* values = create("test.generic", {}, {i32_, i32_, i32_, i32_});
  auto value = [&](unsigned i) { return values->getResult(i); };

  // Only the required parts: groups whose anchors are absent or default are left out.
  Operation* bare = createFormat({value(0)}, {1, 0, 0}, {4, 8});
  // Everything present, the attribute dictionary keeping only what the format does not write.
  Operation* full = createFormat({value(0), value(1), value(2), value(3)}, {1, 2, 1}, {},
                                 {builder_.getI64Type()});
  // The stored 2 prints as the third word of kKinds. mode, set next, is written twice: once by its
  // clause and once by the Pair directive, as `<i32, 3>`.
  full->setInherentAttr("kind", IntegerAttr::get(i32_, 2));
  full->setInherentAttr("mode", builder_.getI64IntegerAttr(3));
  full->setInherentAttr("flag", builder_.getUnitAttr());
  full->setDiscardableAttr("note", builder_.getI64IntegerAttr(5));
  // A stored default is no anchor either.
  Operation* defaults = createFormat({value(0)}, {1, 0, 0}, {1});
  // Equal to what getNone returns, so the kind clause is skipped just as if the property had never
  // been set.
  defaults->setInherentAttr("kind", IntegerAttr::get(i32_, 0));

  std::string text = print(root.get());
  // The newlines around the expected text make the search match a whole line, and the two blanks
  // pin the indentation to one level.
  EXPECT_NE(text.find("\n  test.format %0#0 static [4, 8] <i32, 1> : (i32) -> ()\n"),
            std::string::npos)
      << text;
  // The dictionary holds just note: the properties are written by the format, and the segment
  // sizes follow from the groups. The op is %1 because the op before it has no results.
  EXPECT_NE(
      text.find("\n  %1 = test.format %0#0 sizes[%0#1, %0#2] kind = \"very slow\" mode = 3 "
                "flag static [] extra %0#3 <i32, 3> {note = 5} : (i32, i32, i32, i32) -> i64\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  test.format %0#0 static [1] <i32, 1> : (i32) -> ()\n"),
            std::string::npos)
      << text;
  (void)bare;
  (void)defaults;
}

TEST_F(TextPrinterTest, SpacingFollowsTheLastElementWritten) {
  OpDescription& description = getPunctDescription();
  OwningOpRef<> root = create("test.generic", {}, {}, 1);
  builder_.createBlock(&root->getRegion(0));
  Value x = create("test.generic", {}, {i32_})->getResult(0);
  // The second op has no operand to write; the third has its flag set.
  create("test.punct", {x});
  // All three ops stay in the block for the whole test, and each case prints them again with
  // another format. A case lists one expected line for each distinct form it looks for.
  create("test.punct");
  create("test.punct")->setInherentAttr("flag", builder_.getUnitAttr());
  auto lit = [](StringRef text) { return FormatElement{.kind = Kind::Literal, .text = text}; };
  // `first` and `anchor` are indices into the whole format, not offsets in the group. group(1, 2,
  // 2) owns elements 1 and 2, with element 2 deciding whether the group is written.
  auto group = [](uint16_t first, uint16_t size, int16_t anchor) {
    return FormatElement{
        .kind = Kind::OptionalGroup, .firstChild = first, .numChildren = size, .anchor = anchor};
  };
  FormatElement operand{.kind = Kind::Operand, .index = 0};
  FormatElement flag{.kind = Kind::Property, .index = 1};
  FormatElement mode{.kind = Kind::Property, .index = 2};

  struct Case {
    std::vector<FormatElement> format;
    std::vector<StringRef> expected;
  };
  // The blank depends on the neighbours. In `(`, operand, `)` none is written, giving
  // `test.punct(%0)`, while a `(` after `]` does get one, giving `[] (`. `<` and `[` attach to the
  // op name, but `:` does not.
  const Case cases[] = {
      {{lit("("), operand, lit(")")}, {"test.punct(%0)", "test.punct()"}},
      {{lit("to"), operand, lit(","), operand}, {"test.punct to %0, %0"}},
      {{lit("["), lit("]"), lit("("), lit(")")}, {"test.punct[] ()"}},
      {{lit(":"), lit("="), lit("->"), lit("x"), lit("{")}, {"test.punct : = -> x{"}},
      {{lit("<"), lit("x"), lit(">"), lit("=")}, {"test.punct<x> ="}},
      {{lit(""), operand, lit("="), lit("("), mode}, {"test.punct%0 = (1"}},
      // An element that writes nothing takes no blank.
      {{operand, lit(":"), lit("mode")}, {"test.punct %0 : mode", "test.punct : mode"}},
      // A flag is its own name, unless it follows the first element of its group.
      {{group(1, 1, 1), flag}, {"test.punct flag", "test.punct"}},
      {{lit("x"), flag}, {"test.punct x flag", "test.punct x"}},
      {{group(1, 2, 2), lit("f"), flag}, {"test.punct f", "test.punct"}},
  };
  for (const Case& test : cases) {
    description.format = test.format;
    std::string text = print(root.get());
    for (StringRef expected : test.expected)
      EXPECT_NE(text.find(quab::concat("\n  ", expected, "\n")), std::string::npos)
          << expected << "\nin\n"
          << text;
  }
  // The description outlives both this test and the `cases` array its format points into. A format
  // left here would refer to destroyed elements and would make `test.punct` print differently in
  // other tests.
  description.format = {};
}

TEST_F(TextPrinterTest, FormatRegionsAndTopLevelBlocksIndentAndNameLikeTheGenericForm) {
  OpDescription& description = getPunctDescription();
  FormatElement format[] = {
      {.kind = Kind::Literal, .text = "do"}, {.kind = Kind::Region}, {.kind = Kind::AttrDict}};
  description.format = format;
  // A block that belongs to no region or op. It is printed with printBlock, which writes the ops
  // at the left margin with no header or braces around them.
  Block top;
  builder_.setInsertionPointToEnd(&top);
  Attribute map = builder_.getAffineMapAttr(AffineMap::getIdentity(2, &context_));
  Value x = create("test.generic", {}, {i32_}, 0, {NamedAttribute("map", map)})->getResult(0);
  Operation* outer = create("test.punct", {}, {}, 1);
  {
    OpBuilder::InsertionGuard guard(builder_);
    builder_.createBlock(&outer->getRegion(0), nullptr, {i32_});
    Operation* inner = create("test.punct", {}, {}, 1);
    builder_.createBlock(&inner->getRegion(0));
    // Uses a value from two levels up and an argument from one level up. Both keep their names
    // inside the nested regions, since `test.punct` is not isolated.
    create("test.generic", {x, outer->getRegion(0).front().getArgument(0)});
  }
  create("test.generic", {x}, {}, 0, {NamedAttribute("map", map)});

  std::string text;
  raw_ostream os(text);
  printBlock(top, os);
  // The outer region keeps its `^bb0` header because its entry block has an argument; the inner
  // one has neither arguments nor header. The alias is defined once, ahead of the block, though
  // two ops use it.
  EXPECT_EQ(text,
            "#map = affine_map<(d0, d1) -> (d0, d1)>\n"
            "%0 = \"test.generic\"() {map = #map} : () -> i32\n"
            "test.punct do {\n"
            "^bb0(%arg0: i32):\n"
            "  test.punct do {\n"
            "    \"test.generic\"(%0, %arg0) : (i32, i32) -> ()\n"
            "  }\n"
            "}\n"
            "\"test.generic\"(%0) {map = #map} : (i32) -> ()\n");
  description.format = {};
}

TEST_F(TextPrinterTest, HandWrittenPrintersWriteThroughTheServices) {
  OwningOpRef<> root = create("test.generic", {}, {}, 1);
  builder_.createBlock(&root->getRegion(0));
  Operation* hooked = create("test.hooked", {}, {i32_, i32_}, 1,
                             {NamedAttribute("k", builder_.getI64IntegerAttr(1))});
  {
    OpBuilder::InsertionGuard guard(builder_);
    Block* body =
        builder_.createBlock(&hooked->getRegion(0), nullptr, {i32_, builder_.getF32Type()});
    // Passes the arguments in reverse, so the output shows that names follow the values and not
    // the order of use.
    create("test.generic", {body->getArgument(1), body->getArgument(0)});
  }
  // Without its region the printer would fail; the generic form stands in.
  create("test.hooked", {}, {i32_});

  // The hook writes what comes after the op name. The results, the `=` and the unquoted name are
  // written by the printer before it runs.
  EXPECT_EQ(print(root.get()),
            "\"test.generic\"() ({\n"
            "  %0:2 = test.hooked (%arg0: i32, %arg1: f32) {\n"
            "    \"test.generic\"(%arg1, %arg0) : (f32, i32) -> ()\n"
            "  } attributes {k = 1} -> (i32, i32) \"two words\" one @main\n"
            "  %1 = \"test.hooked\"() : () -> i32\n"
            "}) : () -> ()\n");
}

TEST_F(TextPrinterTest, ClearedDefaultReadsAsTheDefault) {
  OpDescription& description = getPunctDescription();
  Operation* op = create("test.punct");
  OwningOpRef<> owner = op;
  // A null attribute empties the slot; it does not store the default. The assertion below makes
  // sure of this, or the test would only print a stored 1.
  op->setInherentAttr("mode", nullptr);
  ASSERT_FALSE(properties::getAttributes(op->getPropertiesStorage())[2]);
  EXPECT_EQ(print(op), "\"test.punct\"() <{mode = 1}> : () -> ()\n");
  FormatElement format[] = {{.kind = Kind::Literal, .text = "mode"},
                            {.kind = Kind::Property, .index = 2},
                            {.kind = Kind::AttrDict}};
  description.format = format;
  EXPECT_EQ(print(op), "test.punct mode 1\n");
  // A stored default leaves the attribute dictionary as well.
  format[0] = {.kind = Kind::Literal, .text = "x"};
  // description.format refers to the local array, so changing its elements in place changes the
  // op's format without assigning it again.
  format[1] = {.kind = Kind::Literal, .text = "y"};
  op->setInherentAttr("mode", builder_.getI64IntegerAttr(1));
  EXPECT_EQ(print(op), "test.punct x y\n");
  // Differs from the default and is not written by the format, so it has to appear in the
  // dictionary or the value would be lost from the text.
  op->setInherentAttr("mode", builder_.getI64IntegerAttr(2));
  EXPECT_EQ(print(op), "test.punct x y {mode = 2}\n");
  description.format = {};
}

TEST_F(TextPrinterTest, OpsWhoseCustomFormCannotBeWrittenFallBackToTheGenericForm) {
  OpDescription& description = getPunctDescription();
  OwningOpRef<> root = create("test.generic", {}, {}, 1);
  builder_.createBlock(&root->getRegion(0));
  Value x = create("test.generic", {}, {i32_})->getResult(0);

  // Segment sizes that are negative, or that do not add up to the operands.
  Operation* negative = createFormat({x}, {1, -1, 1}, {1});
  // Here the sizes are valid by themselves but cover one operand of two.
  Operation* short_ = createFormat({x, x}, {1, 0, 0}, {1});
  // A required property that is missing, or one of the wrong kind.
  Operation* missing = createFormat({x}, {1, 0, 0}, {1});
  missing->setInherentAttr("static_sizes", nullptr);
  Operation* wrongKind = createFormat({x}, {1, 0, 0}, {1});
  // Writes to the static_sizes slot in raw storage. The unit attribute still prints in the generic
  // form, as a bare `static_sizes`.
  properties::getAttributes(wrongKind->getPropertiesStorage())[3] = builder_.getUnitAttr();
  // A property that fails its check.
  createFormat({x}, {1, 0, 0}, {-3});
  // An operand that was dropped.
  createFormat({x}, {1, 0, 0}, {1})->getOpOperand(0).drop();
  // A format that must write an absent property.
  FormatElement format[] = {{.kind = Kind::Literal, .text = "count"},
                            {.kind = Kind::Property, .index = 0}};
  description.format = format;
  // count is optional and has no default, so the format's `$count` has nothing to write for this
  // op.
  Operation* absent = create("test.punct");

  std::string messages;
  // Collects what is reported while printing. Falling back must be silent, so the test expects
  // this text to stay empty.
  ScopedDiagnosticHandler handler(&context_, [&](Diagnostic& diag) { messages += diag.str(); });
  std::string text = print(root.get());
  EXPECT_EQ(messages, "");
  // The generic form shows the stored state as it is, including bad segment sizes, and writes
  // placeholders for the dropped operand and its type.
  for (StringRef expected :
       {"\"test.format\"(%0) <{mode = 1, operandSegmentSizes = array<i32: 1, -1, 1>, "
        "static_sizes = array<i64: 1>}> : (i32) -> ()",
        "\"test.format\"(%0, %0) <{mode = 1, operandSegmentSizes = array<i32: 1, 0, 0>, "
        "static_sizes = array<i64: 1>}> : (i32, i32) -> ()",
        "\"test.format\"(%0) <{mode = 1, operandSegmentSizes = array<i32: 1, 0, 0>}> : (i32) -> ()",
        "\"test.format\"(%0) <{mode = 1, operandSegmentSizes = array<i32: 1, 0, 0>, "
        "static_sizes}> : (i32) -> ()",
        "\"test.format\"(%0) <{mode = 1, operandSegmentSizes = array<i32: 1, 0, 0>, "
        "static_sizes = array<i64: -3>}> : (i32) -> ()",
        "\"test.format\"(<<NULL VALUE>>) <{mode = 1, operandSegmentSizes = array<i32: 1, 0, 0>, "
        "static_sizes = array<i64: 1>}> : (<<null type>>) -> ()",
        "\"test.punct\"() <{mode = 1}> : () -> ()"})
    EXPECT_NE(text.find(quab::concat("\n  ", expected, "\n")), std::string::npos)
        << expected << "\nin\n"
        << text;
  description.format = {};
  (void)negative, (void)short_, (void)absent;
}

TEST_F(TextPrinterTest, DiagnosticsWriteOpsAndValuesWithTheNamesOfTheirScope) {
  OwningOpRef<> root = create("test.generic", {}, {}, 1);
  builder_.createBlock(&root->getRegion(0), nullptr, {i32_});
  Operation* a = create("test.generic", {}, {i32_});
  Operation* b = create("test.generic", {a->getResult(0)}, {i32_}, 1);
  std::string messages;
  ScopedDiagnosticHandler handler(&context_, [&](Diagnostic& diag) { messages += diag.str(); });
  // Inside a diagnostic, names come from the enclosing scope, so b is %1 after a, and its region
  // is shortened to `({...})`. The message has been delivered by the end of this statement, so it
  // can be compared right after it.
  b->emitError() << "op " << b << "; value " << b->getResult(0) << "; argument "
                 << root->getRegion(0).front().getArgument(0);
  EXPECT_EQ(messages,
            "op %1 = \"test.generic\"(%0) ({...}) : (i32) -> i32; value %1 = "
            "\"test.generic\"(%0) ({...}) : (i32) -> i32; argument block argument %arg0: i32");
  // Streamed elsewhere, an op is written in full.
  std::string full;
  raw_ostream os(full);
  // Printing starts from b itself here, so its result becomes %0 and the operand defined outside
  // has no name. The region is written out even though it has no blocks.
  os << *b;
  EXPECT_EQ(full, "%0 = \"test.generic\"(<<UNKNOWN SSA VALUE>>) ({\n}) : (i32) -> i32\n");
}

TEST_F(TextPrinterTest, FloatsPrintInTheShortestFormThatReadsBackExactly) {
  Type f16 = FloatType::get(&context_, FloatType::F16);
  Type f32 = builder_.getF32Type(), f64 = builder_.getF64Type();
  struct Case {
    Type type;
    double value;
    StringRef expected;
  };
  // Digits are chosen for the type: 0.1 as f32 prints as 0.1, not as the longer decimal expansion
  // of its value widened to double. A whole number such as 1.0 keeps its `.0`.
  const Case cases[] = {
      {f64, 1.0, "1.0 : f64"},      {f64, -0.0, "-0.0 : f64"},      {f64, 0.1, "0.1 : f64"},
      {f32, 0.1, "0.1 : f32"},      {f64, 1e20, "1e+20 : f64"},     {f32, 2.5e-7, "2.5e-07 : f32"},
      {f64, INFINITY, "inf : f64"}, {f32, -INFINITY, "-inf : f32"}, {f16, NAN, "nan : f16"},
  };
  for (const Case& test : cases) {
    std::string text;
    raw_ostream os(text);
    os << FloatAttr::get(test.type, test.value);
    EXPECT_EQ(text, test.expected);
  }
  // Whatever the value, the digits read back to the same one.
  for (double value :
       {1.0 / 3, 2.0 / 3e-300, 123456789.123456789, 5e-324, 1.7976931348623157e308}) {
    std::string text;
    raw_ostream os(text);
    os << FloatAttr::get(f64, value);
    double parsed = 0;
    // Parses up to the first blank, which cuts off the ` : f64`. None of the values is 0, so a
    // failed parse leaves `parsed` at 0 and shows up as a mismatch.
    std::from_chars(text.data(), text.data() + text.find(' '), parsed);
    EXPECT_EQ(parsed, value) << text;
    // Without a point or an exponent the digits would look like an integer.
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tesk
