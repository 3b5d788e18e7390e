// The copy-mapping heuristic: how one statically shaped copy is spread over the threads of a
// GPU block, with the vector width of each thread's transfers.
#pragma once

#include <cstdint>

#include "tesk/ir/Attributes.h"
#include "tesk/ir/Support.h"

namespace tesk::transform::gpu {

/// The outcome of the search for a thread layout.
enum class CopyMappingStatus : int32_t {
  /// Every available thread takes part.
  Exact = 0,
  /// Fewer threads take part than are available: the spare ones must be masked off.
  NeedsPredication = 1,
  /// No layout exists within the limits.
  Invalid = 2,
};

/// The layout of one copy over `totalNumThreads` threads: the vector width along the innermost
/// dimension, the threads per dimension (outermost first), the extent each thread covers, and
/// the thread-mapping attribute of each distributed dimension (the innermost gets
/// `linear_dim_0`). Inputs outside the limits (no sizes, a size or an element width below 1)
/// give `Invalid`.
struct CopyMappingInfo {
  /// The widest single transfer, in bits.
  static constexpr int64_t maxVectorTransferBits = 128;

  CopyMappingInfo(TESKContext* context, int totalNumThreads, int64_t alignment,
                  ArrayRef<int64_t> sizes, bool keepFullVectorSize, int64_t elementalBitwidth);

  /// The widest vector, in elements, that one transfer of `numContiguousElements` elements of
  /// `elementalBitwidth` bits moves at `alignment` bits: gcd(gcd(alignment / width, count),
  /// 128 / width). 0 for a width below 1.
  static int64_t maxContiguousElementsToTransfer(int64_t alignment, int64_t numContiguousElements,
                                                 int64_t elementalBitwidth);

  /// Tries `desiredVectorSize`, then halves it while the layout needs predication (unless
  /// `keepFullVectorSize`), and keeps the first exact or invalid outcome; when even size 1
  /// needs predication, the desired size's layout stands.
  CopyMappingStatus inferNumThreads(int64_t totalNumThreads, ArrayRef<int64_t> sizes,
                                    int64_t desiredVectorSize, bool keepFullVectorSize);
  /// One attempt at `desiredVectorSize`; stores `numThreads` and `vectorSize` unless invalid.
  CopyMappingStatus inferNumThreadsImpl(int64_t totalNumThreads, ArrayRef<int64_t> sizes,
                                        int64_t desiredVectorSize);

  void print(raw_ostream& os) const;

  SmallVector<int64_t> numThreads;
  SmallVector<Attribute> threadMapping;
  int64_t vectorSize = 0;
  SmallVector<int64_t> smallestBoundingTileSizes;
  CopyMappingStatus mappingStatus = CopyMappingStatus::Invalid;
};

}  // namespace tesk::transform::gpu
