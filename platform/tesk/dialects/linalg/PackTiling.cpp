// Tiling `linalg.pack` and `linalg.unpack`.
//
// A pack's loops are the outer dimensions of its packed result; a tile of them packs the source
// box those tiles come from, cut at the source's end (the padding value fills the rest, as in
// the whole op). An unpack's loops are the dimensions of its unpacked result. A tile of them
// that does not start and end on tile boundaries is unpacked from every tile it touches into a
// new tensor of whole tiles, and the part asked for is sliced out of that.
#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::linalg {
namespace {

/// The tile of each unpacked dimension, null where it is not tiled.
template <class PackLike>
SmallVector<OpFoldResult> getTilesByDim(PackLike op, int64_t rank) {
  // Merges static tiles and tile operands into one list in the order of inner_dims_pos.
  SmallVector<OpFoldResult> mixed =
      getMixedValues(op.getStaticInnerTiles(), op.getInnerTiles(), op.getContext());
  // Entries start null, and callers test for that to find untiled dimensions. For rank 2,
  // inner_dims_pos [1] and tile 8 the result is [null, 8].
  SmallVector<OpFoldResult> byDim(rank);
  ArrayRef<int64_t> positions = op.getInnerDimsPos();
  for (size_t i = 0; i < positions.size(); ++i) byDim[positions[i]] = mixed[i];
  return byDim;
}

/// Outer dimension `i` of the packed type is unpacked dimension perm[i].
template <class PackLike>
SmallVector<int64_t> getOuterPerm(PackLike op, int64_t rank) {
  // Writes out the identity when the attribute is absent, so callers can index perm[i] without a
  // special case.
  SmallVector<int64_t> perm;
  if (op.getOuterDimsPermAttr())
    perm.assign(op.getOuterDimsPermAttr().getValue().begin(),
                op.getOuterDimsPermAttr().getValue().end());
  else
    for (int64_t i = 0; i < rank; ++i) perm.push_back(i);
  return perm;
}

// One range per leading dimension of `shaped`, from 0 to its size in steps of 1. For a packed
// value, passing the unpacked rank leaves out the trailing tile dimensions, which are not loops.
SmallVector<Range> getOuterDomain(OpBuilder& b, Location loc, Value shaped, int64_t rank) {
  SmallVector<Range> domain;
  for (int64_t dim = 0; dim < rank; ++dim)
    domain.push_back({b.getIndexAttr(0), makeDimSize(b, loc, shaped, dim), b.getIndexAttr(1)});
  return domain;
}

int64_t getUnpackedRank(Value unpacked) { return cast<ShapedType>(unpacked.getType()).getRank(); }

// --- linalg.pack -------------------------------------------------------------------------------

/// Where the tile of outer dimensions lands in the packed result: its tiles, whole.
LogicalResult getPackTilePosition(Operation* op, OpBuilder& b, unsigned,
                                  ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                                  SmallVector<OpFoldResult>& resultOffsets,
                                  SmallVector<OpFoldResult>& resultSizes) {
  auto pack = cast<PackOp>(op);
  resultOffsets.assign(offsets.begin(), offsets.end());
  resultSizes.assign(sizes.begin(), sizes.end());
  auto packed = cast<ShapedType>(pack.getDest().getType());
  // The offsets cover just the outer dimensions, so the remaining packed dimensions are the inner
  // tiles. They are taken from 0 at full size, since a loop step never splits a tile.
  for (int64_t dim = offsets.size(); dim < packed.getRank(); ++dim) {
    resultOffsets.push_back(b.getIndexAttr(0));
    resultSizes.push_back(makeDimSize(b, op->getLoc(), pack.getDest(), dim));
  }
  return success();
}

// Offsets and sizes count outer tiles, in the permuted order of the packed result, while the
// source box is built in unpacked order. The new pack reads a slice of the source and writes a
// slice of the destination.
FailureOr<TilingResult> tilePack(Operation* op, OpBuilder& b, ArrayRef<OpFoldResult> offsets,
                                 ArrayRef<OpFoldResult> sizes) {
  auto pack = cast<PackOp>(op);
  Location loc = op->getLoc();
  TESKContext* context = b.getContext();
  int64_t rank = getUnpackedRank(pack.getSource());
  if (int64_t(offsets.size()) != rank || sizes.size() != offsets.size()) return failure();
  SmallVector<OpFoldResult> tiles = getTilesByDim(pack, rank);
  SmallVector<int64_t> perm = getOuterPerm(pack, rank);
  AffineExpr s0 = getAffineSymbolExpr(0, context), s1 = getAffineSymbolExpr(1, context),
             s2 = getAffineSymbolExpr(2, context), s3 = getAffineSymbolExpr(3, context);
  SmallVector<OpFoldResult> sourceOffsets(rank), sourceSizes(rank);
  for (int64_t i = 0; i < rank; ++i) {
    // Loop i walks unpacked dimension perm[i], so offsets and sizes are read at i and the source
    // box is written at `dim`.
    int64_t dim = perm[i];
    // Without a tile, one outer entry is one source element, and the loop range applies to the
    // source directly.
    if (!tiles[dim]) {
      sourceOffsets[dim] = offsets[i];
      sourceSizes[dim] = sizes[i];
      continue;
    }
    OpFoldResult extent = makeDimSize(b, loc, pack.getSource(), dim);
    // Converts a tile index into an element index: outer offset 1 with tile 8 starts at source
    // element 8.
    sourceOffsets[dim] =
        affine::makeComposedFoldedAffineApply(b, loc, s0 * s1, {offsets[i], tiles[dim]});
    // min(size * tile, extent - offset * tile), never below 0.
    OpFoldResult cut = affine::makeComposedFoldedAffineMin(
        b, loc, AffineMap::get(0, 4, {s1 * s2, s3 - s0 * s2}, context),
        {offsets[i], sizes[i], tiles[dim], extent});
    // The cut goes negative when the offset lies beyond the source: offset 3 in the same example
    // gives 17 - 24 = -7. The clamp turns that into an empty size.
    sourceSizes[dim] = affine::makeComposedFoldedAffineMax(
        b, loc, AffineMap::get(0, 1, {s0, getAffineConstantExpr(0, context)}, context), {cut});
  }
  TilingResult result;
  Value source =
      makeTileSlice(b, loc, pack.getSource(), sourceOffsets, sourceSizes, &result.generatedSlices);
  // The destination slice is computed by the same function that reports the result position, so
  // the two agree. Its status can be dropped because it has no failing path.
  SmallVector<OpFoldResult> destOffsets, destSizes;
  (void)getPackTilePosition(op, b, 0, offsets, sizes, destOffsets, destSizes);
  Value dest =
      makeTileSlice(b, loc, pack.getDest(), destOffsets, destSizes, &result.generatedSlices);
  // Cloning carries over the attributes, the padding value and the dynamic tile operands. Only
  // operands 0 and 1, source and destination, are replaced.
  Operation* tiled = b.clone(*op);
  tiled->setOperand(0, source);
  tiled->setOperand(1, dest);
  // The clone still has the full result type, while the verifier requires the type of the new
  // destination.
  tiled->getResult(0).setType(dest.getType());
  result.tiledOps.push_back(tiled);
  result.tiledValues.push_back(tiled->getResult(0));
  return result;
}

// --- linalg.unpack -----------------------------------------------------------------------------

FailureOr<TilingResult> tileUnPack(Operation* op, OpBuilder& b, ArrayRef<OpFoldResult> offsets,
                                   ArrayRef<OpFoldResult> sizes) {
  // Offsets and sizes are in elements of the unpacked result and need not fall on tile boundaries.
  // The loop below widens them to whole tiles and notes whether the widening changed anything.
  auto unpack = cast<UnPackOp>(op);
  Location loc = op->getLoc();
  TESKContext* context = b.getContext();
  int64_t rank = getUnpackedRank(unpack.getDest());
  if (int64_t(offsets.size()) != rank || sizes.size() != offsets.size()) return failure();
  SmallVector<OpFoldResult> tiles = getTilesByDim(unpack, rank);
  SmallVector<int64_t> perm = getOuterPerm(unpack, rank);
  AffineExpr s0 = getAffineSymbolExpr(0, context), s1 = getAffineSymbolExpr(1, context),
             s2 = getAffineSymbolExpr(2, context);
  // Per unpacked dimension: the tiles touched, and the box of whole tiles they unpack to.
  SmallVector<OpFoldResult> firstTile(rank), tileCount(rank), wholeSizes(rank), inner(rank);
  // Stays true only if each tiled dimension is shown to start and end on tile boundaries. A case
  // that cannot be shown takes the temporary tensor, which gives the same values.
  bool aligned = true;
  for (int64_t dim = 0; dim < rank; ++dim) {
    if (!tiles[dim]) {
      // An untiled dimension needs no widening: its range is used as it is, with nothing to skip
      // inside it, and it leaves `aligned` alone.
      firstTile[dim] = offsets[dim];
      tileCount[dim] = wholeSizes[dim] = sizes[dim];
      inner[dim] = b.getIndexAttr(0);
      continue;
    }
    // The maps below share this order: s0 is the offset, s1 the size and s2 the tile.
    SmallVector<OpFoldResult> operands = {offsets[dim], sizes[dim], tiles[dim]};
    firstTile[dim] = affine::makeComposedFoldedAffineApply(b, loc, s0.floorDiv(s2), operands);
    // Index of the last tile touched, minus the first, plus one. Offset 5 and size 10 with tile 8
    // cover elements 5 to 14, so tiles 0 and 1: a count of 2, a whole size of 16 and an inner
    // offset of 5.
    tileCount[dim] = affine::makeComposedFoldedAffineApply(
        b, loc, (s0 + s1 - 1).floorDiv(s2) - s0.floorDiv(s2) + 1, operands);
    wholeSizes[dim] = affine::makeComposedFoldedAffineApply(
        b, loc, ((s0 + s1 - 1).floorDiv(s2) - s0.floorDiv(s2) + 1) * s2, operands);
    inner[dim] = affine::makeComposedFoldedAffineApply(b, loc, s0 % s2, operands);
    // Both tests are needed. Offset 16 and size 1 with tile 8 start on a boundary, yet the whole
    // size is 8, so writing straight into the destination slice would not fit.
    aligned = aligned && isConstantIntValue(inner[dim], 0) &&
              isEqualConstantIntOrValue(wholeSizes[dim], sizes[dim]);
  }
  TilingResult result;
  SmallVector<OpFoldResult> sourceOffsets, sourceSizes;
  // The arrays are indexed by unpacked dimension, but the packed source stores its outer
  // dimensions permuted, so they are read through `perm`.
  for (int64_t i = 0; i < rank; ++i) {
    sourceOffsets.push_back(firstTile[perm[i]]);
    sourceSizes.push_back(tileCount[perm[i]]);
  }
  auto packed = cast<ShapedType>(unpack.getSource().getType());
  // The inner tile dimensions are read whole, even where only part of a tile was asked for; the
  // excess is cut off after unpacking.
  for (int64_t dim = rank; dim < packed.getRank(); ++dim) {
    sourceOffsets.push_back(b.getIndexAttr(0));
    sourceSizes.push_back(makeDimSize(b, loc, unpack.getSource(), dim));
  }
  Value source = makeTileSlice(b, loc, unpack.getSource(), sourceOffsets, sourceSizes,
                               &result.generatedSlices);
  Value dest;
  if (aligned) {
    // The requested box is exactly a box of whole tiles, so the unpack can target that slice of
    // the destination and its result needs no further slicing.
    dest = makeTileSlice(b, loc, unpack.getDest(), offsets, sizes, &result.generatedSlices);
  } else {
    // The whole tiles may reach past the destination's end: unpack them into a tensor of
    // their own.
    auto elementType = cast<ShapedType>(unpack.getDest().getType()).getElementType();
    // The tensor needs no initial contents, because the unpack fills it from whole tiles.
    dest = tensor::EmptyOp::create(b, loc, wholeSizes, elementType).getResult();
    result.tiledOps.push_back(dest.getDefiningOp());
  }
  Operation* tiled = b.clone(*op);
  tiled->setOperand(0, source);
  tiled->setOperand(1, dest);
  tiled->getResult(0).setType(dest.getType());
  // Inserted at the front so that the tiled unpack is the first entry of tiledOps, ahead of the
  // empty tensor that may already be there.
  result.tiledOps.insert(result.tiledOps.begin(), tiled);
  Value tile = tiled->getResult(0);
  if (!aligned) {
    SmallVector<OpFoldResult> strides(rank, b.getIndexAttr(1));
    // Cuts the requested part out of the whole tiles. In the example above it takes 10 elements
    // from position 5 of the 16, and this slice, not the unpack, is then the tiled value.
    auto slice = tensor::ExtractSliceOp::create(b, loc, tile, inner, sizes, strides);
    result.tiledOps.push_back(slice);
    tile = slice.getResult();
  }
  result.tiledValues.push_back(tile);
  return result;
}

// An unpack loops over the dimensions of its own result, so a loop tile and its place in the
// result coincide.
LogicalResult getIdentityPosition(Operation*, OpBuilder&, unsigned, ArrayRef<OpFoldResult> offsets,
                                  ArrayRef<OpFoldResult> sizes,
                                  SmallVector<OpFoldResult>& resultOffsets,
                                  SmallVector<OpFoldResult>& resultSizes) {
  resultOffsets.assign(offsets.begin(), offsets.end());
  resultSizes.assign(sizes.begin(), sizes.end());
  return success();
}

}  // namespace

