// Text output. Everything is formatted into strings; only a host touches files.
#pragma once

#include <charconv>
#include <string>
#include <utility>

#include "quab/ArrayRef.h"

namespace quab {

/// Appends to a string.
class raw_ostream {
 public:
  explicit raw_ostream(std::string& text) : text_(text) {}

  raw_ostream& operator<<(char character) {
    text_.push_back(character);
    return *this;
  }
  raw_ostream& operator<<(StringRef text) {
    text_.append(text);
    return *this;
  }
  /// Writes a number in decimal; a float with the fewest digits that read back exactly.
  template <class Number>
  requires std::is_arithmetic_v<Number> raw_ostream& operator<<(Number number) {
    char digits[32];
    return *this << StringRef(digits, std::to_chars(digits, std::end(digits), +number).ptr);
  }
  raw_ostream& indent(size_t blanks) {
    text_.append(blanks, ' ');
    return *this;
  }

  std::string& str() { return text_; }

 private:
  std::string& text_;
};

using raw_string_ostream = raw_ostream;

/// Calls `write` on each element, with ", " in between.
template <class Range, class Stream, class Write>
void interleaveComma(const Range& range, Stream& os, Write write) {
  bool first = true;
  for (auto&& element : range) {
    if (!std::exchange(first, false)) os << ", ";
    write(element);
  }
}

template <class Range, class Stream>
void interleaveComma(const Range& range, Stream& os) {
  interleaveComma(range, os, [&](auto&& element) { os << element; });
}

/// A list is written as its elements with ", " in between.
template <class Range>
requires(!std::convertible_to<Range, StringRef> &&
         requires(const Range& r) { r.begin(); }) raw_ostream&
operator<<(raw_ostream& os, const Range& range) {
  interleaveComma(range, os);
  return os;
}

/// The pieces, written one after the other.
template <class... Pieces>
std::string concat(const Pieces&... pieces) {
  std::string text;
  raw_ostream os(text);
  (os << ... << pieces);
  return text;
}

}  // namespace quab
