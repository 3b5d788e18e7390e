// Splits text into tokens, each of which knows where it starts.
#pragma once

#include <vector>

#include "tesk/ir/Location.h"

namespace tesk {

class Lexer;

/// A place in a buffer being read. It becomes a location only when one is asked for, since
/// most places are never reported.
class SourceLoc {
 public:
  SourceLoc() = default;
  SourceLoc(const Lexer* lexer, const char* position) : lexer_(lexer), position_(position) {}

  operator Location() const;
  explicit operator bool() const { return lexer_ != nullptr; }

 private:
  const Lexer* lexer_ = nullptr;
  const char* position_ = nullptr;
};

struct Token {
  enum Kind : uint8_t {
    Eof,
    /// A character that starts no token, or a string without its closing quote.
    Error,
    /// Letters, digits, `_` and `.`, starting with a letter or `_`: keywords, types, op names.
    BareIdentifier,
    /// `%name`, or `%name#N` naming one result of several.
    PercentIdentifier,
    /// `^name`
    CaretIdentifier,
    /// `@name`, or `@"any text"`.
    AtIdentifier,
    /// `#name`
    HashIdentifier,
    /// `!name`
    ExclamationIdentifier,
    Integer,
    Float,
    String,
    // Punctuation.
    LParen,
    RParen,
    LSquare,
    RSquare,
    LBrace,
    RBrace,
    Less,
    Greater,
    Comma,
    Colon,
    Equal,
    Arrow,
    Question,
    Star,
    Plus,
    Minus,
    Ellipsis,
    VerticalBar,
  };

  Kind kind = Eof;
  /// The characters of the token in the buffer.
  StringRef text;

  bool is(Kind other) const { return kind == other; }
  bool isKeyword(StringRef keyword) const { return kind == BareIdentifier && text == keyword; }
  /// The text of a string token with its escapes resolved; nothing for a bad escape.
  std::optional<std::string> getStringValue() const;
  /// The name of an `@` token, unquoted when it was written as a string.
  std::optional<std::string> getSymbolName() const;
};

/// How each punctuation token is spelled, for messages.
StringRef getTokenSpelling(Token::Kind kind);

class Lexer {
 public:
  Lexer(StringRef buffer, StringRef bufferName, TESKContext* context)
      : buffer_(buffer), bufferName_(bufferName), context_(context), current_(buffer.data()) {}

  Token lex();
  /// Continues lexing from `position`, a place in the buffer.
  void resetPointer(const char* position) { current_ = position; }

  /// The `file:line:column` of a place in the buffer.
  FileLineColLoc getLocation(const char* position) const;
  SourceLoc getSourceLoc(const char* position) const { return {this, position}; }
  StringRef getBuffer() const { return buffer_; }

 private:
  Token make(Token::Kind kind, const char* start) const {
    return {kind, StringRef(start, current_ - start)};
  }
  Token lexNumber(const char* start);
  Token lexString(const char* start);
  Token lexPrefixed(const char* start, Token::Kind kind);
  bool atEnd() const { return current_ == buffer_.data() + buffer_.size(); }
  char peek(size_t ahead = 0) const {
    return current_ + ahead < buffer_.data() + buffer_.size() ? current_[ahead] : '\0';
  }

  StringRef buffer_;
  StringRef bufferName_;
  mutable StringAttr bufferNameAttr_;
  TESKContext* context_;
  const char* current_;
  // Where each line starts, as far as the buffer has been scanned for them.
  mutable std::vector<const char*> lineStarts_;
  mutable const char* scanned_ = nullptr;
};

}  // namespace tesk
