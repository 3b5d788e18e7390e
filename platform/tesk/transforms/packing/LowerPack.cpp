#include "tesk/transforms/packing/LowerPack.h"

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/interfaces/ViewLikeInterfaces.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::linalg {
namespace {

/// What a pack and an unpack share: the unpacked rank, the tiled dimensions and their tiles, and
/// which unpacked dimension each packed outer dimension holds.
struct Layout {
  int64_t rank = 0;
  SmallVector<int64_t> innerDimsPos;
  SmallVector<OpFoldResult> tiles;
  SmallVector<int64_t> outerDims;

  /// The tile of unpacked dimension `dim`, or null when it is not tiled.
  OpFoldResult tileOf(int64_t dim) const {
    auto it = std::ranges::find(innerDimsPos, dim);
    return it == innerDimsPos.end() ? OpFoldResult() : tiles[it - innerDimsPos.begin()];
  }

  /// Which packed outer dimension holds unpacked dimension `dim`.
  int64_t outerPosOf(int64_t dim) const {
    return std::ranges::find(outerDims, dim) - outerDims.begin();
  }

  /// The unpacked shape with each tiled dimension split in two, outer then tile: the
  /// reassociation, and where each packed dimension sits in it.
  void expanded(SmallVector<SmallVector<int64_t>>& groups,
                SmallVector<int64_t>& packedToExpanded) const {
    SmallVector<int64_t> outerAt(rank), innerAt(rank);
    int64_t next = 0;
    for (int64_t dim = 0; dim < rank; ++dim) {
      SmallVector<int64_t>& group = groups.emplace_back();
      outerAt[dim] = next;
      group.push_back(next++);
      if (tileOf(dim)) {
        innerAt[dim] = next;
        group.push_back(next++);
      }
    }
    for (int64_t dim : outerDims) packedToExpanded.push_back(outerAt[dim]);
    for (int64_t dim : innerDimsPos) packedToExpanded.push_back(innerAt[dim]);
  }

  /// Whether the packed form is the unpacked one with unit dimensions added: every outer
  /// dimension of `packedType` 1 and the tiles in the order of their dimensions.
  bool isPadLike(RankedTensorType packedType) const {
    for (int64_t i = 0; i < rank; ++i)
      if (packedType.getDimSize(i) != 1) return false;
    return std::ranges::is_sorted(innerDimsPos);
  }
};

/// Whether a value of type `slice` fills a slice of `sizes`, up to unit dimensions left out: the
/// condition for it to be what a slice op of those sizes reads or writes.
bool fillsSlice(ArrayRef<OpFoldResult> sizes, RankedTensorType slice) {
  SmallVector<Value> dynamic;
  SmallVector<int64_t> shape;
  dispatchIndexOpFoldResults(sizes, dynamic, shape);
  return computeDroppedDims(shape, slice.getShape()).has_value();
}

template <class Op>
Layout layoutOf(Op op, int64_t rank) {
  Layout layout;
  layout.rank = rank;
  layout.innerDimsPos.assign(op.getInnerDimsPos().begin(), op.getInnerDimsPos().end());
  layout.tiles = getMixedValues(op.getStaticInnerTiles(), op.getInnerTiles(), op->getContext());
  if (DenseI64ArrayAttr perm = op.getOuterDimsPermAttr())
    layout.outerDims.assign(perm.getValue().begin(), perm.getValue().end());
  else
    for (int64_t i = 0; i < rank; ++i) layout.outerDims.push_back(i);
  return layout;
}

TypedAttr zeroOf(Type type) {
  if (isa<IntegerType, IndexType>(type)) return IntegerAttr::get(type, 0);
  if (auto floatType = dyn_cast<FloatType>(type)) return FloatAttr::get(floatType, 0.0);
  return TypedAttr();
}

}  // namespace

FailureOr<LowerPackResult> lowerPack(RewriterBase& rewriter, PackOp packOp,
                                     bool lowerPadLikeWithInsertSlice) {
  Value source = packOp.getSource();
  auto sourceType = cast<RankedTensorType>(source.getType());
  auto packedType = cast<RankedTensorType>(packOp.getDest().getType());
  Type element = sourceType.getElementType();
  Value padding = packOp.getPaddingValue();
  TypedAttr zero = padding ? TypedAttr() : zeroOf(element);
  if (!padding && !zero)
    return rewriter.notifyMatchFailure(packOp, "no padding value of the element type");
  Layout layout = layoutOf(packOp, sourceType.getRank());

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(packOp);
  Location loc = packOp->getLoc();
  TESKContext* context = rewriter.getContext();
  AffineExpr d0 = getAffineDimExpr(0, context), d1 = getAffineDimExpr(1, context);

  // Pad each tiled dimension up to a multiple of its tile: to the outer size of the packed form
  // times the tile when both are constant, so that the padded type is as static as the pack's.
  SmallVector<OpFoldResult> low, high, paddedSizes;
  for (int64_t dim = 0; dim < layout.rank; ++dim) {
    low.push_back(rewriter.getIndexAttr(0));
    OpFoldResult size = makeDimSize(rewriter, loc, source, dim);
    OpFoldResult tile = layout.tileOf(dim);
    if (!tile) {
      high.push_back(rewriter.getIndexAttr(0));
      paddedSizes.push_back(size);
      continue;
    }
    int64_t outer = packedType.getDimSize(layout.outerPosOf(dim));
    std::optional<int64_t> tileSize = getConstantIntValue(tile);
    if (!ShapedType::isDynamic(outer) && tileSize) {
      int64_t whole = outer * *tileSize;
      paddedSizes.push_back(rewriter.getIndexAttr(whole));
      high.push_back(affine::makeComposedFoldedAffineApply(
          rewriter, loc, getAffineConstantExpr(whole, context) - d0, {size}));
      continue;
    }
    paddedSizes.push_back(
        affine::makeComposedFoldedAffineApply(rewriter, loc, d0.ceilDiv(d1) * d1, {size, tile}));
    high.push_back(affine::makeComposedFoldedAffineApply(rewriter, loc, d0.ceilDiv(d1) * d1 - d0,
                                                         {size, tile}));
  }
  if (!padding) padding = arith::makeConstant(rewriter, zero, element, loc)->getResult(0);
  SmallVector<Value> dynamic;
  SmallVector<int64_t> paddedShape;
  dispatchIndexOpFoldResults(paddedSizes, dynamic, paddedShape);
  auto paddedType = RankedTensorType::get(paddedShape, element);
  LowerPackResult result;
  result.padOp = tensor::PadOp::create(rewriter, loc, paddedType, source, low, high, padding,
                                       /*nofold=*/false);
  Value padded = result.padOp.getResult();

  // A pack that only pads writes the padded source into its destination, when the padded
  // source is the destination with unit dimensions left out: not when an untiled unit dimension
  // comes after a tiled one, since the destination holds all tiles last.
  SmallVector<OpFoldResult> tileSizes(layout.rank, rewriter.getIndexAttr(1));
  tileSizes.append(layout.tiles.begin(), layout.tiles.end());
  if (lowerPadLikeWithInsertSlice && layout.isPadLike(packedType) &&
      fillsSlice(tileSizes, paddedType)) {
    SmallVector<OpFoldResult> offsets(packedType.getRank(), rewriter.getIndexAttr(0));
    SmallVector<OpFoldResult> strides(packedType.getRank(), rewriter.getIndexAttr(1));
    auto insert = tensor::InsertSliceOp::create(rewriter, loc, padded, packOp.getDest(), offsets,
                                                tileSizes, strides);
    rewriter.replaceOp(packOp, insert->getResults());
    return result;
  }

  // Split each tiled dimension into outer and tile, then move the dimensions into place.
  SmallVector<SmallVector<int64_t>> groups;
  SmallVector<int64_t> permutation;
  layout.expanded(groups, permutation);
  SmallVector<OpFoldResult> expandedSizes;
  for (int64_t dim = 0; dim < layout.rank; ++dim) {
    OpFoldResult tile = layout.tileOf(dim);
    if (!tile) {
      expandedSizes.push_back(paddedSizes[dim]);
      continue;
    }
    expandedSizes.push_back(affine::makeComposedFoldedAffineApply(rewriter, loc, d0.floorDiv(d1),
                                                                  {paddedSizes[dim], tile}));
    expandedSizes.push_back(tile);
  }
  SmallVector<Value> expandedDynamic;
  SmallVector<int64_t> expandedShape;
  dispatchIndexOpFoldResults(expandedSizes, expandedDynamic, expandedShape);
  result.expandShapeOp = tensor::ExpandShapeOp::create(
      rewriter, loc, RankedTensorType::get(expandedShape, element), padded, groups, expandedSizes);
  result.transposeOp = TransposeOp::create(rewriter, loc, result.expandShapeOp.getResult(),
                                           packOp.getDest(), permutation);
  rewriter.replaceOp(packOp, result.transposeOp->getResults());
  return result;
}

FailureOr<LowerUnPackOpResult> lowerUnPack(RewriterBase& rewriter, UnPackOp unPackOp,
                                           bool lowerUnpadLikeWithExtractSlice) {
  Value source = unPackOp.getSource(), dest = unPackOp.getDest();
  auto packedType = cast<RankedTensorType>(source.getType());
  auto destType = cast<RankedTensorType>(dest.getType());
  Layout layout = layoutOf(unPackOp, destType.getRank());

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(unPackOp);
  Location loc = unPackOp->getLoc();
  LowerUnPackOpResult result;
  SmallVector<OpFoldResult> destSizes;
  for (int64_t dim = 0; dim < layout.rank; ++dim)
    destSizes.push_back(makeDimSize(rewriter, loc, dest, dim));

  // Likewise an unpack that only cuts padding off is one slice of its source, when the
  // destination is that slice with unit dimensions left out.
  SmallVector<OpFoldResult> sliceSizes(layout.rank, rewriter.getIndexAttr(1));
  for (int64_t dim : layout.innerDimsPos) sliceSizes.push_back(destSizes[dim]);
  if (lowerUnpadLikeWithExtractSlice && layout.isPadLike(packedType) &&
      fillsSlice(sliceSizes, destType)) {
    int64_t packedRank = packedType.getRank();
    SmallVector<OpFoldResult> offsets(packedRank, rewriter.getIndexAttr(0));
    SmallVector<OpFoldResult> strides(packedRank, rewriter.getIndexAttr(1));
    result.extractSliceOp = tensor::ExtractSliceOp::create(rewriter, loc, destType, source, offsets,
                                                           sliceSizes, strides);
    rewriter.replaceOp(unPackOp, result.extractSliceOp->getResults());
    return result;
  }

  // Move the tiles back beside their outer dimensions, merge them, and cut the padding off.
  SmallVector<SmallVector<int64_t>> groups;
  SmallVector<int64_t> packedToExpanded;
  layout.expanded(groups, packedToExpanded);
  SmallVector<int64_t> permutation(packedToExpanded.size());
  for (size_t packed = 0; packed < packedToExpanded.size(); ++packed)
    permutation[packedToExpanded[packed]] = int64_t(packed);
  SmallVector<OpFoldResult> expandedSizes;
  for (int64_t position : permutation)
    expandedSizes.push_back(makeDimSize(rewriter, loc, source, position));
  result.emptyOp = tensor::EmptyOp::create(rewriter, loc, expandedSizes, destType.getElementType());
  result.transposeOp =
      TransposeOp::create(rewriter, loc, source, result.emptyOp.getResult(), permutation);
  result.collapseShapeOp =
      tensor::CollapseShapeOp::create(rewriter, loc, result.transposeOp->getResult(0), groups);
  SmallVector<OpFoldResult> offsets(layout.rank, rewriter.getIndexAttr(0));
  SmallVector<OpFoldResult> strides(layout.rank, rewriter.getIndexAttr(1));
  result.extractSliceOp = tensor::ExtractSliceOp::create(
      rewriter, loc, destType, result.collapseShapeOp.getResult(), offsets, destSizes, strides);
  result.copyOp = CopyOp::create(rewriter, loc, ValueRange{result.extractSliceOp.getResult()},
                                 ValueRange{dest});
  rewriter.replaceOp(unPackOp, result.copyOp->getResults());
  return result;
}

}  // namespace tesk::linalg
