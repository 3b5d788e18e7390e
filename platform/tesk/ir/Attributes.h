// The built-in attributes: the constant data that ops carry.
#pragma once

#include <bit>

#include "quab/APInt.h"
#include "tesk/ir/AffineMap.h"
#include "tesk/ir/Types.h"

namespace tesk {

class Attribute : public TermView<Attribute> {
 public:
  using TermView::TermView;
  static bool classof(Attribute) { return true; }
};

raw_ostream& operator<<(raw_ostream& os, Attribute attr);

/// A flag, which says all it has to say by being there.
class UnitAttr : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) { return attr.is(TermKind::UnitAttr); }
  static UnitAttr get(TESKContext* context);
};

/// An attribute that can be the value of a constant.
class TypedAttr : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) {
    return attr.is(TermKind::IntegerAttr) || attr.is(TermKind::FloatAttr) ||
           attr.is(TermKind::DenseElementsAttr);
  }
  Type getType() const { return child<Type>(0); }
};

class IntegerAttr : public TypedAttr {
 public:
  using TypedAttr::TypedAttr;
  static bool classof(Attribute attr) { return attr.is(TermKind::IntegerAttr); }
  /// `type` is an integer type or `index`; the value is cut or sign-extended to its width.
  static IntegerAttr get(Type type, int64_t value);
  static IntegerAttr get(Type type, const quab::APInt& value);
  /// The width of an integer type or `index`.
  static unsigned getWidth(Type type);

  quab::APInt getValue() const { return {getWidth(getType()), term_->numbers}; }
  /// The low 64 bits of the sign-extended value.
  int64_t getInt() const { return term_->numbers[0]; }
};

class BoolAttr : public IntegerAttr {
 public:
  using IntegerAttr::IntegerAttr;
  static bool classof(Attribute attr);
  static BoolAttr get(TESKContext* context, bool value);
  bool getValue() const { return getInt() != 0; }
};

/// Whether `attr` is an integer attribute of the signless type of that width.
bool isSignlessIntegerAttr(Attribute attr, unsigned width);

class FloatAttr : public TypedAttr {
 public:
  using TypedAttr::TypedAttr;
  static bool classof(Attribute attr) { return attr.is(TermKind::FloatAttr); }
  /// Rounds `value` to the float type `type`. All NaNs are one attribute.
  static FloatAttr get(Type type, double value);
  double getValue() const { return std::bit_cast<double>(term_->numbers[0]); }
};

class StringAttr : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) { return attr.is(TermKind::StringAttr); }
  static StringAttr get(TESKContext* context, StringRef value);
  StringRef getValue() const { return term_->text; }
};

/// A reference to a function by its name: `@main`.
class SymbolRefAttr : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) { return attr.is(TermKind::SymbolRefAttr); }
  static SymbolRefAttr get(TESKContext* context, StringRef name);
  StringRef getValue() const { return term_->text; }
};

class TypeAttr : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) { return attr.is(TermKind::TypeAttr); }
  static TypeAttr get(Type type);
  Type getValue() const { return child<Type>(0); }
};

class AffineMapAttr : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) { return attr.is(TermKind::AffineMapAttr); }
  static AffineMapAttr get(AffineMap map);
  AffineMap getValue() const { return child<AffineMap>(0); }
};

class StridedLayoutAttr : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) { return attr.is(TermKind::StridedLayoutAttr); }
  static StridedLayoutAttr get(TESKContext* context, const StridedLayout& layout);
  StridedLayout getValue() const;
};

class ArrayAttr : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) { return attr.is(TermKind::ArrayAttr); }
  static ArrayAttr get(TESKContext* context, ArrayRef<Attribute> elements);

  ArrayRef<Attribute> getValue() const { return children<Attribute>(); }
  /// The elements, all of which must be of class `Element`.
  template <class Element>
  ArrayRef<Element> getAs() const {
    assert(quab::all_of(getValue(), Element::classof));
    return children<Element>();
  }
  /// The values of the elements, all of which must be integer attributes.
  SmallVector<int64_t> getIntegers() const;

  size_t size() const { return getValue().size(); }
  bool empty() const { return size() == 0; }
  const Attribute* begin() const { return getValue().begin(); }
  const Attribute* end() const { return getValue().end(); }
  Attribute operator[](size_t index) const { return getValue()[index]; }
};

class NamedAttribute {
 public:
  NamedAttribute(StringAttr name, Attribute value) : name_(name), value_(value) {}
  NamedAttribute(StringRef name, Attribute value)
      : NamedAttribute(StringAttr::get(value.getContext(), name), value) {}

