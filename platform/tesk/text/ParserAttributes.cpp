// Attributes as the term printer writes them.
#include <charconv>
#include <cmath>
#include <functional>

#include "tesk/ir/TermPrinter.h"
#include "tesk/text/ParserImpl.h"

namespace tesk::detail {

namespace {

/// A number literal whose type is only known later, as in `dense<[1, 2]> : tensor<2xi8>`.
struct PendingNumber {
  StringRef text;
  bool negative;
  // Where the element starts, including its minus sign. parseDenseElements moves the parser back
  // here once the element type is known.
  const char* position;
};

}  // namespace

//===--- Attributes --------------------------------------------------------------------------===//

bool Parser::isAttributeStart() const {
  // Looks at the current token without consuming it. The kinds and names here match the cases that
  // parseAttribute handles, so a form added there has to be added here too.
  switch (getToken().kind) {
    case Token::Integer:
    case Token::Float:
    case Token::Minus:
    case Token::String:
    case Token::AtIdentifier:
    case Token::HashIdentifier:
    case Token::LSquare:
    case Token::LBrace:
      return true;
    case Token::BareIdentifier: {
      StringRef name = getToken().text;
      return isTypeStart() || name == "unit" || name == "true" || name == "false" ||
             name == "inf" || name == "nan" || name == "array" || name == "dense" ||
             name == "affine_map" || name == "strided";
    }
    default:
      return isTypeStart();
  }
}

// Expects the current token to be the digits, with a minus already consumed and passed as
// `negative`. Consumes the token only on success, and reports a literal that does not fit `type`.
Attribute Parser::parseIntegerLiteral(Type type, bool negative) {
  const char* start = getToken().text.data();
  StringRef text = getToken().text;
  unsigned width = IntegerAttr::getWidth(type);
  auto integerType = dyn_cast<IntegerType>(type);
  std::optional<quab::APInt> value;
  // Hexadecimal digits give the bits themselves, so `0xFF` fills an i8. A minus in front leaves
  // `value` empty and ends in the range error.
  if (text.starts_with("0x")) {
    StringRef digits = text.substr(2);
    while (digits.size() > 1 && digits[0] == '0') digits = digits.substr(1);
    // Counts the significant bits: four for each digit after the first, plus those of the first
    // digit. `0x1F` has 4 + 1 = 5, and a zero has none.
    size_t bits = 4 * (digits.size() - 1);
    for (int top = digits[0] <= '9' ? digits[0] - '0' : (digits[0] | 32) - 'a' + 10; top; top >>= 1)
      ++bits;
    if (!negative && bits <= width) {
      // Words are 64 bits wide with the lowest first, so each holds 16 digits. Digit 16, counted
      // from the right from 0, lands in the lowest bits of words[1]. The bit count tested above
      // keeps the index inside the array.
      SmallVector<int64_t> words(std::max(1u, (width + 63) / 64), 0);
      for (size_t i = 0; i < digits.size(); ++i) {
        char digit = digits[digits.size() - 1 - i];
        uint64_t nibble = digit <= '9' ? digit - '0' : (digit | 32) - 'a' + 10;
        words[i / 16] |= static_cast<int64_t>(nibble << (4 * (i % 16)));
      }
      value = quab::APInt(width, words);
    }
  } else {
    // The sign goes into the conversion with the digits. After that a signed type refuses a
    // positive literal whose top bit comes out set, as 200 would have in si8.
    value = quab::APInt::fromDecimal(width, negative ? quab::concat("-", text) : std::string(text));
    bool isZero = value && quab::all_of(value->getWords(), [](int64_t w) { return w == 0; });
    // The sign of the type limits the literal beyond what its width does.
    if (value && integerType && integerType.getSignedness() == IntegerType::Signed && !negative &&
        value->isNegative())
      value.reset();
    // An unsigned type takes no negative literal except zero, so `-0` passes and `-1` does not.
    if (value && integerType && integerType.isUnsigned() && negative && !isZero) value.reset();
  }
  if (!value)
    return fail(getLoc(start), quab::concat("integer literal is out of range for type ", type));
  consumeToken();
  return IntegerAttr::get(type, *value);
}

// Goes over the literal twice, because its type may follow it. The first pass skips the number and
// settles the type, the second converts the number, and the parser then moves on past the type.
Attribute Parser::parseNumberAttribute(Type type) {
  const char* start = getToken().text.data();
  bool negative = getToken().is(Token::Minus);
  if (negative) consumeToken();
  Token literal = getToken();
  bool isFloat = literal.is(Token::Float) || literal.isKeyword("inf") || literal.isKeyword("nan");
  if (!isFloat && !literal.is(Token::Integer)) return fail("expected number");
  consumeToken();
  // A written type replaces the one passed in, and the defaults i64 and f64 apply when there is
  // neither.
  if (consumeIf(Token::Colon)) {
    type = parseType();
    if (!type) return nullptr;
  } else if (!type) {
    type = isFloat ? Type(FloatType::get(getContext(), FloatType::F64))
                   : Type(IntegerType::get(getContext(), 64));
  }
  // Read the literal again, now that its type is known.
  const char* after = getToken().text.data();
  // Goes back to the sign, not to the digits. The integer branch therefore consumes the minus
  // again before it calls parseIntegerLiteral.
  resetToken(start);
  Attribute result;
  // The type picks the branch, so an integer literal such as `1 : f32` is read as a float. A float
  // literal for an integer type is an error.
  if (auto real = dyn_cast<FloatType>(type)) {
    double value;
    if (!parseFloatLiteral(value, real.getFormat() == FloatType::F32))
      result = FloatAttr::get(type, value);
  } else if (type.isIntOrIndex() && !isFloat) {
    consumeIf(Token::Minus);
    result = parseIntegerLiteral(type, negative);
  } else {
    return fail(getLoc(start), quab::concat("number is not valid for type ", type));
  }
  if (!result) return nullptr;
  // Skips the literal and any type after it in one step, to where the first pass ended.
  resetToken(after);
  return result;
}

// Dispatches on the first token. `type` matters only to number literals and is ignored by the
// other forms. Null means that an error has been reported.
Attribute Parser::parseAttribute(Type type) {
  NestingGuard guard(*this);
  if (guard.failed()) return nullptr;
  const char* loc = getToken().text.data();
  // A copy, because the cases go on using the token after the parser has moved past it.
  const Token token = getToken();
  switch (token.kind) {
    case Token::Integer:
    case Token::Float:
    case Token::Minus:
      return parseNumberAttribute(type);
    case Token::String: {
      std::optional<std::string> value = token.getStringValue();
      if (!value) return fail("invalid escape in string");
      consumeToken();
      return StringAttr::get(getContext(), *value);
    }
    case Token::AtIdentifier: {
      std::optional<std::string> name = token.getSymbolName();
      if (!name) return fail("invalid escape in string");
      consumeToken();
      return SymbolRefAttr::get(getContext(), *name);
    }
    case Token::LSquare: {
      SmallVector<Attribute> elements;
      if (parseCommaSeparatedList(Delimiter::Square, [&]() -> ParseResult {
            // Elements are read without a type, so the numbers in `[1, 2 : i8]` become an i64 and
            // an i8.
            Attribute element = parseAttribute();
            if (!element) return failure();
            elements.push_back(element);
            return success();
          }))
        return nullptr;
      return checkTerm(Attribute(ArrayAttr::get(getContext(), elements)), loc);
    }
    case Token::LBrace: {
      NamedAttrList entries;
      if (parseAttributeDict(entries)) return nullptr;
      return checkTerm(Attribute(DictionaryAttr::get(getContext(), entries)), loc);
    }
    case Token::HashIdentifier:
      return checkTerm(parseDialectAttribute(), loc);
    case Token::BareIdentifier:
      break;
    default:
      // Types that start with something other than a bare identifier end up here; those that start
      // with one are tested further down, after the attribute keywords.
      if (isTypeStart()) {
        Type value = parseType();
        return value ? TypeAttr::get(value) : nullptr;
      }
      return fail("expected attribute value");
  }

  StringRef name = token.text;
  if (name == "unit") return consumeToken(), UnitAttr::get(getContext());
  if (name == "true" || name == "false")
    return consumeToken(), BoolAttr::get(getContext(), name == "true");
  // The word is not consumed here, since parseNumberAttribute reads it as the literal.
  if (name == "inf" || name == "nan") return parseNumberAttribute(type);
  if (name == "array") return consumeToken(), checkTerm(parseDenseArray(), loc);
  if (name == "dense") return consumeToken(), checkTerm(parseDenseElements(), loc);
  if (name == "affine_map") return consumeToken(), checkTerm(parseAffineMapAttr(), loc);
  if (name == "strided") return consumeToken(), parseStridedLayout();
  if (isTypeStart()) {
    Type value = parseType();
    return value ? TypeAttr::get(value) : nullptr;
  }
  return fail("expected attribute value");
}

// Appends to `attributes` and does not clear it. Duplicates are looked for only among the keys of
// this dictionary, and after a failure the entries read so far remain in the list.
ParseResult Parser::parseAttributeDict(NamedAttrList& attributes) {
  struct Key {
    std::string name;
    const char* position;
  };
  SmallVector<Key> keys;
  if (parseCommaSeparatedList(Delimiter::Brace, [&]() -> ParseResult {
        const Token& token = getToken();
        Key key{"", token.text.data()};
        if (token.is(Token::BareIdentifier)) {
          key.name = token.text;
        } else if (std::optional<std::string> text;
                   token.is(Token::String) && (text = token.getStringValue())) {
          key.name = *text;
        } else {
          return emitError("expected attribute name");
        }
        consumeToken();
        // A name without `=` keeps this unit value, so `{flag}` and `{flag = unit}` mean the same.
        Attribute value = UnitAttr::get(getContext());
        if (consumeIf(Token::Equal) && !(value = parseAttribute())) return failure();
        attributes.push_back(NamedAttribute(key.name, value));
        keys.push_back(std::move(key));
        return success();
      }))
    return failure();
  // One name twice would lose the first value without a word.
  std::ranges::stable_sort(keys, {}, &Key::name);
  // Equal names are neighbours after the sort, and its stability keeps them in source order. The
  // error therefore points at the repeated key: in `{a, b, a}`, at the last one.
  for (size_t i = 1; i < keys.size(); ++i)
    if (keys[i].name == keys[i - 1].name)
      return emitError(getLoc(keys[i].position),
                       quab::concat("duplicate key '", keys[i].name, "' in dictionary"));
  return success();
}

// Reads a bracketed list of integers or booleans, with booleans stored as 1 and 0. `isBool` tells
// the caller which it was, and an empty list counts as integers.
ParseResult Parser::parseDenseArrayBody(SmallVectorImpl<int64_t>& values, bool& isBool) {
  isBool = false;
  bool first = true;
  return parseCommaSeparatedList(Delimiter::Square, [&]() -> ParseResult {
    bool flag = getToken().isKeyword("true") || getToken().isKeyword("false");
    // The first element decides for the whole list, so both `[true, 1]` and `[1, true]` are
    // refused.
    if (first) isBool = flag;
    first = false;
    if (flag != isBool) return emitError(isBool ? "expected boolean" : "expected integer value");
    if (flag) {
      values.push_back(getToken().text == "true");
      consumeToken();
      return success();
    }
    int64_t value;
    if (parseInt64(value)) return failure();
    values.push_back(value);
    return success();
  });
}

// Reads from the `<` on, as the caller has consumed `array`. The element type comes first, so each
// number can be converted as it is read.
Attribute Parser::parseDenseArray() {
  if (parseToken(Token::Less)) return nullptr;
  const char* start = getToken().text.data();
  Type type = parseType();
  if (!type) return nullptr;
  // Types other than signless integers get width 0, so the test below refuses `si32` and `index`
  // as well.
  unsigned width = type.isSignlessInteger() ? cast<IntegerType>(type).getWidth() : 0;
  if (width != 1 && width != 32 && width != 64)
    return fail(getLoc(start), "expected i1, i32 or i64 as the element type of a dense array");
  SmallVector<bool> flags;
  SmallVector<int32_t> narrow;
  SmallVector<int64_t> wide;
  // The colon announces elements, so `array<i32>` is the empty array and `array<i32: 1, -2>` has
  // two.
  if (consumeIf(Token::Colon)) {
    if (parseCommaSeparatedList(Delimiter::None, [&]() -> ParseResult {
          if (width == 1) {
            if (!getToken().isKeyword("true") && !getToken().isKeyword("false"))
              return emitError("expected boolean");
            flags.push_back(getToken().text == "true");
            consumeToken();
            return success();
          }
          // The minus is a token of its own, and parseIntegerLiteral wants it as a flag with the
          // digits as the current token.
          bool negative = consumeIf(Token::Minus);
          if (!getToken().is(Token::Integer)) return emitError("expected integer value");
          Attribute element = parseIntegerLiteral(type, negative);
          if (!element) return failure();
          int64_t value = cast<IntegerAttr>(element).getInt();
          // parseIntegerLiteral has already held the value to 32 bits, so the narrowing loses none
          // of them.
          width == 32 ? narrow.push_back(static_cast<int32_t>(value)) : wide.push_back(value);
          return success();
        }))
      return nullptr;
  }
  if (parseToken(Token::Greater)) return nullptr;
  if (width == 1) return DenseBoolArrayAttr::get(getContext(), flags);
  if (width == 32) return DenseI32ArrayAttr::get(getContext(), narrow);
  return DenseI64ArrayAttr::get(getContext(), wide);
}

// Notes where each number stands and the shape of the brackets, then reads the type, and only then
// goes back to convert the numbers. The conversion needs the element type, which the text gives
// last.
Attribute Parser::parseDenseElements() {
  if (parseToken(Token::Less)) return nullptr;
  Location literalLoc = getLoc();
  SmallVector<PendingNumber> numbers;
  SmallVector<int64_t> shape;
  // Tells `dense<5>`, which fills the type with one value, from `dense<[5]>`, which is a list of
  // one element. Both hold a single number.
  bool isList = getToken().is(Token::LSquare);

  // The literal is read before its type. Every element of a list has the shape of the first.
  std::function<ParseResult(SmallVectorImpl<int64_t>&)> parseLevel =
      [&](SmallVectorImpl<int64_t>& levelShape) -> ParseResult {
    // Brackets nest through this lambda and not through parseAttribute, so it needs a guard of its
    // own.
    NestingGuard guard(*this);
    if (guard.failed()) return failure();
    if (!getToken().is(Token::LSquare)) {
      const char* position = getToken().text.data();
      bool negative = consumeIf(Token::Minus);
      const Token& token = getToken();
      bool isNumber = token.is(Token::Integer) || token.is(Token::Float) ||
                      token.isKeyword("inf") || token.isKeyword("nan") || token.isKeyword("true") ||
                      token.isKeyword("false");
      if (!isNumber) return emitError("expected an element of a dense literal");
      numbers.push_back({token.text, negative, position});
      consumeToken();
      // A number leaves `levelShape` empty. That is how `[1, [2]]` gets caught, since the shape of
      // its second element is one long.
      return success();
    }
    int64_t count = 0;
    SmallVector<int64_t> first;
    if (parseCommaSeparatedList(Delimiter::Square, [&]() -> ParseResult {
          SmallVector<int64_t> inner;
          if (parseLevel(inner)) return failure();
          if (count++ == 0) first = inner;
          if (inner != first) return emitError("dense literal has an inconsistent shape");
          return success();
        }))
      return failure();
    // The length of this list goes before the shape of its elements. For `[[1, 2, 3], [4, 5, 6]]`
    // the inner lists give 3 and the outer one makes it 2, 3.
    levelShape.push_back(count);
    levelShape.append(first);
    return success();
  };
  // `dense<>` skips the literal altogether and has no numbers. It passes the shape test below only
  // for a type with no elements.
  if (!getToken().is(Token::Greater) && parseLevel(shape)) return nullptr;
  if (parseToken(Token::Greater) || parseToken(Token::Colon, "expected ':' after dense literal"))
    return nullptr;
  Location typeLoc = getLoc();
  Type type = parseType();
  if (!type) return nullptr;
  auto shaped = dyn_cast<ShapedType>(type);
  // The static shape is required before the number of elements is asked for below.
  if (!shaped || !(isa<RankedTensorType>(type) || isa<VectorType>(type)) ||
      !shaped.hasStaticShape())
    return fail(typeLoc, "dense elements need a tensor or vector type of static shape");
  Type elementType = shaped.getElementType();
  if (!elementType.isIntOrIndexOrFloat())
    return fail(typeLoc, "dense elements need integer, index or float elements");

  bool isSplat = !isList && numbers.size() == 1;
  if (!isSplat) {
    auto vector = dyn_cast<VectorType>(type);
    // The length of a scalable vector is not fixed by its type, so a list of elements cannot be
    // matched against it.
    if (vector && vector.isScalable())
      return fail(literalLoc, "a scalable vector constant must be a splat");
    // The shape must agree, not just the count: four numbers in one list do not fit 2x2. An empty
    // literal is let through for a type without elements, so `dense<[]>` works for a 2x0 shape,
    // although its own shape is 0.
    if (!std::ranges::equal(shape, shaped.getShape()) &&
        !(numbers.empty() && shaped.getNumElements() == 0))
      return fail(literalLoc, "dense literal does not have the shape of its type");
  }

  const char* after = getToken().text.data();
  SmallVector<Attribute> elements;
  for (const PendingNumber& number : numbers) {
    // Reads the element again in place. The token after it is a comma or a closing bracket, not a
    // colon, so parseNumberAttribute keeps the element type it is given.
    resetToken(number.position);
    Attribute element;
    // For `-true` the token here is the minus, so it goes to the other branch and fails there as a
    // number.
    if (getToken().isKeyword("true") || getToken().isKeyword("false")) {
      if (!elementType.isSignlessInteger(1))
        return fail("a boolean element needs the element type i1");
      element = BoolAttr::get(getContext(), getToken().text == "true");
    } else {
      element = parseNumberAttribute(elementType);
      if (!element) return nullptr;
    }
    elements.push_back(element);
  }
  // Returns to the token after the type, since the loop has left the parser inside the literal.
  resetToken(after);
  return DenseElementsAttr::get(shaped, elements);
}

// Reads `<[?, 1], offset: 4>`, with the keyword consumed by the caller. `?` stands for a dynamic
// size, in the strides and in the offset.
Attribute Parser::parseStridedLayout() {
  StridedLayout layout;
  auto parseSize = [&](int64_t& size) -> ParseResult {
    if (consumeIf(Token::Question)) {
      size = ShapedType::kDynamic;
      return success();
    }
    return parseInt64(size);
  };
  if (parseToken(Token::Less) || parseCommaSeparatedList(Delimiter::Square, [&] {
        // Adds a slot and fills it through the reference at once, before the next stride can make
        // the vector grow.
        return parseSize(layout.strides.emplace_back());
      }))
    return nullptr;
  // Without this part the offset keeps the value that StridedLayout starts with.
  if (consumeIf(Token::Comma)) {
    if (!getToken().isKeyword("offset")) return fail("expected 'offset'");
    consumeToken();
    if (parseToken(Token::Colon) || parseSize(layout.offset)) return nullptr;
  }
  if (parseToken(Token::Greater)) return nullptr;
  return StridedLayoutAttr::get(getContext(), layout);
}

Attribute Parser::parseAffineMapAttr() {
  if (parseToken(Token::Less)) return nullptr;
  AffineMap map = parseAffineMapBody(*this);
  // A null map has already been reported, so the closing bracket is not looked for and no second
  // error follows.
  if (!map || parseToken(Token::Greater)) return nullptr;
  return AffineMapAttr::get(map);
}

}  // namespace tesk::detail
