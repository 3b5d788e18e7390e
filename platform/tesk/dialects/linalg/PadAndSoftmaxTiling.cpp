// Tiling `tensor.pad` and `linalg.softmax`.
//
// A tile [o, o + s) of a padded dimension with `low` elements before a source of `n`: the source
// lies at [low, low + n) of the result, so the tile reads the source from clamp(o - low) to
// clamp(o + s - low), clamp keeping within [0, n], and pads what is left on either side. The
// clamps keep every slice in bounds, also when the tile misses the source: its slice is then
// empty and the tile all padding.
#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/IRMapping.h"

namespace tesk::linalg {
namespace {

SmallVector<utils::IteratorType> allParallel(size_t rank) {
  return SmallVector<utils::IteratorType>(rank, utils::IteratorType::parallel);
}

SmallVector<Range> getShapeDomain(OpBuilder& b, Location loc, Value shaped) {
  SmallVector<Range> domain;
  auto type = cast<ShapedType>(shaped.getType());
  for (int64_t dim = 0; dim < type.getRank(); ++dim)
    domain.push_back({b.getIndexAttr(0), makeDimSize(b, loc, shaped, dim), b.getIndexAttr(1)});
  return domain;
}

/// The same offsets and sizes: a tile of an op whose loops are its result's dimensions.
LogicalResult getIdentityTilePosition(Operation*, OpBuilder&, unsigned,
                                      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                                      SmallVector<OpFoldResult>& resultOffsets,
                                      SmallVector<OpFoldResult>& resultSizes) {
  resultOffsets.assign(offsets.begin(), offsets.end());
  resultSizes.assign(sizes.begin(), sizes.end());
  return success();
}

// --- tensor.pad ------------------------------------------------------------------------------

OpFoldResult clampTo(OpBuilder& b, Location loc, AffineExpr expr, ArrayRef<OpFoldResult> operands,
                     OpFoldResult upper) {
  TESKContext* context = b.getContext();
  OpFoldResult atLeastZero = affine::makeComposedFoldedAffineMax(
      b, loc,
      AffineMap::get(0, operands.size(), {expr, getAffineConstantExpr(0, context)}, context),
      operands);
  AffineExpr s0 = getAffineSymbolExpr(0, context), s1 = getAffineSymbolExpr(1, context);
  return affine::makeComposedFoldedAffineMin(b, loc, AffineMap::get(0, 2, {s0, s1}, context),
                                             {atLeastZero, upper});
}

/// The padded sizes: low + source + high where the result type does not tell them.
SmallVector<Range> getPadDomain(Operation* op, OpBuilder& b) {
  auto pad = cast<tensor::PadOp>(op);
  Location loc = op->getLoc();
  TESKContext* context = b.getContext();
  SmallVector<OpFoldResult> low = pad.getMixedLowPad(), high = pad.getMixedHighPad();
  RankedTensorType type = pad.getResultType();
  AffineExpr sum = getAffineSymbolExpr(0, context) + getAffineSymbolExpr(1, context) +
                   getAffineSymbolExpr(2, context);
  SmallVector<Range> domain;
  for (int64_t dim = 0; dim < type.getRank(); ++dim) {
    OpFoldResult size =
        type.isDynamicDim(dim)
            ? affine::makeComposedFoldedAffineApply(
                  b, loc, sum, {low[dim], makeDimSize(b, loc, pad.getSource(), dim), high[dim]})
            : OpFoldResult(b.getIndexAttr(type.getDimSize(dim)));
    domain.push_back({b.getIndexAttr(0), size, b.getIndexAttr(1)});
  }
  return domain;
}

FailureOr<TilingResult> tilePad(Operation* op, OpBuilder& b, ArrayRef<OpFoldResult> offsets,
                                ArrayRef<OpFoldResult> sizes) {
  auto pad = cast<tensor::PadOp>(op);
  Location loc = op->getLoc();
  TESKContext* context = b.getContext();
  int64_t rank = pad.getResultType().getRank();
  if (int64_t(offsets.size()) != rank || sizes.size() != offsets.size()) return failure();
  SmallVector<OpFoldResult> low = pad.getMixedLowPad();
  AffineExpr s0 = getAffineSymbolExpr(0, context), s1 = getAffineSymbolExpr(1, context),
             s2 = getAffineSymbolExpr(2, context);
  SmallVector<OpFoldResult> sourceOffsets, sourceSizes, newLow, newHigh;
  for (int64_t dim = 0; dim < rank; ++dim) {
    OpFoldResult extent = makeDimSize(b, loc, pad.getSource(), dim);
    // s0 = offset, s1 = size, s2 = low.
    OpFoldResult begin = clampTo(b, loc, s0 - s2, {offsets[dim], sizes[dim], low[dim]}, extent);
    OpFoldResult end = clampTo(b, loc, s0 + s1 - s2, {offsets[dim], sizes[dim], low[dim]}, extent);
    OpFoldResult length = affine::makeComposedFoldedAffineApply(b, loc, s1 - s0, {begin, end});
    OpFoldResult before =
        clampTo(b, loc, s2 - s0, {offsets[dim], sizes[dim], low[dim]}, sizes[dim]);
    OpFoldResult after =
        affine::makeComposedFoldedAffineApply(b, loc, s0 - s1 - s2, {sizes[dim], before, length});
    sourceOffsets.push_back(begin);
    sourceSizes.push_back(length);
    newLow.push_back(before);
    newHigh.push_back(after);
  }
  TilingResult result;
  Value source =
      makeTileSlice(b, loc, pad.getSource(), sourceOffsets, sourceSizes, &result.generatedSlices);
  SmallVector<int64_t> shape;
  for (OpFoldResult size : sizes)
    shape.push_back(getConstantIntValue(size).value_or(ShapedType::kDynamic));
  auto tileType = RankedTensorType::get(shape, pad.getResultType().getElementType());
  SmallVector<Value> dynLow, dynHigh;
  SmallVector<int64_t> statLow, statHigh;
  dispatchIndexOpFoldResults(newLow, dynLow, statLow);
  dispatchIndexOpFoldResults(newHigh, dynHigh, statHigh);
  RankedTensorType inferred =
      tensor::PadOp::inferResultType(cast<RankedTensorType>(source.getType()), statLow, statHigh);
  if (!inferred) return failure();
  auto tiled =
      tensor::PadOp::create(b, loc, inferred, source, newLow, newHigh, Value(), pad.getNofold());
  IRMapping mapping;
  b.cloneRegionBefore(pad.getRegion(), tiled.getRegion(), nullptr, mapping);
  // The body reads the positions of the whole result.
  Block& body = tiled.getRegion().front();
  OpBuilder::InsertionGuard guard(b);
  b.setInsertionPointToStart(&body);
  for (int64_t dim = 0; dim < rank; ++dim) {
    BlockArgument index = body.getArgument(dim);
    if (index.use_empty() || isConstantIntValue(offsets[dim], 0)) continue;
    OpFoldResult shifted = affine::makeComposedFoldedAffineApply(
        b, loc, getAffineDimExpr(0, context) + s0, {OpFoldResult(Value(index)), offsets[dim]});
    Value value = getValueOrCreateConstantIndexOp(b, loc, shifted);
    index.replaceAllUsesExcept(value, value.getDefiningOp());
  }
  b.setInsertionPointAfter(tiled);
  Value tile = tiled.getResult();
  result.tiledOps.push_back(tiled);
  // The cast only restores the tile's static sizes; the tiled op is the pad.
  if (inferred != tileType) tile = tensor::CastOp::create(b, loc, tileType, tile).getDest();
  result.tiledValues.push_back(tile);
  return result;
}

}  // namespace

const TilingInterfaceMethods& getPadTilingMethods() {
  static const TilingInterfaceMethods methods{
      .getLoopIteratorTypes =
          [](Operation* op) {
            return allParallel(cast<tensor::PadOp>(op).getResultType().getRank());
          },
      .getIterationDomain = getPadDomain,
      .getTiledImplementation = tilePad,
      .getResultTilePosition = getIdentityTilePosition,
      .generateResultTileValue =
          [](Operation* op, OpBuilder& b, unsigned, ArrayRef<OpFoldResult> offsets,
             ArrayRef<OpFoldResult> sizes) { return tilePad(op, b, offsets, sizes); },
  };
  return methods;
}

namespace {

// --- linalg.softmax --------------------------------------------------------------------------

/// A tile of a softmax must hold whole rows along its dimension, which it normalises.
FailureOr<TilingResult> tileSoftmax(Operation* op, OpBuilder& b, ArrayRef<OpFoldResult> offsets,
                                    ArrayRef<OpFoldResult> sizes) {
  auto softmax = cast<SoftmaxOp>(op);
  Location loc = op->getLoc();
  uint64_t dim = softmax.getDimension();
  auto type = cast<ShapedType>(softmax.getInput().getType());
  if (int64_t(offsets.size()) != type.getRank() || sizes.size() != offsets.size()) return failure();
  SmallVector<OpFoldResult> rowOffsets(offsets.begin(), offsets.end()),
      rowSizes(sizes.begin(), sizes.end());
  OpFoldResult extent = makeDimSize(b, loc, softmax.getInput(), dim);
  if (!isConstantIntValue(offsets[dim], 0)) return failure();
  if (!isEqualConstantIntOrValue(sizes[dim], extent)) {
    // Sizes of the dimension that cover it whole, read by the tiling as the extent itself.
    std::optional<int64_t> size = getConstantIntValue(sizes[dim]);
    std::optional<int64_t> whole = getConstantIntValue(extent);
    if (!size || !whole || *size < *whole) return failure();
  }
  rowSizes[dim] = extent;
  TilingResult result;
  Value input =
      makeTileSlice(b, loc, softmax.getInput(), rowOffsets, rowSizes, &result.generatedSlices);
  Value output =
      makeTileSlice(b, loc, softmax.getOutput(), rowOffsets, rowSizes, &result.generatedSlices);
  Operation* tiled = b.clone(*op);
  tiled->setOperands({input, output});
  for (OpResult value : tiled->getResults()) {
    value.setType(output.getType());
    result.tiledValues.push_back(value);
  }
  result.tiledOps.push_back(tiled);
  return result;
}

}  // namespace

const TilingInterfaceMethods& getSoftmaxTilingMethods() {
  static const TilingInterfaceMethods methods{
      .getLoopIteratorTypes =
          [](Operation* op) {
            auto softmax = cast<SoftmaxOp>(op);
            auto kinds = allParallel(cast<ShapedType>(softmax.getInput().getType()).getRank());
            // The dimension is reduced and then normalised: it cannot be cut.
            kinds[softmax.getDimension()] = utils::IteratorType::reduction;
            return kinds;
          },
      .getIterationDomain =
          [](Operation* op, OpBuilder& b) {
            return getShapeDomain(b, op->getLoc(), cast<SoftmaxOp>(op).getInput());
          },
      .getTiledImplementation = tileSoftmax,
      .getResultTilePosition = getIdentityTilePosition,
      .generateResultTileValue =
          [](Operation* op, OpBuilder& b, unsigned, ArrayRef<OpFoldResult> offsets,
             ArrayRef<OpFoldResult> sizes) { return tileSoftmax(op, b, offsets, sizes); },
  };
  return methods;
}

}  // namespace tesk::linalg
