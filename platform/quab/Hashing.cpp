// XXH3 as published; the names of the constants and steps are the publication's.
#include "quab/Hashing.h"

#include <bit>
#include <cstring>

namespace quab {
namespace {

// Hashes a byte range to 64 bits by one of three routines, chosen by size alone: up to 16 bytes,
// up to 240, and beyond. Input words are xored with words of `kSecret` on their way into the
// multiplications, and the result is finished by folding high bits into low ones. No state
// outlives a call. Words are read in the machine's own byte order, hence the check: on a
// big-endian machine the same bytes would hash differently.
static_assert(std::endian::native == std::endian::little);

constexpr uint64_t kPrime32[] = {0x9E3779B1, 0x85EBCA77, 0xC2B2AE3D};
constexpr uint64_t kPrime64[] = {0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9,
                                 0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5};
constexpr uint8_t kSecret[192] = {
    0xb8, 0xfe, 0x6c, 0x39, 0x23, 0xa4, 0x4b, 0xbe, 0x7c, 0x01, 0x81, 0x2c, 0xf7, 0x21, 0xad, 0x1c,
    0xde, 0xd4, 0x6d, 0xe9, 0x83, 0x90, 0x97, 0xdb, 0x72, 0x40, 0xa4, 0xa4, 0xb7, 0xb3, 0x67, 0x1f,
    0xcb, 0x79, 0xe6, 0x4e, 0xcc, 0xc0, 0xe5, 0x78, 0x82, 0x5a, 0xd0, 0x7d, 0xcc, 0xff, 0x72, 0x21,
    0xb8, 0x08, 0x46, 0x74, 0xf7, 0x43, 0x24, 0x8e, 0xe0, 0x35, 0x90, 0xe6, 0x81, 0x3a, 0x26, 0x4c,
    0x3c, 0x28, 0x52, 0xbb, 0x91, 0xc3, 0x00, 0xcb, 0x88, 0xd0, 0x65, 0x8b, 0x1b, 0x53, 0x2e, 0xa3,
    0x71, 0x64, 0x48, 0x97, 0xa2, 0x0d, 0xf9, 0x4e, 0x38, 0x19, 0xef, 0x46, 0xa9, 0xde, 0xac, 0xd8,
    0xa8, 0xfa, 0x76, 0x3f, 0xe3, 0x9c, 0x34, 0x3f, 0xf9, 0xdc, 0xbb, 0xc7, 0xc7, 0x0b, 0x4f, 0x1d,
    0x8a, 0x51, 0xe0, 0x4b, 0xcd, 0xb4, 0x59, 0x31, 0xc8, 0x9f, 0x7e, 0xc9, 0xd9, 0x78, 0x73, 0x64,
    0xea, 0xc5, 0xac, 0x83, 0x34, 0xd3, 0xeb, 0xc3, 0xc5, 0x81, 0xa0, 0xff, 0xfa, 0x13, 0x63, 0xeb,
    0x17, 0x0d, 0xdd, 0x51, 0xb7, 0xf0, 0xda, 0x49, 0xd3, 0x16, 0x55, 0x26, 0x29, 0xd4, 0x68, 0x9e,
    0x2b, 0x16, 0xbe, 0x58, 0x7d, 0x47, 0xa1, 0xfc, 0x8f, 0xf8, 0xb8, 0xd1, 0x7a, 0xd0, 0x31, 0xce,
    0x45, 0xcb, 0x3a, 0x8f, 0x95, 0x16, 0x04, 0x28, 0xaf, 0xd7, 0xfb, 0xca, 0xbb, 0x4b, 0x40, 0x7e};

// Copies because `bytes` may have any alignment. The result is 64 bits wide even for a 32-bit
// word, so `read32(in) << 32` in `hashSmall` loses nothing.
template <class Word>
uint64_t read(const uint8_t* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
constexpr auto read32 = read<uint32_t>;
constexpr auto read64 = read<uint64_t>;

// Xors the halves of the full 128-bit product, so that its high bits count too. A factor of 0
// gives 0, whatever the other holds.
uint64_t multiplyAndFold(uint64_t lhs, uint64_t rhs) {
  __uint128_t product = __uint128_t{lhs} * rhs;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t avalanche(uint64_t hash) {
  hash = (hash ^ hash >> 37) * 0x165667919E3779F9;
  return hash ^ hash >> 32;
}

uint64_t avalancheXXH64(uint64_t hash) {
  hash = (hash ^ hash >> 33) * kPrime64[1];
  hash = (hash ^ hash >> 29) * kPrime64[2];
  return hash ^ hash >> 32;
}

uint64_t mixStep(const uint8_t* in, const uint8_t* secret) {
  return multiplyAndFold(read64(in) ^ read64(secret), read64(in + 8) ^ read64(secret + 8));
}

uint64_t hashSmall(const uint8_t* in, uint64_t size) {
  if (size == 0) return avalancheXXH64(read64(kSecret + 56) ^ read64(kSecret + 64));
  if (size <= 3) {
    // For size 1 all three bytes are `in[0]`; for size 2 the middle one is the last again. The
    // size, from bit 8 up, tells such inputs apart.
    uint64_t combined = in[size - 1] | size << 8 | in[0] << 16 | uint64_t{in[size / 2]} << 24;
    return avalancheXXH64(combined ^ read32(kSecret) ^ read32(kSecret + 4));
  }
  if (size <= 8) {
    // Two reads cover 4 to 8 bytes by overlapping: for size 6 they start at 2 and 0, and share
    // bytes 2 and 3.
    uint64_t hash = read32(in + size - 4) | read32(in) << 32;
    hash ^= read64(kSecret + 8) ^ read64(kSecret + 16);
    hash = (hash ^ std::rotl(hash, 49) ^ std::rotl(hash, 24)) * 0x9FB21C651E98DF25;
    hash = (hash ^ ((hash >> 35) + size)) * 0x9FB21C651E98DF25;
    return hash ^ hash >> 28;
  }
  uint64_t low = read64(in) ^ read64(kSecret + 24) ^ read64(kSecret + 32);
  uint64_t high = read64(in + size - 8) ^ read64(kSecret + 40) ^ read64(kSecret + 48);
  return avalanche(size + __builtin_bswap64(low) + high + multiplyAndFold(low, high));
}

uint64_t hashMedium(const uint8_t* in, uint64_t size) {
  uint64_t sum = size * kPrime64[0];
  if (size <= 128) {
    // Works inwards from both ends. Size 50 takes the blocks at 0 and 34, then those at 16 and 18,
    // which overlap so that no byte is missed.
    for (size_t i = 0; i <= (size - 1) / 32; ++i) {
      sum += mixStep(in + 16 * i, kSecret + 32 * i);
      sum += mixStep(in + size - 16 * (i + 1), kSecret + 32 * i + 16);
    }
    return avalanche(sum);
  }
  for (size_t i = 0; i < 8; ++i) sum += mixStep(in + 16 * i, kSecret + 16 * i);
  sum = avalanche(sum);
  // The secret is shifted by 3 bytes, so these blocks meet other words than the first eight did.
  for (size_t i = 8; i < size / 16; ++i) sum += mixStep(in + 16 * i, kSecret + 16 * (i - 8) + 3);
  return avalanche(sum + mixStep(in + size - 16, kSecret + 119));
}

uint64_t hashLarge(const uint8_t* in, uint64_t size) {
  uint64_t lanes[8] = {kPrime32[2], kPrime64[0], kPrime64[1], kPrime64[2],
                       kPrime64[3], kPrime32[1], kPrime64[4], kPrime32[0]};
  auto accumulate = [&](const uint8_t* stripe, const uint8_t* secret) {
    for (size_t i = 0; i < 8; ++i) {
      uint64_t word = read64(stripe + 8 * i), keyed = word ^ read64(secret + 8 * i);
      // The raw word goes to the neighbouring lane, so it still counts when half of `keyed` is 0
      // and the product vanishes.
      lanes[i ^ 1] += word;
      lanes[i] += (keyed & UINT32_MAX) * (keyed >> 32);
    }
  };
  // Leaves the end to the last `accumulate`: size 256 gives three stripes here, then bytes 192 to
  // 255. After 16 stripes the secret offsets start over, so the lanes are scrambled first.
  for (size_t stripe = 0; stripe < (size - 1) / 64; ++stripe) {
    accumulate(in + 64 * stripe, kSecret + 8 * (stripe % 16));
    if (stripe % 16 != 15) continue;
    for (size_t i = 0; i < 8; ++i)
      lanes[i] = (lanes[i] ^ lanes[i] >> 47 ^ read64(kSecret + 128 + 8 * i)) * kPrime32[0];
  }
  accumulate(in + size - 64, kSecret + 121);

  uint64_t sum = size * kPrime64[0];
  for (size_t i = 0; i < 8; i += 2) {
    const uint8_t* secret = kSecret + 11 + 8 * i;
    sum += multiplyAndFold(lanes[i] ^ read64(secret), lanes[i + 1] ^ read64(secret + 8));
  }
  return avalanche(sum);
}

}  // namespace

uint64_t xxh3_64bits(ArrayRef<uint8_t> bytes) {
  // The limits are also preconditions: `hashLarge` reads 64 bytes back from the end, `hashMedium`
  // 16.
  if (bytes.size() <= 16) return hashSmall(bytes.data(), bytes.size());
  if (bytes.size() <= 240) return hashMedium(bytes.data(), bytes.size());
  return hashLarge(bytes.data(), bytes.size());
}

}  // namespace quab