  StringRef getName() const { return name_.getValue(); }
  Attribute getValue() const { return value_; }
  bool operator==(const NamedAttribute&) const = default;

 private:
  StringAttr name_;
  Attribute value_;
};

/// Attributes by name, sorted by name.
class DictionaryAttr : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) { return attr.is(TermKind::DictionaryAttr); }
  /// Of entries with one name, the last holds.
  static DictionaryAttr get(TESKContext* context, ArrayRef<NamedAttribute> entries);

  ArrayRef<NamedAttribute> getValue() const { return children<NamedAttribute>(); }
  /// Null when there is no such entry.
  Attribute get(StringRef name) const;

  bool empty() const { return getValue().empty(); }
  const NamedAttribute* begin() const { return getValue().begin(); }
  const NamedAttribute* end() const { return getValue().end(); }
};

// These two are ranges, but are written as attributes.
inline raw_ostream& operator<<(raw_ostream& os, const ArrayAttr& attr) {
  return os << Attribute(attr);
}
inline raw_ostream& operator<<(raw_ostream& os, const DictionaryAttr& attr) {
  return os << Attribute(attr);
}

/// A dictionary that is being put together.
class NamedAttrList : public SmallVector<NamedAttribute> {
 public:
  using SmallVector::SmallVector;
  /// The last entry of that name, or null.
  Attribute get(StringRef name) const;
  /// Replaces the entries of that name; a null value only removes them.
  void set(StringRef name, Attribute value);
  DictionaryAttr getDictionary(TESKContext* context) const {
    return DictionaryAttr::get(context, *this);
  }
};

namespace detail {

/// A list of plain numbers: `array<i64: 1, 2>`.
template <class Element>
class DenseArrayAttrImpl : public Attribute {
 public:
  using Attribute::Attribute;
  static constexpr int64_t kWidth = std::same_as<Element, bool> ? 1 : 8 * sizeof(Element);
  static bool classof(Attribute attr) {
    return attr.is(TermKind::DenseArrayAttr) && attr.getImpl()->numbers[0] == kWidth;
  }
  static DenseArrayAttrImpl get(TESKContext* context, ArrayRef<Element> elements) {
    return DenseArrayAttrImpl(
        Term::get(context, {TermKind::DenseArrayAttr, {kWidth}, {}, asText(elements)}));
  }
  ArrayRef<Element> getValue() const { return textAs<Element>(); }
};

}  // namespace detail

using DenseBoolArrayAttr = detail::DenseArrayAttrImpl<bool>;
using DenseI32ArrayAttr = detail::DenseArrayAttrImpl<int32_t>;
using DenseI64ArrayAttr = detail::DenseArrayAttrImpl<int64_t>;

/// The elements of a constant tensor or vector of static shape, in row-major order.
class DenseElementsAttr : public TypedAttr {
 public:
  using TypedAttr::TypedAttr;
  static bool classof(Attribute attr) { return attr.is(TermKind::DenseElementsAttr); }
  /// `elements` are integer or float attributes of the element type: one for each element, or
  /// one for all.
  static DenseElementsAttr get(ShapedType type, ArrayRef<Attribute> elements);

  ShapedType getType() const { return child<ShapedType>(0); }
  /// Whether all elements are equal. Only such constants can have a scalable type.
  bool isSplat() const { return term_->children.size() == 2; }
  TypedAttr getElement(size_t index) const { return child<TypedAttr>(isSplat() ? 1 : 1 + index); }
};

/// The attribute of an enumeration: a signless 32-bit integer that is one of `Cases`.
template <class Enum, const auto& Cases>
class EnumAttr : public IntegerAttr {
 public:
  using IntegerAttr::IntegerAttr;
  static bool classof(Attribute attr) {
    return isSignlessIntegerAttr(attr, 32) &&
           !findKeyword(Cases, cast<IntegerAttr>(attr).getInt()).empty();
  }
  static EnumAttr get(TESKContext* context, Enum value) {
    Type type = IntegerType::get(context, 32);
    return EnumAttr(IntegerAttr::get(type, static_cast<uint32_t>(value)).getImpl());
  }
  Enum getValue() const { return static_cast<Enum>(getInt()); }
};

/// Whether `attr` is an array all of whose elements pass `holds`.
bool isArrayOf(Attribute attr, function_ref<bool(Attribute)> holds);

}  // namespace tesk
