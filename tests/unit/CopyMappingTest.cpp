// The copy-mapping heuristic: the layouts it picks, its limits, and sizes at the top of the
// 64-bit range.
#include <gtest/gtest.h>

#include <string>

#include "tesk/dialects/gpu/GPUDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/linalg/GPUHeuristics.h"

namespace tesk::transform::gpu {
namespace {

using Status = CopyMappingStatus;

// Checks how a copy is laid out over GPU threads: the vector size, the thread count and tile size
// per dimension, and the mapping attributes. Literal rows go through the CopyMappingInfo
// constructor, and its public fields are compared. The factor search is then run directly through
// inferNumThreadsImpl and compared with referenceSearch, a slow recursive version kept here. The
// fixture's context serves every record, and its constructor loads the gpu dialect before a test
// builds one.
class CopyMappingTest : public ::testing::Test {
 protected:
  CopyMappingTest() { context_.getOrLoadDialect<tesk::gpu::GPUDialect>(); }

  SmallVector<int64_t> ids(const CopyMappingInfo& info) {
    SmallVector<int64_t> result;
    for (Attribute attr : info.threadMapping)
      result.push_back(
          static_cast<int64_t>(cast<tesk::gpu::GPUThreadMappingAttr>(attr).getMapping()));
    return result;
  }

