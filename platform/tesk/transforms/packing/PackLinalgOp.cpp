/*
 * Rewrites a structured tensor op so that chosen loops run over tiles: each operand those loops
 * index goes through a pack, a new generic computes on the packed values, and unpacks bring the
 * results back. Both entry points reduce their arguments to one size per loop plus a list of
 * packed loops, and hand these to packInOrder. That lets planPacking accept or refuse the whole op
 * before anything is built. The plans, one per operand, then drive the packs, the new indexing
 * maps and the unpacks alike, which keeps their inner dimensions in step.
 */
#include "tesk/transforms/packing/PackLinalgOp.h"

#include "quab/CheckedMath.h"
#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Dominance.h"
#include "tesk/patterns/BuiltOps.h"
#include "tesk/transforms/analysis/StructuredAnalysis.h"
#include "tesk/transforms/analysis/ValueBounds.h"
#include "tesk/transforms/padding/PadLinalgOp.h"

namespace tesk::linalg {
namespace {

/// How one operand is packed: its dimensions `innerDimsPos` split by `tiles`, padded with
/// `paddingValue` when that is set.
struct OperandPlan {
  // The three lists run in parallel: dimension innerDimsPos[i] is split by tiles[i] because
  // loops[i] indexes it. All are empty for an operand that no packed loop indexes.
  SmallVector<int64_t> innerDimsPos;
  SmallVector<OpFoldResult> tiles;
  SmallVector<unsigned> loops;
  TypedAttr paddingValue;
};

/// The value 0 of `type`; null for a type without one.
TypedAttr zeroOf(Type type) {
  if (isa<IntegerType, IndexType>(type)) return IntegerAttr::get(type, 0);
  if (auto floatType = dyn_cast<FloatType>(type)) return FloatAttr::get(floatType, 0.0);
  // planPacking turns this null into a refusal, but only for an operand that may need padding;
  // where the tiles are known to divide, the type does not matter.
  return TypedAttr();
}

/// Whether `tile` is known to divide dimension `dim` of `operand`.
bool divides(LinalgOp op, OpOperand* operand, int64_t dim, OpFoldResult tile) {
  // False means "not known", and the caller then pads: size 32 with tile 8 gives true, 30 with 8
  // gives false, and so does a dynamic size or tile. The test for a positive tile must stay before
  // the modulo, which cannot take 0.
  std::optional<int64_t> tileSize = getConstantIntValue(tile);
  int64_t size = op.getShape(operand)[dim];
  return tileSize && *tileSize > 0 && !ShapedType::isDynamic(size) && size % *tileSize == 0;
}

/// Decides how every operand of `op` is packed, the loops `order` being packed by `sizes`;
/// `plans` gets one entry per operand. Refuses without changing anything.
LogicalResult planPacking(RewriterBase& rewriter, LinalgOp op, ArrayRef<OpFoldResult> sizes,
                          ArrayRef<unsigned> order, SmallVector<OperandPlan>& plans) {
  SmallVector<IteratorType> kinds = op.getIteratorTypesArray();
  // A loop can be split only where it is a map result by itself: (d0, d1) lets d0 be packed, (d0 +
  // d1) does not, since the sum leaves no single operand dimension to tile.
  for (unsigned loop : order) {
    for (OpOperand& operand : op->getOpOperands()) {
      AffineMap map = op.getMatchingIndexingMap(&operand);
      for (AffineExpr result : map.getResults())
        if (result.isFunctionOfDim(loop) && result.getDimPosition() != loop)
          return rewriter.notifyMatchFailure(op,
                                             "a packed loop indexes an operand other than "
                                             "directly");
    }
    // The packs and the new op are built right before `op`, so a size given as a value has to be
    // available there.
    if (sizes[loop].isValue() && !dominates(sizes[loop].getValue(), op))
      return rewriter.notifyMatchFailure(op, "a packed size is not defined before the op");
  }
  for (OpOperand& operand : op->getOpOperands()) {
    // Appended in operand order, because packInOrder looks a plan up by operand number.
    OperandPlan& plan = plans.emplace_back();
    AffineMap map = op.getMatchingIndexingMap(&operand);
    bool padsReduction = false, pads = false;
    // Walking `order` on the outside makes the inner dimensions follow the packed loops, not the
    // operand's own dimensions: order [2, 0] with map (d0, d2) gives innerDimsPos [1, 0].
    for (unsigned loop : order) {
      // The scan goes on after a match, so a loop that indexes two dimensions of one operand tiles
      // both.
      for (unsigned dim = 0; dim < map.getNumResults(); ++dim) {
        if (map.getResult(dim).getDimPosition() != loop) continue;
        plan.innerDimsPos.push_back(dim);
        plan.tiles.push_back(sizes[loop]);
        plan.loops.push_back(loop);
        if (divides(op, &operand, dim, sizes[loop])) continue;
        pads = true;
        // Padded elements along a loop that indexes every init land only in results that the
        // unpack drops; along any other loop they meet real results.
        bool dropped = kinds[loop] == IteratorType::parallel;
        // One init without the loop is enough to lose the exemption. In a matmul into c(m, n),
        // padding along m only adds rows of c that the unpack cuts off, while padding along k adds
        // terms to the sums that stay.
        for (OpOperand& init : op.getDpsInitsMutable().getOpOperands())
          if (!op.getMatchingIndexingMap(&init).findDim(loop)) dropped = false;
        // Inits do not count here: their padding lies past the original extent, in the part that
        // their own unpack drops.
        if (!dropped && op.isDpsInput(&operand)) padsReduction = true;
      }
    }
    if (!pads) continue;
    Type element = getElementTypeOrSelf(operand.get().getType());
    // A pack has one padding value for all its dimensions, so a single dimension that needs the
    // neutral value decides for the whole operand.
    plan.paddingValue = padsReduction ? getNeutralPaddingValue(op, &operand) : zeroOf(element);
    if (!plan.paddingValue)
      return rewriter.notifyMatchFailure(
          op, padsReduction ? "no padding value leaves the reduction unchanged where a packed "
                              "size may not divide its loop"
                            : "no padding value of the element type");
  }
  return success();
}

/// `value` packed as `plan` says, before the rewriter's insertion point.
PackOp packOperand(RewriterBase& rewriter, Location loc, Value value, const OperandPlan& plan) {
  auto type = cast<RankedTensorType>(value.getType());
  SmallVector<OpFoldResult> destSizes;
  for (int64_t dim = 0; dim < type.getRank(); ++dim) {
    OpFoldResult size = makeDimSize(rewriter, loc, value, dim);
    auto tiled = std::ranges::find(plan.innerDimsPos, dim);
    if (tiled != plan.innerDimsPos.end()) {
      AffineExpr d0 = getAffineDimExpr(0, rewriter.getContext());
      AffineExpr d1 = getAffineDimExpr(1, rewriter.getContext());
      // Rounds up so that a partial last tile still gets a place: size 30 with tile 8 gives 4.
      size = affine::makeComposedFoldedAffineApply(
          rewriter, loc, d0.ceilDiv(d1), {size, plan.tiles[tiled - plan.innerDimsPos.begin()]});
    }
    destSizes.push_back(size);
  }
  // The tile sizes follow all outer dimensions: 30x64 with dimension 0 tiled by 8 becomes 4x64x8.
  destSizes.append(plan.tiles.begin(), plan.tiles.end());
  auto dest = tensor::EmptyOp::create(rewriter, loc, destSizes, type.getElementType());
  Value padding;
  if (plan.paddingValue)
    padding =
        arith::makeConstant(rewriter, plan.paddingValue, type.getElementType(), loc)->getResult(0);
  SmallVector<Value> dynamicTiles;
  SmallVector<int64_t> staticTiles;
  dispatchIndexOpFoldResults(plan.tiles, dynamicTiles, staticTiles);
  // The null attribute leaves the outer dimensions in the operand's order. The maps in packInOrder
  // rely on that, as they keep the old results in front and append the inner ones.
  return PackOp::create(rewriter, loc, dest.getResult().getType(), value, dest.getResult(), padding,
                        dynamicTiles, DenseI64ArrayAttr(), plan.innerDimsPos, staticTiles);
}

/// The index ops of `op` itself; a nested structured op has loops of its own.
SmallVector<IndexOp> ownIndexOps(Operation* op) {
  SmallVector<IndexOp> indices;
  op->walk([&](IndexOp index) {
    Operation* owner = index->getParentOp();
    while (owner && !isa<LinalgOp>(owner)) owner = owner->getParentOp();
    if (owner == op) indices.push_back(index);
  });
  // Collected before any rewriting, since rewriteIndices adds index ops to the same body while it
  // goes through this list.
  return indices;
}

/// Makes the body of `packed` see the position in each packed loop `order[j]` as it was before
/// packing: `outer * tile + inner`, the inner position being loop `numLoops + j`.
void rewriteIndices(RewriterBase& rewriter, GenericOp packed, unsigned numLoops,
                    ArrayRef<OpFoldResult> sizes, ArrayRef<unsigned> order) {
  TESKContext* context = rewriter.getContext();
  AffineExpr d0 = getAffineDimExpr(0, context), d1 = getAffineDimExpr(1, context),
             d2 = getAffineDimExpr(2, context);
  for (IndexOp index : ownIndexOps(packed.getOperation())) {
    // Outer loops keep their old numbers, so an index of a loop outside `order` is still right as
    // it stands.
    auto position = std::ranges::find(order, unsigned(index.getDim()));
    if (position == order.end()) continue;
    OpBuilder::InsertionGuard guard(rewriter);
    rewriter.setInsertionPointAfter(index);
    Location loc = index->getLoc();
    // With 3 loops and order [2, 0], an index of loop 0 pairs with inner loop 3 + 1 = 4.
    auto inner = IndexOp::create(rewriter, loc, rewriter.getIndexType(),
                                 uint64_t(numLoops + (position - order.begin())));
    // With tile 8, outer position 2 and inner position 5 give 2 * 8 + 5 = 21.
    OpFoldResult full = affine::makeComposedFoldedAffineApply(
        rewriter, loc, d0 * d1 + d2, {index.getResult(), sizes[*position], inner.getResult()});
    Value value = getValueOrCreateConstantIndexOp(rewriter, loc, full);
    Operation* apply = value.getDefiningOp();
    // The computed value reads the outer index itself; replacing that use too would make the op
    // its own operand.
    rewriter.replaceUsesWithIf(index.getResult(), value,
                               [&](OpOperand& use) { return use.getOwner() != apply; });
  }
}

/// Packs the loops `order` of `op` by `sizes`, the inner dimensions in that order.
FailureOr<PackResult> packInOrder(RewriterBase& rewriter, LinalgOp op, ArrayRef<OpFoldResult> sizes,
                                  ArrayRef<unsigned> order) {
  if (!op.hasPureTensorSemantics()) return rewriter.notifyMatchFailure(op, "packing needs tensors");
  if (op->getNumRegions() != 1 || !op->getRegion(0).hasOneBlock())
    return rewriter.notifyMatchFailure(op, "expected a structured op with a body");
  SmallVector<OperandPlan> plans;
  if (failed(planPacking(rewriter, op, sizes, order, plans))) return failure();

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  Location loc = op->getLoc();
  TESKContext* context = op->getContext();
  unsigned numLoops = op.getNumLoops();
  PackResult result;
  SmallVector<Value> operands;
  SmallVector<AffineMap> maps;
  for (OpOperand& operand : op->getOpOperands()) {
    const OperandPlan& plan = plans[operand.getOperandNumber()];
    AffineMap map = op.getMatchingIndexingMap(&operand);
    SmallVector<AffineExpr> results(map.getResults().begin(), map.getResults().end());
    // For a matmul input with map (d0, d2) and loops 0, 1, 2 all packed in that order, the map
    // becomes (d0, d2, d3, d5) over six loops: d0 and d2 now count tiles, d3 and d5 count within a
    // tile.
    for (unsigned loop : plan.loops) {
      unsigned inner = std::ranges::find(order, loop) - order.begin();
      results.push_back(getAffineDimExpr(numLoops + inner, context));
    }
    maps.push_back(AffineMap::get(numLoops + order.size(), 0, results, context));
    // The operand passes through unchanged, yet its map was widened above, because all maps of one
    // op must have the same number of loops.
    if (plan.innerDimsPos.empty()) {
      operands.push_back(operand.get());
      continue;
    }
    PackOp packed = packOperand(rewriter, loc, operand.get(), plan);
    result.packOps.push_back(packed);
    operands.push_back(packed.getResult());
  }
  SmallVector<IteratorType> kinds = op.getIteratorTypesArray();
  // An inner loop does part of its outer loop's work and so has the same kind; a packed reduction
  // loop becomes two. The order matches the numbering used in the maps.
  for (unsigned loop : order) kinds.push_back(kinds[loop]);

  unsigned numInputs = op.getNumDpsInputs();
  ArrayRef<Value> all(operands);
  SmallVector<Type> resultTypes;
  // A tensor result has the type of its init, so a packed init yields a packed result, which the
  // loop below unpacks.
  for (Value init : all.drop_front(numInputs)) resultTypes.push_back(init.getType());
  auto generic = rewriter.create<GenericOp>(loc, resultTypes, ValueRange(all.take_front(numInputs)),
                                            ValueRange(all.drop_front(numInputs)), maps, kinds);
  IRMapping mapping;
  // The body works on single elements and can be copied as it is; only its index ops notice the
  // packing, and rewriteIndices corrects those next.
  rewriter.cloneRegionBefore(op->getRegion(0), generic.getRegion(), nullptr, mapping);
  generic->setDiscardableAttrs(op->getDiscardableAttrDictionary());
  rewriteIndices(rewriter, generic, numLoops, sizes, order);
  result.packedLinalgOp = LinalgOp(generic.getOperation());

  SmallVector<Value> replacements;
  for (unsigned i = 0; i < op.getNumDpsInits(); ++i) {
    const OperandPlan& plan = plans[numInputs + i];
    Value packedResult = generic->getResult(i);
    if (plan.innerDimsPos.empty()) {
      replacements.push_back(packedResult);
      continue;
    }
    // Unpacking into the original init restores the original shape: 4 tiles of 8 go back into 30
    // elements, and the 2 padded ones are dropped.
    Value init = op.getDpsInits()[i];
    SmallVector<Value> dynamicTiles;
    SmallVector<int64_t> staticTiles;
    dispatchIndexOpFoldResults(plan.tiles, dynamicTiles, staticTiles);
    auto unpacked =
        UnPackOp::create(rewriter, loc, init.getType(), packedResult, init, dynamicTiles,
                         DenseI64ArrayAttr(), plan.innerDimsPos, staticTiles);
    result.unPackOps.push_back(unpacked);
    replacements.push_back(unpacked.getResult());
  }
  rewriter.replaceOp(op, replacements);
  return result;
}

/// The size of `loop`, from the first operand dimension that it indexes directly.
OpFoldResult loopSize(OpBuilder& b, LinalgOp op, unsigned loop) {
  for (OpOperand& operand : op->getOpOperands()) {
    AffineMap map = op.getMatchingIndexingMap(&operand);
    if (std::optional<unsigned> dim = map.findDim(loop))
      return makeDimSize(b, op->getLoc(), operand.get(), *dim);
  }
  // Null tells packMatmulGreedily that the loop has no size to bound, and it then refuses.
  return OpFoldResult();
}

}  // namespace

FailureOr<PackResult> pack(RewriterBase& rewriter, LinalgOp op,
                           ArrayRef<OpFoldResult> packedSizes) {
  if (packedSizes.size() != op.getNumLoops())
    return rewriter.notifyMatchFailure(op, "expected one packed size per loop");
  SmallVector<unsigned> order;
  SmallVector<OpFoldResult> sizes;
  for (unsigned loop = 0; loop < packedSizes.size(); ++loop) {
    std::optional<int64_t> size = getConstantIntValue(packedSizes[loop]);
    if (size && *size < 0) return rewriter.notifyMatchFailure(op, "a packed size is negative");
    // A size known only at run time cannot be told from 0 here, so it counts as packed: [8, 0, v]
    // gives the order [0, 2].
    if (!size || *size != 0) order.push_back(loop);
    // A constant size keeps the packed shapes static.
    sizes.push_back(size ? OpFoldResult(rewriter.getIndexAttr(*size)) : packedSizes[loop]);
  }
  return packInOrder(rewriter, op, sizes, order);
}

// Translates the m, n, k entries into loop numbers, so that packInOrder sees one size per loop;
// batch loops and the outer loops of each kind keep size 0 and stay unpacked.
FailureOr<PackResult> packMatmulGreedily(RewriterBase& rewriter, LinalgOp op,
                                         ArrayRef<OpFoldResult> mnkPackedSizes,
                                         ArrayRef<int64_t> mnkPaddedSizesNextMultipleOf,
                                         ArrayRef<int64_t> mnkOrder) {
  if (mnkPackedSizes.size() != 3)
    return rewriter.notifyMatchFailure(op, "expected three packed sizes (m, n, k)");
  if (!mnkPaddedSizesNextMultipleOf.empty() && mnkPaddedSizesNextMultipleOf.size() != 3)
    return rewriter.notifyMatchFailure(op, "expected no padded multiple or three (m, n, k)");
  if (mnkOrder.size() != 3 || !isPermutationVector(mnkOrder))
    return rewriter.notifyMatchFailure(op, "expected the inner order to permute m, n, k");
  FailureOr<ContractionDimensions> dims = inferContractionDims(op);
  if (failed(dims) || dims->m.empty() || dims->n.empty() || dims->k.empty())
    return rewriter.notifyMatchFailure(op, "expected a contraction with m, n and k loops");
  // The innermost loop of each kind is the one whose tiles stay contiguous.
  unsigned mnk[3] = {dims->m.back(), dims->n.back(), dims->k.back()};

  SmallVector<OpFoldResult> sizes(op.getNumLoops(), rewriter.getIndexAttr(0));
  for (unsigned i = 0; i < 3; ++i) {
    std::optional<int64_t> size = getConstantIntValue(mnkPackedSizes[i]);
    if (size && *size < 0) return rewriter.notifyMatchFailure(op, "a packed size is negative");
    int64_t multiple = mnkPaddedSizesNextMultipleOf.empty() ? 0 : mnkPaddedSizesNextMultipleOf[i];
    if (multiple < 0) return rewriter.notifyMatchFailure(op, "a padded multiple is negative");
    if (multiple == 0) {
      sizes[mnk[i]] = size ? OpFoldResult(rewriter.getIndexAttr(*size)) : mnkPackedSizes[i];
      continue;
    }
    // The multiple determines the size, so the packed size must be a constant 0; one known only at
    // run time is refused as well.
    if (!size || *size != 0)
      return rewriter.notifyMatchFailure(op, "a loop has both a packed size and a multiple");
    std::optional<int64_t> bound;
    {
      // The size is only asked for its bound; what asking built goes again.
      OpBuilder::InsertionGuard guard(rewriter);
      rewriter.setInsertionPoint(op);
      BuiltOpsScope scope(rewriter);
      if (OpFoldResult extent = loopSize(rewriter, op, mnk[i]))
        bound = computeConstantUpperBound(extent);
      // Has to happen before the refusals below, which promise an unchanged program.
      scope.eraseBuilt();
    }
    if (!bound) return rewriter.notifyMatchFailure(op, "a padded loop has no constant bound");
    // A bound of 30 with multiple 8 gives 4 * 8 = 32. The minimum of 1 turns a bound of 0 into one
    // whole multiple, because a size of 0 would leave the loop unpacked.
    quab::CheckedInt padded =
        quab::checkedMul(std::max<int64_t>(1, quab::ceilDiv(*bound, multiple)), multiple);
    if (!padded) return rewriter.notifyMatchFailure(op, "a padded size overflows");
    sizes[mnk[i]] = rewriter.getIndexAttr(*padded);
  }
  SmallVector<unsigned> order;
  // With m, n, k as loops 0, 1, 2 and mnkOrder [2, 0, 1], the order is [2, 0, 1]; if n has size 0
  // it drops out and [2, 0] remains.
  for (int64_t position : mnkOrder)
    if (!isConstantIntValue(sizes[mnk[position]], 0)) order.push_back(mnk[position]);
  return packInOrder(rewriter, op, sizes, order);
}

}  // namespace tesk::linalg
