// A small dialect for the text tests: ops written in the generic form, by format arrays that
// use every kind of element, and by a hand-written parser; two types and two attributes.
#pragma once

#include "tesk/ir/Context.h"
#include "tesk/ir/OpDefinition.h"
#include "tesk/text/Format.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::parsertest {

// A type with no parameter, so the text is just `!test.handle`; kRichInput gives it the alias
// `!h`.
inline constexpr DialectTerm kHandleType{TermKind::DialectType, "test.handle"};
// The third field says that this type carries another type as its parameter, unlike kHandleType.
inline constexpr DialectTerm kTypedType{TermKind::DialectType, "test.typed",
                                        DialectTerm::Parameter::Type};
// The keywords kModeAttr accepts, each paired with its number: `#test.mode<fast>` in kRichInput
// names case 0.
inline constexpr EnumCase kModes[] = {{0, "fast"}, {1, "slow"}};
inline constexpr DialectTerm kModeAttr{TermKind::DialectAttr, "test.mode",
                                       DialectTerm::Parameter::Keyword, kModes};
inline constexpr DialectTerm kLabelAttr{TermKind::DialectAttr, "test.label",
                                        DialectTerm::Parameter::String};

// The words the `interface` property of `test.match` is written with. The numbers run from 0 to 2
// without a gap, and isInterface checks that same range, so a case added here needs the bound
// there raised too.
inline constexpr EnumCase kInterfaces[] = {
    {0, "LinalgOp"}, {1, "TilingInterface"}, {2, "LoopLikeInterface"}};

// The tags are empty because just their identity matters: each op description passes its own tag
// to TypeID::get. Two ops sharing a tag would share a type ID, so a new op needs a new struct.
struct GenericTag {};
struct GraphTag {};
struct MatchTag {};
struct SegmentsTag {};
struct SemiTag {};
struct InferTag {};
struct HookedTag {};
struct IsolatedTag {};
struct YieldTag {};
struct ApiTag {};

// These predicates fill the `isStorageKind` slot of the properties below and look at the kind of
// attribute alone. An integer of whatever width passes here, which is why `count = 7 : i32` is
// accepted.
inline bool isIntegerAttr(Attribute attr) { return isa<IntegerAttr>(attr); }
inline bool isArrayAttr(Attribute attr) { return isa<ArrayAttr>(attr); }
inline bool isUnitAttr(Attribute attr) { return isa<UnitAttr>(attr); }
inline bool isI64Array(Attribute attr) { return isa<DenseI64ArrayAttr>(attr); }
// The type test comes first so that the casts after it are reached just for a 32-bit signless
// integer. `1 : i32` passes, while `3 : i32` fails on the range and `1 : i64` on the width.
inline bool isInterface(Attribute attr) {
  return isSignlessIntegerAttr(attr, 32) && cast<IntegerAttr>(attr).getInt() >= 0 &&
         cast<IntegerAttr>(attr).getInt() <= 2;
}
// An absent attribute passes, since the property it guards sits in an optional group. `["a.b"]`
// passes as well; `["a", 1]` is refused with an error that quotes `name`.
inline LogicalResult checkStringArray(Attribute attr, StringRef name, EmitErrorFn emitError) {
  if (!attr || isArrayOf(attr, [](Attribute e) { return isa<StringAttr>(e); })) return success();
  return emitError() << "attribute '" << name
                     << "' failed to satisfy constraint: string array attribute";
}

// NoTerminator lets a block end in an ordinary op, as the body of `test.hooked` in kRichInput ends
// in a `test.op`.
inline constexpr TraitEntry kRegionTraits[] = {traitEntry<OpTrait::OpInvariants>(),
                                               traitEntry<OpTrait::NoTerminator>()};
