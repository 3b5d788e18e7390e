// Hash values and their combination.
#pragma once

#include <cstdint>
#include <utility>

#include "quab/ArrayRef.h"

namespace quab {

/// XXH3, 64 bits, with the default secret and seed 0.
uint64_t xxh3_64bits(ArrayRef<uint8_t> bytes);

/// Mixes `value` into `seed`.
inline uint64_t hash_combine(uint64_t seed, uint64_t value) {
  __uint128_t product = __uint128_t{seed ^ value ^ 0x2545F4914F6CDD1D} * 0x9E3779B97F4A7C15;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

inline uint64_t hash_value(StringRef text) {
  return xxh3_64bits({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}
template <std::integral Integer>
uint64_t hash_value(Integer number) {
  return hash_combine(0, number);
}
template <class T>
uint64_t hash_value(T* pointer) {
  return hash_value(reinterpret_cast<uintptr_t>(pointer));
}
/// A handle hashes as what it points to.
template <class Handle>
requires requires(Handle handle) { handle.getImpl(); }
uint64_t hash_value(Handle handle) { return hash_value(handle.getImpl()); }
template <class First, class Second>
uint64_t hash_value(const std::pair<First, Second>& pair) {
  return hash_combine(hash_value(pair.first) * 3, hash_value(pair.second));
}

}  // namespace quab
