/*
 * Writes types and attributes as text to a stream. `printType` and `printAttribute` test for each
 * kind in turn and hand the larger ones to helpers, which come back to these two for nested terms.
 * What no test recognizes ends in `printDialectTerm`, which prints a dialect's own term from its
 * description. Null and misplaced terms become words in double angle brackets instead of failing,
 * so a half-built term can still be printed.
 */
#include "tesk/ir/TermPrinter.h"

#include <charconv>
#include <cmath>

namespace tesk {

void TermPrinter::printType(Type type) {
  // Indexed by the signedness, so the order here must follow that of its enumerators.
  static constexpr StringRef kIntegerPrefixes[] = {"i", "si", "ui"};
  if (!type) {
    os_ << "<<null type>>";
  } else if (type.isIndex()) {
    os_ << "index";
  } else if (auto integer = dyn_cast<IntegerType>(type)) {
    os_ << kIntegerPrefixes[integer.getSignedness()] << integer.getWidth();
  } else if (auto real = dyn_cast<FloatType>(type)) {
    os_ << findKeyword(kFloatTypeNames, real.getFormat());
  } else if (auto function = dyn_cast<FunctionType>(type)) {
    printFunctionalType(function.getInputs(), function.getResults());
  } else if (auto shaped = dyn_cast<ShapedType>(type)) {
    printShapedType(isa<TensorType>(type)   ? "tensor"
                    : isa<VectorType>(type) ? "vector"
                                            : "memref",
                    shaped);
  } else {
    printDialectTerm('!', *type.getImpl());
  }
}

void TermPrinter::printShapedType(StringRef keyword, ShapedType type) {
  os_ << keyword << '<';
  // A size is followed by `x` and then the element type: sizes 4 and dynamic over `index` give
  // `tensor<4x?xindex>`, and an unranked tensor gives `tensor<*xindex>`. A scalable vector size
  // stands in brackets, as in `vector<[4]xindex>`.
  if (!type.hasRank()) os_ << "*x";
  auto vector = dyn_cast<VectorType>(type);
  for (int64_t dim = 0; dim < type.getRank(); ++dim) {
    if (vector && vector.getScalableDims()[dim]) {
      os_ << '[' << type.getDimSize(dim) << ']';
    } else {
      printSize(type.getDimSize(dim));
    }
    os_ << 'x';
  }
  printType(type.getElementType());
  // Nested terms go through this printer, so that a subclass sees every one of them.
  if (auto memref = dyn_cast<MemRefType>(type); memref && memref.getLayout()) {
    os_ << ", ";
    printAttribute(memref.getLayout());
  }
  // The base class is asked here, since an unranked memref has a memory space too. Neither part
  // carries a label; the layout comes first when both are present.
  if (auto memref = dyn_cast<BaseMemRefType>(type); memref && memref.getMemorySpace()) {
    os_ << ", ";
    printAttribute(memref.getMemorySpace());
  }
  os_ << '>';
}

void TermPrinter::printSize(int64_t size) {
  ShapedType::isDynamic(size) ? os_ << '?' : os_ << size;
}

void TermPrinter::printFunctionalType(ArrayRef<Type> inputs, ArrayRef<Type> results) {
  os_ << '(';
  printTypeList(inputs);
  os_ << ") -> ";
  printResultTypes(results);
}

void TermPrinter::printTypeList(ArrayRef<Type> types) {
  quab::interleaveComma(types, os_, [&](Type type) { printType(type); });
}

void TermPrinter::printResultTypes(ArrayRef<Type> types) {
  // A lone function type keeps its parentheses, so that its arrow is not taken for part of the
  // outer type: `() -> (() -> index)`. An empty list prints as `()`.
  if (types.size() == 1 && !isa<FunctionType>(types[0])) return printType(types[0]);
  os_ << '(';
  printTypeList(types);
  os_ << ')';
}

void TermPrinter::printAttribute(Attribute attr) {
  if (!attr) {
    os_ << "<<null attribute>>";
  } else if (isa<UnitAttr>(attr)) {
    os_ << "unit";
  } else if (isa<IntegerAttr, FloatAttr>(attr)) {
    auto number = cast<TypedAttr>(attr);
    printNumber(number);
    // A bare integer thus stands for a signless 64-bit one; any other number names its type, as in
    // `5 : i32`. The words `true` and `false` need none.
    if (!isa<BoolAttr>(attr) && !isSignlessIntegerAttr(attr, 64)) {
      os_ << " : ";
      printType(number.getType());
    }
  } else if (auto string = dyn_cast<StringAttr>(attr)) {
    printString(string.getValue());
  } else if (auto symbol = dyn_cast<SymbolRefAttr>(attr)) {
    printSymbolName(symbol.getValue());
  } else if (auto type = dyn_cast<TypeAttr>(attr)) {
    printType(type.getValue());
  } else if (auto array = dyn_cast<ArrayAttr>(attr)) {
    os_ << '[';
    quab::interleaveComma(array, os_, [&](Attribute element) { printAttribute(element); });
    os_ << ']';
  } else if (auto dictionary = dyn_cast<DictionaryAttr>(attr)) {
    printDictionary(dictionary.getValue());
  } else if (attr.is(TermKind::DenseArrayAttr)) {
    printDenseArray(attr);
  } else if (auto dense = dyn_cast<DenseElementsAttr>(attr)) {
    // Counts the elements printed so far, across all levels of the recursion.
    size_t next = 0;
    os_ << "dense<";
    // Without elements or a splat value nothing goes between the angle brackets. The recursion
    // would print empty lists instead, such as `[[], []]` for the shape 2x0.
    if (dense.isSplat() || dense.getType().getNumElements() != 0)
      printDenseElements(dense, 0, next);
    os_ << "> : ";
    printType(dense.getType());
  } else if (auto map = dyn_cast<AffineMapAttr>(attr)) {
    printAffineMapAttr(map);
  } else if (auto strided = dyn_cast<StridedLayoutAttr>(attr)) {
    StridedLayout layout = strided.getValue();
    os_ << "strided<[";
    quab::interleaveComma(layout.strides, os_, [&](int64_t stride) { printSize(stride); });
    // A zero offset is left out: strides 4 and 1 give `strided<[4, 1]>`, and with offset 8
    // `strided<[4, 1], offset: 8>`.
    os_ << (layout.offset == 0 ? "]" : "], offset: ");
    if (layout.offset != 0) printSize(layout.offset);
    os_ << '>';
  } else {
    printDialectTerm('#', *attr.getImpl());
  }
}

void TermPrinter::printAffineMapAttr(AffineMapAttr map) {
  os_ << "affine_map<" << map.getValue() << '>';
}

void TermPrinter::printNumber(TypedAttr number) {
  // Must come before the integer case, because a bool is an integer attribute as well and would
  // print as a number.
  if (auto flag = dyn_cast<BoolAttr>(number)) {
    os_ << (flag.getValue() ? "true" : "false");
  } else if (auto integer = dyn_cast<IntegerAttr>(number)) {
    auto type = dyn_cast<IntegerType>(integer.getType());
    // Signless integers and `index` read as signed. Eight set bits print as -1 for `i8` and as 255
    // for `ui8`.
    os_ << integer.getValue().toDecimal(/*isSigned=*/!type || !type.isUnsigned());
  } else {
    printFloat(cast<FloatAttr>(number));
  }
}

void TermPrinter::printFloat(FloatAttr number) {
  double value = number.getValue();
  bool isDouble = cast<FloatType>(number.getType()).getFormat() == FloatType::F64;
  // All NaNs are one value, so the words lose nothing.
  if (std::isnan(value)) {
    os_ << "nan";
    return;
  }
  if (std::isinf(value)) {
    os_ << (value < 0 ? "-inf" : "inf");
    return;
  }
  // The fewest digits that read back exactly; the value was rounded to its type, so a narrower
  // type needs no more digits than a `float` does.
  char digits[40];
  // Narrowing first matters: 0.1 rounded to a `float` prints as `0.1`, but as
  // `0.10000000149011612` when its value is treated as a `double`. The shortest form of a `double`
  // takes at most 24 characters, so the buffer cannot run out and the error code is not checked.
  char* end = isDouble ? std::to_chars(digits, std::end(digits), value).ptr
                       : std::to_chars(digits, std::end(digits), static_cast<float>(value)).ptr;
  StringRef text(digits, end - digits);
  // A point or an exponent tells a float from an integer.
  os_ << text;
  // The value 1 comes out of `to_chars` as `1` and becomes `1.0`, while `1e+30` stays as it is.
  if (text.find_first_of(".e") == StringRef::npos) os_ << ".0";
}

void TermPrinter::printDenseArray(Attribute array) {
  // The first number is the element width, and the text holds the raw elements. With no elements
  // the colon goes too, leaving for example `array<i32>`.
  os_ << "array<i" << array.getImpl()->numbers[0] << (array.getImpl()->text.empty() ? "" : ": ");
  if (auto flags = dyn_cast<DenseBoolArrayAttr>(array)) {
    quab::interleaveComma(flags.getValue(), os_,
                          [&](bool flag) { os_ << (flag ? "true" : "false"); });
  } else if (auto narrow = dyn_cast<DenseI32ArrayAttr>(array)) {
    os_ << narrow.getValue();
  } else {
    // The `cast` requires 64-bit elements here, so another element type needs a branch of its own
    // above.
    os_ << cast<DenseI64ArrayAttr>(array).getValue();
  }
  os_ << '>';
}

void TermPrinter::printDenseElements(DenseElementsAttr dense, size_t dim, size_t& next) {
  ArrayRef<int64_t> shape = dense.getType().getShape();
  // A splat stops at the outermost level and prints its one value without brackets; so does a
  // shape of rank 0. Otherwise the last dimension runs fastest: the shape 2x3 takes elements 0 to
  // 5 in order, three to each inner list.
  if (dense.isSplat() || dim == shape.size()) return printNumber(dense.getElement(next++));
  os_ << '[';
  for (int64_t i = 0; i < shape[dim]; ++i) {
    if (i != 0) os_ << ", ";
    printDenseElements(dense, dim + 1, next);
  }
  os_ << ']';
}

void TermPrinter::printDictionary(ArrayRef<NamedAttribute> entries) {
  os_ << '{';
  quab::interleaveComma(entries, os_, [&](const NamedAttribute& entry) {
    printName(entry.getName());
    // The name alone stands for a unit value, as in `{a, b = 5}`.
    if (isa<UnitAttr>(entry.getValue())) return;
    os_ << " = ";
    printAttribute(entry.getValue());
  });
  os_ << '}';
}

void TermPrinter::printDialectTerm(char sigil, const Term& term) {
  using enum DialectTerm::Parameter;
  if (!term.dialectTerm) {
    // Only code can put a location or another kind of term where a type or an attribute goes.
    os_ << "<<"
        << (term.kind == TermKind::UnknownLoc || term.kind == TermKind::FileLineColLoc
                ? "location"
                : "unknown term")
        << ">>";
    return;
  }
  const DialectTerm& description = *term.dialectTerm;
  os_ << sigil << description.name;
  if (description.parameter == None) return;
  os_ << '<';
  // A number that matches none of the keywords leaves the brackets empty.
  if (description.parameter == Keyword) os_ << findKeyword(description.keywords, term.numbers[0]);
  if (description.parameter == String) printString(term.text);
  if (description.parameter == Type) printType(tesk::Type(term.children[0]));
  os_ << '>';
}

void TermPrinter::printSymbolName(StringRef name) {
  os_ << '@';
  printName(name);
}

void TermPrinter::printName(StringRef name) {
  // Names that would not read as a single word are quoted. The test for an empty name must come
  // first, since the next one reads `name[0]`.
  if (name.empty() || !isNameStart(name[0]) || !quab::all_of(name, isNamePart))
    return printString(name);
  os_ << name;
}

void TermPrinter::printString(StringRef text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  os_ << '"';
  // The bytes are taken as unsigned so that those above 127 give digit indexes from 0 to 15. A
  // newline becomes `\0A` and the byte 233 becomes `\E9`; text beyond ASCII is therefore escaped
  // byte by byte.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      os_ << '\\' << static_cast<char>(c);
    } else if (c < ' ' || c > '~') {
      os_ << '\\' << kHexDigits[c / 16] << kHexDigits[c % 16];
    } else {
      os_ << static_cast<char>(c);
    }
  }
  os_ << '"';
}

raw_ostream& operator<<(raw_ostream& os, Type type) {
  // This makes a plain printer, so what a subclass changes has no effect on output through the
  // operator.
  TermPrinter(os).printType(type);
  return os;
}

raw_ostream& operator<<(raw_ostream& os, Attribute attr) {
  TermPrinter(os).printAttribute(attr);
  return os;
}

}  // namespace tesk
