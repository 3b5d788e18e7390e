// Writing types and attributes in their text form.
#pragma once

#include "tesk/ir/Attributes.h"

namespace tesk {

class TermPrinter {
 public:
  explicit TermPrinter(raw_ostream& os) : os_(os) {}
  virtual ~TermPrinter() = default;

  raw_ostream& getStream() { return os_; }

  void printType(Type type);
  void printAttribute(Attribute attr);
  /// An integer or a float, without its type.
  void printNumber(TypedAttr number);
  /// `{a = 1, flag}`
  void printDictionary(ArrayRef<NamedAttribute> entries);
  /// `(inputs) -> result` or `(inputs) -> (results)`
  void printFunctionalType(ArrayRef<Type> inputs, ArrayRef<Type> results);
  /// One type as it is; none or several in parentheses.
  void printResultTypes(ArrayRef<Type> types);
  /// The types with ", " in between.
  void printTypeList(ArrayRef<Type> types);
  /// `@name`
  void printSymbolName(StringRef name);
  /// In double quotes, with escapes.
  void printString(StringRef text);
  /// A bare name when it reads as one, else a quoted string.
  void printName(StringRef name);
  /// A number, or `?` for the dynamic marker.
  void printSize(int64_t size);

 protected:
  /// Writes a name that stands for `map`, or the map in full.
  virtual void printAffineMapAttr(AffineMapAttr map);

 private:
  void printShapedType(StringRef keyword, ShapedType type);
  /// The fewest digits that read back exactly, with a point or an exponent; else `inf`, `-inf`
  /// or `nan`.
  void printFloat(FloatAttr number);
  void printDenseArray(Attribute array);
  void printDenseElements(DenseElementsAttr dense, size_t dim, size_t& next);
  void printDialectTerm(char sigil, const Term& term);

  raw_ostream& os_;
};

/// The characters that keywords and names are made of.
constexpr bool isNameStart(char c) { return ((c | 32) >= 'a' && (c | 32) <= 'z') || c == '_'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isNamePart(char c) { return isNameStart(c) || isDigit(c) || c == '.'; }

/// How each float format is spelled.
inline constexpr EnumCase kFloatTypeNames[] = {{FloatType::F16, "f16"},
                                               {FloatType::BF16, "bf16"},
                                               {FloatType::F32, "f32"},
                                               {FloatType::F64, "f64"}};

}  // namespace tesk
