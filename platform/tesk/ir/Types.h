// The built-in types.
#pragma once

#include "tesk/ir/Term.h"

namespace tesk {

class Attribute;

class Type : public TermView<Type> {
 public:
  using TermView::TermView;
  static bool classof(Type) { return true; }

  bool isIndex() const { return is(TermKind::Index); }
  bool isInteger() const { return is(TermKind::Integer); }
  bool isFloat() const { return is(TermKind::Float); }
  bool isSignlessInteger() const;
  bool isSignlessInteger(unsigned width) const;
  bool isIntOrIndex() const { return isInteger() || isIndex(); }
  bool isIntOrFloat() const { return isInteger() || isFloat(); }
  bool isIntOrIndexOrFloat() const { return isIntOrFloat() || isIndex(); }
  unsigned getIntOrFloatBitWidth() const;
};

raw_ostream& operator<<(raw_ostream& os, Type type);

/// The type of sizes and positions: a signless integer of 64 bits.
class IndexType : public Type {
 public:
  using Type::Type;
  static constexpr unsigned kWidth = 64;
  static bool classof(Type type) { return type.isIndex(); }
  static IndexType get(TESKContext* context);
};

class IntegerType : public Type {
 public:
  using Type::Type;
  enum Signedness { Signless, Signed, Unsigned };
  static constexpr unsigned kMaxWidth = 4096;
  static bool classof(Type type) { return type.isInteger(); }
  static IntegerType get(TESKContext* context, unsigned width, Signedness signedness = Signless);

  unsigned getWidth() const { return term_->numbers[0]; }
  Signedness getSignedness() const { return static_cast<Signedness>(term_->numbers[1]); }
  bool isUnsigned() const { return getSignedness() == Unsigned; }
};

class FloatType : public Type {
 public:
  using Type::Type;
  enum Format { F16, BF16, F32, F64 };
  static bool classof(Type type) { return type.isFloat(); }
  static FloatType get(TESKContext* context, Format format);

  Format getFormat() const { return static_cast<Format>(term_->numbers[0]); }
  unsigned getWidth() const;
  /// The value of this type nearest to `value`; ties go to the even one.
  double round(double value) const;
};

class FunctionType : public Type {
 public:
  using Type::Type;
  static bool classof(Type type) { return type.is(TermKind::Function); }
  static FunctionType get(TESKContext* context, ArrayRef<Type> inputs, ArrayRef<Type> results);

  ArrayRef<Type> getInputs() const { return children<Type>().take_front(term_->numbers[0]); }
  ArrayRef<Type> getResults() const { return children<Type>().drop_front(term_->numbers[0]); }
};

/// A tensor, a memref or a vector.
class ShapedType : public Type {
 public:
  using Type::Type;
  /// Stands for a size, offset or stride that is only known at run time.
  static constexpr int64_t kDynamic = INT64_MIN;
  static bool isDynamic(int64_t size) { return size == kDynamic; }
  static bool classof(Type type) {
    TermKind kind = type.getImpl()->kind;
    return kind >= TermKind::RankedTensor && kind <= TermKind::Vector;
  }

  Type getElementType() const { return child<Type>(0); }
  bool hasRank() const { return !is(TermKind::UnrankedTensor) && !is(TermKind::UnrankedMemRef); }
  /// Empty for a type without a rank.
  ArrayRef<int64_t> getShape() const { return term_->numbers; }
  int64_t getRank() const { return getShape().size(); }
  int64_t getDimSize(size_t dim) const { return getShape()[dim]; }
  bool isDynamicDim(size_t dim) const { return isDynamic(getDimSize(dim)); }
  int64_t getNumDynamicDims() const { return std::ranges::count(getShape(), kDynamic); }
  bool hasStaticShape() const { return hasRank() && getNumDynamicDims() == 0; }
  /// `kDynamic` unless the shape is static and the count fits.
  int64_t getNumElements() const;

  /// The same container of other elements.
  ShapedType withElementType(Type elementType) const;
};

class TensorType : public ShapedType {
 public:
  using ShapedType::ShapedType;
  static bool classof(Type type) {
    return type.is(TermKind::RankedTensor) || type.is(TermKind::UnrankedTensor);
  }
};

class RankedTensorType : public TensorType {
 public:
  using TensorType::TensorType;
  static bool classof(Type type) { return type.is(TermKind::RankedTensor); }
  static RankedTensorType get(ArrayRef<int64_t> shape, Type elementType);
};

class UnrankedTensorType : public TensorType {
 public:
  using TensorType::TensorType;
  static bool classof(Type type) { return type.is(TermKind::UnrankedTensor); }
  static UnrankedTensorType get(Type elementType);
};

class BaseMemRefType : public ShapedType {
 public:
  using ShapedType::ShapedType;
  static bool classof(Type type) {
    return type.is(TermKind::MemRef) || type.is(TermKind::UnrankedMemRef);
  }
  /// Null for the default space.
  Attribute getMemorySpace() const;
};

/// Where the elements of a buffer lie: element (i, j, ...) at offset + i * strides[0] + ...
struct StridedLayout {
  int64_t offset = 0;
  SmallVector<int64_t> strides;

  /// The row-major layout of `shape`; a stride is dynamic where an inner size is.
  static StridedLayout getContiguous(ArrayRef<int64_t> shape);
  bool operator==(const StridedLayout&) const = default;
};

class MemRefType : public BaseMemRefType {
 public:
  using BaseMemRefType::BaseMemRefType;
  static bool classof(Type type) { return type.is(TermKind::MemRef); }
  static MemRefType get(ArrayRef<int64_t> shape, Type elementType);
  /// `layout` is a `StridedLayoutAttr`, or null for a contiguous row-major buffer.
  static MemRefType get(ArrayRef<int64_t> shape, Type elementType, Attribute layout,
                        Attribute memorySpace);

  Attribute getLayout() const;
  bool hasIdentityLayout() const { return term_->children[2] == nullptr; }
  StridedLayout getStridedLayout() const;
};

class UnrankedMemRefType : public BaseMemRefType {
 public:
  using BaseMemRefType::BaseMemRefType;
  static bool classof(Type type) { return type.is(TermKind::UnrankedMemRef); }
  static UnrankedMemRefType get(Type elementType, Attribute memorySpace);
};

/// Its sizes are static and positive. A scalable size, written `[4]`, is multiplied by the
/// machine's vector scale.
class VectorType : public ShapedType {
 public:
  using ShapedType::ShapedType;
  static bool classof(Type type) { return type.is(TermKind::Vector); }
  /// `scalableDims` is empty or has one flag per size.
  static VectorType get(ArrayRef<int64_t> shape, Type elementType,
                        ArrayRef<bool> scalableDims = {});

  ArrayRef<bool> getScalableDims() const { return textAs<bool>(); }
  bool isScalable() const { return quab::is_contained(getScalableDims(), true); }
};

Type getElementTypeOrSelf(Type type);
/// `type` with its elements, or itself if it is a scalar, replaced by `elementType`.
Type replaceElementType(Type type, Type elementType);
/// Whether the shapes have one rank and agree wherever both are static.
bool areCompatibleShapes(ArrayRef<int64_t> lhs, ArrayRef<int64_t> rhs);

}  // namespace tesk
