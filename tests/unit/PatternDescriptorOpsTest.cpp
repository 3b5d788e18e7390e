// The pattern-set descriptors: their text, the bool flag of the two that carry one (set, false,
// or emptied), the conversions of their property records and their errors, and that asking
// with or without the interpreter's state adds the same patterns.
#include "ExtensionTestSupport.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::transform {
namespace {

using exttest::ExtensionFixture;

/// `op` printed, without the line's end.
std::string printLine(Operation* op) {
  std::string text = exttest::print(op);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string print(Attribute attr) {
  std::string text;
  raw_ostream os(text);
  os << attr;
  return text;
}

class PatternDescriptorOpsTest : public ExtensionFixture {
 protected:
  /// The descriptors of one `transform.apply_patterns` region, read from `descriptors`.
  Block& readRegion(StringRef descriptors) {
    std::string text =
        "transform.named_sequence @s(%arg0: !transform.any_op) {\n"
        "  transform.apply_patterns to %arg0 {\n" +
        std::string(descriptors) +
        "  } : !transform.any_op\n"
        "  transform.yield\n"
        "}\n";
    parse(text);
    return find("transform.apply_patterns")->getRegion(0).front();
  }

  /// The error that converting `attr` into the record of `Op` reports, empty when it succeeds.
  template <class Op>
  std::string conversionError(Attribute attr) {
    std::string error;
    ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) { error = diag.str(); });
    typename Op::Properties properties;
    Location loc = UnknownLoc::get(context.get());
    LogicalResult result = Op::setPropertiesFromAttr(
        properties, attr, [&]() -> InFlightDiagnostic { return emitError(loc); });
    EXPECT_EQ(failed(result), !error.empty());
    return error;
  }
};

TEST_F(PatternDescriptorOpsTest, FlagsPrintOnlyWhenTrueAndOtherAttributesStay) {
  Block& region = readRegion(
      "    transform.apply_patterns.linalg.data_layout_propagation {poison_padding = false}\n"
      "    transform.apply_patterns.linalg.data_layout_propagation {poison_padding = true}\n"
      "    transform.apply_patterns.linalg.fold_pack_unpack_into_empty {fold_single_use_only = "
      "true}\n"
      "    transform.apply_patterns.linalg.decompose_pad {note = 3}\n");
  std::vector<std::string> printed;
  for (Operation& op : region) printed.push_back(printLine(&op));
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "transform.apply_patterns.linalg.data_layout_propagation",
                         "transform.apply_patterns.linalg.data_layout_propagation "
                         "{poison_padding = true}",
                         "transform.apply_patterns.linalg.fold_pack_unpack_into_empty "
                         "{fold_single_use_only = true}",
                         "transform.apply_patterns.linalg.decompose_pad {note = 3}",
                     }));
  auto unset = cast<ApplyDataLayoutPropagationPatternsOp>(&region.front());
  auto set = cast<ApplyDataLayoutPropagationPatternsOp>(&*std::next(region.begin()));
  EXPECT_FALSE(unset.getPoisonPadding());
  EXPECT_TRUE(set.getPoisonPadding());
  // A flag at false is still stored, and so converts to an entry of its own.
  EXPECT_EQ(print(unset->getPropertiesAsAttribute()), "{poison_padding = false}");
  EXPECT_FALSE(region.back().getPropertiesAsAttribute());
}

