// Vectorizing `linalg.pack` and `linalg.unpack` of static shapes. A pack reads the source padded
// up to whole tiles, splits each tiled dimension into its outer and tile parts, and moves the
// parts into the packed order; an unpack does the same backwards and drops what lies past the
// destination:
//
//   p = pack s inner_dims_pos = [1] inner_tiles = [4] : 3x10 -> 3x3x4
//     ->   r = transfer_read s, pad : vector<3x12>;  c = shape_cast r : vector<3x3x4>
//          p = transfer_write c (transposed into the packed order when it differs)
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/transforms/vectorization/VectorizationSupport.h"

namespace tesk::linalg::detail {
namespace {

/// The layouts a pack moves between, for an unpacked shape `unpacked`.
struct PackLayout {
  /// The unpacked shape grown to whole tiles.
  SmallVector<int64_t> padded;
  /// Each tiled dimension split in place into its outer part and its tile.
  SmallVector<int64_t> split;
  /// Packed dimension i is split dimension `toPacked[i]`.
  SmallVector<int64_t> toPacked;
};

LogicalResult computeLayout(RewriterBase& rewriter, Operation* op, ArrayRef<int64_t> unpacked,
                            ArrayRef<int64_t> packed, ArrayRef<int64_t> innerDimsPos,
                            ArrayRef<int64_t> tiles, std::optional<ArrayRef<int64_t>> outerPerm,
                            const VectorizeOptions& options, PackLayout& layout) {
  if (!options.vectorSizes.empty())
    return rewriter.notifyMatchFailure(op, "expected no vector sizes: the shapes give them");
  auto isStatic = [](ArrayRef<int64_t> shape) {
    return std::none_of(shape.begin(), shape.end(),
                        [](int64_t size) { return ShapedType::isDynamic(size); });
  };
  if (!isStatic(unpacked) || !isStatic(packed) || !isStatic(tiles))
    return rewriter.notifyMatchFailure(op, "expected static shapes and tiles");
  size_t rank = unpacked.size();
  SmallVector<int64_t> tileOf(rank, 0);
  for (size_t i = 0; i < innerDimsPos.size(); ++i) tileOf[innerDimsPos[i]] = tiles[i];
  SmallVector<int64_t> outerAt(rank), tileAt(rank, -1);
  for (size_t d = 0; d < rank; ++d) {
    outerAt[d] = int64_t(layout.split.size());
    if (tileOf[d] == 0) {
      layout.padded.push_back(unpacked[d]);
      layout.split.push_back(unpacked[d]);
      continue;
    }
    int64_t outer = (unpacked[d] + tileOf[d] - 1) / tileOf[d];
    layout.padded.push_back(outer * tileOf[d]);
    layout.split.push_back(outer);
    tileAt[d] = int64_t(layout.split.size());
    layout.split.push_back(tileOf[d]);
  }
  for (size_t i = 0; i < rank; ++i)
    layout.toPacked.push_back(outerAt[outerPerm && !outerPerm->empty() ? (*outerPerm)[i] : i]);
  for (int64_t d : innerDimsPos) layout.toPacked.push_back(tileAt[d]);
  // The packed type agrees with the layout: each outer size covers its tiles.
  for (size_t i = 0; i < layout.toPacked.size(); ++i)
    if (packed[i] != layout.split[layout.toPacked[i]])
      return rewriter.notifyMatchFailure(op, "expected the packed shape of whole tiles");
  return success();
}

bool isIdentity(ArrayRef<int64_t> permutation) {
  for (size_t i = 0; i < permutation.size(); ++i)
    if (permutation[i] != int64_t(i)) return false;
  return true;
}

SmallVector<int64_t> identityDims(size_t rank) {
  SmallVector<int64_t> dims;
  for (size_t d = 0; d < rank; ++d) dims.push_back(int64_t(d));
  return dims;
}

Value zeroIndex(OpBuilder& builder, Location loc) {
  return makeZero(builder, loc, builder.getIndexType());
}

}  // namespace

FailureOr<VectorizationResult> vectorizePackOp(RewriterBase& rewriter, PackOp pack,
                                               const VectorizeOptions& options) {
  auto sourceType = dyn_cast<RankedTensorType>(pack.getSource().getType());
  auto destType = dyn_cast<RankedTensorType>(pack.getDest().getType());
  if (!sourceType || !destType) return rewriter.notifyMatchFailure(pack, "expected tensors");
  PackLayout layout;
  if (failed(computeLayout(rewriter, pack, sourceType.getShape(), destType.getShape(),
                           pack.getInnerDimsPos(), pack.getStaticInnerTiles(),
                           pack.getOuterDimsPerm(), options, layout)))
    return failure();
  if (layout.padded != sourceType.getShape() && !pack.getPaddingValue())
    return rewriter.notifyMatchFailure(pack, "expected a padding value for partial tiles");

  Location loc = pack.getLoc();
  Type element = sourceType.getElementType();
  Value padding =
      pack.getPaddingValue() ? pack.getPaddingValue() : makeZero(rewriter, loc, element);
  SmallVector<bool> inBounds;
  for (int64_t d = 0; d < sourceType.getRank(); ++d)
    inBounds.push_back(layout.padded[d] == sourceType.getDimSize(d));
  Value zero = zeroIndex(rewriter, loc);
  SmallVector<Value> zeros(sourceType.getRank(), zero);
  Value vector =
      rewriter
          .create<vector::TransferReadOp>(
              loc, Type(VectorType::get(layout.padded, element)), pack.getSource(), zeros, padding,
              Value(),
              AffineMap::getIdentity(unsigned(sourceType.getRank()), rewriter.getContext()),
              ArrayRef<bool>(inBounds))
          ->getResult(0);
  if (layout.split != layout.padded)
    vector =
        rewriter
            .create<vector::ShapeCastOp>(loc, Type(VectorType::get(layout.split, element)), vector)
            ->getResult(0);
  if (!isIdentity(layout.toPacked))
    vector =
        rewriter
            .create<vector::TransposeOp>(loc, Type(VectorType::get(destType.getShape(), element)),
                                         vector, ArrayRef<int64_t>(layout.toPacked))
            ->getResult(0);
  SmallVector<Value> destZeros(destType.getRank(), zero);
  SmallVector<bool> destInBounds(destType.getRank(), true);
  Value written = makeWrite(rewriter, loc, vector, pack.getDest(), destZeros,
                            identityDims(destType.getRank()), destInBounds, Value());
  return VectorizationResult{{written}};
}

FailureOr<VectorizationResult> vectorizeUnPackOp(RewriterBase& rewriter, UnPackOp unpack,
                                                 const VectorizeOptions& options) {
  auto sourceType = dyn_cast<RankedTensorType>(unpack.getSource().getType());
  auto destType = dyn_cast<RankedTensorType>(unpack.getDest().getType());
  if (!sourceType || !destType) return rewriter.notifyMatchFailure(unpack, "expected tensors");
  PackLayout layout;
  if (failed(computeLayout(rewriter, unpack, destType.getShape(), sourceType.getShape(),
                           unpack.getInnerDimsPos(), unpack.getStaticInnerTiles(),
                           unpack.getOuterDimsPerm(), options, layout)))
    return failure();

  Location loc = unpack.getLoc();
  Type element = sourceType.getElementType();
  Value zero = zeroIndex(rewriter, loc);
  SmallVector<Value> zeros(sourceType.getRank(), zero);
  SmallVector<bool> inBounds(sourceType.getRank(), true);
  Value vector = makeRead(rewriter, loc, unpack.getSource(), zeros, sourceType.getShape(),
                          SmallVector<bool>(sourceType.getRank(), false),
                          identityDims(sourceType.getRank()), inBounds, Value());
  if (!isIdentity(layout.toPacked)) {
    SmallVector<int64_t> toSplit(layout.toPacked.size());
    for (size_t i = 0; i < layout.toPacked.size(); ++i) toSplit[layout.toPacked[i]] = int64_t(i);
    vector = rewriter
                 .create<vector::TransposeOp>(loc, Type(VectorType::get(layout.split, element)),
                                              vector, ArrayRef<int64_t>(toSplit))
                 ->getResult(0);
  }
  if (layout.split != layout.padded)
    vector =
        rewriter
            .create<vector::ShapeCastOp>(loc, Type(VectorType::get(layout.padded, element)), vector)
            ->getResult(0);
  // Lanes of the last partial tiles lie past the destination and are not written.
  SmallVector<bool> destInBounds;
  for (int64_t d = 0; d < destType.getRank(); ++d)
    destInBounds.push_back(layout.padded[d] == destType.getDimSize(d));
  SmallVector<Value> destZeros(destType.getRank(), zero);
  Value written = makeWrite(rewriter, loc, vector, unpack.getDest(), destZeros,
                            identityDims(destType.getRank()), destInBounds, Value());
  return VectorizationResult{{written}};
}

}  // namespace tesk::linalg::detail