// HasOnlyGraphRegion is what this list adds to kRegionTraits. With it `%late` in kRichInput may be
// used one line above the op that defines it.
inline constexpr TraitEntry kGraphTraits[] = {traitEntry<OpTrait::OpInvariants>(),
                                              traitEntry<OpTrait::NoTerminator>(),
                                              traitEntry<OpTrait::HasOnlyGraphRegion>()};
// For the ops without regions, which need no trait about terminators or dominance.
inline constexpr TraitEntry kInvariants[] = {traitEntry<OpTrait::OpInvariants>()};

/// `test.op`: anything, in the generic form, with an optional integer `count`.
inline const OpDescription& genericOp() {
  // The arrays are static, here and in the functions below, because the description built from
  // them is itself static and returned by reference. They have to live as long as it does.
  static const ValueGroup operands[] = {{"inputs", GroupKind::Variadic}};
  static const ValueGroup results[] = {{"outputs", GroupKind::Variadic}};
  static const RegionGroup regions[] = {{"bodies", true}};
  static const PropertyDescription properties[] = {
      {.name = "count", .isStorageKind = isIntegerAttr, .storageName = "IntegerAttr"}};
  // Holds indices into `properties`, so it must gain an entry when a property is added.
  static const uint16_t order[] = {0};
  static const OpDescription description{.name = "test.op",
                                         .typeID = TypeID::get<GenericTag>(),
                                         .operands = operands,
                                         .results = results,
                                         .regions = regions,
                                         .properties = properties,
                                         .declarationOrder = order,
                                         .traits = kRegionTraits};
  return description;
}

/// `test.graph`: one region without dominance.
inline const OpDescription& graphOp() {
  static const ValueGroup operands[] = {{"inputs", GroupKind::Variadic}};
  static const RegionGroup regions[] = {{"body"}};
  static const OpDescription description{.name = "test.graph",
                                         .typeID = TypeID::get<GraphTag>(),
                                         .operands = operands,
                                         .regions = regions,
                                         .traits = kGraphTraits};
  return description;
}

/// `test.match [ops{$filter}] [interface{$interface}] clauses(sizes = $sizes | use_all)
///  in $target attr-dict : functional-type`
inline const OpDescription& matchOp() {
  using K = FormatElement::Kind;
  static const ValueGroup operands[] = {{"target"}};
  static const ValueGroup results[] = {{"matched"}};
  // The position in this array is what the format below refers to: 0 is the filter, 1 the
  // interface, 2 the sizes and 3 the `use_all` flag. Reordering the entries means changing the
  // `.index` of the Property elements as well.
  static const PropertyDescription properties[] = {
      {.name = "filter",
       .isStorageKind = isArrayAttr,
       .storageName = "ArrayAttr",
       .check = checkStringArray},
      {.name = "interface",
       .isStorageKind = isInterface,
       .storageName = "InterfaceAttr",
       .customSyntax = true,
       .enumCases = kInterfaces},
      {.name = "sizes",
       .isStorageKind = isI64Array,
       .storageName = "DenseI64ArrayAttr",
       .customSyntax = true},
      {.name = "use_all", .isStorageKind = isUnitAttr, .storageName = "UnitAttr", .isUnit = true}};
  static const uint16_t order[] = {0, 1, 2, 3};
  // The tree is stored flat. Elements 0 to 7 are the top level, and groups name their children by
  // absolute position further down. Element 0 covers 8 to 11 and is anchored on 10, the filter, so
  // that property decides whether `ops{...}` is there. The clause list covers 16 and 17,
  // themselves groups: 16 covers 18 to 20 and 17 covers just 21. Inserting an element shifts the
  // positions after it, so `firstChild` and `anchor` must be adjusted along with it.
  static const FormatElement format[] = {
      {.kind = K::OptionalGroup, .firstChild = 8, .numChildren = 4, .anchor = 10},
      {.kind = K::OptionalGroup, .firstChild = 12, .numChildren = 4, .anchor = 14},
      {.kind = K::ClauseList, .firstChild = 16, .numChildren = 2},
      {.kind = K::Literal, .text = "in"},
      {.kind = K::Operand, .index = 0},
      {.kind = K::AttrDict},
      {.kind = K::Literal, .text = ":"},
      {.kind = K::FunctionalType},
      // 8: `ops` `{` $filter `}`
      {.kind = K::Literal, .text = "ops"},
      {.kind = K::Literal, .text = "{"},
      {.kind = K::Property, .index = 0},
      {.kind = K::Literal, .text = "}"},
      // 12: `interface` `{` $interface `}`
      {.kind = K::Literal, .text = "interface"},
      {.kind = K::Literal, .text = "{"},
      {.kind = K::Property, .index = 1},
      {.kind = K::Literal, .text = "}"},
      // 16: the clauses
      {.kind = K::OptionalGroup, .firstChild = 18, .numChildren = 3, .anchor = 20},
      {.kind = K::OptionalGroup, .firstChild = 21, .numChildren = 1, .anchor = 21},
      {.kind = K::Literal, .text = "sizes"},
      {.kind = K::Literal, .text = "="},
      {.kind = K::Property, .index = 2},
      {.kind = K::Property, .index = 3},
  };
  static const OpDescription description{.name = "test.match",
                                         .typeID = TypeID::get<MatchTag>(),
                                         .operands = operands,
                                         .results = results,
                                         .properties = properties,
                                         .declarationOrder = order,
                                         .traits = kInvariants,
                                         .format = format};
  return description;
}