// The table is a function-local static: it is built on the first call and shared by later ones, so
// the returned reference stays valid.
const TilingInterfaceMethods& getPackTilingMethods() {
  static const TilingInterfaceMethods methods{
      .getLoopIteratorTypes =
          [](Operation* op) {
            // There are as many loops as unpacked dimensions, and each is parallel because
            // different outer tiles fill separate parts of the result.
            return SmallVector<utils::IteratorType>(getUnpackedRank(cast<PackOp>(op).getSource()),
                                                    utils::IteratorType::parallel);
          },
      .getIterationDomain =
          [](Operation* op, OpBuilder& b) {
            auto pack = cast<PackOp>(op);
            // The sizes come from the packed destination but the rank from the source, so the
            // loops count outer tiles and not elements.
            return getOuterDomain(b, op->getLoc(), pack.getDest(),
                                  getUnpackedRank(pack.getSource()));
          },
      .getTiledImplementation = tilePack,
      .getResultTilePosition = getPackTilePosition,
      .generateResultTileValue = [](Operation* op, OpBuilder& b, unsigned,
                                    ArrayRef<OpFoldResult> offsets,
                                    ArrayRef<OpFoldResult> sizes) -> FailureOr<TilingResult> {
        // Only tiles of whole inner tiles are tiles of the loops.
        auto pack = cast<PackOp>(op);
        // The requested tile has the packed rank: the first `rank` entries are loop ranges and the
        // rest address the inside of the inner tiles.
        int64_t rank = getUnpackedRank(pack.getSource());
        if (int64_t(offsets.size()) < rank) return failure();
        SmallVector<OpFoldResult> tiles =
            getMixedValues(pack.getStaticInnerTiles(), pack.getInnerTiles(), op->getContext());
        if (offsets.size() != rank + tiles.size() || sizes.size() != offsets.size())
          return failure();
        // With a tile of 8, offsets [1, 0] and sizes [2, 8] are accepted, while sizes [2, 4] fail
        // because the loops cannot produce half a tile. A dynamic size passes only if it can be
        // matched to the tile operand.
        for (size_t i = 0; i < tiles.size(); ++i)
          if (!isConstantIntValue(offsets[rank + i], 0) ||
              !isEqualConstantIntOrValue(sizes[rank + i], tiles[i]))
            return failure();
        // Once the inner entries are known to be whole they carry no more information, and the
        // outer ones are exactly what tilePack takes.
        return tilePack(op, b, offsets.take_front(rank), sizes.take_front(rank));
      },
  };
  return methods;
}

const TilingInterfaceMethods& getUnPackTilingMethods() {
  static const TilingInterfaceMethods methods{
      .getLoopIteratorTypes =
          [](Operation* op) {
            return SmallVector<utils::IteratorType>(getUnpackedRank(cast<UnPackOp>(op).getDest()),
                                                    utils::IteratorType::parallel);
          },
      .getIterationDomain =
          [](Operation* op, OpBuilder& b) {
            auto unpack = cast<UnPackOp>(op);
            // Both size and rank come from the destination, so these loops count elements, unlike
            // those of pack.
            return getOuterDomain(b, op->getLoc(), unpack.getDest(),
                                  getUnpackedRank(unpack.getDest()));
          },
      .getTiledImplementation = tileUnPack,
      .getResultTilePosition = getIdentityPosition,
      .generateResultTileValue =
          [](Operation* op, OpBuilder& b, unsigned, ArrayRef<OpFoldResult> offsets,
             ArrayRef<OpFoldResult> sizes) { return tileUnPack(op, b, offsets, sizes); },
  };
  return methods;
}

}  // namespace tesk::linalg
