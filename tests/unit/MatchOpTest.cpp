// What is particular to transform.structured.match as a class: its property record, its
// builders, its adaptor's check, its interface enum and its text; and the registration that
// brings it into the transform dialect.
#include "ExtensionTestSupport.h"
#include "tesk/ir/ContextImpl.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/text/Printer.h"

namespace tesk::transform {
namespace {

using exttest::ExtensionFixture;
using Texts = std::vector<std::string>;

class MatchOpTest : public ExtensionFixture {
 protected:
  /// Runs `hook` with an error callback; the last error it reports lands in `error`.
  LogicalResult withErrors(function_ref<LogicalResult(EmitErrorFn)> hook) {
    // The handler lives for this call alone, so a diagnostic reported after `hook` returns does
    // not reach `error`. Nothing clears `error` first: when `hook` succeeds silently, the text of
    // an earlier failure is still there.
    ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) { error = diag.str(); });
    return hook([&] { return emitError(UnknownLoc::get(context.get())); });
  }

  Attribute dict(std::vector<NamedAttribute> entries) {
    return DictionaryAttr::get(context.get(), entries);
  }
  StringAttr str(StringRef text) { return StringAttr::get(context.get(), text); }

  std::string error;
};

TEST_F(MatchOpTest, PropertyConversionKeepsRecordOrderAndStopsAtTheWrongKind) {
  MatchOp::Properties props{};
  // A record with no field set converts to a null attribute, not to an empty dictionary. The other
  // direction takes an empty dictionary, reports success and leaves the record empty.
  EXPECT_EQ(MatchOp::getPropertiesAsAttr(context.get(), props), Attribute());
  EXPECT_TRUE(succeeded(withErrors(
      [&](EmitErrorFn emit) { return MatchOp::setPropertiesFromAttr(props, dict({}), emit); })));
  EXPECT_EQ(props, MatchOp::Properties{});

  Type f32 = FloatType::get(context.get(), FloatType::F32);
  // One entry of the right kind and one of the wrong kind: `filter_result_type` gets a type, while
  // `ops` gets an index integer where the record wants an array. The conversion fails as a whole,
  // yet the record is not rolled back.
  Attribute bad = dict({{"filter_result_type", TypeAttr::get(f32)},
                        {"ops", IntegerAttr::get(IndexType::get(context.get()), 4)}});
  EXPECT_TRUE(failed(withErrors(
      [&](EmitErrorFn emit) { return MatchOp::setPropertiesFromAttr(props, bad, emit); })));
  EXPECT_EQ(error, "Invalid attribute `ops` in property conversion: 4 : index");
  // Converted before `ops` in record order, so it stays.
  EXPECT_EQ(props.filter_result_type, TypeAttr::get(f32));

  // With a string in place of the dictionary there is no entry to blame, so the message is about
  // the attribute as a whole.
  EXPECT_TRUE(failed(withErrors(
      [&](EmitErrorFn emit) { return MatchOp::setPropertiesFromAttr(props, str("x"), emit); })));
  EXPECT_EQ(error, "expected DictionaryAttr to set properties");
}

TEST_F(MatchOpTest, InherentAttributesByName) {
  MatchOp::Properties props{};
  // The optional and the attribute inside it answer different questions. A name the op knows but
  // that is unset gives an optional holding a null attribute; a name it does not know, such as
  // `tile_sizes`, gives an empty optional. Callers must test both before using the value.
  std::optional<Attribute> interface = MatchOp::getInherentAttr(context.get(), props, "interface");
  ASSERT_TRUE(interface.has_value());
  EXPECT_FALSE(*interface);
  EXPECT_FALSE(MatchOp::getInherentAttr(context.get(), props, "tile_sizes").has_value());

  MatchOp::setInherentAttr(props, "ops", ArrayAttr::get(context.get(), {str("a")}));
  EXPECT_TRUE(props.ops);
  // A value of the wrong kind leaves the field null. The array set just before is lost, so this is
  // not a call that keeps the old value when the new one does not fit.
  MatchOp::setInherentAttr(props, "ops", TypeAttr::get(IndexType::get(context.get())));
  EXPECT_FALSE(props.ops);
  // The names are in alphabetical order, and the comparison depends on it: `op_attrs` stands
  // before `ops` because `_` sorts below `s`.
  EXPECT_EQ(MatchOp::getAttributeNames(),
            (ArrayRef<StringRef>{"filter_operand_types", "filter_result_type", "interface",
                                 "op_attrs", "ops"}));
}

