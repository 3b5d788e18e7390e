// What the writer and the reader of the bytecode agree on, beyond the layout itself.
#pragma once

#include <cstdint>

#include "quab/ArrayRef.h"

namespace tesk::bytecode {

constexpr quab::StringRef kMagic = "TSKB";

/// Limits that keep a hostile file from exhausting the stack or the memory.
constexpr unsigned kMaxTermDepth = 512;
constexpr unsigned kMaxOpNesting = 256;
constexpr unsigned kMaxAffineInputs = 1 << 16;

/// Signed numbers are stored zigzagged, so that small magnitudes take few bytes.
constexpr uint64_t zigzag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
constexpr int64_t unzigzag(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

/// A sparse array is written as its size shifted left by one, with this bit when only its
/// non-zero entries follow, as (position, value) pairs.
constexpr uint64_t kSparseFlag = 1;

}  // namespace tesk::bytecode
