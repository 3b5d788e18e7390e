#include "tesk/ir/Types.h"

#include <cmath>

#include "tesk/ir/Attributes.h"

namespace tesk {

bool Type::isSignlessInteger() const {
  return isInteger() && IntegerType(term_).getSignedness() == IntegerType::Signless;
}

bool Type::isSignlessInteger(unsigned width) const {
  return isSignlessInteger() && IntegerType(term_).getWidth() == width;
}

unsigned Type::getIntOrFloatBitWidth() const {
  return isInteger() ? IntegerType(term_).getWidth() : cast<FloatType>(*this).getWidth();
}

IndexType IndexType::get(TESKContext* context) {
  return IndexType(Term::get(context, {TermKind::Index}));
}

IntegerType IntegerType::get(TESKContext* context, unsigned width, Signedness signedness) {
  return IntegerType(Term::get(context, {TermKind::Integer, {width, signedness}}));
}

FloatType FloatType::get(TESKContext* context, Format format) {
  return FloatType(Term::get(context, {TermKind::Float, {format}}));
}

namespace {

struct FloatFormat {
  unsigned width;
  int significandBits;
  int maxExponent;
};
constexpr FloatFormat kFloatFormats[] = {{16, 11, 15}, {16, 8, 127}, {32, 24, 127}, {64, 53, 1023}};

}  // namespace

unsigned FloatType::getWidth() const { return kFloatFormats[getFormat()].width; }

double FloatType::round(double value) const {
  if (getFormat() == F32) return static_cast<float>(value);
  if (getFormat() == F64 || value == 0 || !std::isfinite(value)) return value;

  const FloatFormat& format = kFloatFormats[getFormat()];
  int exponent = std::max(std::ilogb(value), 1 - format.maxExponent);
  double unit = std::ldexp(1, exponent - format.significandBits + 1);
  double rounded = std::nearbyint(value / unit) * unit;
  bool overflows = std::abs(rounded) >= std::ldexp(1, format.maxExponent + 1);
  return overflows ? std::copysign(INFINITY, value) : rounded;
}

FunctionType FunctionType::get(TESKContext* context, ArrayRef<Type> inputs,
                               ArrayRef<Type> results) {
  SmallVector<Type> types(inputs);
  types.append(results);
  int64_t numInputs = inputs.size();
  return FunctionType(
      Term::get(context, {TermKind::Function, {numInputs}, asChildren<Type>(types)}));
}

int64_t ShapedType::getNumElements() const {
  if (!hasStaticShape()) return kDynamic;
  if (quab::is_contained(getShape(), 0)) return 0;
  quab::CheckedInt count = 1;
  for (int64_t size : getShape()) count = quab::checkedMul(count, size);
  return count.value_or(kDynamic);
}

ShapedType ShapedType::withElementType(Type elementType) const {
  SmallVector<const Term*> parts(term_->children);
  parts[0] = elementType.getImpl();
  return ShapedType(Term::get(getContext(), {term_->kind, term_->numbers, parts, term_->text}));
}

RankedTensorType RankedTensorType::get(ArrayRef<int64_t> shape, Type elementType) {
  return RankedTensorType(Term::get(elementType.getContext(),
                                    {TermKind::RankedTensor, shape, {elementType.getImpl()}}));
}

UnrankedTensorType UnrankedTensorType::get(Type elementType) {
  return UnrankedTensorType(
      Term::get(elementType.getContext(), {TermKind::UnrankedTensor, {}, {elementType.getImpl()}}));
}

Attribute BaseMemRefType::getMemorySpace() const { return child<Attribute>(1); }

StridedLayout StridedLayout::getContiguous(ArrayRef<int64_t> shape) {
  StridedLayout layout{0, SmallVector<int64_t>(shape.size())};
  quab::CheckedInt stride = 1;
  for (size_t dim = shape.size(); dim--;) {
    layout.strides[dim] = stride.value_or(ShapedType::kDynamic);
    stride =
        ShapedType::isDynamic(shape[dim]) ? std::nullopt : quab::checkedMul(stride, shape[dim]);
  }
  return layout;
}

MemRefType MemRefType::get(ArrayRef<int64_t> shape, Type elementType) {
  return get(shape, elementType, nullptr, nullptr);
}

MemRefType MemRefType::get(ArrayRef<int64_t> shape, Type elementType, Attribute layout,
                           Attribute memorySpace) {
  const Term* parts[] = {elementType.getImpl(), memorySpace.getImpl(), layout.getImpl()};
  return MemRefType(Term::get(elementType.getContext(), {TermKind::MemRef, shape, parts}));
}

Attribute MemRefType::getLayout() const { return child<Attribute>(2); }

StridedLayout MemRefType::getStridedLayout() const {
  if (hasIdentityLayout()) return StridedLayout::getContiguous(getShape());
  return child<StridedLayoutAttr>(2).getValue();
}

UnrankedMemRefType UnrankedMemRefType::get(Type elementType, Attribute memorySpace) {
  const Term* parts[] = {elementType.getImpl(), memorySpace.getImpl()};
  return UnrankedMemRefType(
      Term::get(elementType.getContext(), {TermKind::UnrankedMemRef, {}, parts}));
}

VectorType VectorType::get(ArrayRef<int64_t> shape, Type elementType, ArrayRef<bool> scalableDims) {
  assert(scalableDims.empty() || scalableDims.size() == shape.size());
  SmallVector<bool> flags(scalableDims);
  flags.resize(shape.size(), false);
  return VectorType(
      Term::get(elementType.getContext(),
                {TermKind::Vector, shape, {elementType.getImpl()}, asText<bool>(flags)}));
}

Type getElementTypeOrSelf(Type type) {
  auto shaped = dyn_cast<ShapedType>(type);
  return shaped ? shaped.getElementType() : type;
}

Type replaceElementType(Type type, Type elementType) {
  auto shaped = dyn_cast<ShapedType>(type);
  return shaped ? shaped.withElementType(elementType) : elementType;
}

bool areCompatibleShapes(ArrayRef<int64_t> lhs, ArrayRef<int64_t> rhs) {
  return std::ranges::equal(lhs, rhs, [](int64_t a, int64_t b) {
    return a == b || ShapedType::isDynamic(a) || ShapedType::isDynamic(b);
  });
}

}  // namespace tesk