TEST_F(MatchOpTest, AdaptorChecksWhatTheStorageLeavesOpen) {
  MatchOp::Properties props{};
  // The field takes this array although its second element is an integer, since its type asks for
  // an array and says nothing of the elements. The element kinds are checked later, by the
  // adaptor's `verify`.
  props.ops =
      ArrayAttr::get(context.get(), {str("a"), IntegerAttr::get(IndexType::get(context.get()), 1)});
  // The adaptor gets the property record and otherwise empty ranges and a null dictionary, so the
  // check runs without an operation having been created.
  MatchOpAdaptor adaptor(ValueRange(), DictionaryAttr(), props, RegionRange());
  // This local hides the fixture's member of the same name, and the handler below writes to the
  // local one.
  std::string error;
  ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) { error = diag.str(); });
  EXPECT_TRUE(failed(adaptor.verify(UnknownLoc::get(context.get()))));
  EXPECT_EQ(error,
            "'transform.structured.match' op attribute 'ops' failed to satisfy constraint: string "
            "array attribute");
}

TEST_F(MatchOpTest, TheInterfaceEnumAndItsAttribute) {
  EXPECT_EQ(stringifyMatchInterfaceEnum(MatchInterfaceEnum::TilingInterface), "TilingInterface");
  // The number 3 belongs to no case. Turning it into text gives an empty string, while the lookups
  // further down report a missing case as nullopt.
  EXPECT_EQ(stringifyMatchInterfaceEnum(static_cast<MatchInterfaceEnum>(3)), "");
  EXPECT_EQ(symbolizeMatchInterfaceEnum("LoopLikeInterface"),
            MatchInterfaceEnum::LoopLikeInterface);
  // The lookup is case-sensitive: `LinalgOp` is the spelling of the case, and `linalgop` finds
  // nothing.
  EXPECT_EQ(symbolizeMatchInterfaceEnum("linalgop"), std::nullopt);
  EXPECT_EQ(symbolizeMatchInterfaceEnum(2u), MatchInterfaceEnum::LoopLikeInterface);
  EXPECT_EQ(symbolizeMatchInterfaceEnum(3u), std::nullopt);
  MatchInterfaceEnumAttr attr =
      MatchInterfaceEnumAttr::get(context.get(), MatchInterfaceEnum::LinalgOp);
  // The enum is stored as a 32-bit integer attribute, which is why plain integer attributes can be
  // tested against its class below.
  EXPECT_EQ(attr.getType(), IntegerType::get(context.get(), 32));
  // Being an integer attribute is not enough to belong to the class. The first has the right width
  // but the value 3, which is no case; the second is turned down with a width of 64 instead of 32.
  EXPECT_FALSE(
      isa<MatchInterfaceEnumAttr>(IntegerAttr::get(IntegerType::get(context.get(), 32), 3)));
  EXPECT_FALSE(
      isa<MatchInterfaceEnumAttr>(IntegerAttr::get(IntegerType::get(context.get(), 64), 0)));
}

