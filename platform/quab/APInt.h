// Integers of any fixed width, as attributes hold them: read, kept and written, not computed with.
#pragma once

#include <optional>
#include <string>

#include "quab/SmallVector.h"

namespace quab {

class APInt {
 public:
  /// `value`, sign-extended or cut to `width` bits.
  APInt(unsigned width, int64_t value) : APInt(width, ArrayRef<int64_t>(&value, 1)) {}
  /// The same for a number of several words, the least significant first.
  APInt(unsigned width, ArrayRef<int64_t> words);

  /// Reads decimal digits with an optional minus. Gives nothing for a number that `width` bits
  /// hold neither as a signed nor as an unsigned one.
  static std::optional<APInt> fromDecimal(unsigned width, StringRef text);
  std::string toDecimal(bool isSigned) const;

  unsigned getBitWidth() const { return width_; }
  bool isNegative() const { return words_.back() < 0; }
  /// The low 64 bits of the value, sign-extended or zero-extended from its width.
  int64_t getSExtValue() const { return words_.front(); }
  /// The sign-extended words, the least significant first; at least one.
  ArrayRef<int64_t> getWords() const { return words_; }

  bool operator==(const APInt&) const = default;

 private:
  unsigned width_;
  SmallVector<int64_t, 1> words_;
};

}  // namespace quab