/// `test.seg $a (`opt` $b^)? `[` $c `]` attr-dict `:` functional-type`, with operand segments.
inline const OpDescription& segmentsOp() {
  using K = FormatElement::Kind;
  // With both an optional and a variadic group, the operand count does not tell how the operands
  // split: three could be `a`, `b` and one `c`, or `a` and two `c`. The description therefore sets
  // hasOperandSegments. In kRichInput the op has one operand in each group.
  static const ValueGroup operands[] = {
      {"a"}, {"b", GroupKind::Optional}, {"c", GroupKind::Variadic}};
  // The optional group at 1 owns the last two elements, 8 and 9, and is anchored on 9, the operand
  // `b`. The word `opt` thus comes and goes with that operand, while the brackets around `c` are
  // top-level literals and stay even when `c` is empty.
  static const FormatElement format[] = {
      {.kind = K::Operand, .index = 0},
      {.kind = K::OptionalGroup, .firstChild = 8, .numChildren = 2, .anchor = 9},
      {.kind = K::Literal, .text = "["},
      {.kind = K::Operand, .index = 2},
      {.kind = K::Literal, .text = "]"},
      {.kind = K::AttrDict},
      {.kind = K::Literal, .text = ":"},
      {.kind = K::FunctionalType},
      {.kind = K::Literal, .text = "opt"},
      {.kind = K::Operand, .index = 1},
  };
  static const OpDescription description{.name = "test.seg",
                                         .typeID = TypeID::get<SegmentsTag>(),
                                         .operands = operands,
                                         .hasOperandSegments = true,
                                         .traits = kInvariants,
                                         .format = format};
  return description;
}

