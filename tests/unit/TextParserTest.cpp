// Reading the text form: terms as the term printer writes them, generic and custom ops, values
// across regions, the format engine, and the errors of bad input.
#include <gtest/gtest.h>

#include <cmath>

#include "ParserTestDialect.h"
#include "tesk/ir/Properties.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"
#include "tesk/text/SourceMgr.h"

namespace tesk {
namespace {

using namespace parsertest;

// Fixture whose `parse` feeds a string to the parser and leaves the outcome in `block_` and
// `errors_`, which the tests then inspect through `op` and `print`. The tests build terms or ops
// from text and compare them with expected text, with terms built through the API, or with exact
// error strings. Each `parse` replaces the results of the one before, so a reference into the
// block must not be kept across two calls.
class TextParserTest : public ::testing::Test {
 protected:
  TextParserTest() {
    DialectRegistry registry;
    registry.insert<TestDialect>();
    context_ = std::make_unique<TESKContext>(registry);
  }

  /// Parses `text` into a fresh block; the diagnostics are kept as `line:column: message`.
  LogicalResult parse(StringRef text, bool verify = true) {
    // A new block and an empty error list for each call let one test parse many inputs in a loop
    // without one case leaking into the next.
    block_ = std::make_unique<Block>();
    errors_.clear();
    // The handler lives only as long as this call, so diagnostics raised outside `parse` do not
    // reach `errors_`.
    ScopedDiagnosticHandler handler(context_.get(), [&](Diagnostic& diag) {
      std::string entry;
      raw_ostream os(entry);
      // A diagnostic whose location is of another kind is kept without a prefix, so a comparison
      // with `line:column: message` also proves that the error has a place in the text.
      if (auto loc = dyn_cast<FileLineColLoc>(diag.getLocation()))
        os << loc.getLine() << ':' << loc.getColumn() << ": ";
      os << diag.str();
      errors_.push_back(entry);
    });
    // With `verify` false, a test can look at the structure that was read without the IR having to
    // be valid.
    return parseSourceString(text, block_.get(), {context_.get(), verify});
  }

  // Counts top-level ops in text order from zero; ops inside regions are not counted. There is no
  // bounds check, so the index must be below the number of ops parsed, and the cost is one step
  // per index.
  Operation& op(size_t index) {
    auto it = block_->begin();
    while (index--) ++it;
    return *it;
  }

  std::string print(Attribute attr) { return quab::concat(attr); }

