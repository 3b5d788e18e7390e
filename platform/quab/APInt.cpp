/*
 * Converts between decimal text and arrays of 64-bit words, least significant first. Reading
 * multiplies by ten and adds a digit; printing divides by ten and collects the remainders in
 * reverse. The constructor keeps the top word sign-extended from the width, so that equal bits
 * compare equal, and printing undoes this to get the magnitude.
 */
#include "quab/APInt.h"

#include "quab/CheckedMath.h"

namespace quab {
namespace {

// Width 0 still gets one word, so that front() and back() have an element.
size_t countWords(unsigned width) { return std::max(1u, (width + 63) / 64); }
unsigned countTopBits(unsigned width) { return width - 64 * (countWords(width) - 1); }

bool isZero(ArrayRef<int64_t> words) {
  return std::ranges::all_of(words, [](int64_t word) { return word == 0; });
}

/// words = words * factor + addend; returns what does not fit.
uint64_t multiplyAdd(MutableArrayRef<int64_t> words, uint64_t factor, uint64_t addend) {
  for (int64_t& word : words) {
    __uint128_t wide = __uint128_t{static_cast<uint64_t>(word)} * factor + addend;
    word = static_cast<int64_t>(wide);
    addend = wide >> 64;
  }
  return addend;
}

/// words /= divisor; returns the remainder.
uint64_t divide(MutableArrayRef<int64_t> words, uint64_t divisor) {
  __uint128_t rest = 0;
  for (size_t i = words.size(); i--;) {
    rest = rest << 64 | static_cast<uint64_t>(words[i]);
    words[i] = static_cast<int64_t>(rest / divisor);
    rest %= divisor;
  }
  return rest;
}

// Two's complement: inverts the bits and adds one. The final carry is dropped, so zero stays zero.
void negate(MutableArrayRef<int64_t> words) {
  for (int64_t& word : words) word = ~word;
  multiplyAdd(words, 1, 1);
}

}  // namespace

APInt::APInt(unsigned width, ArrayRef<int64_t> words) : width_(width), words_(words) {
  // Missing words repeat the sign and surplus ones are cut; words must not be empty.
  words_.resize(countWords(width), words.back() < 0 ? -1 : 0);
  words_.back() = signExtend(words_.back(), countTopBits(width));
}

std::optional<APInt> APInt::fromDecimal(unsigned width, StringRef text) {
  bool negative = text.starts_with('-');
  SmallVector<int64_t, 1> words(countWords(width), 0);
  for (char digit : text.substr(negative))
    if (multiplyAdd(words, 10, digit - '0')) return std::nullopt;
  // Bits above the width mean that the number is too large: at 8 bits 255 passes and 256 does not.
  uint64_t top = words.back();
  if (zeroExtend(top, countTopBits(width)) != top) return std::nullopt;
  if (!negative || isZero(words)) return APInt(width, words);

  negate(words);
  APInt result(width, words);
  // At 8 bits -128 stays negative, but -200 wraps to 56 and is refused.
  return result.isNegative() ? std::optional(result) : std::nullopt;
}

std::string APInt::toDecimal(bool isSigned) const {
  bool negative = isSigned && isNegative();
  SmallVector<int64_t, 1> words = words_;
  if (negative) negate(words);
  // Clears the sign extension, so that the 8-bit pattern of -1 prints as 255 when unsigned.
  words.back() = zeroExtend(words.back(), countTopBits(width_));

  std::string text;
  do {
    text.push_back('0' + divide(words, 10));
  } while (!isZero(words));
  if (negative) text.push_back('-');
  std::ranges::reverse(text);
  return text;
}

}  // namespace quab