/// `T` or `(T) -> U`: the type of operand group `args[0]` and of result group `args[1]`.
inline ParseResult parseSemiFunction(OpAsmParser& parser, FormatState& state,
                                     ArrayRef<FormatElement> args) {
  Type argument, result;
  // The parenthesis has to be taken before the type is read, since `(i32) -> f32` as a whole is
  // also the spelling of a function type. Whether it was there then picks the form.
  bool parenthesized = succeeded(parser.parseOptionalLParen());
  if (parser.parseType(argument)) return failure();
  // The type goes to the operand group that the first argument names. For plain `i32` the function
  // stops after this, leaving the result group without a type, so the op has no result.
  state.getOperandTypes(args[0].index).push_back(argument);
  if (!parenthesized) return success();
  if (parser.parseRParen() || parser.parseArrow() || parser.parseType(result)) return failure();
  // Reached for the parenthesized form alone: `(i32) -> f32` has put `i32` in the operand group by
  // now and puts `f32` in the result group here.
  state.getResultTypes(args[1].index).push_back(result);
  return success();
}
// The inverse of parseSemiFunction, with the result count choosing the form. It ignores the
// directive's arguments and reads operand 0 and result 0 directly, so it suits an op with one
// operand and at most one result, as semiOp declares.
inline void printSemiFunction(OpAsmPrinter& printer, Operation* op, ArrayRef<FormatElement>) {
  Type argument = op->getOperand(0).getType();
  if (op->getNumResults() == 0) {
    printer << argument;
    return;
  }
  printer << '(' << argument << ") -> " << op->getResult(0).getType();
}
// Ties the two functions to the name used in the format; a change to the syntax in one must be
// matched in the other or printed text will not read back.
inline constexpr CustomDirective kSemiFunction{"SemiFunction", parseSemiFunction,
                                               printSemiFunction};

/// `test.semi $x attr-dict `:` custom<SemiFunction>(type($x), type($r))`
inline const OpDescription& semiOp() {
  using K = FormatElement::Kind;
  static const ValueGroup operands[] = {{"x"}};
  static const ValueGroup results[] = {{"r", GroupKind::Optional}};
  // Elements 4 and 5 are not top-level syntax but the arguments handed to kSemiFunction. Both have
  // index 0; `isResult` makes the second refer to the result group instead of the operand group.
  static const FormatElement format[] = {
      {.kind = K::Operand, .index = 0},
      {.kind = K::AttrDict},
      {.kind = K::Literal, .text = ":"},
      {.kind = K::Custom, .firstChild = 4, .numChildren = 2, .custom = &kSemiFunction},
      {.kind = K::Type, .index = 0},
      {.kind = K::Type, .isResult = true, .index = 0},
  };
  static const OpDescription description{.name = "test.semi",
                                         .typeID = TypeID::get<SemiTag>(),
                                         .operands = operands,
                                         .results = results,
                                         .traits = kInvariants,
                                         .format = format};
  return description;
}

/// `test.infer $x (`body` $body^)? attr-dict `:` type($x)`; the result has the operand's type.
inline const OpDescription& inferOp() {
  using K = FormatElement::Kind;
  static const ValueGroup operands[] = {{"x"}};
  static const ValueGroup results[] = {{"r"}};
  static const RegionGroup regions[] = {{"body"}};
  // The format spells the type of `$x` and nothing about the result, so the result type has to
  // come from the inferReturnTypes hook below. The region anchors the group at 1, which ties the
  // word `body` to it.
  static const FormatElement format[] = {
      {.kind = K::Operand, .index = 0},
      {.kind = K::OptionalGroup, .firstChild = 5, .numChildren = 2, .anchor = 6},
      {.kind = K::AttrDict},
      {.kind = K::Literal, .text = ":"},
      {.kind = K::Type, .index = 0},
      {.kind = K::Literal, .text = "body"},
      {.kind = K::Region, .index = 0},
  };
  static const OpDescription description{
      .name = "test.infer",
      .typeID = TypeID::get<InferTag>(),
      .operands = operands,
      .results = results,
      .regions = regions,
      .traits = kRegionTraits,
      .format = format,
      .hooks = {.inferReturnTypes = [](TESKContext*, std::optional<Location>, ValueRange operands,
                                       DictionaryAttr, const void*, RegionRange,
                                       SmallVectorImpl<Type>& inferred) {
        // Adds one type for the one declared result. In kRichInput `%r = test.infer %i#1 : i64`
        // gets `i64`, and `test.hooked` later uses `%r` with that type. The hook can index operand
        // 0 because the op declares exactly one operand.
        inferred.push_back(operands[0].getType());
        return success();
      }}};
  return description;
}