  // Declared before `block_`, so it is destroyed after it: the ops in the block refer to types and
  // attributes made in this context.
  std::unique_ptr<TESKContext> context_;
  std::unique_ptr<Block> block_;
  std::vector<std::string> errors_;
};

// Goes from text to term and back to text, so each entry must be spelled exactly as the printer
// spells it. Another valid spelling of the same term, such as a hexadecimal integer, would parse
// and still fail the comparison.
TEST_F(TextParserTest, TermsReadBackAsTheyArePrinted) {
  static constexpr StringRef kTypes[] = {
      "index",
      "i1",
      "si8",
      "ui16",
      "i4096",
      "f16",
      "bf16",
      "f32",
      "f64",
      "tensor<2x?xf32>",
      "tensor<0x4xf32>",
      "tensor<f32>",
      "tensor<*xi8>",
      "memref<4x?xf32, strided<[?, 1], offset: ?>, 1 : i32>",
      "memref<8xf32, 3>",
      "memref<*xf32, 3>",
      "vector<[4]x8xf32>",
      "vector<f32>",
      "(i32, f32) -> ()",
      "() -> ((i32) -> i32)",
      "(tensor<2xf32>) -> (i32, i64)",
      "!test.handle",
      "!test.typed<tensor<2xf32>>",
  };
  for (StringRef text : kTypes) {
    Type type = parseType(text, context_.get());
    ASSERT_TRUE(type) << text;
    EXPECT_EQ(quab::concat(type), text);
  }

  // The integers include the ends of their ranges: 255 for `ui8`, -128 for `si8`, and -2^127 for
  // `si128`, whose magnitude has no positive counterpart in that type. The last two entries are
  // types, which `parseAttribute` must accept as attributes too.
  static constexpr StringRef kAttributes[] = {
      "unit",
      "true",
      "5",
      "-7 : i8",
      "255 : ui8",
      "-128 : si8",
      "123456789012345678901234567890 : i128",
      "-170141183460469231731687303715884105728 : si128",
      "1.5 : f32",
      "0.1 : f32",
      "1e+20 : f64",
      "-0.0 : f64",
      "inf : f32",
      "-inf : f64",
      "nan : f64",
      "\"a\\\"b\\0A\"",
      "@sym",
      "@\"odd name\"",
      "[1, \"x\", [unit]]",
      "{\"\" = 0, a = 1, b, \"c d\" = 2}",
      "array<i64: 1, -2>",
      "array<i32>",
      "array<i1: true, false>",
      "dense<[[1, 2], [3, 4]]> : tensor<2x2xi32>",
      "dense<1.5> : vector<4xf32>",
      "dense<> : tensor<0xf32>",
      "dense<[true, false]> : tensor<2xi1>",
      "affine_map<(d0, d1)[s0] -> (d0 + s0, d1 floordiv 2)>",
      "affine_map<() -> ()>",
      "strided<[4, 1], offset: ?>",
      "#test.mode<slow>",
      "#test.label<\"x\">",
      "i32",
      "tensor<2xf32>",
  };
  for (StringRef text : kAttributes) {
    Attribute attr = parseAttribute(text, context_.get());
    ASSERT_TRUE(attr) << text;
    EXPECT_EQ(print(attr), text);
  }
}

// Here the terms are compared rather than their text, so the printer has to write enough digits to
// recover the same value, however it spells them.
TEST_F(TextParserTest, FloatsAndWideIntegersReadBackExactly) {
  Type f16 = FloatType::get(context_.get(), FloatType::F16);
  Type bf16 = FloatType::get(context_.get(), FloatType::BF16);
  Type f32 = FloatType::get(context_.get(), FloatType::F32);
  Type f64 = FloatType::get(context_.get(), FloatType::F64);
  // The values sit where digits are easily lost: the smallest subnormal and the largest finite
  // numbers of `f64` and `f32`, the `f16` maximum 65504, and fractions with no finite binary form.
  // 16777217 is 2^24 + 1, which `f32` cannot hold, so the check is on the attribute made from it
  // and not on the double.
  const std::pair<Type, double> kValues[] = {
      {f64, 0.1},     {f64, 1.0 / 3},   {f64, 5e-324}, {f64, 1.7976931348623157e308},
      {f32, 0.1},     {f32, 1.0 / 3},   {f32, 1e-45},  {f32, 3.4028234663852886e38},
      {f16, 0.1},     {f16, 65504},     {bf16, 0.1},   {bf16, -3e38},
      {f64, -2.5e-7}, {f32, 16777217.0}};
  for (auto [type, value] : kValues) {
    Attribute attr = FloatAttr::get(type, value);
    EXPECT_EQ(parseAttribute(print(attr), context_.get()), attr) << print(attr);
  }
  // Integers wider than a word keep every bit, and the sign of the type bounds the literal.
  Type i200 = IntegerType::get(context_.get(), 200, IntegerType::Unsigned);
  // All 200 bits are set, which makes the value 2^200 - 1. It is in range only because the type is
  // unsigned; the expected print below is the same number in decimal.
  Attribute wide = parseAttribute("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF : ui200",
                                  context_.get());
  ASSERT_TRUE(wide);
  EXPECT_EQ(cast<IntegerAttr>(wide).getType(), i200);
  EXPECT_EQ(print(wide), "1606938044258990275541962092341162602522202993782792835301375 : ui200");
}

// The results are compared with expressions built through the API, so the parser has to simplify
// as those operators do.
TEST_F(TextParserTest, AffineExpressionsFoldAsTheyAreRead) {
  Attribute attr = parseAttribute(
      "affine_map<(i, j)[n] -> (i * 2 + j - i, (j mod 4) floordiv 2, -(i - n) * 3, 13 - i)>",
      context_.get());
  ASSERT_TRUE(attr);
  AffineMap map = cast<AffineMapAttr>(attr).getValue();
  TESKContext* c = context_.get();
  // Expressions hold positions, not names: `i` and `j` are dimensions 0 and 1 because of their
  // order in the first list, and `n` is symbol 0 of the second.
  AffineExpr i = getAffineDimExpr(0, c), j = getAffineDimExpr(1, c), n = getAffineSymbolExpr(0, c);
  // `i * 2 + j - i` has to gather both terms in `i`, leaving one `i` plus `j`.
  EXPECT_EQ(map.getResult(0), i + j);
  EXPECT_EQ(map.getResult(1), (j % 4).floorDiv(2));
  // The minus applies to the whole parenthesis before the factor 3. With i = 1 and n = 5, `-(1 -
  // 5) * 3` is 12, and so is `(5 - 1) * 3`.
  EXPECT_EQ(map.getResult(2), (n - i) * 3);
  EXPECT_EQ(map.getResult(3), i * -1 + 13);
  EXPECT_EQ(parseAttribute(print(attr), c), attr);
}

TEST_F(TextParserTest, GenericOpsBuildRegionsBlocksAndUses) {
  // Verification is off, so this judges only what the parser builds: result packs, aliases, both
  // kinds of attribute dictionary, and regions with several blocks.
  ASSERT_TRUE(succeeded(parse(R"(
    // Aliases serve everything after them.
    !h = !test.typed<i32>
    #two = 2 : i32
    %a, %b:2 = "test.op"() <{count = 3}> {tag = #two} : () -> (i32, !h, f32)
    "test.op"(%b#0, %a) ({
    ^bb0(%x: i32, %y: f32):
      %r = "test.op"(%x, %b#0) : (i32, !h) -> i32
    ^next:
      "test.op"(%r) : (i32) -> ()
    }, {}) : (!h, i32) -> ()
  )",
                              /*verify=*/false)))
      << quab::concat(ArrayRef<std::string>(errors_));
  ASSERT_TRUE(errors_.empty());
  Operation& def = op(0);
  EXPECT_EQ(def.getNumResults(), 3u);
  // `<{...}>` fills the inherent attributes held as properties, while the plain `{...}` gives
  // discardable ones, so the two are read through different getters.
  EXPECT_EQ(cast<IntegerAttr>(*def.getInherentAttr("count")).getInt(), 3);
  // The alias leaves no trace: the attribute is the term that `#two` stands for.
  EXPECT_EQ(print(def.getDiscardableAttr("tag")), "2 : i32");
  Operation& user = op(1);
  // The three results are shared out from left to right: `%a` takes result 0 and `%b:2` takes
  // results 1 and 2, so `%b#0` is result 1.
  EXPECT_EQ(user.getOperand(0), def.getResult(1));
  EXPECT_EQ(user.getOperand(1), def.getResult(0));
  ASSERT_EQ(user.getNumRegions(), 2u);
  // `{}` is a region with no blocks, not a region with one empty block.
  EXPECT_TRUE(user.getRegion(1).empty());
  Region& body = user.getRegion(0);
  ASSERT_EQ(body.getNumBlocks(), 2u);
  Block& entry = body.front();
  ASSERT_EQ(entry.getNumArguments(), 2u);
  Operation& inner = entry.front();
  EXPECT_EQ(inner.getOperand(0), entry.getArgument(0));
  EXPECT_EQ(inner.getOperand(1), def.getResult(1));
  // `%r` is defined in the entry block and used after `^next`: names are shared by the blocks of a
  // region.
  EXPECT_EQ(body.back().front().getOperand(0), inner.getResult(0));
}

TEST_F(TextParserTest, ForwardReferencesResolveInGraphRegions) {
  // `%later` and `%pair#1` are used before their definitions, so the parser must hold a place for
  // each and swap in the real result later. Verification stays on, which shows that the graph
  // region accepts this order.
  ASSERT_TRUE(succeeded(parse(R"(
    "test.graph"() ({
      "test.op"(%later, %pair#1) : (i32, f32) -> ()
      "test.op"() ({
        "test.op"(%later) : (i32) -> ()
      }) : () -> ()
      %later = "test.op"(%later) : (i32) -> i32
      %pair:2 = "test.op"() : () -> (i32, f32)
    }) : () -> ()
  )")))
      << quab::concat(ArrayRef<std::string>(errors_));
  Block& body = op(0).getRegion(0).front();
  Operation& first = body.front();
  // Position 1 is the op with the nested region, so the two definitions are at 2 and 3.
  Operation& later = *std::next(body.begin(), 2);
  Operation& pair = *std::next(body.begin(), 3);
  EXPECT_EQ(first.getOperand(0), later.getResult(0));
  EXPECT_EQ(first.getOperand(1), pair.getResult(1));
  // An op may take its own result, so the name has to resolve even though the op is still being
  // read at its first use.
  EXPECT_EQ(later.getOperand(0), later.getResult(0));
  Operation& nested = std::next(body.begin())->getRegion(0).front().front();
  // A use one region deeper is patched as well, though that region was closed before the
  // definition was seen.
  EXPECT_EQ(nested.getOperand(0), later.getResult(0));
}

TEST_F(TextParserTest, CustomFormsFollowTheirFormat) {
  ASSERT_TRUE(succeeded(parse(R"(
    %t = "test.op"() : () -> !test.handle
    %i = "test.op"() : () -> i32
    %m = test.match ops{["a.b", "c.d"]} interface{TilingInterface} use_all sizes = [1, -2]
           in %t {note} : (!test.handle) -> !test.handle
    %n = test.match interface{"LoopLikeInterface"} in %m : (!test.handle) -> !test.handle
    %o = test.match interface{""} sizes = [] in %n : (!test.handle) -> !test.handle
    test.seg %i opt %i [%i, %i] : (i32, i32, i32, i32) -> ()
    test.seg %i [] : (i32) -> ()
    %s = test.semi %i : (i32) -> f32
    test.semi %i : i32
    %r = test.infer %i : i32
    %q = test.infer %i body {
      "test.op"(%r) : (i32) -> ()
    } {k} : i32
    test.hooked (%a: i32, %b: f32) {
      "test.op"(%b, %a) : (f32, i32) -> ()
    } attributes {k = 1}
  )")))
      << quab::concat(ArrayRef<std::string>(errors_));
  // The slots follow the op's description and not the order of clauses in the text: 0 holds `ops`,
  // 1 `interface`, 2 `sizes` and 3 `use_all`.
  const Attribute* m = properties::getAttributes(op(2).getPropertiesStorage());
  EXPECT_EQ(print(m[0]), "[\"a.b\", \"c.d\"]");
  // The enum is stored as an `i32` index: `TilingInterface` is 1 and `LoopLikeInterface`, checked
  // below, is 2. The keyword and the quoted string are both accepted.
  EXPECT_EQ(print(m[1]), "1 : i32");
  EXPECT_EQ(print(m[2]), "array<i64: 1, -2>");
  EXPECT_TRUE(isa<UnitAttr>(m[3]));
  EXPECT_EQ(print(op(2).getDiscardableAttr("note")), "unit");
  EXPECT_EQ(op(2).getOperand(0), op(0).getResult(0));
  const Attribute* n = properties::getAttributes(op(3).getPropertiesStorage());
  EXPECT_EQ(print(n[1]), "2 : i32");
  // A flag clause is a unit attribute when written and a null slot when left out.
  EXPECT_FALSE(n[3]);
  // An empty string leaves the enum absent; an empty list is a list.
  const Attribute* e = properties::getAttributes(op(4).getPropertiesStorage());
  EXPECT_FALSE(e[1]);
  EXPECT_EQ(print(e[2]), "array<i64>");
  EXPECT_EQ(op(4).getNumResults(), 1u);

  const OpDescription& seg = segmentsOp();
  const int32_t* full = properties::getSegments(seg, op(5).getPropertiesStorage());
  // One segment size per operand group: the leading `%i`, the optional one after `opt`, and the
  // two in brackets, 1 + 1 + 2 = 4, matching the four operand types. Groups that are left out
  // still count, as zero, in the next case.
  EXPECT_EQ((std::vector<int32_t>(full, full + 3)), (std::vector<int32_t>{1, 1, 2}));
  const int32_t* bare = properties::getSegments(seg, op(6).getPropertiesStorage());
  EXPECT_EQ((std::vector<int32_t>(bare, bare + 3)), (std::vector<int32_t>{1, 0, 0}));

  // `test.semi` takes two type forms: `(i32) -> f32` gives a result, while a bare `i32` names just
  // the operand type and gives none.
  EXPECT_EQ(op(7).getNumResults(), 1u);
  EXPECT_TRUE(op(7).getResult(0).getType().isFloat());
  EXPECT_EQ(op(8).getNumResults(), 0u);
  // The text of `test.infer` has a single type, and the result takes the operand's.
  EXPECT_EQ(op(9).getResult(0).getType(), op(1).getResult(0).getType());
  // Leaving out `body` still yields the region, with no blocks in it, so the number of regions
  // does not depend on the text.
  EXPECT_EQ(op(9).getNumRegions(), 1u);
  EXPECT_TRUE(op(9).getRegion(0).empty());
  EXPECT_EQ(op(10).getRegion(0).front().front().getOperand(0), op(9).getResult(0));
  EXPECT_TRUE(op(10).getDiscardableAttr("k"));
  Block& hooked = op(11).getRegion(0).front();
  EXPECT_EQ(hooked.getNumArguments(), 2u);
  // The op in the body names `%b` first, so its operand 0 must be argument 1; a mix-up of names
  // and positions would show here.
  EXPECT_EQ(hooked.front().getOperand(0), hooked.getArgument(1));
  EXPECT_EQ(print(op(11).getDiscardableAttr("k")), "1");
}

TEST_F(TextParserTest, IsolatedRegionsSeeNoOuterNamesAndGetTheirTerminator) {
  // The inner `%0` repeats an outer name with another type. Without a separate scope for the
  // isolated region this would be a redefinition error.
  ASSERT_TRUE(succeeded(parse(R"(
    %0 = "test.op"() : () -> f32
    "test.isolated"() ({
      %0 = "test.op"() : () -> i32
      "test.op"(%0) : (i32) -> ()
    }) : () -> ()
    "test.isolated"() ({
      "test.op"() : () -> ()
      "test.yield"() : () -> ()
    }) : () -> ()
    "test.op"(%0) : (f32) -> ()
  )")))
      << quab::concat(ArrayRef<std::string>(errors_));
  Block& first = op(1).getRegion(0).front();
  EXPECT_EQ(std::next(first.begin())->getOperand(0), first.front().getResult(0));
  EXPECT_EQ(first.back().getName().getStringRef(), "test.yield");
  // Two ops are written and the parser adds `test.yield`, making three. The second region already
  // ends in one, so its count stays at two.
  EXPECT_EQ(std::distance(first.begin(), first.end()), 3);
  Block& second = op(2).getRegion(0).front();
  EXPECT_EQ(std::distance(second.begin(), second.end()), 2);
  // After the isolated regions close, `%0` means the outer `f32` value again, not the `i32` one
  // read in between.
  EXPECT_EQ(op(3).getOperand(0), op(0).getResult(0));
}

TEST_F(TextParserTest, ParserServicesReadWhatHandWrittenParsersAskFor) {
  ASSERT_TRUE(succeeded(parse(R"(
    %r:2 = test.api "two words" -128, 2.5e3 @f -> (i32, f32) ?
    test.api word 0x7F, -1 @"g h"
  )")))
      << quab::concat(ArrayRef<std::string>(errors_));
  DictionaryAttr first = op(0).getDiscardableAttrDictionary();
  // Keys print in sorted order, whatever order the parts were read in. The symbol is kept as a
  // string without its `@`, and `question` is present only when the text has the `?`.
  EXPECT_EQ(print(first),
            "{question, real = 2500.0 : f64, small = -128 : i8, symbol = \"f\", "
            "word = \"two words\"}");
  EXPECT_EQ(op(0).getNumResults(), 2u);
  DictionaryAttr second = op(1).getDiscardableAttrDictionary();
  // A bare word serves as well as a quoted string, 0x7F is 127 and just fits `i8`, and the integer
  // literal -1 is accepted where a float is asked for.
  EXPECT_EQ(print(second),
            "{real = -1.0 : f64, small = 127 : i8, symbol = \"g h\", word = "
            "\"word\"}");
}

TEST_F(TextParserTest, PrintedTextReadsBackToTheSameText) {
  // Prints all of a block into a string, in the generic form or with the custom forms.
  auto printAll = [](Block& block, bool generic) {
    std::string text;
    raw_ostream os(text);
    printBlock(block, os, {.generic = generic});
    return text;
  };
  ASSERT_TRUE(succeeded(parse(kRichInput))) << quab::concat(ArrayRef<std::string>(errors_));
  // Both texts must be taken now, since the next `parse` replaces the block they are printed from.
  std::string custom = printAll(*block_, false), generic = printAll(*block_, true);
  ASSERT_TRUE(succeeded(parse(custom))) << custom << quab::concat(ArrayRef<std::string>(errors_));
  EXPECT_EQ(printAll(*block_, false), custom);
  ASSERT_TRUE(succeeded(parse(generic))) << generic << quab::concat(ArrayRef<std::string>(errors_));
  // The block read from generic text is printed in the custom form and compared with the first
  // custom text, so the generic form must have lost nothing that the custom one shows.
  EXPECT_EQ(printAll(*block_, false), custom);
}

// An input and the whole text expected in `errors_`, location included.
struct BadInput {
  StringRef text;
  StringRef error;
};

TEST_F(TextParserTest, BadInputGivesOneLocatedError) {
  // Columns start at 1 and count characters of the parsed text, not of the C++ literal with its
  // backslashes. In the first case `"test.op"` fills columns 1 to 9 and the parenthesis 10, so
  // `%x` is at 11. For a negative literal out of range the place is the digits, not the minus: 19
  // and not 18 for `-1 : ui8`.
  static constexpr BadInput kCases[] = {
      {"\"test.op\"(%x) : (i32) -> ()", "1:11: use of undeclared SSA value name '%x'"},
      {"%a = \"test.op\"() : () -> i32\n%a = \"test.op\"() : () -> i32",
       "2:1: redefinition of SSA value '%a'"},
      {"%a = \"test.op\"() : () -> i32\n\"test.op\"(%a) : (f32) -> ()",
       "2:11: use of value '%a' expects different type than prior uses: f32 vs i32"},
      {"%a:2 = \"test.op\"() : () -> i32",
       "1:1: operation defines 1 results but was provided 2 to bind"},
      {"%a:1000000000 = \"test.op\"() : () -> i32",
       "1:1: operation defines 1 results but was provided 1000000000 to bind"},
      {"%a = \"test.op\"() : () -> i32\n\"test.op\"(%a#4294967295) : (i32) -> ()",
       "2:11: result number 4294967295 of '%a' is out of range"},
      {"\"test.op\"(%a#99999999999) : (i32) -> ()", "1:11: invalid SSA value result number"},
      {"\"test.op\"() : () -> i5000", "1:21: integer bitwidth is limited to 4096 bits"},
      {"\"test.op\"() {a = 300 : i8} : () -> ()",
       "1:18: integer literal is out of range for type i8"},
      {"\"test.op\"() {a = -1 : ui8} : () -> ()",
       "1:19: integer literal is out of range for type ui8"},
      {"\"test.op\"() {a = 128 : si8} : () -> ()",
       "1:18: integer literal is out of range for type si8"},
      {"\"test.op\"() {a = 1e999} : () -> ()", "1:18: floating point value is out of range"},
      {"\"test.op\"() : () -> tensor<99999999999999999999xf32>",
       "1:28: integer value is out of range"},
      {"\"test.op\"() : () -> vector<?xf32>", "1:28: vector types must have static sizes"},
      {"\"test.op\"() {a = dense<[1, 2]> : tensor<3xi32>} : () -> ()",
       "1:24: dense literal does not have the shape of its type"},
      {"\"test.op\"() {a = dense<[[1], [2, 3]]> : tensor<2x2xi32>} : () -> ()",
       "1:36: dense literal has an inconsistent shape"},
      {"\"test.op\"() {a = 1, a = 2} : () -> ()", "1:21: duplicate key 'a' in dictionary"},
      {"\"test.op\"() {a = affine_map<(d0) -> (d1)>} : () -> ()",
       "1:38: use of undeclared identifier 'd1'"},
      {"\"test.op\"() : () -> !test.nothing", "1:21: undefined type '!test.nothing'"},
      {"\"test.op\"(", "1:11: expected SSA operand"},
      {"\"test.op", "1:1: unterminated string"},
      {"\"test.op\"() {a = \"x} : () -> ()", "1:18: unterminated string"},
      {"\"test.op\"() : () -> $", "1:21: unexpected character"},
      {"#a = 1\n#a = 2", "2:1: redefinition of alias '#a'"},
      {"test.nowhere", "1:1: custom op 'test.nowhere' is unknown"},
      {"test.op", "1:1: op 'test.op' has no custom form and must be written in the generic form"},
      {"\"test.op\"() <{count = \"x\"}> : () -> ()",
       "1:14: Invalid attribute `count` in property conversion: \"x\""},
      {"\"test.op\"() {count = \"x\"} : () -> ()",
       "1:13: Invalid attribute `count` in property conversion: \"x\""},
      {"\"other.op\"() <{count = 1}> : () -> ()", "1:15: this operation has empty properties"},
      {"\"test.op\"() : () -> ()\n\"test.op\"() : (i32) -> ()",
       "2:15: expected 0 operand types but had 1"},
      {"%0 = \"test.op\"() : () -> ()\n",
       "1:1: operation defines 0 results but was provided 1 "
       "to bind"},
      // Verification runs once all is read.
      {"\"test.op\"() ({\n  \"test.op\"(%v) : (i32) -> ()\n  %v = \"test.op\"() : () -> i32\n}) "
       ": () -> ()",
       "2:3: 'test.op' op operand #0 does not dominate this use"},
      {"\"other.op\"() : () -> ()", "1:1: unregistered operation 'other.op'"},
      {"%v = \"test.op\"() : () -> i32\n\"test.isolated\"() ({\n  \"test.op\"(%v) : (i32) -> "
       "()\n}) "
       ": () -> ()",
       "3:13: use of undeclared SSA value name '%v'"},
      // The format engine.
      {"%t = \"test.op\"() : () -> !test.handle\n"
       "test.match interface{Nope} in %t : (!test.handle) -> ()",
       "2:22: expected string or keyword containing one of the following enum values for "
       "attribute 'interface' [LinalgOp, TilingInterface, LoopLikeInterface]"},
      {"%t = \"test.op\"() : () -> !test.handle\n"
       "test.match interface{\"Nope\"} in %t : (!test.handle) -> ()",
       "2:22: invalid interface attribute specification: \"Nope\""},
      {"%t = \"test.op\"() : () -> !test.handle\n"
       "test.match ops{1} in %t : (!test.handle) -> ()",
       "2:16: invalid kind of attribute specified"},
      {"%t = \"test.op\"() : () -> !test.handle\n"
       "test.match in %t : !test.handle",
       "2:20: invalid kind of type specified: expected builtin.function, but found !test.handle"},
      {"%t = \"test.op\"() : () -> !test.handle\n"
       "test.match in %t : (!test.handle, !test.handle) -> ()",
       "2:20: number of operands and types do not match: got 1 operands and 2 types"},
      {"%t = \"test.op\"() : () -> !test.handle\n"
       "test.match use_all use_all in %t : (!test.handle) -> ()",
       "2:20: `use_all` clause can appear at most once in the expansion of the oilist directive"},
      {"%t = \"test.op\"() : () -> !test.handle\n"
       "test.match in %t {filter = [1]} : (!test.handle) -> ()",
       "2:18: 'test.match' op attribute 'filter' failed to satisfy constraint: string array "
       "attribute"},
      {"%i = \"test.op\"() : () -> i32\ntest.seg %i [%i] {operandSegmentSizes = array<i32: 1>} "
       ": (i32, i32) -> ()",
       "2:1: for `operandSegmentSizes`: expected a dense i32 array of 3 elements, but got "
       "array<i32: 1>"},
      {"test.hooked refuse (%a: i32) {}", "1:20: refused by the op's own parser"},
      {"test.api w 128, 1.0 @f", "1:12: integer value is out of range"},
      {"test.api w 1, 1.0 -> i32", "1:19: expected symbol name"},
      {"test.hooked (%a: i32) {\n^bb0:\n}",
       "2:1: invalid block name in region with named "
       "arguments"},
  };
  for (const BadInput& input : kCases) {
    EXPECT_TRUE(failed(parse(input.text))) << input.text;
    // All recorded errors are joined before comparing, so a second, follow-on error fails the case
    // just as a wrong message does.
    EXPECT_EQ(quab::concat(ArrayRef<std::string>(errors_)), input.error) << input.text;
    EXPECT_TRUE(block_->empty()) << input.text;
  }
}

TEST_F(TextParserTest, NestingPastTheLimitIsAnErrorNotAStackOverflow) {
  // The brackets are never closed, so the message is checked as well: it shows that the depth
  // limit stopped the parse, not the end of the text.
  std::string arrays = "\"test.op\"() {a = " + std::string(5000, '[');
  EXPECT_TRUE(failed(parse(arrays)));
  EXPECT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("nesting is too deep"), std::string::npos);

  std::string regions;
  // Each round opens one more region inside the last. Unwinding thousands of levels must still
  // report one error, not one per level.
  for (int i = 0; i < 3000; ++i) regions += "\"test.op\"() ({ ";
  EXPECT_TRUE(failed(parse(regions)));
  EXPECT_EQ(errors_.size(), 1u);

  // Aliases can build a term far deeper or larger than any one line of text.
  std::string chain = "#a0 = [1, 1]\n";
  // Each alias holds the one before it twice. `#a0` has 2 elements, `#a1` reaches 4 and `#a39`
  // would reach 2^40, about 10^12, from 40 short lines. No line nests brackets more than one deep,
  // so a limit on the nesting of the text alone would not catch it.
  for (int i = 1; i < 40; ++i)
    chain += quab::concat("#a", i, " = [#a", i - 1, ", #a", i - 1, "]\n");
  EXPECT_TRUE(failed(parse(chain)));
  EXPECT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("too deeply nested or too large"), std::string::npos);
}

TEST_F(TextParserTest, SourceDiagnosticsQuoteTheLineAndNotes) {
  SourceMgr sources;
  // The name given here has to match the file name in the locations below, as that is how the
  // handler finds the line to quote.
  StringRef text = sources.addBuffer(
      "\"test.op\"() : () -> ()\n\t\"test.op\"(%nope) : (i32) -> ()\n", "input.tesk");
  std::string output;
  raw_ostream os(output);
  block_ = std::make_unique<Block>();
  {
    // The inner scope ends before `output` is compared. `diag` is declared after the handler and
    // so is destroyed first, while the handler is still in place to receive it and its note.
    SourceMgrDiagnosticHandler handler(sources, context_.get(), os);
    EXPECT_TRUE(failed(parseSourceString(text, block_.get(), {context_.get()}, "input.tesk")));
    InFlightDiagnostic diag = emitError(FileLineColLoc::get(context_.get(), "input.tesk", 1, 3));
    diag << "first";
    diag.attachNote(UnknownLoc::get(context_.get())) << "somewhere";
  }
  // The tab counts as one column, which puts `%nope` at 12. The caret line repeats the tab and
  // adds ten spaces, so the caret lines up at any tab width. The note has no known location and
  // therefore no quoted line.
  EXPECT_EQ(output,
            "input.tesk:2:12: error: use of undeclared SSA value name '%nope'\n"
            "\t\"test.op\"(%nope) : (i32) -> ()\n"
            "\t          ^\n"
            "input.tesk:1:3: error: first\n"
            "\"test.op\"() : () -> ()\n"
            "  ^\n"
            "unknown: note: somewhere\n");
}

}  // namespace
}  // namespace tesk
