/*
 * Cuts a text buffer into tokens, one per call of `lex`, and turns places in the buffer into file,
 * line and column. `lex` picks the token kind from the first character and passes the longer forms
 * to `lexPrefixed`, `lexNumber` and `lexString`. They all advance the shared `current_`, and a
 * token's text is the span from `start` up to it. Escapes are decoded only when a token's value is
 * asked for. Line starts are gathered on demand by `getLocation`, apart from the lexing position.
 */
#include "tesk/text/Lexer.h"

#include <algorithm>
#include <cstring>

#include "tesk/ir/TermPrinter.h"

namespace tesk {

namespace {

// `| 32` folds ASCII capitals onto small letters: 'A' is 0x41 and becomes 0x61, 'a'.
bool isHexDigit(char c) { return isDigit(c) || ((c | 32) >= 'a' && (c | 32) <= 'f'); }
// Meaningful only for characters that `isHexDigit` accepts: 'F' folds to 'f', and 'f' - 'a' + 10
// is 15.
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 32) - 'a' + 10; }
/// What may follow `%`, `^`, `#` and `!`.
bool isSuffixPart(char c) { return isNamePart(c) || c == '$' || c == '-'; }

}  // namespace

// Expects the text to carry both its quotes, as `lexString` leaves it; they are cut off before
// decoding.
std::optional<std::string> Token::getStringValue() const {
  StringRef body = text.substr(1, text.size() - 2);
  std::string value;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      value.push_back(body[i]);
      continue;
    }
    // `lexString` steps over the character after a backslash, so its tokens never end in a lone
    // one; for other text this keeps the read below in bounds.
    if (i + 1 >= body.size()) return std::nullopt;
    char next = body[++i];
    if (next == '"' || next == '\\') {
      value.push_back(next);
    } else if (next == 'n') {
      value.push_back('\n');
    } else if (next == 't') {
      value.push_back('\t');
    } else if (i + 1 < body.size() && isHexDigit(next) && isHexDigit(body[i + 1])) {
      // Two hex digits make one byte: `\41` gives 4 * 16 + 1 = 65, which is 'A'.
      value.push_back(static_cast<char>(hexValue(next) * 16 + hexValue(body[++i])));
    } else {
      return std::nullopt;
    }
  }
  return value;
}

std::optional<std::string> Token::getSymbolName() const {
  // Without its `@` a quoted name is an ordinary string token, so a bad escape gives nothing here
  // too.
  if (text.size() > 1 && text[1] == '"') return Token{String, text.substr(1)}.getStringValue();
  return std::string(text.substr(1));
}

StringRef getTokenSpelling(Token::Kind kind) {
  switch (kind) {
    case Token::LParen:
      return "(";
    case Token::RParen:
      return ")";
    case Token::LSquare:
      return "[";
    case Token::RSquare:
      return "]";
    case Token::LBrace:
      return "{";
    case Token::RBrace:
      return "}";
    case Token::Less:
      return "<";
    case Token::Greater:
      return ">";
    case Token::Comma:
      return ",";
    case Token::Colon:
      return ":";
    case Token::Equal:
      return "=";
    case Token::Arrow:
      return "->";
    case Token::Question:
      return "?";
    case Token::Star:
      return "*";
    case Token::Plus:
      return "+";
    case Token::Minus:
      return "-";
    case Token::Ellipsis:
      return "...";
    case Token::VerticalBar:
      return "|";
    default:
      return "";
  }
}

Token Lexer::lex() {
  while (true) {
    const char* start = current_;
    // `current_` does not move at the end, so further calls give `Eof` again until `resetPointer`
    // moves back.
    if (atEnd()) return make(Token::Eof, start);
    char c = *current_++;
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        continue;
      case '/':
        if (peek() != '/') return make(Token::Error, start);
        while (!atEnd() && *current_ != '\n') ++current_;
        // The newline that ended the comment is still unread; the next turn skips it as a blank.
        continue;
      case '(':
        return make(Token::LParen, start);
      case ')':
        return make(Token::RParen, start);
      case '[':
        return make(Token::LSquare, start);
      case ']':
        return make(Token::RSquare, start);
      case '{':
        return make(Token::LBrace, start);
      case '}':
        return make(Token::RBrace, start);
      case '<':
        return make(Token::Less, start);
      case '>':
        return make(Token::Greater, start);
      case ',':
        return make(Token::Comma, start);
      case ':':
        return make(Token::Colon, start);
      case '=':
        return make(Token::Equal, start);
      case '?':
        return make(Token::Question, start);
      case '*':
        return make(Token::Star, start);
      case '+':
        return make(Token::Plus, start);
      case '|':
        return make(Token::VerticalBar, start);
      case '-':
        // A minus is never part of a number token: `-5` becomes `Minus` and `Integer`, which the
        // parser joins.
        if (peek() == '>') {
          ++current_;
          return make(Token::Arrow, start);
        }
        return make(Token::Minus, start);
      case '.':
        if (peek() == '.' && peek(1) == '.') {
          current_ += 2;
          return make(Token::Ellipsis, start);
        }
        return make(Token::Error, start);
      case '"':
        return lexString(start);
      case '%':
        return lexPrefixed(start, Token::PercentIdentifier);
      case '^':
        return lexPrefixed(start, Token::CaretIdentifier);
      case '#':
        return lexPrefixed(start, Token::HashIdentifier);
      case '!':
        return lexPrefixed(start, Token::ExclamationIdentifier);
      case '@':
        // `lexString` expects `current_` to be just past the opening quote and `start` to be on
        // it.
        if (peek() == '"') {
          ++current_;
          Token string = lexString(current_ - 1);
          // Made anew from `start`, so that the token's text includes the `@`.
          if (string.is(Token::Error)) return make(Token::Error, start);
          return make(Token::AtIdentifier, start);
        }
        return lexPrefixed(start, Token::AtIdentifier);
      default:
        if (isDigit(c)) return lexNumber(start);
        if (!isNameStart(c)) return make(Token::Error, start);
        while (!atEnd() && (isNamePart(*current_) || *current_ == '$')) ++current_;
        return make(Token::BareIdentifier, start);
    }
  }
}