/// `test.hooked (%a: T, ...) { region }`, read by a hand-written parser.
inline ParseResult parseHooked(OpAsmParser& parser, OperationState& state) {
  // A hook may report through the context rather than through the parser.
  if (succeeded(parser.parseOptionalKeyword("refuse")))
    return emitError(parser.getCurrentLocation()) << "refused by the op's own parser";
  // Collected first and then passed to parseRegion, so that names such as `%a` are known as the
  // region's arguments while its body is read.
  SmallVector<OpAsmParser::Argument> arguments;
  // The order of the calls is the order of the text, and `||` stops at the first failure. One
  // region is added to the state, matching the single `body` group in hookedOp. No operands or
  // result types are added, so the op has neither.
  if (parser.parseArgumentList(arguments, OpAsmParser::Delimiter::Paren) ||
      parser.parseRegion(*state.addRegion(), arguments) ||
      parser.parseOptionalAttrDictWithKeyword(state.attributes))
    return failure();
  return success();
}

/// `test.api word-or-string int8 `,` float @symbol (-> types)? (`?`)?`: reads each item into
/// an attribute, to show what the parser services read.
inline ParseResult parseApi(OpAsmParser& parser, OperationState& state) {
  std::string word;
  // `small` and `real` start without a value. They are read only after the whole chain below has
  // succeeded, by which time the parser calls have filled them.
  int8_t small;
  double real;
  StringAttr symbol;
  SmallVector<Type> results;
  // One comma is expected, between the integer and the float. For example `test.api foo 5, 1.5 @s
  // -> i32 ?` gives the word `foo`, 5, 1.5, the symbol `s` and one result type. A failure at some
  // item returns before an attribute is added.
  if (parser.parseKeywordOrString(&word) || parser.parseInteger(small) || parser.parseComma() ||
      parser.parseFloat(real) || parser.parseSymbolName(symbol) ||
      parser.parseOptionalArrowTypeList(results))
    return failure();
  OpBuilder& builder = parser.getBuilder();
  state.addAttribute("word", builder.getStringAttr(word));
  // The attribute's width matches the `int8_t` that was parsed; the float below is likewise stored
  // as f64 to match `double`.
  state.addAttribute("small", IntegerAttr::get(builder.getIntegerType(8), small));
  state.addAttribute("real", FloatAttr::get(builder.getF64Type(), real));
  state.addAttribute("symbol", symbol);
  // The question mark is the last item of the syntax, after the result types. Its presence is
  // recorded as a unit attribute, and without it no attribute is added and parsing still succeeds.
  if (succeeded(parser.parseOptionalQuestion()))
    state.addAttribute("question", builder.getUnitAttr());
  // Without an arrow the list is empty and the op has no results, which the variadic result group
  // in apiOp allows.
  state.addTypes(results);
  return success();
}

// Reading goes through parseApi; the description gives neither a format nor a hook for printing.
// The attributes parseApi adds are not declared as properties here.
inline const OpDescription& apiOp() {
  static const ValueGroup results[] = {{"results", GroupKind::Variadic}};
  static const OpDescription description{.name = "test.api",
                                         .typeID = TypeID::get<ApiTag>(),
                                         .results = results,
                                         .traits = kInvariants,
                                         .hooks = {.parse = parseApi}};
  return description;
}

// The opening argument list belongs to the region rather than to the op, so the description
// declares a body and no operands.
inline const OpDescription& hookedOp() {
  static const RegionGroup regions[] = {{"body"}};
  static const OpDescription description{.name = "test.hooked",
                                         .typeID = TypeID::get<HookedTag>(),
                                         .regions = regions,
                                         .traits = kRegionTraits,
                                         .hooks = {.parse = parseHooked}};
  return description;
}