  TESKContext context_;
};

// The rows fit one rule: take the gcd of the alignment and 128, divide by the element width, then
// take the gcd with the element count. For 96, 24 and 16 that is 32 bits, 2 elements and gcd(2,
// 24) = 2. Alignment 0 gives 128 bits, and width 0 yields 0.
TEST_F(CopyMappingTest, MaxContiguousElements) {
  EXPECT_EQ(CopyMappingInfo::maxContiguousElementsToTransfer(128, 64, 32), 4);
  EXPECT_EQ(CopyMappingInfo::maxContiguousElementsToTransfer(128, 3, 32), 1);
  EXPECT_EQ(CopyMappingInfo::maxContiguousElementsToTransfer(96, 24, 16), 2);
  EXPECT_EQ(CopyMappingInfo::maxContiguousElementsToTransfer(256, 64, 8), 16);
  EXPECT_EQ(CopyMappingInfo::maxContiguousElementsToTransfer(0, 64, 32), 4);
  EXPECT_EQ(CopyMappingInfo::maxContiguousElementsToTransfer(128, 64, 0), 0);
}

// With 64 threads and {16, 8}, vectors of 4 occupy only 16 * (8 / 4) = 32 threads, so the vector
// drops to 2 and 16 * 4 = 64 is exact; keepFull holds it at 4 and needs predication. {2, 1024} is
// invalid because even vectors of 4 leave 256 innermost pieces for 32 threads.
TEST_F(CopyMappingTest, LayoutsOfTheWorkedFigures) {
  struct Row {
    int threads;
    int64_t alignment;
    SmallVector<int64_t> sizes;
    bool keepFull;
    int64_t width;
    Status status;
    int64_t vectorSize;
    // Where these lists are as long as sizes, numThreads[i] * tileSizes[i] equals sizes[i], and
    // the mapping ids count down to 3 for the innermost dimension.
    SmallVector<int64_t> numThreads, tileSizes, mappingIds;
  } rows[] = {
      {128, 128, {64, 64}, false, 32, Status::Exact, 4, {8, 16}, {8, 4}, {4, 3}},
      {128, 128, {64, 64}, true, 32, Status::Exact, 4, {8, 16}, {8, 4}, {4, 3}},
      {64, 128, {16, 8}, false, 32, Status::Exact, 2, {16, 4}, {1, 2}, {4, 3}},
      {64, 128, {16, 8}, true, 32, Status::NeedsPredication, 4, {16, 2}, {1, 4}, {4, 3}},
      {64, 128, {4, 8}, false, 32, Status::NeedsPredication, 4, {4, 2}, {1, 4}, {4, 3}},
      {256, 128, {4, 100}, false, 32, Status::NeedsPredication, 4, {4, 25}, {1, 4}, {4, 3}},
      {32, 64, {2, 1024}, false, 16, Status::Invalid, 0, {}, {}, {}},
      {4, 32, {8, 2, 3}, false, 32, Status::Exact, 1, {4}, {2}, {3}},
      {32, 128, {1, 32, 32}, false, 32, Status::Exact, 4, {1, 4, 8}, {1, 8, 4}, {5, 4, 3}},
      {32, 128, {17}, false, 8, Status::NeedsPredication, 1, {17}, {1}, {3}},
      // The search as the only figure: [6, 6] under 10 threads, [12, 4] under 20.
      {10, 32, {6, 6}, false, 32, Status::NeedsPredication, 1, {1, 6}, {6, 1}, {4, 3}},
      {20, 32, {12, 4}, false, 32, Status::NeedsPredication, 1, {4, 4}, {3, 1}, {4, 3}},
      // Sizes near the top of the range, one of them a large prime.
      {1 << 30,
       128,
       {int64_t{1} << 61, 4},
       false,
       32,
       Status::Exact,
       4,
       {1 << 30, 1},
       {int64_t{1} << 31, 4},
       {4, 3}},
      {1 << 30,
       32,
       {2305843009213693951, 8},
       false,
       32,
       Status::NeedsPredication,
       1,
       {1, 8},
       {2305843009213693951, 1},
       {4, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.threads << " threads, sizes[0] " << row.sizes[0]);
    CopyMappingInfo info(&context_, row.threads, row.alignment, row.sizes, row.keepFull, row.width);
    EXPECT_EQ(info.mappingStatus, row.status);
    EXPECT_EQ(info.vectorSize, row.vectorSize);
    EXPECT_EQ(info.numThreads, row.numThreads);
    EXPECT_EQ(info.smallestBoundingTileSizes, row.tileSizes);
    EXPECT_EQ(ids(info), row.mappingIds);
  }
}

TEST_F(CopyMappingTest, InputsOutsideTheLimitsAreInvalid) {
  struct Row {
    int threads;
    SmallVector<int64_t> sizes;
    int64_t width;
  } rows[] = {{32, {}, 32},    {32, {0, 4}, 32}, {32, {4, 0}, 32}, {32, {4, -3}, 32},
              {32, {4, 4}, 0}, {32, {4, 4}, -8}, {0, {4, 4}, 32},  {-5, {4, 4}, 32}};
  for (const Row& row : rows) {
    CopyMappingInfo info(&context_, row.threads, 128, row.sizes, false, row.width);
    EXPECT_EQ(info.mappingStatus, Status::Invalid);
    EXPECT_TRUE(info.smallestBoundingTileSizes.empty());
    EXPECT_TRUE(info.threadMapping.empty());
  }
  // The constructor gets good input here, so a refusal below comes from the two functions
  // themselves, called with a zero or negative last integer.
  CopyMappingInfo info(&context_, 32, 128, {4, 4}, false, 32);
  EXPECT_EQ(info.inferNumThreadsImpl(32, {4, 4}, 0), Status::Invalid);
  EXPECT_EQ(info.inferNumThreadsImpl(32, {4, 4}, -2), Status::Invalid);
  EXPECT_EQ(info.inferNumThreads(32, {4, 4}, 0, false), Status::Invalid);
}

// The search of the heuristic as written: trial division from 1 upwards, no pruning.
SmallVector<int64_t> referenceSearch(ArrayRef<int64_t> sizes, size_t index, int64_t limit) {
  // The innermost size is not split, even when it is above the limit; the caller then rejects the
  // product.
  if (index + 1 == sizes.size()) return {sizes[index]};
  SmallVector<int64_t> result;
  int64_t best = 0;
  for (int64_t f = 1; f <= sizes[index]; ++f) {
    if (sizes[index] % f) continue;
    SmallVector<int64_t> nested = referenceSearch(sizes, index + 1, limit / f);
    // An empty nested list multiplies nothing, so f stands alone and the result is shorter than
    // sizes. For {8, 2, 3} under 4, f = 4 leaves limit 1, where 3 does not fit, and {4} beats 1 *
    // 1 * 3 = 3.
    int64_t local = f;
    for (int64_t n : nested) local *= n;
    // The strict comparison keeps the smallest leading factor on a tie: {12, 4, 1} under 12 gives
    // {3, 4, 1}, and the equal product from f = 6 does not replace it.
    if (local > best && local <= limit) {
      result.assign(1, f);
      result.append(nested.begin(), nested.end());
      best = local;
    }
  }
  return result;
}

TEST_F(CopyMappingTest, PrunedSearchAgreesWithTheExhaustiveOne) {
  CopyMappingInfo info(&context_, 1, 32, {1}, false, 32);
  for (int64_t threads : {1, 3, 7, 12, 32, 60})
    for (int64_t a : {1, 6, 12, 13})
      for (int64_t b : {1, 4, 9, 24})
        for (int64_t c : {1, 5, 8, 30}) {
          SmallVector<int64_t> sizes{a, b, c};
          SmallVector<int64_t> expected = referenceSearch(sizes, 0, threads);
          int64_t p = 1;
          for (int64_t n : expected) p *= n;
          Status status = info.inferNumThreadsImpl(threads, sizes, 1);
          // The innermost size is tested on its own because a shortened list can hide it: {1, 1,
          // 5} under 1 thread gives {1}, whose product 1 would look exact.
          if (c > threads || p > threads) {
            EXPECT_EQ(status, Status::Invalid);
            continue;
          }
          EXPECT_EQ(info.numThreads, expected) << threads << ": " << a << "x" << b << "x" << c;
          EXPECT_EQ(status, p == threads ? Status::Exact : Status::NeedsPredication);
        }
}

TEST_F(CopyMappingTest, PrintsTheRecord) {
  CopyMappingInfo info(&context_, 128, 128, {64, 64}, false, 32);
  std::string text;
  raw_ostream os(text);
  info.print(os);
  EXPECT_EQ(text,
            "MappingInfo{CopyMappingInfo: valid: 1, vectorSize: 4, numThreads: {8, 16}, "
            "smallestBoundingTileSizes: {8, 4}, threadMapping: {#gpu.thread<linear_dim_1>, "
            "#gpu.thread<linear_dim_0>}}");
}

}  // namespace
}  // namespace tesk::transform::gpu
