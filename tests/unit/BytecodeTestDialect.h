// A small dialect for the bytecode tests: a generic op, a segmented op with properties, and
// types and attributes of its own; and a program that uses a bit of everything.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "tesk/ir/Builders.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/OpDefinition.h"
#include "tesk/ir/OwningOpRef.h"
#include "tesk/ir/Properties.h"

namespace tesk::bytecode_test {

// Never instantiated: the tags only give each op a type ID of its own, as these ops have no C++
// class.
struct GenericOpTag {};
struct SegmentedOpTag {};

// The description and the arrays it is built from are static, so they last for the rest of the
// program. As the function is inline, every source file that includes this header gets the same
// object.
inline const OpDescription& getGenericDescription() {
  static const ValueGroup operands[] = {{"inputs", GroupKind::Variadic}};
  static const ValueGroup results[] = {{"outputs", GroupKind::Variadic}};
  static const RegionGroup regions[] = {{"bodies", true}};
  // `NoTerminator` lets a block end in any op or hold none, which `makeProgram` relies on for its
  // empty block.
  static const TraitEntry traits[] = {traitEntry<OpTrait::OpInvariants>(),
                                      traitEntry<OpTrait::NoTerminator>()};
  static const OpDescription description{.name = "bt.op",
                                         .typeID = TypeID::get<GenericOpTag>(),
                                         .operands = operands,
                                         .results = results,
                                         .regions = regions,
                                         .traits = traits};
  return description;
}

/// Three operand groups, and properties whose names put the segment sizes between `mode` and
/// `static_sizes` in byte order.
inline const OpDescription& getSegmentedDescription() {
  // Two groups vary in length, so the number of operands does not tell how they divide: with two
  // operands the second could be a size or the extra one. The op therefore records a size for each
  // group.
  static const ValueGroup operands[] = {
      {"target"}, {"sizes", GroupKind::Variadic}, {"extra", GroupKind::Optional}};
  // Sorted by name. The position here is also the slot in the record, so `makeSegmentedOp` and the
  // tests pass attributes in this order: `apply_cleanup`, `mode`, `static_sizes`.
  static const PropertyDescription properties[] = {
      {.name = "apply_cleanup",
       .kind = PropertyKind::Optional,
       .isStorageKind = [](Attribute attr) { return isa<UnitAttr>(attr); },
       .storageName = "tesk::UnitAttr",
       .isUnit = true},
      {.name = "mode",
       .kind = PropertyKind::Required,
       .isStorageKind = [](Attribute attr) { return isa<IntegerAttr>(attr); },
       .storageName = "tesk::IntegerAttr"},
      {.name = "static_sizes",
       .kind = PropertyKind::OptionalWithDefault,
       .isStorageKind = [](Attribute attr) { return isa<DenseI64ArrayAttr>(attr); },
       .storageName = "tesk::DenseI64ArrayAttr",
       .getDefault = [](TESKContext* context) -> Attribute {
         // An absent `static_sizes` stands for an empty array.
         return DenseI64ArrayAttr::get(context, {});
       }},
  };
  // Holds one index for each property above, so it has to change together with that list.
  static const uint16_t declarationOrder[] = {1, 2, 0};
  static const TraitEntry traits[] = {traitEntry<OpTrait::OpInvariants>()};
  static const OpDescription description{.name = "bt.segmented",
                                         .typeID = TypeID::get<SegmentedOpTag>(),
                                         .operands = operands,
                                         .properties = properties,
                                         .declarationOrder = declarationOrder,
                                         .hasOperandSegments = true,
                                         .traits = traits};
  return description;
}

// The values have a gap, so a keyword's number differs from its position: `exact` is 3 but comes
// second.
inline constexpr EnumCase kModes[] = {{0, "fast"}, {3, "exact"}};
// Terms refer to these definitions by address. Being inline, each is a single object in the whole
// program, so the address is the same in every source file.
inline const DialectTerm kHandleType{TermKind::DialectType, "bt.handle"};
inline const DialectTerm kWrapType{TermKind::DialectType, "bt.wrap", DialectTerm::Parameter::Type};
// Its number must be one of the values in `kModes`.
inline const DialectTerm kModeAttr{TermKind::DialectAttr, "bt.mode",
                                   DialectTerm::Parameter::Keyword, kModes};
inline const DialectTerm kTagAttr{TermKind::DialectAttr, "bt.tag", DialectTerm::Parameter::String};

class TestDialect : public Dialect {
 public:
  // Registers both ops and all four terms; an op or term added to this header must be added here
  // too before a file can use it.
  explicit TestDialect(TESKContext* context) : Dialect("bt", context, TypeID::get<TestDialect>()) {
    addOperation(getGenericDescription());
    addOperation(getSegmentedDescription());
    addTerm(kHandleType);
    addTerm(kWrapType);
    addTerm(kModeAttr);
    addTerm(kTagAttr);
  }
  // Must match the name given to the base class and the prefix of the op and term names.
  static StringRef getDialectNamespace() { return "bt"; }
};

// The dialect is registered but not loaded. Tests that build IR load it first, while a test that
// only reads can leave that to the reader.
inline std::unique_ptr<TESKContext> makeContext() {
  DialectRegistry registry;
  registry.insert<TestDialect>();
  return std::make_unique<TESKContext>(registry);
}

inline Operation* makeOp(OpBuilder& builder, Location loc, ValueRange operands, TypeRange results,
                         unsigned regions = 0, DictionaryAttr attrs = {}) {
  // The op goes to the builder's insertion point. With none set it belongs to no block, and the
  // caller has to own it, as with `OwningOpRef`.
  OperationState state(loc, "bt.op");
  state.addOperands(operands);
  state.addTypes(results);
  if (attrs) state.addAttributes(attrs.getValue());
  // The regions start without blocks; callers add them.
  for (unsigned i = 0; i < regions; ++i) state.addRegion();
  return builder.create(state);
}

/// A segmented op: `target`, then `sizes`, then `extra` if given.
inline Operation* makeSegmentedOp(OpBuilder& builder, Value target, ValueRange sizes, Value extra,
                                  ArrayRef<Attribute> properties) {
  OperationState state(builder.getUnknownLoc(), "bt.segmented");
  // Operands are added in the order of the groups, as the segment sizes only count them off from
  // the front.
  state.addOperands(target);
  state.addOperands(sizes);
  if (extra) state.addOperands(extra);
  const OpDescription& description = getSegmentedDescription();
  void* record = state.getOrAddRawProperties();
  // Expects at most three attributes in slot order, with null for a property that is not set.
  // Nothing checks the count here.
  std::copy(properties.begin(), properties.end(), properties::getAttributes(record));
  int32_t* segments = properties::getSegments(description, record);
  // The three sizes must add up to the number of operands. A target with an extra operand and no
  // sizes gives 1, 0, 1.
  segments[0] = 1;
  segments[1] = sizes.size();
  segments[2] = extra ? 1 : 0;
  return builder.create(state);
}

/// Types of every kind.
inline SmallVector<Type> getEveryType(TESKContext* context) {
  // Shared by several of the types below, so the written table has terms that are referred to more
  // than once.
  Type f32 = FloatType::get(context, FloatType::F32);
  Type i64 = IntegerType::get(context, 64);
  Attribute space = IntegerAttr::get(i64, 3);
  // A dynamic offset and two strides, to match the rank of the memref that uses it.
  Attribute layout = StridedLayoutAttr::get(context, {ShapedType::kDynamic, {8, 1}});
  Type handle(Term::get(context, {.kind = TermKind::DialectType, .dialectTerm = &kHandleType}));
  // `makeProgram` picks types and results by position, such as entry 9, the tensor with a fixed, a
  // dynamic and a zero dimension. Add new types at the end.
  return {
      IndexType::get(context),
      IntegerType::get(context, 1),
      IntegerType::get(context, 7, IntegerType::Signed),
      IntegerType::get(context, 300, IntegerType::Unsigned),
      FloatType::get(context, FloatType::F16),
      FloatType::get(context, FloatType::BF16),
      f32,
      FloatType::get(context, FloatType::F64),
      FunctionType::get(context, {i64, f32}, {f32}),
      RankedTensorType::get({2, ShapedType::kDynamic, 0}, f32),
      RankedTensorType::get({}, i64),
      UnrankedTensorType::get(f32),
      MemRefType::get({4, ShapedType::kDynamic}, f32, layout, space),
      MemRefType::get({3}, i64),
      UnrankedMemRefType::get(f32, space),
      VectorType::get({4, 8}, f32, {false, true}),
      handle,
      Type(Term::get(context, {.kind = TermKind::DialectType,
                               .children = {handle.getImpl()},
                               .dialectTerm = &kWrapType})),
  };
}

/// Attributes of every kind, with the numbers that are easy to get wrong.
inline SmallVector<NamedAttribute> getEveryAttribute(TESKContext* context) {
  Type f32 = FloatType::get(context, FloatType::F32);
  Type f16 = FloatType::get(context, FloatType::F16);
  Type i32 = IntegerType::get(context, 32);
  // 200 bits need four 64-bit words, of which the last is used only for its low 8 bits.
  Type i200 = IntegerType::get(context, 200);
  AffineExpr d0 = getAffineDimExpr(0, context), d1 = getAffineDimExpr(1, context);
  AffineExpr s0 = getAffineSymbolExpr(0, context);
  // Covers sums, products, floor and ceiling division and remainders, including forms that are not
  // linear, such as the product of two dimensions.
  AffineMap map = AffineMap::get(
      2, 1, {d0 + s0 * 2 - 7, d1.floorDiv(4), (d0 + 1) % 3, d0 * d1, d1.ceilDiv(s0)}, context);
  auto tensor = cast<ShapedType>(Type(RankedTensorType::get({2, 2}, i32)));
  // A scalable vector; the splat below gives it one element for all four.
  auto vector = cast<ShapedType>(Type(VectorType::get({4}, f32, {true})));
  auto integer = [&](int64_t value) -> Attribute { return IntegerAttr::get(i32, value); };
  // Among the values are the smallest 8-bit and 64-bit integers, a negative zero that differs from
  // zero only in its sign bit, a NaN, the largest finite half, and a third, which has to be
  // rounded. The string contains a zero byte, so its length is given. The array repeats an
  // element, and the dictionary is given out of name order. Names must stay distinct, since
  // `makeProgram` puts them all into one dictionary.
  return {
      {"unit", UnitAttr::get(context)},
      {"bool", BoolAttr::get(context, true)},
      {"negative", IntegerAttr::get(IntegerType::get(context, 8), -128)},
      {"index", IntegerAttr::get(IndexType::get(context), INT64_MIN)},
      {"wide", IntegerAttr::get(i200, quab::APInt(200, {-1, 5, -3, 1}))},
      {"zero", FloatAttr::get(f32, -0.0)},
      {"inf", FloatAttr::get(FloatType::get(context, FloatType::F64), -INFINITY)},
      {"nan", FloatAttr::get(f32, NAN)},
      {"half", FloatAttr::get(f16, 65504.0)},
      {"bf16", FloatAttr::get(FloatType::get(context, FloatType::BF16), 1.0 / 3)},
      {"string", StringAttr::get(context, StringRef("a\0\"b\n", 5))},
      {"symbol", SymbolRefAttr::get(context, "main")},
      {"type", TypeAttr::get(f16)},
      {"array", ArrayAttr::get(context, {integer(1), ArrayAttr::get(context, {}), integer(1)})},
      {"dict", DictionaryAttr::get(context, {{"b", integer(2)}, {"a", UnitAttr::get(context)}})},
      {"i32s", DenseI32ArrayAttr::get(context, {-1, 0, INT32_MAX})},
      {"i64s", DenseI64ArrayAttr::get(context, {INT64_MIN, ShapedType::kDynamic, 5})},
      {"bools", DenseBoolArrayAttr::get(context, {true, false, true})},
      {"dense", DenseElementsAttr::get(tensor, {integer(1), integer(2), integer(3), integer(4)})},
      {"splat", DenseElementsAttr::get(vector, {FloatAttr::get(f32, 0.5)})},
      {"map", AffineMapAttr::get(map)},
      {"layout", StridedLayoutAttr::get(context, {4, {ShapedType::kDynamic, 1}})},
      {"mode",
       Attribute(Term::get(
           context, {.kind = TermKind::DialectAttr, .numbers = {3}, .dialectTerm = &kModeAttr}))},
      {"tag",
       Attribute(Term::get(
           context, {.kind = TermKind::DialectAttr, .text = "hello", .dialectTerm = &kTagAttr}))},
  };
}

/// A program with nested regions, several blocks, block arguments, multi-result ops, a use
/// before its definition, segmented ops with properties, and every type and attribute.
inline OwningOpRef<> makeProgram(TESKContext* context) {
  OpBuilder builder(context);
  Location unknown = builder.getUnknownLoc();
  Location here = FileLineColLoc::get(context, "prog.tesk", 12, 5);
  SmallVector<Type> types = getEveryType(context);
  Type i32 = builder.getI32Type();

  // Created with no insertion point set, so the root stands alone and the returned reference owns
  // the whole tree.
  OwningOpRef<> root = makeOp(builder, here, {}, {}, 1);
  Block* body = builder.createBlock(&root->getRegion(0), nullptr, {i32, types[9]}, {here, unknown});
  DictionaryAttr attrs = DictionaryAttr::get(context, getEveryAttribute(context));
  // Has one result for each type, so result 1 below is an `i1` and result 2 a signed 7-bit
  // integer.
  Operation* all = makeOp(builder, unknown, {body->getArgument(0)}, types, 0, attrs);
  Operation* outer = makeOp(builder, here, {all->getResult(2)}, {i32, i32}, 2);

  Block* first = builder.createBlock(&outer->getRegion(0), nullptr, {i32}, {here});
  // Created without operands, because the value it is to use does not exist yet.
  Operation* early = makeOp(builder, unknown, {}, {i32});
  Block* second = builder.createBlock(&outer->getRegion(0), nullptr, {i32, i32}, {here, here});
  // Uses an argument of its own block and one of the block before.
  Operation* late = makeOp(builder, here, {second->getArgument(1), first->getArgument(0)}, {i32});
  // A use of a value that is defined further on.
  early->setOperands({late->getResult(0)});
  // A block with no ops and no arguments, in a region of its own.
  builder.createBlock(&outer->getRegion(1));

  // `createBlock` moved the insertion point into the nested regions; without this the next ops
  // would land in the empty block.
  builder.setInsertionPointToEnd(body);
  // Segment sizes 1, 2, 0, with `static_sizes` left out.
  makeSegmentedOp(builder, outer->getResult(1), {outer->getResult(0), body->getArgument(0)},
                  nullptr, {UnitAttr::get(context), builder.getI64IntegerAttr(7), nullptr});
  // Segment sizes 1, 0, 1, with a negative `mode` and `static_sizes` given.
  makeSegmentedOp(builder, outer->getResult(0), {}, body->getArgument(0),
                  {nullptr, builder.getI64IntegerAttr(-1), builder.getDenseI64ArrayAttr({4})});
  // Mostly empty groups, which the sparse form of the sizes leaves out.
  makeSegmentedOp(builder, all->getResult(1), {}, nullptr,
                  {nullptr, builder.getI64IntegerAttr(0), nullptr});
  return root;
}

}  // namespace tesk::bytecode_test
