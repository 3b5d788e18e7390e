// The published hash: its known value, and that every length path mixes every byte.
#include <gtest/gtest.h>

#include <set>

#include "quab/Hashing.h"

namespace quab {
namespace {

TEST(HashingTest, EmptyInputHasThePublishedValue) {
  EXPECT_EQ(xxh3_64bits(ArrayRef<uint8_t>()), 0x2D06800538D394C2ull);
}

TEST(HashingTest, EveryByteOfEveryLengthMatters) {
  // Lengths cover each of the algorithm's paths: 1-3, 4-8, 9-16, 17-128, 129-240 and longer.
  std::vector<uint8_t> bytes(1100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + 7);
  for (size_t length : {1, 3, 4, 8, 9, 16, 17, 128, 129, 240, 241, 1024, 1100}) {
    std::set<uint64_t> seen = {xxh3_64bits(ArrayRef<uint8_t>(bytes.data(), length))};
    for (size_t at = 0; at < length; at += std::max<size_t>(1, length / 7)) {
      std::vector<uint8_t> changed(bytes.begin(), bytes.begin() + length);
      changed[at] ^= 1;
      EXPECT_TRUE(seen.insert(xxh3_64bits(changed)).second) << length << " " << at;
    }
  }
}

}  // namespace
}  // namespace quab
