// Arithmetic on numbers that come from the input.
//
// The checked functions give nothing on overflow, and pass "nothing" on, so that they nest. They
// count the minimum integer as an overflow: it has no negation, and it marks dynamic sizes.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>

namespace quab {

using CheckedInt = std::optional<int64_t>;

inline CheckedInt checkedAdd(CheckedInt lhs, CheckedInt rhs) {
  int64_t sum;
  if (!lhs || !rhs || __builtin_add_overflow(*lhs, *rhs, &sum) || sum == INT64_MIN) return {};
  return sum;
}

inline CheckedInt checkedMul(CheckedInt lhs, CheckedInt rhs) {
  int64_t product;
  if (!lhs || !rhs || __builtin_mul_overflow(*lhs, *rhs, &product) || product == INT64_MIN)
    return {};
  return product;
}

inline CheckedInt checkedSub(CheckedInt lhs, CheckedInt rhs) {
  return checkedAdd(lhs, checkedMul(rhs, -1));
}

/// Division by a positive number, which cannot overflow. `floorMod` is never negative.
inline int64_t floorDiv(int64_t dividend, int64_t divisor) {
  assert(divisor > 0);
  return dividend / divisor - (dividend % divisor < 0);
}
inline int64_t ceilDiv(int64_t dividend, int64_t divisor) {
  assert(divisor > 0);
  return dividend / divisor + (dividend % divisor > 0);
}
inline int64_t floorMod(int64_t dividend, int64_t divisor) {
  assert(divisor > 0);
  return dividend % divisor + (dividend % divisor < 0 ? divisor : 0);
}

/// The low `width` bits of `bits` (at most 64), read as a signed or as an unsigned number.
inline int64_t signExtend(uint64_t bits, unsigned width) {
  return width == 0 ? 0 : static_cast<int64_t>(bits << (64 - width)) >> (64 - width);
}
inline uint64_t zeroExtend(uint64_t bits, unsigned width) {
  return width == 0 ? 0 : bits << (64 - width) >> (64 - width);
}

}  // namespace quab
