#include "tesk/linalg/GPUHeuristics.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "tesk/dialects/gpu/GPUDialect.h"

namespace tesk::transform::gpu {
namespace {

using u128 = unsigned __int128;

uint64_t magnitude(int64_t x) {
  return x < 0 ? uint64_t{0} - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
}

// --- Divisors of a 64-bit number, found through its prime factors, so that sizes near the
// top of the range cost no more than small ones.

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t m) {
  return static_cast<uint64_t>(static_cast<u128>(a) * b % m);
}

uint64_t powMod(uint64_t base, uint64_t exp, uint64_t m) {
  uint64_t result = 1;
  base %= m;
  for (; exp; exp >>= 1, base = mulMod(base, base, m))
    if (exp & 1) result = mulMod(result, base, m);
  return result;
}

// Deterministic for every 64-bit number with these bases.
bool isPrime(uint64_t n) {
  if (n < 2) return false;
  for (uint64_t p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37})
    if (n % p == 0) return n == p;
  uint64_t d = n - 1;
  int r = 0;
  for (; d % 2 == 0; d /= 2) ++r;
  for (uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
    uint64_t x = powMod(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool composite = true;
    for (int i = 1; i < r && composite; ++i) {
      x = mulMod(x, x, n);
      if (x == n - 1) composite = false;
    }
    if (composite) return false;
  }
  return true;
}

// A non-trivial factor of the odd composite `n`.
uint64_t findFactor(uint64_t n) {
  for (uint64_t c = 1;; ++c) {
    uint64_t x = 2, y = 2, d = 1;
    auto step = [&](uint64_t v) { return (mulMod(v, v, n) + c) % n; };
    while (d == 1) {
      x = step(x);
      y = step(step(y));
      d = std::gcd(x > y ? x - y : y - x, n);
    }
    if (d != n) return d;
  }
}

void collectPrimeFactors(uint64_t n, SmallVector<uint64_t>& primes) {
  if (n == 1) return;
  if (isPrime(n)) {
    primes.push_back(n);
    return;
  }
  uint64_t factor = findFactor(n);
  collectPrimeFactors(factor, primes);
  collectPrimeFactors(n / factor, primes);
}

/// The divisors of `n` (at least 1), in ascending order.
SmallVector<int64_t> divisorsOf(int64_t n) {
  SmallVector<uint64_t> primes;
  uint64_t rest = static_cast<uint64_t>(n);
  for (uint64_t p = 2; p < 64 && rest > 1; ++p)
    for (; rest % p == 0; rest /= p) primes.push_back(p);
  collectPrimeFactors(rest, primes);
  std::sort(primes.begin(), primes.end());

  SmallVector<int64_t> divisors{1};
  for (size_t i = 0; i < primes.size();) {
    size_t j = i;
    while (j < primes.size() && primes[j] == primes[i]) ++j;
    size_t count = divisors.size();
    for (size_t k = 0; k < count; ++k) {
      int64_t d = divisors[k];
      for (size_t e = i; e < j; ++e) {
        d *= static_cast<int64_t>(primes[i]);  // divides n, so it fits
        divisors.push_back(d);
      }
    }
    i = j;
  }
  std::sort(divisors.begin(), divisors.end());
  return divisors;
}

/// The product of `counts`, saturated just past the 64-bit range so that comparisons with any
/// limit stay right.
u128 product(ArrayRef<int64_t> counts) {
  const u128 cap = u128{1} << 64;
  u128 p = 1;
  for (int64_t c : counts) p = std::min(cap, p * static_cast<uint64_t>(c));
  return p;
}

/// The search of `maximizeNumThreads`, with the divisors of each size found once and each
/// (index, limit) pair solved once. A divisor above the limit cannot fit (every nested product
/// is at least 1), so only the divisors up to the limit are candidates; the order of the
/// candidates and the choice among them are those of a trial division from 1 upwards.
class ThreadSearch {
 public:
  explicit ThreadSearch(ArrayRef<int64_t> sizes)
      : sizes_(sizes.begin(), sizes.end()), divisors_(sizes.size()) {}

  SmallVector<int64_t> run(size_t index, int64_t limit) {
    if (index + 1 == sizes_.size()) return {sizes_[index]};
    auto key = std::make_pair(index, limit);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;

    SmallVector<int64_t> result;
    u128 best = 0;
    if (limit >= 1) {
      if (divisors_[index].empty()) divisors_[index] = divisorsOf(sizes_[index]);
      for (int64_t f : divisors_[index]) {
        // Past the limit nothing fits, and at the limit nothing can beat `best` any more.
        if (f > limit || best == static_cast<u128>(limit)) break;
        SmallVector<int64_t> nested = run(index + 1, limit / f);
        u128 local = std::min(u128{1} << 64, product(nested) * static_cast<uint64_t>(f));
        if (local > best && local <= static_cast<u128>(limit)) {
          result.assign(1, f);
          result.append(nested.begin(), nested.end());
          best = local;
        }
      }
    }
    memo_.emplace(key, result);
    return result;
  }

