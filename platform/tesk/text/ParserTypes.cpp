// Types as the term printer writes them.
#include <charconv>
#include <cmath>

#include "tesk/ir/TermPrinter.h"
#include "tesk/text/ParserImpl.h"

namespace tesk::detail {

namespace {

// The size check matters because `all_of` holds for an empty rest: without it `i` or `si` alone
// would pass as an integer type. The letters before `prefix` are left for the callers to check.
bool isIntegerTypeName(StringRef name, size_t prefix) {
  return name.size() > prefix && quab::all_of(name.substr(prefix), isDigit);
}

}  // namespace

//===--- Types -------------------------------------------------------------------------------===//

bool Parser::isTypeStart() const {
  const Token& token = getToken();
  if (token.is(Token::LParen) || token.is(Token::ExclamationIdentifier)) return true;
  if (!token.is(Token::BareIdentifier)) return false;
  StringRef name = token.text;
  // Looks at the token without consuming it and without judging the width, so `i99999` counts as a
  // start here and is rejected only by `parseType`.
  return name == "index" || name == "tensor" || name == "memref" || name == "vector" ||
         findValue(kFloatTypeNames, name) || (isIntegerTypeName(name, 1) && name[0] == 'i') ||
         (isIntegerTypeName(name, 2) && (name.starts_with("si") || name.starts_with("ui")));
}

// Gives a null type on failure. Parameters, results, element types and type parameters of dialect
// terms all come back through here, so the one guard at the top covers their nesting.
Type Parser::parseType() {
  NestingGuard guard(*this);
  if (guard.failed()) return nullptr;
  // Taken before anything is consumed, so that `checkTerm` can point at the start of the type once
  // the tokens have moved on.
  const char* loc = getToken().text.data();
  const Token token = getToken();
  switch (token.kind) {
    case Token::LParen: {
      SmallVector<Type> inputs, results;
      // Each step converts to true on failure, so the chain stops at the first one that fails and
      // the type is built only from complete lists.
      if (parseCommaSeparatedList(Delimiter::Paren, [&] { return parseTypeList(inputs); }) ||
          parseToken(Token::Arrow, "expected '->' in function type") ||
          parseFunctionResultTypes(results))
        return nullptr;
      return checkTerm(Type(FunctionType::get(getContext(), inputs, results)), loc);
    }
    case Token::ExclamationIdentifier:
      return checkTerm(parseDialectType(), loc);
    case Token::BareIdentifier:
      break;
    default:
      return fail("expected type");
  }

  StringRef name = token.text;
  if (name == "tensor") return parseShapedTypeOnce(TermKind::RankedTensor);
  if (name == "memref") return parseShapedTypeOnce(TermKind::MemRef);
  if (name == "vector") return parseShapedTypeOnce(TermKind::Vector);
  // Has to come before the integer case: `index` also starts with `i` and would fail there for
  // want of digits.
  if (name == "index") return consumeToken(), IndexType::get(getContext());
  if (std::optional<uint32_t> format = findValue(kFloatTypeNames, name)) {
    consumeToken();
    return FloatType::get(getContext(), static_cast<FloatType::Format>(*format));
  }
  IntegerType::Signedness signedness = IntegerType::Signless;
  size_t prefix = 1;
  // For `si8` the prefix is 2 and the digits are `8`; for `i32` the signedness stays signless and
  // the prefix 1.
  if (name.starts_with("si") || name.starts_with("ui")) {
    signedness = name[0] == 's' ? IntegerType::Signed : IntegerType::Unsigned;
    prefix = 2;
  } else if (!name.starts_with("i")) {
    return fail("expected type");
  }
  if (!isIntegerTypeName(name, prefix)) return fail("expected type");
  unsigned width = 0;
  StringRef digits = name.substr(prefix);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
  // A number too large for `unsigned` sets `error` and leaves `width` at 0, so testing the width
  // alone would let it through as `i0`.
  if (error != std::errc() || width > IntegerType::kMaxWidth)
    return fail("integer bitwidth is limited to 4096 bits");
  consumeToken();
  return IntegerType::get(getContext(), width, signedness);
}

// Keeps the last shaped type together with its text, so that a run of equal types is parsed once.
// On a match the lexer jumps over the text: after `tensor<4xf32>` it restarts 13 characters on,
// and no term is built or checked again.
Type Parser::parseShapedTypeOnce(TermKind kind) {
  const char* start = getToken().text.data();
  StringRef rest = state_.lexer.getBuffer().substr(start - state_.lexer.getBuffer().data());
  StringRef& lastText = state_.lastShapedText;
  // Any text starts with the empty string, so without the first test the initial state would
  // return a null type and consume nothing. A stored text ends with its closing `>`, so a match
  // can't stop in the middle of a longer type.
  if (!lastText.empty() && rest.starts_with(lastText)) {
    resetToken(start + lastText.size());
    return state_.lastShapedType;
  }
  consumeToken();
  Type type = checkTerm(parseShapedType(kind), start);
  if (!type) return type;
  // The text up to the next token, less blanks, is the type's own when no comment or alias
  // lies in it; a type with an alias is read anew, since its text names something else.
  StringRef text(start, getToken().text.data() - start);
  while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // An inner shaped type gets here before the outer one: for `memref<4xvector<8xf32>>` the vector
  // is stored first and then replaced by the memref.
  if (text.ends_with(">") && text.find_first_of("/!#") == StringRef::npos) {
    lastText = text;
    state_.lastShapedType = type;
  }
  return type;
}

// Reads one type per call and appends it; the comma-separated list calls this for its elements.
ParseResult Parser::parseTypeList(SmallVectorImpl<Type>& types) {
  Type type = parseType();
  if (!type) return failure();
  types.push_back(type);
  return success();
}

// An opening parenthesis is always taken as the start of a result list. A function type as the
// only result therefore needs its own pair, as in `() -> (() -> i32)`.
ParseResult Parser::parseFunctionResultTypes(SmallVectorImpl<Type>& types) {
  if (getToken().is(Token::LParen))
    return parseCommaSeparatedList(Delimiter::Paren, [&] { return parseTypeList(types); });
  return parseTypeList(types);
}

// The lexer joins the `x` with what follows it: in `4x8xf32` the token after `4` is `x8xf32`.
// Restarting one character further on yields `8` and then `xf32`, and the next call leaves `f32`
// for the element type.
ParseResult Parser::parseXInDimensionList() {
  const Token& token = getToken();
  if (!token.is(Token::BareIdentifier) || token.text[0] != 'x')
    return emitError("expected 'x' in dimension list");
  if (token.text.size() == 1) {
    consumeToken();
  } else {
    resetToken(token.text.data() + 1);
  }
  return success();
}

// Reads sizes, each with its `x`, and stops at the first token that can't start one, which is left
// for the element type. No sizes at all is a success with an empty shape, as in `tensor<f32>`.
// `scalable` may be null; brackets then don't start a size.
ParseResult Parser::parseDimensions(SmallVectorImpl<int64_t>& shape,
                                    SmallVectorImpl<bool>* scalable, bool allowDynamic) {
  while (true) {
    const Token& token = getToken();
    bool isScalable = false;
    if (token.is(Token::Question)) {
      if (!allowDynamic) return emitError("vector types must have static sizes");
      consumeToken();
      shape.push_back(ShapedType::kDynamic);
    } else if (token.is(Token::Integer) || (scalable && token.is(Token::LSquare))) {
      isScalable = consumeIf(Token::LSquare);
      if (!getToken().is(Token::Integer)) return emitError("expected integer value");
      // `0x4` is a size of zero and then more sizes, not a hexadecimal number.
      if (getToken().text.starts_with("0x")) {
        // For `0x4xf32` this stores 0 and restarts the lexer at `x4xf32`, so the shape becomes 0,
        // 4.
        shape.push_back(0);
        resetToken(getToken().text.data() + 1);
      } else {
        int64_t size;
        if (parseInt64(size)) return failure();
        shape.push_back(size);
      }
      if (isScalable && parseToken(Token::RSquare)) return failure();
    } else {
      return success();
    }
    // Runs for dynamic sizes too, so that the flags stay parallel to `shape`: `[4]x8x` gives true,
    // false.
    if (scalable) scalable->push_back(isScalable);
    if (parseXInDimensionList()) return failure();
  }
}

Type Parser::parseShapedType(TermKind kind) {
  if (parseToken(Token::Less)) return nullptr;
  const char* start = getToken().text.data();
  // The kind is tested first, so a vector never consumes the star and fails later with "expected
  // type".
  bool unranked = kind != TermKind::Vector && consumeIf(Token::Star);
  if (unranked && parseXInDimensionList()) return nullptr;
  SmallVector<int64_t> shape;
  SmallVector<bool> scalable;
  if (!unranked && parseDimensions(shape, kind == TermKind::Vector ? &scalable : nullptr,
                                   kind != TermKind::Vector))
    return nullptr;
  Type elementType = parseType();
  if (!elementType) return nullptr;
  // `parseDimensions` accepts a zero for any kind, so vectors are checked here, with the error
  // placed at the first size. An empty shape passes.
  if (kind == TermKind::Vector && quab::any_of(shape, [](int64_t size) { return size <= 0; }))
    return fail(getLoc(start), "vector types must have positive constant sizes");

  Attribute layout, memorySpace;
  if (kind == TermKind::MemRef) {
    // The layout, if there is one, comes before the memory space. The first attribute not taken as
    // a layout becomes the memory space and ends the loop, so another comma after it fails at the
    // check for `>`.
    while (!memorySpace && consumeIf(Token::Comma)) {
      const char* attrStart = getToken().text.data();
      Attribute attr = parseAttribute();
      if (!attr) return nullptr;
      if (isa<StridedLayoutAttr>(attr) && !layout && !unranked) {
        // Strides go one to a dimension: `memref<4x8xf32, strided<[8, 1]>>` has two of each.
        if (cast<StridedLayoutAttr>(attr).getValue().strides.size() != shape.size())
          return fail(getLoc(attrStart), "expected as many strides as the memref has dimensions");
        layout = attr;
      } else {
        memorySpace = attr;
      }
    }
  }
  if (parseToken(Token::Greater)) return nullptr;

  if (kind == TermKind::Vector) return VectorType::get(shape, elementType, scalable);
  if (kind == TermKind::RankedTensor)
    return unranked ? Type(UnrankedTensorType::get(elementType))
                    : Type(RankedTensorType::get(shape, elementType));
  // No layout is lost here, since the loop above accepts one only for a ranked memref.
  if (unranked) return UnrankedMemRefType::get(elementType, memorySpace);
  return MemRefType::get(shape, elementType, layout, memorySpace);
}

Type Parser::parseDialectType() {
  std::string name(getToken().text.substr(1));
  // Aliases are looked up before dialect terms, so an alias hides a dialect type of the same name.
  if (const Type* alias = state_.typeAliases.find(name)) {
    consumeToken();
    return *alias;
  }
  return Type(parseDialectTerm(getToken(), /*isType=*/true));
}

Attribute Parser::parseDialectAttribute() {
  std::string name(getToken().text.substr(1));
  if (const Attribute* alias = state_.attributeAliases.find(name)) {
    consumeToken();
    return *alias;
  }
  return Attribute(parseDialectTerm(getToken(), /*isType=*/false));
}

// Finds the term by name and kind, then reads the one parameter that its definition calls for.
// Failure gives null after an error.
const Term* Parser::parseDialectTerm(const Token& token, bool isType) {
  using enum DialectTerm::Parameter;
  StringRef name = token.text.substr(1);
  TermKind kind = isType ? TermKind::DialectType : TermKind::DialectAttr;
  const DialectTerm* found = nullptr;
  auto search = [&](Dialect* dialect) {
    if (!dialect || found) return;
    for (const DialectTerm* term : dialect->getTerms())
      if (term->kind == kind && term->name == name) found = term;
  };
  // The part before the dot picks the dialect and may load it: `!foo.bar` asks for `foo`. A name
  // without a dot is used whole.
  search(getContext()->getOrLoadDialect(name.substr(0, name.find('.'))));
  if (!found)
    for (Dialect* dialect : getContext()->getLoadedDialects()) search(dialect);
  // Reported before the token is consumed, so the message can quote it with its leading sign.
  if (!found) {
    (void)emitError(
        quab::concat("undefined ", isType ? "type" : "attribute", " '", token.text, "'"));
    return nullptr;
  }
  consumeToken();
  // A term without a parameter takes no angle brackets, so a `<` after it is left for the caller.
  if (found->parameter == None) return Term::get(getContext(), {kind, {}, {}, {}, found});
  if (parseToken(Token::Less)) return nullptr;
  const Term* term = nullptr;
  if (found->parameter == Keyword) {
    std::optional<uint32_t> value;
    if (getToken().is(Token::BareIdentifier)) value = findValue(found->keywords, getToken().text);
    // Covers both a token that is no identifier and a word missing from the table, so both get the
    // list of choices.
    if (!value) {
      std::string message = "expected one of: ";
      for (const EnumCase& keyword : found->keywords)
        message += quab::concat(&keyword == found->keywords.begin() ? "" : ", ", keyword.keyword);
      return fail(message);
    }
    consumeToken();
    // The term keeps the number of the keyword, not its spelling.
    int64_t number = *value;
    term = Term::get(getContext(), {kind, {number}, {}, {}, found});
  } else if (found->parameter == String) {
    std::optional<std::string> text;
    if (getToken().is(Token::String)) text = getToken().getStringValue();
    if (!text) return fail("expected string");
    consumeToken();
    term = Term::get(getContext(), {kind, {}, {}, *text, found});
  } else {
    tesk::Type type = parseType();
    if (!type) return nullptr;
    const Term* child = type.getImpl();
    term = Term::get(getContext(), {kind, {}, {child}, {}, found});
  }
  if (parseToken(Token::Greater)) return nullptr;
  return term;
}

}  // namespace tesk::detail