TEST_F(MatchOpTest, BuildersAndTheTextOfEveryFilter) {
  // The op carries two dictionaries that must not be mixed up: `attributes{...}` is a filter on
  // the ops to match, while `{note = "x"}` after the operand is an ordinary attribute of the match
  // op itself.
  Block& script = parse(R"(
transform.named_sequence @s(%root: !transform.any_op) {
  %m = transform.structured.match ops{["linalg.matmul", "linalg.fill"]} interface{LinalgOp} attributes{tag = 1 : i64} filter_result_type = tensor<4xf32> filter_operand_types = [f32] in %root {note = "x"} : (!transform.any_op) -> !transform.any_op
  transform.yield
}
)");
  Operation* sequence = &script.front();
  std::string text;
  raw_ostream os(text);
  sequence->print(os);
  // The printer has its own spelling, so the source text cannot be compared directly: `%m` and
  // `%root` come back as `%0` and `%arg0`, `attributes` is followed by a space, and `tag = 1 :
  // i64` loses its type.
  EXPECT_NE(
      text.find("%0 = transform.structured.match ops{[\"linalg.matmul\", \"linalg.fill\"]} "
                "interface{LinalgOp} attributes {tag = 1} filter_result_type = tensor<4xf32> "
                "filter_operand_types = [f32] in %arg0 {note = \"x\"} : (!transform.any_op) -> "
                "!transform.any_op\n"),
      std::string::npos)
      << text;

  OpBuilder builder(context.get());
  // The last op of the sequence's block is `transform.yield`. Inserting before it keeps the
  // terminator at the end of the block.
  builder.setInsertionPoint(&sequence->getRegion(0).front().back());
  Value root = sequence->getRegion(0).front().getArgument(0);
  // This builder takes a handle and op names and nothing else. It wraps the names in an array of
  // string attributes, gives the result the type `!transform.any_op` and leaves the interface
  // filter unset.
  MatchOp byNames =
      MatchOp::create(builder, sequence->getLoc(), root, ArrayRef<StringRef>{"arith.constant"});
  EXPECT_EQ(byNames.getOps(), ArrayAttr::get(context.get(), {str("arith.constant")}));
  EXPECT_TRUE(isa<AnyOpType>(byNames->getResult(0).getType()));
  EXPECT_FALSE(byNames.getInterface().has_value());
  byNames.setInterface(MatchInterfaceEnum::LinalgOp);
  EXPECT_EQ(byNames.getInterface(), MatchInterfaceEnum::LinalgOp);
  // Passing nullopt has to remove the attribute itself, so the check that follows looks at the raw
  // attribute and not at the optional value.
  byNames.setInterface(std::nullopt);
  EXPECT_FALSE(byNames.getInterfaceAttr());
}

/// The library's ops: the transform ops by class name, then the matchers by class name.
const std::vector<std::string> kRegistrationOrder = {
    "transform.apply_patterns.linalg.data_layout_propagation",
    "transform.apply_patterns.linalg.decompose_pack_unpack",
    "transform.apply_patterns.linalg.decompose_pad",
    "transform.apply_patterns.linalg.erase_unnecessary_inputs",
    "transform.apply_patterns.linalg.extract_slice_sinking",
    "transform.apply_patterns.linalg.fold_add_into_dest",
    "transform.apply_patterns.tensor.fold_into_pack_and_unpack",
    "transform.apply_patterns.linalg.fold_pack_unpack_into_empty",
    "transform.apply_patterns.linalg.fold_unit_extent_dims_via_reshapes",
    "transform.apply_patterns.linalg.fold_unit_extent_dims_via_slices",
    "transform.apply_patterns.linalg.pad_vectorization",
    "transform.apply_patterns.linalg.tiling_canonicalization",
    "transform.structured.bufferize_to_allocation",
    "transform.structured.continuous_tile_sizes",
    "transform.structured.convert_conv2d_to_img2col",
    "transform.structured.convert_to_loops",
    "transform.structured.decompose_interface",
    "transform.structured.decompose",
    "transform.structured.decompose_winograd_op",
    "transform.structured.eliminate_empty_tensors",
    "transform.structured.flatten_elementwise",
    "transform.structured.fuse_into_containing_op",
    "transform.structured.fuse",
    "transform.structured.generalize",
    "transform.structured.hoist_pad.build_packing_loop_nest",
    "transform.structured.hoist_pad",
    "transform.structured.hoist_redundant_vector_broadcasts",
    "transform.structured.hoist_redundant_vector_transfers",
    "transform.structured.insert_slice_to_copy",
    "transform.structured.interchange",
    "transform.structured.linalg_copy_to_memref",
    "transform.structured.lower_pack",
    "transform.structured.lower_unpack",
    "transform.structured.gpu.map_copy_to_threads",
    "transform.structured.match",
    "transform.structured.multitile_sizes",
    "transform.structured.pack_greedily",
    "transform.structured.pack",
    "transform.structured.pack_transpose",
    "transform.structured.pad",
    "transform.structured.pad_tiling_interface",
    "transform.structured.promote",
    "transform.structured.promote_tensor",
    "transform.structured.replace",
    "transform.structured.rewrite_in_destination_passing_style",
    "transform.structured.scalarize",
    "transform.structured.specialize",
    "transform.structured.split",
    "transform.structured.split_reduction",
    "transform.structured.tile_reduction_using_for",
    "transform.structured.tile_reduction_using_forall",
    "transform.structured.tile_using_for",
    "transform.structured.tile_using_forall",
    "transform.structured.transpose_conv2d",
    "transform.structured.transpose_matmul",
    "transform.structured.vectorize_children_and_apply_patterns",
    "transform.structured.vectorize",
    "transform.structured.winograd_conv2d",
    "transform.match.structured.body",
    "transform.match.structured.classify_contraction_dims",
    "transform.match.structured.classify_convolution_dims",
    "transform.match.structured.dim",
    "transform.match.structured.elemental_bitwidth",
    "transform.match.structured.init",
    "transform.match.structured.input",
    "transform.match.structured.num_inits",
    "transform.match.structured.num_inputs",
    "transform.match.structured",
    "transform.match.structured.rank",
    "transform.match.structured.result",
    "transform.match.structured.yield",
};

