// Tokens, lists, numbers and errors, shared by every reader.
#include "tesk/text/ParserImpl.h"

#include <charconv>
#include <cmath>

#include "tesk/ir/TermPrinter.h"

namespace tesk::detail {

//===--- Tokens and lists --------------------------------------------------------------------===//

InFlightDiagnostic Parser::emitError(Location loc, StringRef message) {
  // One mistake gives one message: after the first error an empty diagnostic is returned, which
  // callers still pass on as a failure. The flag below silences later errors whether or not the
  // engine's count has moved.
  if (state_.hasReportedError()) return InFlightDiagnostic();
  state_.hasError = true;
  InFlightDiagnostic diag = tesk::emitError(loc);
  diag << message;
  return diag;
}

InFlightDiagnostic Parser::emitError(StringRef message) {
  const Token& token = getToken();
  // The lexer passes on unreadable text as an Error token. What the caller expected no longer
  // matters then, so its message is replaced.
  if (token.is(Token::Error))
    message = token.text.starts_with("\"") || token.text.starts_with("@\"")
                  ? "unterminated string"
                  : "unexpected character";
  return emitError(getLoc(), message);
}

ParseResult Parser::parseToken(Token::Kind kind, StringRef message) {
  if (consumeIf(kind)) return success();
  return emitError(message);
}

// The count rises before the comparison, so 256 levels pass and the 257th fails. The destructor
// lowers it in both cases, so a failed guard leaves the count balanced.
Parser::NestingGuard::NestingGuard(Parser& parser)
    : parser_(parser), failed_(++parser.state_.nesting > kMaxNesting) {
  if (failed_) (void)parser.emitError("nesting is too deep");
}

ParseResult Parser::parseCommaSeparatedList(Delimiter delimiter,
                                            function_ref<ParseResult()> element,
                                            StringRef context) {
  // Eof stands for "no punctuation". A list without delimiters therefore needs at least one
  // element, while a delimited one may be empty.
  Token::Kind open = Token::Eof, close = Token::Eof;
  switch (delimiter) {
    case Delimiter::None:
      break;
    case Delimiter::OptionalParen:
      // A missing opening token means the optional list is absent, which succeeds without calling
      // `element`. If it is there, the case falls through and `expect` consumes it.
      if (!getToken().is(Token::LParen)) return success();
      [[fallthrough]];
    case Delimiter::Paren:
      open = Token::LParen, close = Token::RParen;
      break;
    case Delimiter::OptionalSquare:
      if (!getToken().is(Token::LSquare)) return success();
      [[fallthrough]];
    case Delimiter::Square:
      open = Token::LSquare, close = Token::RSquare;
      break;
    case Delimiter::LessGreater:
      open = Token::Less, close = Token::Greater;
      break;
    case Delimiter::Brace:
      open = Token::LBrace, close = Token::RBrace;
      break;
  }
  auto expect = [&](Token::Kind kind) -> ParseResult {
    if (consumeIf(kind)) return success();
    std::string message = quab::concat("expected '", getTokenSpelling(kind), "'");
    if (!context.empty()) message += quab::concat(" in ", context);
    return emitError(message);
  };
  if (open != Token::Eof) {
    if (expect(open)) return failure();
    if (consumeIf(close)) return success();
  }
  // A comma always asks for another element, so a trailing comma is left to `element` to refuse.
  do {
    if (element()) return failure();
  } while (consumeIf(Token::Comma));
  if (close != Token::Eof && expect(close)) return failure();
  return success();
}

ParseResult Parser::parseInt64(int64_t& value) {
  bool negative = consumeIf(Token::Minus);
  // This refers to the parser's current token, which consumeToken overwrites, so the text has to
  // be used before the token is consumed.
  const Token& token = getToken();
  if (!token.is(Token::Integer)) return emitError("expected integer value");
  uint64_t magnitude = 0;
  bool hex = token.text.starts_with("0x");
  StringRef digits = token.text.substr(hex ? 2 : 0);
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, hex ? 16 : 10);
  // The minimum integer is the marker of dynamic sizes, so it is refused with the others.
  if (error != std::errc() || magnitude > uint64_t(INT64_MAX))
    return emitError("integer value is out of range");
  value = negative ? -int64_t(magnitude) : int64_t(magnitude);
  consumeToken();
  return success();
}

ParseResult Parser::parseFloatLiteral(double& value, bool isSingle) {
  bool negative = consumeIf(Token::Minus);
  const Token& token = getToken();
  if (token.isKeyword("inf") || token.isKeyword("nan")) {
    value = token.text == "inf" ? INFINITY : NAN;
  } else if (token.is(Token::Integer) || token.is(Token::Float)) {
    if (token.text.starts_with("0x")) return emitError("expected floating point literal");
    StringRef text = token.text;
    std::from_chars_result result;
    // Reading straight into a float rounds once; going through double could round twice. It also
    // applies the range of float: 1e39 is refused here but accepted as a double.
    if (isSingle) {
      float single = 0;
      result = std::from_chars(text.data(), text.data() + text.size(), single);
      value = single;
    } else {
      result = std::from_chars(text.data(), text.data() + text.size(), value);
    }
    // The whole token has to be used up, so a number followed by leftover characters fails too.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
      return emitError("floating point value is out of range");
  } else {
    return emitError("expected floating point literal");
  }
  if (negative) value = -value;
  consumeToken();
  return success();
}

}  // namespace tesk::detail
