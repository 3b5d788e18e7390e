/*
 * Offers custom op parsers small reading steps on top of one shared `OperationParser`, which holds
 * the current token and does the deeper work on types, attributes, regions and values. Most
 * methods look at the current token, then either consume it or forward to `impl_`. A failed
 * `ParseResult` converts to true, so steps joined by `||` stop at the first failure. Operands take
 * two passes: parsing records a name and a place, and `resolveOperand` turns them into a `Value`
 * once the type is known.
 */
#include "tesk/text/OpAsmParser.h"

#include "tesk/text/ParserOps.h"

namespace tesk {

namespace {

// The cast goes by number, so both enums must list the same delimiters in the same order.
detail::Delimiter toDelimiter(OpAsmParser::Delimiter delimiter) {
  return static_cast<detail::Delimiter>(delimiter);
}

}  // namespace

// `impl_` is kept by reference and must outlive this object. Everything read here moves the
// position of that shared parser.
OpAsmParser::OpAsmParser(detail::OperationParser& impl, StringRef opName, SourceLoc nameLoc)
    : impl_(impl), opName_(opName), nameLoc_(nameLoc), builder_(impl.getContext()) {}

TESKContext* OpAsmParser::getContext() const { return impl_.getContext(); }

SourceLoc OpAsmParser::getCurrentLocation() const { return impl_.getSourceLoc(); }

InFlightDiagnostic OpAsmParser::emitError(Location loc, StringRef message) {
  return impl_.emitError(loc, message);
}

//===--- Keywords and strings ----------------------------------------------------------------===//

ParseResult OpAsmParser::parseKeyword(StringRef keyword) {
  // The optional form leaves a token that does not match unread, so the error below points at it.
  if (succeeded(parseOptionalKeyword(keyword))) return success();
  return emitError(getCurrentLocation(), quab::concat("expected '", keyword, "'"));
}

ParseResult OpAsmParser::parseKeyword(StringRef* keyword) {
  if (succeeded(parseOptionalKeyword(keyword))) return success();
  return emitError(getCurrentLocation(), "expected keyword");
}

ParseResult OpAsmParser::parseOptionalKeyword(StringRef keyword) {
  if (!impl_.getToken().isKeyword(keyword)) return failure();
  impl_.consumeToken();
  return success();
}

// Any bare identifier counts as a keyword here. `*keyword` is written only on success.
ParseResult OpAsmParser::parseOptionalKeyword(StringRef* keyword) {
  if (!impl_.getToken().is(Token::BareIdentifier)) return failure();
  *keyword = impl_.getToken().text;
  impl_.consumeToken();
  return success();
}

ParseResult OpAsmParser::parseOptionalKeyword(StringRef* keyword, ArrayRef<StringRef> allowed) {
  const Token& token = impl_.getToken();
  // Membership is tested before anything is consumed, so an identifier outside `allowed` stays
  // there for the next parser to try.
  if (!token.is(Token::BareIdentifier) || !quab::is_contained(allowed, token.text))
    return failure();
  return parseOptionalKeyword(keyword);
}

// Fails in two ways: quietly when no string is there, and with an error when the string has a bad
// escape. In both cases the token stays unread.
ParseResult OpAsmParser::parseOptionalString(std::string* result) {
  const Token& token = impl_.getToken();
  if (!token.is(Token::String)) return failure();
  std::optional<std::string> value = token.getStringValue();
  if (!value) return emitError(getCurrentLocation(), "invalid escape in string");
  // A null `result` is allowed; the string is then checked and dropped.
  if (result) *result = std::move(*value);
  impl_.consumeToken();
  return success();
}

ParseResult OpAsmParser::parseString(std::string* result) {
  // Tested first because `parseOptionalString` says nothing about a missing string. Past this
  // point a failure has already been reported.
  if (!impl_.getToken().is(Token::String))
    return emitError(getCurrentLocation(), "expected string");
  return parseOptionalString(result);
}

// Unlike in `parseOptionalString`, `result` must not be null, as the keyword branch writes to it
// directly.
ParseResult OpAsmParser::parseOptionalKeywordOrString(std::string* result) {
  StringRef keyword;
  if (succeeded(parseOptionalKeyword(&keyword))) {
    *result = keyword;
    return success();
  }
  if (!impl_.getToken().is(Token::String)) return failure();
  return parseOptionalString(result);
}

ParseResult OpAsmParser::parseKeywordOrString(std::string* result) {
  const Token& token = impl_.getToken();
  // Rules out the quiet failure of the optional form, so the only one left is a bad escape, which
  // that form reports.
  if (!token.is(Token::BareIdentifier) && !token.is(Token::String))
    return emitError(getCurrentLocation(), "expected keyword or string");
  return parseOptionalKeywordOrString(result);
}

//===--- Punctuation -------------------------------------------------------------------------===//

#define TESK_PUNCTUATION(Name)                                                     \
  ParseResult OpAsmParser::parse##Name() { return impl_.parseToken(Token::Name); } \
  ParseResult OpAsmParser::parseOptional##Name() { return success(impl_.consumeIf(Token::Name)); }
// Defines two methods per name, such as `parseComma` and `parseOptionalComma`. Each name in the
// list must also be a `Token` kind, since it is pasted after `Token::`.
TESK_FOR_EACH_PUNCTUATION(TESK_PUNCTUATION)
#undef TESK_PUNCTUATION

//===--- Numbers -----------------------------------------------------------------------------===//

OptionalParseResult OpAsmParser::parseOptionalIntegerText(std::string& digits) {
  const Token& token = impl_.getToken();
  bool negative = token.is(Token::Minus);
  // Nothing has been consumed yet, so the caller is free to try another form.
  if (!negative && !token.is(Token::Integer)) return std::nullopt;
  if (negative) {
    // Once the minus is consumed the number can no longer count as absent, so a missing integer
    // after it is a reported failure, not an empty result.
    impl_.consumeToken();
    if (!impl_.getToken().is(Token::Integer))
      return ParseResult(emitError(getCurrentLocation(), "expected integer value"));
  }
  StringRef text = impl_.getToken().text;
  digits = negative ? "-" : "";
  if (text.starts_with("0x")) {
    uint64_t value;
    // `std::from_chars` does not accept the `0x` itself, hence the skip of two. The value is
    // written back in decimal for the caller to convert: `-0x10` becomes `-16`.
    auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    // The lexer lets only hex digits, and at least one, follow `0x`, so this can fail only for a
    // value that does not fit 64 bits.
    if (error != std::errc())
      return ParseResult(emitError(getCurrentLocation(), "integer value is out of range"));
    digits += std::to_string(value);
  } else {
    // Decimal digits are passed on unchecked. `parseOptionalInteger` tests them against its own
    // type, so 300 fails for an `int8_t` and `-1` for an unsigned type.
    digits += text;
  }
  impl_.consumeToken();
  return ParseResult(success());
}

ParseResult OpAsmParser::parseFloat(double& result) { return impl_.parseFloatLiteral(result); }

//===--- Types -------------------------------------------------------------------------------===//

ParseResult OpAsmParser::parseType(Type& result) {
  // A null type stands for failure, and `result` is overwritten with it in that case too.
  result = impl_.parseType();
  return failure(!result);
}

ParseResult OpAsmParser::parseColonType(Type& result) {
  // The type is read only if the colon was there, since a failed `parseColon` ends the `||`.
  return failure(parseColon() || parseType(result));
}

ParseResult OpAsmParser::parseTypeList(SmallVectorImpl<Type>& result) {
  return impl_.parseCommaSeparatedList(detail::Delimiter::None,
                                       [&] { return impl_.parseTypeList(result); });
}

ParseResult OpAsmParser::parseArrowTypeList(SmallVectorImpl<Type>& result) {
  return failure(parseArrow() || impl_.parseFunctionResultTypes(result));
}

ParseResult OpAsmParser::parseOptionalArrowTypeList(SmallVectorImpl<Type>& result) {
  // No arrow counts as success and leaves `result` as it was. Once there is an arrow, types have
  // to follow.
  if (!impl_.getToken().is(Token::Arrow)) return success();
  return parseArrowTypeList(result);
}

// Reads the whole function type as a single type and then takes it apart: `(i32, f32) -> i1` adds
// two inputs and one result.
ParseResult OpAsmParser::parseFunctionalType(SmallVectorImpl<Type>& inputs,
                                             SmallVectorImpl<Type>& results) {
  // Taken before parsing moves on, so that the error points at the start of the type.
  SourceLoc loc = getCurrentLocation();
  Type type;
  if (parseType(type)) return failure();
  auto function = dyn_cast<FunctionType>(type);
  if (!function) {
    std::string found;
    raw_ostream os(found);
    os << type;
    return emitError(
        loc, "invalid kind of type specified: expected builtin.function, but found " + found);
  }
  // Appends, so types the caller already has in the two lists are kept.
  inputs.append(function.getInputs());
  results.append(function.getResults());
  return success();
}

//===--- Attributes --------------------------------------------------------------------------===//

ParseResult OpAsmParser::parseAttribute(Attribute& result, Type type) {
  result = impl_.parseAttribute(type);
  return failure(!result);
}

ParseResult OpAsmParser::parseCustomAttributeWithFallback(
    Attribute& result, Type type, function_ref<ParseResult(Attribute&, Type)> parseBody) {
  // The `#` alone decides, so `parseBody` never gets to see a text that starts with a `#name`
  // token.
  if (impl_.getToken().is(Token::HashIdentifier)) return parseAttribute(result, type);
  return parseBody(result, type);
}

ParseResult OpAsmParser::parseOptionalAttrDict(NamedAttrList& result) {
  // A missing dictionary is success, with `result` untouched.
  if (!impl_.getToken().is(Token::LBrace)) return success();
  return impl_.parseAttributeDict(result);
}

ParseResult OpAsmParser::parseOptionalAttrDictWithKeyword(NamedAttrList& result) {
  // A `{` without the keyword stays unread, so an op can have its region begin at the same place
  // without the two being confused.
  if (failed(parseOptionalKeyword("attributes"))) return success();
  return impl_.parseAttributeDict(result);
}

// Has three outcomes: nothing when there is no `@` token, failure for a quoted name with a bad
// escape, and success. The token is consumed only on success.
OptionalParseResult OpAsmParser::parseOptionalSymbolName(StringAttr& result) {
  const Token& token = impl_.getToken();
  if (!token.is(Token::AtIdentifier)) return std::nullopt;
  std::optional<std::string> name = token.getSymbolName();
  if (!name) return ParseResult(emitError(getCurrentLocation(), "invalid escape in string"));
  // The stored name has neither the `@` nor quotes: `@"a b"` gives `a b`.
  result = StringAttr::get(getContext(), *name);
  impl_.consumeToken();
  return ParseResult(success());
}

ParseResult OpAsmParser::parseSymbolName(StringAttr& result) {
  OptionalParseResult parsed = parseOptionalSymbolName(result);
  // Tests whether a name was there, not whether it was good. A bad one has been reported already,
  // so its failure is passed on without a second error.
  if (parsed) return *parsed;
  return emitError(getCurrentLocation(), "expected symbol name");
}

//===--- Values ------------------------------------------------------------------------------===//

ParseResult OpAsmParser::parseOperand(UnresolvedOperand& result, bool allowResultNumber) {
  return impl_.parseSSAUse(result, allowResultNumber);
}

OptionalParseResult OpAsmParser::parseOptionalOperand(UnresolvedOperand& result,
                                                      bool allowResultNumber) {
  // Decides by the token kind alone; after a `%` name any failure is a real error, not an absent
  // operand.
  if (!impl_.getToken().is(Token::PercentIdentifier)) return std::nullopt;
  return parseOperand(result, allowResultNumber);
}

ParseResult OpAsmParser::parseOperandList(SmallVectorImpl<UnresolvedOperand>& result,
                                          Delimiter delimiter, bool allowResultNumber) {
  // Without a bracket to open the list, only the `%` tells whether there is a list at all. With a
  // delimiter, `parseCommaSeparatedList` deals with the brackets.
  if (delimiter == Delimiter::None && !impl_.getToken().is(Token::PercentIdentifier))
    return success();
  return impl_.parseCommaSeparatedList(toDelimiter(delimiter), [&] {
    // The entry is added before it is parsed, so after a failure `result` may end in an entry that
    // is not filled in.
    return parseOperand(result.emplace_back(), allowResultNumber);
  });
}

ParseResult OpAsmParser::resolveOperand(const UnresolvedOperand& operand, Type type,
                                        SmallVectorImpl<Value>& result) {
  // The lookup below takes the type along with the name, so a null type is reported here, at the
  // operand itself.
  if (!type) return emitError(operand.location, "operand has no type");
  Value value = impl_.resolveSSAUse(operand, type);
  if (!value) return failure();
  // Reached only with a value that is not null, so a failed operand adds nothing to `result`.
  result.push_back(value);
  return success();
}

ParseResult OpAsmParser::resolveOperands(ArrayRef<UnresolvedOperand> operands, ArrayRef<Type> types,
                                         SourceLoc loc, SmallVectorImpl<Value>& result) {
  // The equal count is what keeps `types[i]` in bounds below. Nothing is resolved on a mismatch.
  if (operands.size() != types.size())
    return emitError(loc, quab::concat("number of operands and types do not match: got ",
                                       operands.size(), " operands and ", types.size(), " types"));
  // Stops at the first operand that fails; values resolved before it remain in `result`.
  for (size_t i = 0; i < operands.size(); ++i)
    if (resolveOperand(operands[i], types[i], result)) return failure();
  return success();
}

ParseResult OpAsmParser::resolveOperands(ArrayRef<UnresolvedOperand> operands, Type type,
                                         SmallVectorImpl<Value>& result) {
  // With no operands this succeeds without looking at `type`, even a null one.
  for (const UnresolvedOperand& operand : operands)
    if (resolveOperand(operand, type, result)) return failure();
  return success();
}

//===--- Regions -----------------------------------------------------------------------------===//

ParseResult OpAsmParser::parseArgument(Argument& result, bool allowType) {
  return impl_.parseArgument(result, allowType);
}

OptionalParseResult OpAsmParser::parseOptionalArgument(Argument& result, bool allowType) {
  if (!impl_.getToken().is(Token::PercentIdentifier)) return std::nullopt;
  return parseArgument(result, allowType);
}

ParseResult OpAsmParser::parseArgumentList(SmallVectorImpl<Argument>& result, Delimiter delimiter,
                                           bool allowType) {
  // Same rule as for operands: an undelimited list is empty unless a `%` name comes next.
  if (delimiter == Delimiter::None && !impl_.getToken().is(Token::PercentIdentifier))
    return success();
  return impl_.parseCommaSeparatedList(
      toDelimiter(delimiter), [&] { return parseArgument(result.emplace_back(), allowType); });
}

ParseResult OpAsmParser::parseRegion(Region& region, ArrayRef<Argument> entryArgs) {
  return impl_.parseRegion(region, entryArgs);
}

OptionalParseResult OpAsmParser::parseOptionalRegion(Region& region, ArrayRef<Argument> entryArgs) {
  // Without a `{` the region is left untouched and no token is consumed.
  if (!impl_.getToken().is(Token::LBrace)) return std::nullopt;
  return parseRegion(region, entryArgs);
}

ParseResult OpAsmParser::parseCommaSeparatedList(Delimiter delimiter,
                                                 function_ref<ParseResult()> element,
                                                 StringRef context) {
  // A `function_ref` does not own what it calls, so the callable behind `element` must live until
  // this returns, as a lambda written in the call does.
  return impl_.parseCommaSeparatedList(toDelimiter(delimiter), element, context);
}

}  // namespace tesk