/// The dialects a context that loads the transform dialect ends up with, in load order.
const std::vector<std::string> kExtensionDialects = {
    "transform", "linalg", "affine", "arith", "index", "scf", "vector", "gpu", "tensor"};

// The order is the one the context reports, and the tests compare the whole list. A dialect loaded
// in another place, left out or listed twice makes them fail.
std::vector<std::string> loadedDialects(TESKContext& context) {
  std::vector<std::string> names;
  for (Dialect* dialect : context.getLoadedDialects()) names.emplace_back(dialect->getNamespace());
  return names;
}

/// The ops registered with the transform dialect, in the order they came.
std::vector<std::string> transformOps(TESKContext& context) {
  std::vector<std::string> names;
  // An entry counts when it has a description and belongs to this context's transform dialect; the
  // rest of the context's op names are passed over.
  for (const auto& name : context.getImpl().opNames)
    if (name->description && name->dialect == context.getLoadedDialect("transform"))
      names.push_back(name->name);
  return names;
}

/// Those that came after the dialect's own.
std::vector<std::string> opsAddedToTransform(TESKContext& context) {
  // A second context holding the plain transform dialect shows how many ops the dialect registers
  // by itself. That many names are cut from the front of the full list, so the result is right as
  // long as the dialect's own ops are registered before those of an extension.
  DialectRegistry plain;
  plain.insert<TransformDialect>();
  TESKContext without(plain);
  // The ops arrive when the dialect is loaded, so counting before this call would find none and
  // cut nothing off.
  without.getOrLoadDialect<TransformDialect>();
  std::vector<std::string> names = transformOps(context);
  names.erase(names.begin(), names.begin() + transformOps(without).size());
  return names;
}