TEST_F(PatternDescriptorOpsTest, AnEmptiedFlagVerifiesPrintsNothingAndReadsFalse) {
  Block& region = readRegion(
      "    transform.apply_patterns.linalg.data_layout_propagation {poison_padding = true}\n"
      "    transform.apply_patterns.linalg.fold_pack_unpack_into_empty {fold_single_use_only = "
      "true}\n");
  auto propagation = cast<ApplyDataLayoutPropagationPatternsOp>(&region.front());
  auto empty = cast<ApplyFoldPackUnpackIntoEmptyPatternsOp>(&region.back());
  Attribute notBool = IntegerAttr::get(IntegerType::get(context.get(), 64), 1);
  propagation->setInherentAttr("poison_padding", notBool);
  empty->setInherentAttr("fold_single_use_only", notBool);

  EXPECT_FALSE(propagation.getPoisonPaddingAttr());
  EXPECT_FALSE(propagation.getPoisonPadding());
  EXPECT_FALSE(empty.getFoldSingleUseOnlyAttr());
  EXPECT_FALSE(empty.getFoldSingleUseOnly());
  EXPECT_FALSE(propagation->getPropertiesAsAttribute());
  EXPECT_TRUE(succeeded(verify(propagation)));
  EXPECT_EQ(printLine(propagation), "transform.apply_patterns.linalg.data_layout_propagation");

  // Written as an absent attribute, it reads back as the default.
  std::string bytes;
  raw_ostream os(bytes);
  ASSERT_TRUE(succeeded(writeBytecode(&block->front(), os)));
  Block copy;
  ASSERT_TRUE(succeeded(readBytecode(bytes, &copy, context.get(), "<bytecode>")));
  Operation* read = nullptr;
  copy.front().walk([&](ApplyDataLayoutPropagationPatternsOp op) { read = op; });
  ASSERT_TRUE(read);
  EXPECT_EQ(print(read->getPropertiesAsAttribute()), "{poison_padding = false}");
}

TEST_F(PatternDescriptorOpsTest, PropertyConversionNamesWhatItCannotTake) {
  OpBuilder builder(context.get());
  Attribute text = StringAttr::get(context.get(), "yes");
  auto dictionary = [&](StringRef name, Attribute value) {
    return DictionaryAttr::get(context.get(), {NamedAttribute(builder.getStringAttr(name), value)});
  };
  EXPECT_EQ(conversionError<ApplyDataLayoutPropagationPatternsOp>(text),
            "expected DictionaryAttr to set properties");
  EXPECT_EQ(
      conversionError<ApplyDataLayoutPropagationPatternsOp>(dictionary("poison_padding", text)),
      "Invalid attribute `poison_padding` in property conversion: \"yes\"");
  EXPECT_EQ(conversionError<ApplyFoldPackUnpackIntoEmptyPatternsOp>(
                dictionary("fold_single_use_only", text)),
            "Invalid attribute `fold_single_use_only` in property conversion: \"yes\"");
  EXPECT_EQ(conversionError<ApplyDecomposeTensorPadPatternsOp>(text),
            "expected DictionaryAttr to set properties");
  EXPECT_EQ(conversionError<ApplyDecomposeTensorPadPatternsOp>(dictionary("anything", text)), "");
}

TEST_F(PatternDescriptorOpsTest, AskingWithTheStateAddsTheSamePatterns) {
  Block& region = readRegion(
      "    transform.apply_patterns.linalg.data_layout_propagation\n"
      "    transform.apply_patterns.linalg.fold_unit_extent_dims_via_slices\n"
      "    transform.apply_patterns.tensor.fold_into_pack_and_unpack\n");
  std::unique_ptr<TransformState> state = makeState(&block->front());
  for (Operation& op : region) {
    SCOPED_TRACE(op.getName().getStringRef().data());
    auto descriptor = cast<PatternDescriptorOpInterface>(&op);
    RewritePatternSet alone(context.get()), withState(context.get());
    descriptor.populatePatterns(alone);
    descriptor.populatePatternsWithState(withState, *state);
    ASSERT_EQ(alone.getPatterns().size(), withState.getPatterns().size());
    EXPECT_FALSE(alone.getPatterns().empty());
    for (size_t i = 0; i < alone.getPatterns().size(); ++i)
      EXPECT_EQ(alone.getPatterns()[i]->getDebugName(), withState.getPatterns()[i]->getDebugName());
  }
}

}  // namespace
}  // namespace tesk::transform