 private:
  SmallVector<int64_t> sizes_;
  std::vector<SmallVector<int64_t>> divisors_;
  std::map<std::pair<size_t, int64_t>, SmallVector<int64_t>> memo_;
};

/// The thread counts, outermost first, whose product is largest without exceeding `limit`; each
/// divides its size, except the innermost, which is the innermost size itself. Ties go to the
/// smaller outer count. An assignment may stop before the last dimension when nothing fits
/// there: sizes [8, 2, 3] under limit 4 give [4].
SmallVector<int64_t> maximizeNumThreads(ArrayRef<int64_t> sizes, int64_t currentIndex,
                                        int64_t maxNumThreads) {
  return ThreadSearch(sizes).run(static_cast<size_t>(currentIndex), maxNumThreads);
}

bool withinLimits(ArrayRef<int64_t> sizes) {
  return !sizes.empty() &&
         std::all_of(sizes.begin(), sizes.end(), [](int64_t s) { return s >= 1; });
}

}  // namespace

int64_t CopyMappingInfo::maxContiguousElementsToTransfer(int64_t alignment,
                                                         int64_t numContiguousElements,
                                                         int64_t elementalBitwidth) {
  if (elementalBitwidth < 1) return 0;
  uint64_t inner =
      std::gcd(magnitude(alignment / elementalBitwidth), magnitude(numContiguousElements));
  return static_cast<int64_t>(
      std::gcd(inner, static_cast<uint64_t>(maxVectorTransferBits / elementalBitwidth)));
}

CopyMappingInfo::CopyMappingInfo(TESKContext* context, int totalNumThreads, int64_t alignment,
                                 ArrayRef<int64_t> sizes, bool keepFullVectorSize,
                                 int64_t elementalBitwidth) {
  if (!withinLimits(sizes) || elementalBitwidth < 1) return;  // stays Invalid
  int64_t desired = maxContiguousElementsToTransfer(alignment, sizes.back(), elementalBitwidth);
  mappingStatus = inferNumThreads(totalNumThreads, sizes, desired, keepFullVectorSize);
  if (mappingStatus == CopyMappingStatus::Invalid) return;

  for (size_t i = 0; i < numThreads.size(); ++i)
    smallestBoundingTileSizes.push_back(sizes[i] / numThreads[i] +
                                        (sizes[i] % numThreads[i] != 0 ? 1 : 0));
  Attribute ids[] = {tesk::gpu::GPUThreadMappingAttr::get(context, int64_t{5}),
                     tesk::gpu::GPUThreadMappingAttr::get(context, int64_t{4}),
                     tesk::gpu::GPUThreadMappingAttr::get(context, int64_t{3})};
  size_t n = std::min<size_t>(smallestBoundingTileSizes.size(), 3);
  threadMapping.assign(std::end(ids) - n, std::end(ids));
}

CopyMappingStatus CopyMappingInfo::inferNumThreads(int64_t totalNumThreads, ArrayRef<int64_t> sizes,
                                                   int64_t desiredVectorSize,
                                                   bool keepFullVectorSize) {
  if (!keepFullVectorSize && desiredVectorSize > 0) {
    for (int64_t c = desiredVectorSize; c >= 1; c /= 2) {
      CopyMappingStatus status = inferNumThreadsImpl(totalNumThreads, sizes, c);
      if (status != CopyMappingStatus::NeedsPredication) return status;
    }
  }
  return inferNumThreadsImpl(totalNumThreads, sizes, desiredVectorSize);
}

CopyMappingStatus CopyMappingInfo::inferNumThreadsImpl(int64_t totalNumThreads,
                                                       ArrayRef<int64_t> sizes,
                                                       int64_t desiredVectorSize) {
  if (!withinLimits(sizes) || desiredVectorSize < 1) return CopyMappingStatus::Invalid;
  SmallVector<int64_t> scaled(sizes.begin(), sizes.end());
  scaled.back() /= desiredVectorSize;
  if (scaled.back() > totalNumThreads) return CopyMappingStatus::Invalid;
  // A vector wider than the innermost size (only a direct call can ask for one) leaves a
  // thread nothing to move.
  if (scaled.back() < 1) return CopyMappingStatus::Invalid;

  SmallVector<int64_t> threads = maximizeNumThreads(scaled, 0, totalNumThreads);
  u128 p = product(threads);
  if (p == 0 || p > static_cast<u128>(std::max<int64_t>(totalNumThreads, 0)))
    return CopyMappingStatus::Invalid;

  vectorSize = desiredVectorSize;
  numThreads = std::move(threads);
  return p == static_cast<u128>(totalNumThreads) ? CopyMappingStatus::Exact
                                                 : CopyMappingStatus::NeedsPredication;
}

void CopyMappingInfo::print(raw_ostream& os) const {
  auto join = [&](auto range) {
    bool first = true;
    for (const auto& x : range) {
      if (!first) os << ", ";
      first = false;
      os << x;
    }
  };
  os << "MappingInfo{"
     << "CopyMappingInfo: "
     << "valid: " << (mappingStatus != CopyMappingStatus::Invalid ? 1 : 0) << ", "
     << "vectorSize: " << vectorSize << ", numThreads: {";
  join(numThreads);
  os << "}, smallestBoundingTileSizes: {";
  join(smallestBoundingTileSizes);
  os << "}, threadMapping: {";
  join(threadMapping);
  os << "}}";
}

}  // namespace tesk::transform::gpu
