// The text of the sizes and split ops: each form reads back to the same text from its text,
// generic and bytecode forms; the divisor's default is stored and left unprinted; and the split
// op reads a parsed property dictionary strictly.
#include "ExtensionTestSupport.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"

namespace tesk::transform {
namespace {

using exttest::ExtensionFixture;
using exttest::print;

// These cases check the textual and property forms of the transform ops that compute tile sizes
// and split a payload op. One sends a table of op texts through the fixture's round-trip helper,
// and one parses two ops and compares how they print. The last bypasses the op parser and hands
// attributes straight to the split op's property reader, comparing both the diagnostic and the
// success flag. No script is run.
class TileSizeOpsTest : public ExtensionFixture {};

TEST_F(TileSizeOpsTest, EveryFormReadsBackFromTextGenericAndBytecode) {
  // The texts must match what the printer writes, so the attributes stand in its order: dimension,
  // divisor, target_size. Between them the forms cover parameter and handle results, a fixed and
  // an operand split point, and `multiway` present and absent.
  const char* forms[] = {
      "%low_size, %high_size, %split_point = transform.structured.multitile_sizes %arg0 {dimension "
      "= 1, target_size = 8} : "
      "(!transform.any_op) -> !transform.param<i64>",
      "%low_size, %high_size, %split_point = transform.structured.multitile_sizes %arg0 {dimension "
      "= 0, divisor = 4, "
      "target_size = 8} : (!transform.any_op) -> !transform.any_op",
      "%tile_sizes, %chunk_sizes = transform.structured.continuous_tile_sizes %arg0 {dimension = "
      "0, target_size = 9} : "
      "(!transform.any_op) -> !transform.param<i64>",
      "%0 = transform.structured.split %arg0 after 16 {dimension = 1} : !transform.any_op",
      "%0 = transform.structured.split %arg0 after %arg1 {dimension = 0, multiway} : "
      "!transform.any_op, !transform.param<i64>",
  };
  // The second argument declares the values that the forms use as operands.
  expectFormsRoundTrip(forms, "%arg0: !transform.any_op, %arg1: !transform.param<i64>");
}

TEST_F(TileSizeOpsTest, TheDivisorDefaultsToOneAndOnlyOtherDivisorsPrint) {
  parse(R"(
transform.named_sequence @s(%root: !transform.any_op) {
  %a:3 = transform.structured.multitile_sizes %root {dimension = 0, target_size = 8} : (!transform.any_op) -> !transform.any_op
  %b:3 = transform.structured.multitile_sizes %root {dimension = 0, target_size = 8, divisor = 1} : (!transform.any_op) -> !transform.any_op
  transform.yield
}
)");
  // The second argument of `find` picks the occurrence, counted from 0.
  auto first = cast<MultiTileSizesOp>(find("transform.structured.multitile_sizes", 0));
  auto second = cast<MultiTileSizesOp>(find("transform.structured.multitile_sizes", 1));
  // The text of the first op gives no divisor, so a non-null attribute shows that the default was
  // stored. The value 1 alone could not tell that from a default worked out on reading.
  ASSERT_TRUE(first.getDivisorAttr());
  EXPECT_EQ(first.getDivisor(), 1u);
  // Writing `divisor = 1` explicitly leaves no trace in the text.
  EXPECT_EQ(print(first), print(second));
  EXPECT_EQ(print(first).find("divisor"), std::string::npos);
  // The same op prints its divisor once the value differs from 1, so printing depends on the value
  // and not on how the op was written.
  first.setDivisor(3);
  EXPECT_NE(print(first).find("divisor = 3"), std::string::npos);
}

TEST_F(TileSizeOpsTest, SplitReadsAParsedPropertyDictionaryStrictly) {
  struct Case {
    const char* dictionary;
    const char* error;
  };
  // Rows with two faults also fix the order of the checks. A missing dimension is reported ahead
  // of a bad `multiway`, and so is a missing static_chunk_sizes.
  const Case cases[] = {
      {"{dimension = 1, static_chunk_sizes = 16, multiway}", ""},
      {"{dimension = 1, static_chunk_sizes = 16}", ""},
      {"[1]", "expected DictionaryAttr to set properties"},
      {"{static_chunk_sizes = 16, multiway = 1}",
       "expected key entry for dimension in DictionaryAttr to set Properties."},
      {"{dimension = \"x\"}", "Invalid attribute `dimension` in property conversion: \"x\""},
      {"{dimension = 1, multiway = 1}",
       "expected key entry for static_chunk_sizes in DictionaryAttr to set Properties."},
      {"{dimension = 1, static_chunk_sizes = 16, multiway = 1}",
       "Invalid attribute `multiway` in property conversion: 1"},
      {"{dimension = 1, static_chunk_sizes = 16, after = 2}",
       "unknown key 'after' when parsing properties dictionary"},
  };
  for (const Case& c : cases) {
    Attribute attr = parseAttribute(c.dictionary, context.get());
    ASSERT_TRUE(attr) << c.dictionary;
    // Declared inside the loop so that no message carries over from the row before.
    std::string error;
    ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) { error = diag.str(); });
    SplitOp::Properties properties;
    LogicalResult result = SplitOp::setPropertiesFromParsedAttr(
        properties, attr, [&] { return emitError(UnknownLoc::get(context.get())); });
    EXPECT_EQ(error, c.error) << c.dictionary;
    // A row expects success exactly when its error text has no characters.
    EXPECT_EQ(succeeded(result), *c.error == 0) << c.dictionary;
    // The properties are read only after success, since a refused dictionary may leave them unset.
    if (succeeded(result)) {
      EXPECT_EQ(properties.dimension.getInt(), 1);
      EXPECT_EQ(properties.static_chunk_sizes.getInt(), 16);
    }
  }
}

}  // namespace
}  // namespace tesk::transform