// IsolatedFromAbove is what sets this list apart from kRegionTraits: the region may use only
// values defined inside it, as `%q` is in kRichInput.
inline constexpr TraitEntry kIsolatedTraits[] = {traitEntry<OpTrait::OpInvariants>(),
                                                 traitEntry<OpTrait::NoTerminator>(),
                                                 traitEntry<OpTrait::IsolatedFromAbove>()};

/// `test.isolated`: one region that sees nothing from outside and ends with `test.yield`, which
/// the text may leave out.
inline const OpDescription& isolatedOp() {
  static const RegionGroup regions[] = {{"body"}};
  // The terminator is named by string, so the name must stay equal to the one in yieldOp. The body
  // in kRichInput leaves it out and ends in a `test.op`.
  static const OpDescription description{.name = "test.isolated",
                                         .typeID = TypeID::get<IsolatedTag>(),
                                         .regions = regions,
                                         .traits = kIsolatedTraits,
                                         .implicitTerminator = "test.yield"};
  return description;
}

// Takes no operands and gives no results, so it can be supplied where the text omits it without
// further information.
inline const OpDescription& yieldOp() {
  static const OpDescription description{
      .name = "test.yield", .typeID = TypeID::get<YieldTag>(), .traits = kInvariants};
  return description;
}

// Gathers the descriptions and terms above under the namespace `test`, the prefix that each of
// their names carries. An op or term defined in this header becomes part of the dialect through
// the constructor, so a new one needs a line there.
class TestDialect : public Dialect {
 public:
  explicit TestDialect(TESKContext* context)
      : Dialect("test", context, TypeID::get<TestDialect>()) {
    // The functions return references to function-local statics, built on the first call and
    // shared by each context that creates the dialect.
    addOperation(genericOp());
    addOperation(graphOp());
    addOperation(matchOp());
    addOperation(segmentsOp());
    addOperation(semiOp());
    addOperation(inferOp());
    addOperation(hookedOp());
    addOperation(isolatedOp());
    addOperation(yieldOp());
    addOperation(apiOp());
    addTerm(kHandleType);
    addTerm(kTypedType);
    addTerm(kModeAttr);
    addTerm(kLabelAttr);
  }
  // Must stay equal to the name passed to the Dialect constructor above.
  static StringRef getDialectNamespace() { return "test"; }
};

/// A file that uses every op, type and attribute of the dialect.
inline constexpr StringRef kRichInput =
    R"(#map = affine_map<(d0, d1)[s0] -> (d0 + s0, d1 floordiv 2, d0 mod 3)>
!h = !test.handle
%t = "test.op"() <{count = 7 : i32}> {m = #map, d = dense<[[1, 2], [3, 4]]> : tensor<2x2xi8>,
    s = "a\"b\0A", f = [1.5 : f32, -0.0, inf : f16], x = array<i64: 1, -2>, y = @sym,
    z = strided<[?, 1], offset: 4>, w = memref<4x?xf32, strided<[?, 1]>, 1 : i32>,
    v = vector<[4]x8xbf16>, u = #test.mode<fast>, k = (i32, index) -> (ui8, si16)} : () -> !h
%i:2 = "test.op"(%t) : (!h) -> (i32, i64)
"test.graph"(%i#0) ({
  "test.op"(%late) : (i32) -> ()
  %late = "test.op"() : () -> i32
}) : (i32) -> ()
%m = test.match ops{["a.b"]} interface{"TilingInterface"} sizes = [1, 2] use_all in %t {n} : (!h) -> !h
test.seg %i#0 opt %i#0 [%i#0] : (i32, i32, i32) -> ()
%s = test.semi %i#0 : (i32) -> f32
%r = test.infer %i#1 : i64
"test.isolated"() ({
  %q = "test.op"() : () -> i32
  "test.op"(%q) : (i32) -> ()
}) : () -> ()
test.hooked (%a: i32) {
  "test.op"(%a, %r) : (i32, i64) -> ()
}
)";

}  // namespace tesk::parsertest