TEST(LinalgExtensionTest, RegistersOnceAndLoadsWhatItsOpsNeed) {
  DialectRegistry registry;
  registerPayloadDialects(registry);
  registry.insert<TransformDialect>();
  // The payload dialects may register extensions too, so the test measures the growth from here
  // instead of expecting a fixed total.
  size_t payloadExtensions = registry.getExtensions().size();
  linalg::registerTransformDialectExtension(registry);
  // The repeated call is deliberate: the second registration must not add another entry, so the
  // count grows by one and not by two.
  linalg::registerTransformDialectExtension(registry);
  EXPECT_EQ(registry.getExtensions().size(), payloadExtensions + 1);

  TESKContext context(registry);
  // Registering the extension does not register its ops. They stay unknown to the context until
  // the transform dialect is loaded on the next line, which makes the extension run.
  EXPECT_FALSE(RegisteredOperationName::lookup("transform.structured.match", &context));
  context.getOrLoadDialect<TransformDialect>();
  // Asking for the transform dialect alone brings in the other eight, because the extension loads
  // what its ops need.
  EXPECT_EQ(loadedDialects(context), kExtensionDialects);
  // The library's ops come after the dialect's own, in the order of their classes' names, the
  // matchers last.
  std::vector<std::string> added = opsAddedToTransform(context);
  EXPECT_EQ(added, kRegistrationOrder);
  // The op can be found by its class and by its name, and both ways must lead to the same
  // registration.
  EXPECT_TRUE(RegisteredOperationName::lookup(TypeID::get<MatchOp>(), &context));
  EXPECT_EQ(RegisteredOperationName::lookup("transform.structured.match", &context)->getTypeID(),
            TypeID::get<MatchOp>());
  // Applying again changes nothing.
  registry.getExtensions().back()->apply(&context, {context.getLoadedDialect("transform")});
  EXPECT_TRUE(RegisteredOperationName::lookup(TypeID::get<MatchOp>(), &context));
  // Comparing with the list saved before the second run would also show an op that was registered
  // twice or moved.
  EXPECT_EQ(opsAddedToTransform(context), added);
}

TEST(LinalgExtensionTest, LoadsItsDialectsThoughTheRegistryDoesNotName) {
  DialectRegistry registry;
  // The transform dialect is the one dialect put in by hand. The extension must supply the others
  // itself, and the loaded list must come out the same as with the payload dialects registered.
  registry.insert<TransformDialect>();
  linalg::registerTransformDialectExtension(registry);
  TESKContext context(registry);
  context.getOrLoadDialect<TransformDialect>();
  EXPECT_EQ(loadedDialects(context), kExtensionDialects);
  // 71 is the length of `kRegistrationOrder`: 58 transform ops and 13 matchers. Adding an op to
  // the library means changing the list and this number, here and in the test below.
  EXPECT_EQ(opsAddedToTransform(context).size(), 71u);
}

/// A stand-in for the tensor dialect whose loading loads the transform dialect, so that the
/// extension runs while "tensor" is still being loaded.
class LoadsTransformDialect : public Dialect {
 public:
  explicit LoadsTransformDialect(TESKContext* context)
      : Dialect("tensor", context, TypeID::get<LoadsTransformDialect>()) {
    // The base constructor has finished by now, but the load of "tensor" is not complete until
    // this body returns. Whatever the transform dialect and its extension load happens inside that
    // window.
    context->getOrLoadDialect<TransformDialect>();
  }
  static StringRef getDialectNamespace() { return "tensor"; }
};

TEST(LinalgExtensionTest, SkipsADialectThatIsBeingLoaded) {
  DialectRegistry registry;
  registry.insert<TransformDialect, LoadsTransformDialect>();
  linalg::registerTransformDialectExtension(registry);
  TESKContext context(registry);
  // The load starts at "tensor", whose constructor loads the transform dialect, which runs the
  // extension, which in turn needs "tensor". The extension has to leave that one alone while it is
  // unfinished.
  Dialect* tensor = context.getOrLoadDialect("tensor");
  // One "tensor" dialect, the one that was loading; the others came through the extension.
  EXPECT_EQ(loadedDialects(context),
            (std::vector<std::string>{"transform", "linalg", "affine", "arith", "index", "scf",
                                      "vector", "gpu", "tensor"}));
  // The library's tensor dialect has the same namespace, so the name proves nothing here; the type
  // id tells the two apart.
  EXPECT_EQ(tensor->getTypeID(), TypeID::get<LoadsTransformDialect>());
  // Skipping the unfinished dialect must not cost any ops, so the count is the same as after an
  // ordinary load.
  EXPECT_EQ(opsAddedToTransform(context).size(), 71u);
}

}  // namespace
}  // namespace tesk::transform
