// Vectorizing `linalg.pack` and `linalg.unpack` with static tiles, over their static shapes or
// over vector sizes for the unpacked tensor. A pack reads the source padded up to whole tiles,
// splits each tiled dimension into its outer and tile parts, and moves the parts into the packed
// order; an unpack does the same backwards and drops what lies past the destination:
//
//   p = pack s inner_dims_pos = [1] inner_tiles = [4] : 3x10 -> 3x3x4
//     ->   r = transfer_read s, pad : vector<3x12>;  c = shape_cast r : vector<3x3x4>
//          p = transfer_write c (transposed into the packed order when it differs)
//
// Lanes that the sizes add past a source read the padding value or zero, and lanes past a
// destination are not written, so no mask is needed.
#include "quab/CheckedMath.h"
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

  SmallVector<int64_t> packedShape() const {
    SmallVector<int64_t> shape;
    for (int64_t dim : toPacked) shape.push_back(split[dim]);
    return shape;
  }
};

/// Lays out a pack between `unpackedType` (or the sizes of `options`) and `packed`.
LogicalResult computeLayout(RewriterBase& rewriter, Operation* op, ArrayRef<int64_t> unpackedType,
                            ArrayRef<int64_t> packed, ArrayRef<int64_t> innerDimsPos,
                            ArrayRef<int64_t> tiles, std::optional<ArrayRef<int64_t>> outerPerm,
                            const VectorizeOptions& options, PackLayout& layout) {
  if (quab::any_of(tiles, [](int64_t tile) { return ShapedType::isDynamic(tile); }))
    return rewriter.notifyMatchFailure(op, "expected static tiles");
  if (quab::is_contained(options.scalableDims, true))
    return rewriter.notifyMatchFailure(op, "expected no scalable sizes for a pack or unpack");
  SmallVector<int64_t> unpacked;
  SmallVector<bool> scalable;
  if (failed(computeVectorShape(rewriter, op, unpackedType, options, unpacked, scalable)))
    return failure();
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
    int64_t outer = quab::ceilDiv(unpacked[d], tileOf[d]);
    quab::CheckedInt padded = quab::checkedMul(outer, tileOf[d]);
    if (!padded) return rewriter.notifyMatchFailure(op, "the padded vector shape overflows");
    layout.padded.push_back(*padded);
    layout.split.push_back(outer);
    tileAt[d] = int64_t(layout.split.size());
    layout.split.push_back(tileOf[d]);
  }
  for (size_t i = 0; i < rank; ++i)
    layout.toPacked.push_back(outerAt[outerPerm && !outerPerm->empty() ? (*outerPerm)[i] : i]);
  for (int64_t d : innerDimsPos) layout.toPacked.push_back(tileAt[d]);
  // Without sizes the packed type agrees with the layout: each outer size covers its tiles.
  for (size_t i = 0; i < layout.toPacked.size() && options.vectorSizes.empty(); ++i)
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
  // Without a padding value the tiles divide the source (the op promises it of dynamic sizes),
  // so the lanes read past it all lie past the destination.
  bool divides = true;
  for (size_t i = 0; i < pack.getInnerDimsPos().size(); ++i) {
    int64_t size = sourceType.getDimSize(pack.getInnerDimsPos()[i]);
    divides = divides && (ShapedType::isDynamic(size) || size % pack.getStaticInnerTiles()[i] == 0);
  }
  if (!divides && !pack.getPaddingValue())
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
  SmallVector<int64_t> packedShape = layout.packedShape();
  if (!isIdentity(layout.toPacked))
    vector = rewriter
                 .create<vector::TransposeOp>(loc, Type(VectorType::get(packedShape, element)),
                                              vector, ArrayRef<int64_t>(layout.toPacked))
                 ->getResult(0);
  SmallVector<Value> destZeros(destType.getRank(), zero);
  // With sizes the vector may run past a dynamic or smaller destination: those lanes are dropped.
  SmallVector<bool> destInBounds;
  for (int64_t i = 0; i < destType.getRank(); ++i)
    destInBounds.push_back(destType.getDimSize(i) == packedShape[i]);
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
  SmallVector<int64_t> packedShape = layout.packedShape();
  SmallVector<bool> inBounds;
  for (int64_t i = 0; i < sourceType.getRank(); ++i)
    inBounds.push_back(sourceType.getDimSize(i) == packedShape[i]);
  Value vector = makeRead(rewriter, loc, unpack.getSource(), zeros, packedShape,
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
