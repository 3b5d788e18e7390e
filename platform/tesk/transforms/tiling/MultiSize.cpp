#include "tesk/transforms/tiling/MultiSize.h"

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::linalg {
namespace {

// The sizes are counted in units of the divisor. With `a` units to cover and tiles of at most
// `t` units, `n = ceil(a / t)` tiles are needed; sizes `k = floor(a / n)` and `k + 1` share them,
// `a mod n` of the larger. When nothing is to be covered there are no tiles, and the sizes are
// those of one unit. The payload form builds the same expressions.

/// The target size in units of the divisor: a tile may not exceed the target, unless the
/// divisor alone is larger.
int64_t targetUnits(int64_t targetSize, int64_t divisor) {
  return std::max<int64_t>(1, targetSize / divisor);
}

StaticMultiSizeSpecification multiSizesFor(int64_t extent, int64_t targetSize, int64_t divisor) {
  int64_t units = extent / divisor;
  int64_t t = targetUnits(targetSize, divisor);
  int64_t tiles = units / t + (units % t != 0);
  int64_t someTiles = std::max<int64_t>(tiles, 1);
  int64_t lowUnits = std::max<int64_t>(units / someTiles, 1);
  StaticMultiSizeSpecification spec;
  spec.lowTileSize = lowUnits * divisor;
  spec.highTileSize = spec.lowTileSize + divisor;
  spec.highTripCount = units % someTiles;
  spec.lowTripCount = tiles - spec.highTripCount;
  return spec;
}

}  // namespace

FailureOr<StaticMultiSizeSpecification> computeStaticMultiTileSizes(LinalgOp op, unsigned dimension,
                                                                    int64_t targetSize,
                                                                    int64_t divisor) {
  if (targetSize < 1 || divisor < 1 || dimension >= op.getNumLoops()) return failure();
  int64_t extent = op.getStaticLoopRanges()[dimension];
  if (ShapedType::isDynamic(extent) || extent % divisor != 0) return failure();
  return multiSizesFor(extent, targetSize, divisor);
}

FailureOr<MultiSizeSpecification> computeMultiTileSizes(OpBuilder& builder, LinalgOp op,
                                                        unsigned dimension, OpFoldResult targetSize,
                                                        OpFoldResult divisor,
                                                        bool /*emitAssertions*/) {
  std::optional<int64_t> target = getConstantIntValue(targetSize);
  std::optional<int64_t> step = getConstantIntValue(divisor);
  if (!target || !step || *target < 1 || *step < 1 || dimension >= op.getNumLoops())
    return failure();
  auto tileable = dyn_cast<TilingInterface>(op.getOperation());
  if (!tileable) return failure();
  Location loc = op->getLoc();
  MultiSizeSpecification spec;

  int64_t staticExtent = op.getStaticLoopRanges()[dimension];
  if (!ShapedType::isDynamic(staticExtent)) {
    if (staticExtent % *step != 0) return failure();
    StaticMultiSizeSpecification numbers = multiSizesFor(staticExtent, *target, *step);
    spec.lowTileSize = arith::ConstantOp::createIndex(builder, loc, numbers.lowTileSize);
    spec.highTileSize = arith::ConstantOp::createIndex(builder, loc, numbers.highTileSize);
    spec.lowTripCount = arith::ConstantOp::createIndex(builder, loc, numbers.lowTripCount);
    spec.highTripCount = arith::ConstantOp::createIndex(builder, loc, numbers.highTripCount);
    return spec;
  }

  OpFoldResult extent = tileable.getIterationDomain(builder)[dimension].size;
  if (!extent) return failure();
  // Over the extent (s0) and the tile count made at least 1 (s1), so that the only ops are the
  // ones whose values are used.
  TESKContext* context = builder.getContext();
  AffineExpr s0 = getAffineSymbolExpr(0, context), s1 = getAffineSymbolExpr(1, context);
  AffineExpr one = getAffineConstantExpr(1, context);
  int64_t d = *step, t = targetUnits(*target, d);
  AffineExpr units = s0.floorDiv(d);
  AffineExpr tiles = units.ceilDiv(t);
  auto max = [&](AffineExpr expr, ArrayRef<OpFoldResult> operands) -> Value {
    AffineMap map = AffineMap::get(0, operands.size(), {expr, one}, context);
    return getValueOrCreateConstantIndexOp(
        builder, loc, affine::makeComposedFoldedAffineMax(builder, loc, map, operands));
  };
  auto apply = [&](AffineExpr expr, ArrayRef<OpFoldResult> operands) -> Value {
    return affine::makeComposedAffineApply(builder, loc, expr, operands).getResult();
  };
  Value someTiles = max(tiles, {extent});
  Value lowUnits = max(units.floorDiv(s1), {extent, someTiles});
  spec.lowTileSize = apply(s0 * d, {lowUnits});
  spec.highTileSize = apply(s0 * d + d, {lowUnits});
  spec.highTripCount = apply(units % s1, {extent, someTiles});
  spec.lowTripCount = apply(tiles - units % s1, {extent, someTiles});
  return spec;
}

}  // namespace tesk::linalg