// Starts with `current_` just past the prefix. An error token holds the prefix alone, and the next
// call lexes what follows it.
Token Lexer::lexPrefixed(const char* start, Token::Kind kind) {
  if (atEnd() || !isSuffixPart(*current_)) return make(Token::Error, start);
  // Names of values and blocks may start with a digit; other names may not.
  if (kind != Token::PercentIdentifier && kind != Token::CaretIdentifier && !isNameStart(*current_))
    return make(Token::Error, start);
  while (!atEnd() && isSuffixPart(*current_)) ++current_;
  // `%r#2` is one token, but in `%r#a` the token ends before `#`, since only a digit there makes a
  // result number.
  if (kind == Token::PercentIdentifier && peek() == '#' && isDigit(peek(1))) {
    ++current_;
    while (!atEnd() && isDigit(*current_)) ++current_;
  }
  return make(kind, start);
}

Token Lexer::lexNumber(const char* start) {
  // Without a hex digit after it, the `x` is left alone: `0xg` gives the integer `0` and lexing
  // goes on at `x`.
  if (*start == '0' && peek() == 'x' && isHexDigit(peek(1))) {
    ++current_;
    while (!atEnd() && isHexDigit(*current_)) ++current_;
    return make(Token::Integer, start);
  }
  while (!atEnd() && isDigit(*current_)) ++current_;
  bool isFloat = false;
  if (peek() == '.') {
    isFloat = true;
    ++current_;
    while (!atEnd() && isDigit(*current_)) ++current_;
  }
  // Looks past the `e` that the next line tests for. In `1e-5` the digit must be two characters
  // ahead, in `1e5` one; with no digit there, the `e` stays out of the number.
  bool hasSign = peek(1) == '-' || peek(1) == '+';
  if ((peek() == 'e' || peek() == 'E') && isDigit(peek(hasSign ? 2 : 1))) {
    isFloat = true;
    current_ += hasSign ? 2 : 1;
    while (!atEnd() && isDigit(*current_)) ++current_;
  }
  return make(isFloat ? Token::Float : Token::Integer, start);
}

Token Lexer::lexString(const char* start) {
  while (!atEnd()) {
    char c = *current_++;
    if (c == '"') return make(Token::String, start);
    if (c == '\n') break;
    // Stepping over the escaped character keeps `\"` from closing the string. Whether the escape
    // is valid is decided in `getStringValue`.
    if (c == '\\' && !atEnd()) ++current_;
  }
  return make(Token::Error, start);
}

// `position` must lie in the buffer or at its end. All text before `scanned_` has been searched,
// so newlines are looked for only once, and `lineStarts_` stays in ascending order, as the binary
// search needs.
FileLineColLoc Lexer::getLocation(const char* position) const {
  if (!scanned_) {
    scanned_ = buffer_.data();
    // The first line has no newline before it. This entry also keeps `lineStarts_` from being
    // empty, which `back()` and `after[-1]` rely on.
    lineStarts_.push_back(scanned_);
  }
  while (scanned_ < position) {
    // The search stops short of `position`, so a newline counts as part of the line it ends.
    const void* newline = std::memchr(scanned_, '\n', position - scanned_);
    if (!newline) {
      scanned_ = position;
      break;
    }
    scanned_ = static_cast<const char*>(newline) + 1;
    lineStarts_.push_back(scanned_);
  }
  // Places are mostly asked about in order, on the last line scanned.
  auto after = position >= lineStarts_.back()
                   ? lineStarts_.end()
                   : std::upper_bound(lineStarts_.begin(), lineStarts_.end(), position);
  unsigned line = after - lineStarts_.begin();
  if (!bufferNameAttr_) bufferNameAttr_ = StringAttr::get(context_, bufferName_);
  return FileLineColLoc::get(bufferNameAttr_, line, position - after[-1] + 1);
}

// Needs a lexer: test a default-constructed `SourceLoc` with `operator bool` before converting it.
SourceLoc::operator Location() const { return lexer_->getLocation(position_); }

}  // namespace tesk
