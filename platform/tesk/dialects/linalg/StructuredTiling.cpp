// Tiling every structured op through `LinalgOp`: one model, whatever the op's name.
//
// A tile of the loops reads, from each operand, the box that its indexing map sends the tile
// to. Indexing maps are sums of loops with non-negative factors (windows with strides and
// dilations among them), so the box of an expression `e` over the tile [o, o + s) starts at
// e(o) and holds e(o + s - 1) - e(o) + 1 elements.
#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/ArithOps.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/IRMapping.h"

namespace tesk::linalg {

OpFoldResult makeDimSize(OpBuilder& b, Location loc, Value shaped, int64_t dim) {
  auto type = cast<ShapedType>(shaped.getType());
  if (!type.isDynamicDim(dim)) return b.getIndexAttr(type.getDimSize(dim));
  if (isa<RankedTensorType>(type)) return tensor::DimOp::create(b, loc, shaped, dim).getResult();
  b.getContext()->getOrLoadDialect<memref::MemRefDialect>();
  return memref::DimOp::create(b, loc, shaped, dim).getResult();
}

namespace {

/// Whether `size` is the whole of dimension `dim` of `source`: its static size, or a dim op
/// reading it.
bool isWholeDim(Value source, int64_t dim, OpFoldResult size) {
  auto type = cast<ShapedType>(source.getType());
  if (!type.isDynamicDim(dim)) return isConstantIntValue(size, type.getDimSize(dim));
  Value value = size.getValue();
  if (!value) return false;
  if (auto tensorDim = dyn_cast<tensor::DimOp>(value.getDefiningOp()))
    return tensorDim.getSource() == source &&
           isConstantIntValue(getAsOpFoldResult(tensorDim.getIndex()), dim);
  if (auto memrefDim = dyn_cast<memref::DimOp>(value.getDefiningOp()))
    return memrefDim.getSource() == source &&
           isConstantIntValue(getAsOpFoldResult(memrefDim.getIndex()), dim);
  return false;
}

}  // namespace

Value makeTileSlice(OpBuilder& b, Location loc, Value source, ArrayRef<OpFoldResult> offsets,
                    ArrayRef<OpFoldResult> sizes, SmallVectorImpl<Operation*>* created) {
  bool whole = true;
  for (size_t dim = 0; dim < sizes.size(); ++dim)
    whole = whole && isConstantIntValue(offsets[dim], 0) && isWholeDim(source, dim, sizes[dim]);
  if (whole) return source;
  SmallVector<OpFoldResult> strides(sizes.size(), b.getIndexAttr(1));
  Operation* slice;
  if (isa<RankedTensorType>(source.getType()))
    slice = tensor::ExtractSliceOp::create(b, loc, source, offsets, sizes, strides);
  else {
    // The payload may hold buffers without any op of their dialect yet.
    b.getContext()->getOrLoadDialect<memref::MemRefDialect>();
    slice = memref::SubViewOp::create(b, loc, source, offsets, sizes, strides);
  }
  if (created) created->push_back(slice);
  return slice->getResult(0);
}

namespace {

struct Box {
  SmallVector<OpFoldResult> offsets, sizes;
};

/// `size`, or 0 where a loop that `expr` reads has an empty tile: the extent of a window from
/// first to last point is meaningless then, and may even be negative. Tiles of a loop spread over
/// more threads than it has iterations are empty; a tile of a known size needs no guard.
OpFoldResult emptyWhereATileIs(OpBuilder& b, Location loc, AffineExpr expr,
                               ArrayRef<OpFoldResult> sizes, OpFoldResult size) {
  for (unsigned loop = 0; loop < sizes.size(); ++loop)
    if (expr.isFunctionOfDim(loop) && isConstantIntValue(sizes[loop], 0)) return b.getIndexAttr(0);
  Value zero;
  for (unsigned loop = 0; loop < sizes.size(); ++loop) {
    if (!expr.isFunctionOfDim(loop) || getConstantIntValue(sizes[loop])) continue;
    if (!zero) zero = arith::ConstantOp::createIndex(b, loc, 0);
    Value empty =
        b.create<arith::CmpIOp>(loc, arith::CmpIPredicate::eq, sizes[loop].getValue(), zero)
            ->getResult(0);
    size =
        b.create<arith::SelectOp>(loc, empty, zero, getValueOrCreateConstantIndexOp(b, loc, size))
            ->getResult(0);
  }
  return size;
}

/// The box that `map` sends the tile of loops at `offsets` and `sizes` to.
Box mapTile(OpBuilder& b, Location loc, AffineMap map, ArrayRef<OpFoldResult> offsets,
            ArrayRef<OpFoldResult> sizes) {
  TESKContext* context = b.getContext();
  unsigned numLoops = map.getNumDims();
  SmallVector<OpFoldResult> both(offsets.begin(), offsets.end());
  both.append(sizes.begin(), sizes.end());
  SmallVector<AffineExpr> lastPoint;
  for (unsigned loop = 0; loop < numLoops; ++loop)
    lastPoint.push_back(getAffineDimExpr(loop, context) +
                        getAffineDimExpr(numLoops + loop, context) - 1);
  Box box;
  for (AffineExpr expr : map.getResults()) {
    // A plain loop keeps the tile's own offset and size, already computed.
    if (std::optional<unsigned> loop = expr.getDimPosition()) {
      box.offsets.push_back(offsets[*loop]);
      box.sizes.push_back(sizes[*loop]);
      continue;
    }
    box.offsets.push_back(affine::makeComposedFoldedAffineApply(
        b, loc, AffineMap::get(numLoops, 0, {expr}, context), offsets));
    AffineExpr extent = expr.replaceDimsAndSymbols(lastPoint, {}) - expr + 1;
    OpFoldResult size = affine::makeComposedFoldedAffineApply(
        b, loc, AffineMap::get(2 * numLoops, 0, {extent}, context), both);
    box.sizes.push_back(emptyWhereATileIs(b, loc, expr, sizes, size));
  }
  return box;
}

/// Shifts every `linalg.index` of the tiled op by the tile's offset along its loop, so that the
/// body sees the positions of the whole op.
void shiftIndices(OpBuilder& b, Operation* tiled, ArrayRef<OpFoldResult> offsets) {
  SmallVector<IndexOp> indices;
  tiled->walk([&](IndexOp index) { indices.push_back(index); });
  OpBuilder::InsertPoint saved = b.saveInsertionPoint();
  for (IndexOp index : indices) {
    uint64_t dim = index.getDim();
    if (dim >= offsets.size() || isConstantIntValue(offsets[dim], 0)) continue;
    b.setInsertionPointAfter(index);
    AffineExpr sum = getAffineDimExpr(0, b.getContext()) + getAffineDimExpr(1, b.getContext());
    OpFoldResult shifted = affine::makeComposedFoldedAffineApply(
        b, index.getLoc(), sum, {OpFoldResult(index.getResult()), offsets[dim]});
    Value value = getValueOrCreateConstantIndexOp(b, index.getLoc(), shifted);
    index.getResult().replaceAllUsesExcept(value, value.getDefiningOp());
  }
  b.restoreInsertionPoint(saved);
}

SmallVector<utils::IteratorType> getLoopIteratorTypes(Operation* op) {
  return LinalgOp(op).getIteratorTypesArray();
}

/// The extent of `loop` read off the first operand dimension that is just that loop.
OpFoldResult getDynamicLoopSize(OpBuilder& b, Location loc, LinalgOp op, unsigned loop) {
  for (OpOperand& operand : op->getOpOperands()) {
    if (op.isScalar(&operand)) continue;
    AffineMap map = op.getMatchingIndexingMap(&operand);
    for (unsigned dim = 0; dim < map.getNumResults(); ++dim)
      if (map.getResult(dim).getDimPosition() == loop)
        return makeDimSize(b, loc, operand.get(), dim);
  }
  return OpFoldResult();
}

/// The extent of `loop`: its static size, or one read off an operand.
OpFoldResult getLoopSize(OpBuilder& b, LinalgOp op, ArrayRef<int64_t> staticRanges, unsigned loop) {
  if (loop < staticRanges.size() && !ShapedType::isDynamic(staticRanges[loop]))
    return b.getIndexAttr(staticRanges[loop]);
  return getDynamicLoopSize(b, op->getLoc(), op, loop);
}

SmallVector<Range> getIterationDomain(Operation* op, OpBuilder& b) {
  LinalgOp linalgOp(op);
  SmallVector<int64_t> staticRanges = linalgOp.getStaticLoopRanges();
  SmallVector<Range> domain;
  for (unsigned loop = 0; loop < linalgOp.getNumLoops(); ++loop)
    domain.push_back(
        {b.getIndexAttr(0), getLoopSize(b, linalgOp, staticRanges, loop), b.getIndexAttr(1)});
  return domain;
}

FailureOr<TilingResult> getTiledImplementation(Operation* op, OpBuilder& b,
                                               ArrayRef<OpFoldResult> offsets,
                                               ArrayRef<OpFoldResult> sizes) {
  LinalgOp linalgOp(op);
  if (offsets.size() != linalgOp.getNumLoops() || sizes.size() != offsets.size()) return failure();
  Location loc = op->getLoc();
  TilingResult result;
  SmallVector<Value> operands;
  for (OpOperand& operand : op->getOpOperands()) {
    if (linalgOp.isScalar(&operand)) {
      operands.push_back(operand.get());
      continue;
    }
    Box box = mapTile(b, loc, linalgOp.getMatchingIndexingMap(&operand), offsets, sizes);
    operands.push_back(
        makeTileSlice(b, loc, operand.get(), box.offsets, box.sizes, &result.generatedSlices));
  }
  Operation* tiled = b.clone(*op);
  tiled->setOperands(operands);
  LinalgOp tiledOp(tiled);
  for (OpResult tiledResult : tiled->getResults())
    tiledResult.setType(tiledOp.getTiedOpOperand(tiledResult)->get().getType());
  shiftIndices(b, tiled, offsets);
  result.tiledOps.push_back(tiled);
  for (Value value : tiled->getResults()) result.tiledValues.push_back(value);
  return result;
}

LogicalResult getResultTilePosition(Operation* op, OpBuilder& b, unsigned resultNumber,
                                    ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                                    SmallVector<OpFoldResult>& resultOffsets,
                                    SmallVector<OpFoldResult>& resultSizes) {
  LinalgOp linalgOp(op);
  if (resultNumber >= op->getNumResults()) return failure();
  OpOperand* init = linalgOp.getDpsInitOperand(resultNumber);
  Box box = mapTile(b, op->getLoc(), linalgOp.getMatchingIndexingMap(init), offsets, sizes);
  resultOffsets = std::move(box.offsets);
  resultSizes = std::move(box.sizes);
  return success();
}

/// The tile of loops that computes a box of a result: the loops the init's map names take the
/// box, the others (reductions among them) their whole extent.
FailureOr<TilingResult> generateResultTileValue(Operation* op, OpBuilder& b, unsigned resultNumber,
                                                ArrayRef<OpFoldResult> offsets,
                                                ArrayRef<OpFoldResult> sizes) {
  LinalgOp linalgOp(op);
  if (resultNumber >= op->getNumResults()) return failure();
  AffineMap map = linalgOp.getMatchingIndexingMap(linalgOp.getDpsInitOperand(resultNumber));
  if (!map.isProjectedPermutation() || map.getNumResults() != offsets.size()) return failure();
  unsigned numLoops = linalgOp.getNumLoops();
  SmallVector<OpFoldResult> loopOffsets(numLoops), loopSizes(numLoops);
  for (unsigned dim = 0; dim < map.getNumResults(); ++dim) {
    unsigned loop = map.getDimPosition(dim);
    loopOffsets[loop] = offsets[dim];
    loopSizes[loop] = sizes[dim];
  }
  // Only the loops the result leaves open take their whole extent, so that no size is built
  // for a loop the box already fixes.
  SmallVector<int64_t> staticRanges = linalgOp.getStaticLoopRanges();
  for (unsigned loop = 0; loop < numLoops; ++loop) {
    if (loopSizes[loop]) continue;
    loopOffsets[loop] = b.getIndexAttr(0);
    loopSizes[loop] = getLoopSize(b, linalgOp, staticRanges, loop);
    if (!loopSizes[loop]) return failure();
  }
  FailureOr<TilingResult> tiled = getTiledImplementation(op, b, loopOffsets, loopSizes);
  if (failed(tiled)) return failure();
  tiled->tiledValues = {tiled->tiledValues[resultNumber]};
  return tiled;
}

/// The indices that `map` gives at the loop positions `ivs`.
SmallVector<Value> mapPoint(OpBuilder& b, Location loc, AffineMap map, ValueRange ivs) {
  SmallVector<OpFoldResult> point = getAsOpFoldResult(ivs);
  SmallVector<Value> indices;
  for (AffineExpr expr : map.getResults()) {
    OpFoldResult index = affine::makeComposedFoldedAffineApply(
        b, loc, AffineMap::get(map.getNumDims(), 0, {expr}, b.getContext()), point);
    indices.push_back(getValueOrCreateConstantIndexOp(b, loc, index));
  }
  return indices;
}

/// One point of the op on buffers: loads what the body reads, runs the body, stores what it
/// yields into the inits.
LogicalResult generateScalarImplementation(Operation* op, OpBuilder& b, Location loc,
                                           ValueRange ivs) {
  LinalgOp linalgOp(op);
  if (!linalgOp.hasPureBufferSemantics() || ivs.size() != linalgOp.getNumLoops()) return failure();
  b.getContext()->getOrLoadDialect<memref::MemRefDialect>();
  Block* body = linalgOp.getBlock();
  IRMapping mapping;
  for (OpOperand& operand : op->getOpOperands()) {
    BlockArgument arg = linalgOp.getMatchingBlockArgument(&operand);
    if (linalgOp.isScalar(&operand)) {
      mapping.map(arg, operand.get());
      continue;
    }
    if (arg.use_empty()) continue;
    SmallVector<Value> indices = mapPoint(b, loc, linalgOp.getMatchingIndexingMap(&operand), ivs);
    mapping.map(arg, memref::LoadOp::create(b, loc, operand.get(), indices).getResult());
  }
  Operation* terminator = body->getTerminator();
  for (Operation& inner : *body) {
    if (&inner == terminator) break;
    if (auto index = dyn_cast<IndexOp>(&inner)) {
      if (index.getDim() >= ivs.size()) return failure();
      mapping.map(index.getResult(), ivs[index.getDim()]);
      continue;
    }
    b.clone(inner, mapping);
  }
  for (unsigned i = 0; i < terminator->getNumOperands(); ++i) {
    OpOperand* init = linalgOp.getDpsInitOperand(i);
    SmallVector<Value> indices = mapPoint(b, loc, linalgOp.getMatchingIndexingMap(init), ivs);
    memref::StoreOp::create(b, loc, mapping.lookupOrDefault(terminator->getOperand(i)), init->get(),
                            indices);
  }
  return success();
}

}  // namespace

const TilingInterfaceMethods& getStructuredTilingMethods() {
  static const TilingInterfaceMethods methods{
      .getLoopIteratorTypes = getLoopIteratorTypes,
      .getIterationDomain = getIterationDomain,
      .getTiledImplementation = getTiledImplementation,
      .getResultTilePosition = getResultTilePosition,
      .generateResultTileValue = generateResultTileValue,
      .generateScalarImplementation = generateScalarImplementation,
  };
  return methods;
}

}  // namespace tesk::linalg
