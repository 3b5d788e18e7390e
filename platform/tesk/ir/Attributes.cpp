/*
 * Packs the data of the built-in attributes into terms, as numbers, text or child terms under a
 * kind, and unpacks some of it again. Several `get` functions first bring their input to one form:
 * floats are rounded, dictionaries sorted and rid of duplicates, equal dense elements reduced to
 * one. The readers depend on that form. A `NamedAttrList` may hold a name twice until a dictionary
 * is made from it.
 */
#include "tesk/ir/Attributes.h"

#include <cmath>

namespace tesk {

UnitAttr UnitAttr::get(TESKContext* context) {
  return UnitAttr(Term::get(context, {TermKind::UnitAttr}));
}

unsigned IntegerAttr::getWidth(Type type) {
  return type.isIndex() ? IndexType::kWidth : cast<IntegerType>(type).getWidth();
}

IntegerAttr IntegerAttr::get(Type type, int64_t value) {
  return get(type, quab::APInt(getWidth(type), value));
}

IntegerAttr IntegerAttr::get(Type type, const quab::APInt& value) {
  // Only the words are stored, and `getValue()` rebuilds the number with the width of the type, so
  // the two widths must agree.
  assert(value.getBitWidth() == getWidth(type));
  return IntegerAttr(
      Term::get(type.getContext(), {TermKind::IntegerAttr, value.getWords(), {type.getImpl()}}));
}

bool isSignlessIntegerAttr(Attribute attr, unsigned width) {
  auto integer = dyn_cast<IntegerAttr>(attr);
  return integer && integer.getType().isSignlessInteger(width);
}

bool BoolAttr::classof(Attribute attr) { return isSignlessIntegerAttr(attr, 1); }

// The value is read back sign-extended, so the single set bit of true comes out of `getInt()` as
// -1. Test for nonzero, as `getValue()` does, not for 1.
BoolAttr BoolAttr::get(TESKContext* context, bool value) {
  return cast<BoolAttr>(IntegerAttr::get(IntegerType::get(context, 1), value));
}

FloatAttr FloatAttr::get(Type type, double value) {
  // The bits of the double are what is stored, whatever the float type, and NaNs can differ in
  // their bits, so they are all replaced by one.
  double rounded = std::isnan(value) ? NAN : cast<FloatType>(type).round(value);
  return FloatAttr(
      Term::get(type.getContext(),
                {TermKind::FloatAttr, {std::bit_cast<int64_t>(rounded)}, {type.getImpl()}}));
}

StringAttr StringAttr::get(TESKContext* context, StringRef value) {
  return StringAttr(Term::get(context, {.kind = TermKind::StringAttr, .text = value}));
}

SymbolRefAttr SymbolRefAttr::get(TESKContext* context, StringRef name) {
  return SymbolRefAttr(Term::get(context, {.kind = TermKind::SymbolRefAttr, .text = name}));
}

TypeAttr TypeAttr::get(Type type) {
  return TypeAttr(Term::get(type.getContext(), {TermKind::TypeAttr, {}, {type.getImpl()}}));
}

AffineMapAttr AffineMapAttr::get(AffineMap map) {
  return AffineMapAttr(Term::get(map.getContext(), {TermKind::AffineMapAttr, {}, {map.getImpl()}}));
}

StridedLayoutAttr StridedLayoutAttr::get(TESKContext* context, const StridedLayout& layout) {
  // The offset goes first: offset 3 with strides 8 and 1 is stored as [3, 8, 1]. `getValue()`
  // splits it there, and finds a number even when there are no strides.
  SmallVector<int64_t> numbers = {layout.offset};
  numbers.append(layout.strides);
  return StridedLayoutAttr(Term::get(context, {TermKind::StridedLayoutAttr, numbers}));
}

StridedLayout StridedLayoutAttr::getValue() const {
  return {term_->numbers.front(), SmallVector<int64_t>(term_->numbers.drop_front())};
}

ArrayAttr ArrayAttr::get(TESKContext* context, ArrayRef<Attribute> elements) {
  return ArrayAttr(Term::get(context, {TermKind::ArrayAttr, {}, asChildren(elements)}));
}

SmallVector<int64_t> ArrayAttr::getIntegers() const {
  return quab::map_to_vector(getAs<IntegerAttr>(), [](IntegerAttr attr) { return attr.getInt(); });
}

// An empty array passes. A null element fails before `holds` can see it.
bool isArrayOf(Attribute attr, function_ref<bool(Attribute)> holds) {
  auto array = dyn_cast<ArrayAttr>(attr);
  return array && quab::all_of(array, [&](Attribute element) { return element && holds(element); });
}

DictionaryAttr DictionaryAttr::get(TESKContext* context, ArrayRef<NamedAttribute> entries) {
  NamedAttrList sorted(entries);
  // The reversal makes the last entry of a name the first, the stable sort keeps it so, and
  // `unique` keeps the first of each run. From b=1, a=2, b=3 come b=3, a=2, b=1, then a=2, b=3,
  // b=1, then a=2, b=3. An unstable sort could keep the wrong b.
  std::ranges::reverse(sorted);
  std::ranges::stable_sort(sorted, {}, &NamedAttribute::getName);
  sorted.erase(std::ranges::unique(sorted, {}, &NamedAttribute::getName).begin(), sorted.end());
  return DictionaryAttr(
      Term::get(context, {TermKind::DictionaryAttr, {}, asChildren<NamedAttribute>(sorted)}));
}

Attribute DictionaryAttr::get(StringRef name) const {
  // The binary search needs the order made by the other `get`. It stops at the first name not less
  // than `name`, which may be a different one or the end, hence both checks.
  const NamedAttribute* entry = std::ranges::lower_bound(*this, name, {}, &NamedAttribute::getName);
  return entry != end() && entry->getName() == name ? entry->getValue() : nullptr;
}

Attribute NamedAttrList::get(StringRef name) const {
  // Searching from the back agrees with the dictionary, where the last entry of a name holds.
  for (size_t i = size(); i--;)
    if ((*this)[i].getName() == name) return (*this)[i].getValue();
  return nullptr;
}

void NamedAttrList::set(StringRef name, Attribute value) {
  erase(std::ranges::remove(*this, name, &NamedAttribute::getName).begin(), end());
  // The entry's constructor takes the context from the value, so a null must not reach it. A
  // replaced entry moves to the end of the list.
  if (value) emplace_back(name, value);
}

DenseElementsAttr DenseElementsAttr::get(ShapedType type, ArrayRef<Attribute> elements) {
  assert(elements.size() == 1 || static_cast<int64_t>(elements.size()) == type.getNumElements());
  // Four elements 7, 7, 7, 7 become one, leaving two children with the type, which is how
  // `isSplat()` knows them. An empty list also passes the test, so `min` keeps `take_front` from
  // asking for an element that is not there.
  if (quab::all_of(elements, [&](Attribute element) { return element == elements.front(); }))
    elements = elements.take_front(std::min<size_t>(1, elements.size()));
  SmallVector<const Term*> parts = {type.getImpl()};
  parts.append(asChildren(elements));
  return DenseElementsAttr(Term::get(type.getContext(), {TermKind::DenseElementsAttr, {}, parts}));
}

}  // namespace tesk
