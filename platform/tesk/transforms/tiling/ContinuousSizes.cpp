/*
 * Splits the extent of one loop greedily into tiles of a target size and of the smaller powers of
 * two, with a count for each size. One helper lists the candidate sizes, and both entry points
 * share it, so static and run-time results agree. A static extent is divided with plain integers,
 * and the builder form merely wraps those numbers in index constants. A dynamic extent instead
 * gets an affine expression per size that repeats the same division and remainder steps.
 */
#include "tesk/transforms/tiling/ContinuousSizes.h"

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::linalg {
namespace {

/// The target size, then each power of two below it, down to 1.
SmallVector<int64_t> continuousSizes(int64_t targetSize) {
  // A target of 8 gives 8, 4, 2, 1 and a target of 9 gives 9, 8, 4, 2, 1. For a target of 1 the
  // `power < targetSize` test keeps 1 from being listed twice.
  SmallVector<int64_t> sizes{targetSize};
  int64_t power = 1;
  // Doubles while twice the power stays below the target, without forming that double.
  while (power <= (targetSize - 1) / 2) power *= 2;
  for (; power >= 1 && power < targetSize; power /= 2) sizes.push_back(power);
  return sizes;
}

StaticContinuousTileSizeSpecification continuousSizesFor(int64_t extent, int64_t targetSize) {
  StaticContinuousTileSizeSpecification spec;
  // An extent of 27 with target 8 gives 3 tiles of 8, none of 4, one of 2 and one of 1. An extent
  // of 0 gives the target size with a count of 0.
  int64_t remaining = extent;
  for (int64_t size : continuousSizes(targetSize)) {
    spec.tileSizes.push_back(size);
    spec.tripCounts.push_back(remaining / size);
    remaining %= size;
    if (remaining == 0) break;
  }
  return spec;
}

}  // namespace

FailureOr<StaticContinuousTileSizeSpecification> computeStaticContinuousTileSizes(
    LinalgOp op, unsigned dimension, unsigned targetSize) {
  if (targetSize < 1 || dimension >= op.getNumLoops()) return failure();
  int64_t extent = op.getStaticLoopRanges()[dimension];
  if (ShapedType::isDynamic(extent)) return failure();
  return continuousSizesFor(extent, targetSize);
}

FailureOr<ContinuousTileSizeSpecification> computeContinuousTileSizes(OpBuilder& builder,
                                                                      TilingInterface op,
                                                                      unsigned dimension,
                                                                      OpFoldResult targetSize,
                                                                      bool /*emitAssertions*/) {
  std::optional<int64_t> target = getConstantIntValue(targetSize);
  if (!target || *target < 1) return failure();
  Location loc = op->getLoc();
  SmallVector<Range> domain = op.getIterationDomain(builder);
  // A null size is refused too, since the extent is read below.
  if (dimension >= domain.size() || !domain[dimension].size) return failure();
  OpFoldResult extent = domain[dimension].size;

  ContinuousTileSizeSpecification spec;
  if (std::optional<int64_t> staticExtent = getConstantIntValue(extent)) {
    StaticContinuousTileSizeSpecification numbers = continuousSizesFor(*staticExtent, *target);
    for (size_t i = 0; i < numbers.tileSizes.size(); ++i) {
      spec.tileSizes.push_back(arith::ConstantOp::createIndex(builder, loc, numbers.tileSizes[i]));
      spec.tripCounts.push_back(
          arith::ConstantOp::createIndex(builder, loc, numbers.tripCounts[i]));
    }
    return spec;
  }
  // Each count is one expression of the extent: what the larger sizes leave, over the size.
  AffineExpr remaining = getAffineSymbolExpr(0, builder.getContext());
  // No early exit is possible, as the remainder is unknown until run time; sizes that turn out
  // unneeded get a count of 0.
  for (int64_t size : continuousSizes(*target)) {
    spec.tileSizes.push_back(arith::ConstantOp::createIndex(builder, loc, size));
    spec.tripCounts.push_back(
        affine::makeComposedAffineApply(builder, loc, remaining.floorDiv(size), {extent})
            .getResult());
    remaining = remaining % size;
  }
  return spec;
}

}  // namespace tesk::linalg
