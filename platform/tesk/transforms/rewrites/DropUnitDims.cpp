/*
 * Two rewrite patterns take extent-one dimensions out of an op, compute on the smaller shapes and
 * give the results their old shape back. Both describe the change by a mask with one flag per
 * dimension, true where the dimension stays. The mask drives every later step: `reduceRank`
 * shrinks a value by it, `reducedType` names the smaller type, and `restoreRank` undoes the
 * shrinking, so a value must be restored with the mask it was reduced by. The pattern for generic
 * ops derives its masks from the loops it drops, the one for pads from the padding amounts. Each
 * decides whether it applies before it creates any op.
 */
#include "tesk/transforms/rewrites/DropUnitDims.h"

#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/IRMapping.h"

namespace tesk::linalg {
namespace {

using Strategy = ControlDropUnitDims::RankReductionStrategy;

/// Groups the kept dimensions of a shape, each unit dimension dropped joining its neighbour:
/// the one before it, or the first kept one for leading units. Empty when nothing is kept.
SmallVector<SmallVector<int64_t>> groupsKeeping(ArrayRef<bool> kept) {
  // For kept = [false, true, false, true], dimension 0 waits in `leading`, dimension 1 opens a
  // group with it, dimension 2 joins that group and dimension 3 opens the next: [[0, 1, 2], [3]].
  // The same groups serve to collapse a value and to expand it again.
  SmallVector<SmallVector<int64_t>> groups;
  SmallVector<int64_t> leading;
  for (int64_t dim = 0; dim < static_cast<int64_t>(kept.size()); ++dim) {
    if (kept[dim]) {
      // Only the first group can receive leading units: `leading` is cleared here and grows only
      // while there is no group.
      groups.emplace_back(leading);
      leading.clear();
      groups.back().push_back(dim);
    } else if (groups.empty()) {
      leading.push_back(dim);
    } else {
      groups.back().push_back(dim);
    }
  }
  // With nothing kept, the dimensions in `leading` are discarded, and the empty list describes a
  // reshape to or from rank 0.
  return groups;
}

/// The type of `type` without the dimensions not `kept`.
Type reducedType(Type type, ArrayRef<bool> kept) {
  auto shaped = cast<ShapedType>(type);
  SmallVector<int64_t> shape;
  for (size_t dim = 0; dim < kept.size(); ++dim)
    if (kept[dim]) shape.push_back(shaped.getDimSize(dim));
  if (isa<RankedTensorType>(type)) return RankedTensorType::get(shape, shaped.getElementType());
  return MemRefType::get(shape, shaped.getElementType());
}

/// `value` without the dimensions not `kept`: a rank-reducing slice or a collapse, as `strategy`
/// says; a buffer is always collapsed.
Value reduceRank(PatternRewriter& rewriter, Location loc, Value value, ArrayRef<bool> kept,
                 Strategy strategy) {
  // An empty mask also ends here, which lets scalar operands through untouched. Returning the
  // value itself leaves its type the same, which `DropUnitDims::restore` relies on.
  if (std::ranges::all_of(kept, [](bool k) { return k; })) return value;
  // Tested ahead of the strategy, since the slice below is a tensor op and cannot take a buffer.
  if (isa<MemRefType>(value.getType()))
    return rewriter.create<memref::CollapseShapeOp>(loc, value, groupsKeeping(kept)).getResult();
  if (strategy == Strategy::ExtractInsertSlice) {
    // The slice covers the whole value, with offsets 0, strides 1 and its own sizes, so no element
    // is lost. The explicit result type is what lowers the rank: 1x8x1 is read as 8.
    int64_t rank = kept.size();
    SmallVector<OpFoldResult> offsets(rank, rewriter.getIndexAttr(0));
    SmallVector<OpFoldResult> strides(rank, rewriter.getIndexAttr(1));
    return rewriter
        .create<tensor::ExtractSliceOp>(
            loc, cast<RankedTensorType>(reducedType(value.getType(), kept)), value, offsets,
            tensor::getMixedSizes(rewriter, loc, value), strides)
        .getResult();
  }
  return rewriter.create<tensor::CollapseShapeOp>(loc, value, groupsKeeping(kept)).getResult();
}

/// The reduced tensor `value` in `type` of `sizes` again: inserted into `into` (a new empty
/// tensor when null) or expanded, as `strategy` says.
Value restoreRank(PatternRewriter& rewriter, Location loc, Value value, Value into,
                  RankedTensorType type, ArrayRef<OpFoldResult> sizes, ArrayRef<bool> kept,
                  Strategy strategy) {
  if (strategy == Strategy::ExtractInsertSlice) {
    int64_t rank = kept.size();
    // The insertion below covers every element of `into`, so the undefined contents of a new empty
    // tensor are never seen in the result.
    if (!into)
      into = rewriter.create<tensor::EmptyOp>(loc, sizes, type.getElementType()).getResult();
    SmallVector<OpFoldResult> offsets(rank, rewriter.getIndexAttr(0));
    SmallVector<OpFoldResult> strides(rank, rewriter.getIndexAttr(1));
    return rewriter.create<tensor::InsertSliceOp>(loc, value, into, offsets, sizes, strides)
        .getResult();
  }
  // The groups come from the mask that the collapse used, which makes this its exact inverse.
  // `sizes` has one entry per dimension of `type`, dropped ones included.
  return rewriter.create<tensor::ExpandShapeOp>(loc, type, value, groupsKeeping(kept), sizes)
      .getResult();
}

class DropUnitDims : public OpRewritePattern<GenericOp> {
 public:
  DropUnitDims(TESKContext* context, const ControlDropUnitDims& options)
      : OpRewritePattern(context), options_(options) {}

  LogicalResult matchAndRewrite(GenericOp op, PatternRewriter& rewriter) const override {
    // The method first works out which loops and dimensions go, without touching the IR, and
    // refuses while that is still all it has done. It then builds reduced operands, a new generic
    // op with a copy of the body, and the restored results, and replaces the old op last.
    LinalgOp linalgOp(op.getOperation());
    unsigned numLoops = linalgOp.getNumLoops();
    SmallVector<int64_t> ranges = linalgOp.getStaticLoopRanges();
    SmallVector<unsigned> allowed;
    if (options_.controlFn)
      allowed = options_.controlFn(op);
    else
      for (unsigned loop = 0; loop < numLoops; ++loop) allowed.push_back(loop);
    SmallVector<bool> dropLoop(numLoops, false);
    // A loop number from `controlFn` that is out of range is ignored, and a repeated one does no
    // harm. A loop of dynamic extent stays, since it is not known to run just once.
    for (unsigned loop : allowed)
      if (loop < numLoops && ranges[loop] == 1) dropLoop[loop] = true;

    // The loops that stay, renumbered; each dropped loop is at 0.
    TESKContext* context = getContext();
    // With three loops of which 0 and 2 are dropped, `replacement` becomes (0, d0, 0), `next` ends
    // at 1 and `kinds` holds the old kind of loop 1 alone.
    SmallVector<AffineExpr> replacement;
    SmallVector<IteratorType> kinds;
    SmallVector<IteratorType> oldKinds = linalgOp.getIteratorTypesArray();
    unsigned next = 0;
    for (unsigned loop = 0; loop < numLoops; ++loop) {
      if (dropLoop[loop]) {
        replacement.push_back(getAffineConstantExpr(0, context));
        continue;
      }
      replacement.push_back(getAffineDimExpr(next++, context));
      kinds.push_back(oldKinds[loop]);
    }

    // Per operand, the dimensions kept: those whose expression is not the constant 0 at a
    // dimension of extent one.
    SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
    SmallVector<AffineMap> newMaps;
    SmallVector<SmallVector<bool>> keptDims;
    // Dropping a loop is enough to count as a change, but not required: an operand dimension of
    // extent one already indexed by the constant 0 also sets this below.
    bool changed = next != numLoops;
    for (OpOperand& operand : op->getOpOperands()) {
      AffineMap map = maps[operand.getOperandNumber()].replaceDimsAndSymbols(
          replacement, {}, next, maps[operand.getOperandNumber()].getNumSymbols());
      auto shaped = dyn_cast<ShapedType>(operand.get().getType());
      SmallVector<bool>& kept = keptDims.emplace_back();
      SmallVector<AffineExpr> results;
      for (unsigned i = 0; i < map.getNumResults(); ++i) {
        AffineExpr result = map.getResult(i);
        // Both tests are needed. A unit dimension indexed by a loop that stays is kept, because
        // its expression is not constant. In the example above, a 1x8 operand with map (d0, d1)
        // gets the results (0, d0), so its mask is [false, true] and its new map (d0) -> (d0).
        bool drop = shaped && shaped.getDimSize(i) == 1 && result.getConstant() == 0;
        kept.push_back(!drop);
        if (drop)
          changed = true;
        else
          results.push_back(result);
      }
      newMaps.push_back(AffineMap::get(next, map.getNumSymbols(), results, context));
    }
    if (!changed) return rewriter.notifyMatchFailure(op, "no unit dimension to drop");
    bool tensors = linalgOp.hasPureTensorSemantics();
    if (!tensors && !linalgOp.hasPureBufferSemantics())
      return rewriter.notifyMatchFailure(op, "mixes tensors and buffers");
    // Asked before the first new op is created, so that a refusal leaves the IR as it was.
    if (!tensors &&
        !RegisteredOperationName::lookup(memref::CollapseShapeOp::getOperationName(), context))
      return rewriter.notifyMatchFailure(op, "the memref dialect, to view buffers, is not loaded");

    Location loc = op->getLoc();
    SmallVector<Value> operands;
    for (OpOperand& operand : op->getOpOperands())
      operands.push_back(
          reduce(rewriter, loc, operand.get(), keptDims[operand.getOperandNumber()]));
    unsigned numInputs = linalgOp.getNumDpsInputs();
    ValueRange all(operands);
    SmallVector<Type> resultTypes;
    // A result has the type of its reduced init. On buffers the list stays empty, so the loop over
    // results below does nothing and the old op is replaced by no values.
    if (tensors)
      for (Value init : all.drop_front(numInputs)) resultTypes.push_back(init.getType());
    auto generic = rewriter.create<GenericOp>(loc, resultTypes, all.take_front(numInputs),
                                              all.drop_front(numInputs), newMaps, kinds);
    IRMapping mapping;
    // The body can be copied as it is: no operand is removed and element types do not change, so
    // the block arguments still match. Only the `linalg.index` ops in it depend on the loop
    // numbering.
    rewriter.cloneRegionBefore(op->getRegion(0), generic.getRegion(), nullptr, mapping);
    renumberIndices(rewriter, generic, dropLoop);
    // `renumberIndices` moves the insertion point into the new body. Without this reset, the ops
    // that restore the results could land inside that body.
    rewriter.setInsertionPoint(op);

    SmallVector<Value> results;
    for (unsigned i = 0; i < generic->getNumResults(); ++i) {
      // Masks are stored by operand number, which counts the inputs too, so result `i` finds its
      // mask through its init and not by `i`.
      OpOperand* init = linalgOp.getDpsInitOperand(i);
      results.push_back(restore(rewriter, loc, generic->getResult(i), init->get(),
                                keptDims[init->getOperandNumber()]));
    }
    rewriter.replaceOp(op, results);
    return success();
  }

 private:
  Value reduce(PatternRewriter& rewriter, Location loc, Value value, ArrayRef<bool> kept) const {
    return reduceRank(rewriter, loc, value, kept, options_.rankReductionStrategy);
  }

  /// The result `value` of the reduced op in the shape of `init` again.
  Value restore(PatternRewriter& rewriter, Location loc, Value value, Value init,
                ArrayRef<bool> kept) const {
    // Equal types mean that the init lost no dimension, as dropping one lowers the rank.
    if (value.getType() == init.getType()) return value;
    return restoreRank(rewriter, loc, value, init, cast<RankedTensorType>(init.getType()),
                       tensor::getMixedSizes(rewriter, loc, init), kept,
                       options_.rankReductionStrategy);
  }

  /// Makes each `linalg.index` of `generic` name its loop's new position, or 0 when dropped.
  static void renumberIndices(PatternRewriter& rewriter, GenericOp generic,
                              ArrayRef<bool> dropLoop) {
    SmallVector<IndexOp> indices;
    generic->walk([&](IndexOp index) {
      // An index op inside a nested linalg op counts that op's loops, so only those whose nearest
      // enclosing linalg op is `generic` are taken. They are collected first because the loop
      // below replaces them.
      Operation* owner = index->getParentOp();
      while (owner && !isa<LinalgOp>(owner)) owner = owner->getParentOp();
      if (owner == generic.getOperation()) indices.push_back(index);
    });
    for (IndexOp index : indices) {
      unsigned loop = index.getDim();
      rewriter.setInsertionPoint(index);
      if (dropLoop[loop]) {
        Operation* zero = arith::makeConstant(rewriter, rewriter.getIndexAttr(0),
                                              rewriter.getIndexType(), index->getLoc());
        rewriter.replaceOp(index, zero->getResults());
        continue;
      }
      // The new position is the number of kept loops before this one. With loops 0 and 2 of four
      // dropped, loop 3 moves to 1 and loop 1 to 0.
      uint64_t position = std::count(dropLoop.begin(), dropLoop.begin() + loop, false);
      if (position == loop) continue;
      rewriter.replaceOpWithNewOp<IndexOp>(index, rewriter.getIndexType(), position);
    }
  }

  ControlDropUnitDims options_;
};

/// A pad whose unit dimensions pad nothing pads the rest alone:
///
///   r = pad x: 1x5xf32 low[0, 1] high[0, 2]   ->   r = expand (pad (collapse x: 5xf32) low[1]
///   high[2])
///
/// Only pads of one padding value.
class DropPadUnitDims : public OpRewritePattern<tensor::PadOp> {
 public:
  DropPadUnitDims(TESKContext* context, const ControlDropUnitDims& options)
      : OpRewritePattern(context), options_(options) {}

  LogicalResult matchAndRewrite(tensor::PadOp pad, PatternRewriter& rewriter) const override {
    Value value = pad.getConstantPaddingValue();
    if (!value) return rewriter.notifyMatchFailure(pad, "the pad computes its padding");
    RankedTensorType sourceType = pad.getSourceType();
    SmallVector<OpFoldResult> low = pad.getMixedLowPad(), high = pad.getMixedHighPad();
    SmallVector<bool> kept;
    SmallVector<OpFoldResult> keptLow, keptHigh;
    for (int64_t dim = 0; dim < sourceType.getRank(); ++dim) {
      // A padding amount that is not a known constant keeps the dimension, as does a unit
      // dimension that really grows. A dropped one has extent one in the result as well, so one
      // mask fits both source and result.
      bool drop = sourceType.getDimSize(dim) == 1 && getConstantIntValue(low[dim]) == 0 &&
                  getConstantIntValue(high[dim]) == 0;
      kept.push_back(!drop);
      if (drop) continue;
      keptLow.push_back(low[dim]);
      keptHigh.push_back(high[dim]);
    }
    // This also stops at a pad of rank 0, whose mask is empty. A pad that loses all its dimensions
    // therefore does not match again.
    if (std::ranges::all_of(kept, [](bool k) { return k; }))
      return rewriter.notifyMatchFailure(pad, "no unit dimension pads nothing");

    Location loc = pad->getLoc();
    Value source = reduce(rewriter, loc, pad.getSource(), kept);
    auto reducedResult = cast<RankedTensorType>(reducedType(pad.getResultType(), kept));
    auto reduced = rewriter.create<tensor::PadOp>(loc, reducedResult, source, keptLow, keptHigh,
                                                  value, pad.getNofold());
    // The sizes of the old result, from the new one: it must not read the value it replaces.
    SmallVector<OpFoldResult> reducedSizes =
        tensor::getMixedSizes(rewriter, loc, reduced.getResult());
    // `next` advances only on kept dimensions. For 1x5 padded by low [0, 1] and high [0, 2], the
    // reduced size is [8] and the sizes become [1, 8].
    SmallVector<OpFoldResult> sizes;
    for (size_t dim = 0, next = 0; dim < kept.size(); ++dim)
      sizes.push_back(kept[dim] ? reducedSizes[next++] : rewriter.getIndexAttr(1));
    // A pad has no init to insert into, hence the null value: the slice strategy then makes an
    // empty tensor of `sizes`.
    Value restored = restoreRank(rewriter, loc, reduced.getResult(), Value(), pad.getResultType(),
                                 sizes, kept, options_.rankReductionStrategy);
    rewriter.replaceOp(pad, restored);
    return success();
  }

 private:
  Value reduce(PatternRewriter& rewriter, Location loc, Value value, ArrayRef<bool> kept) const {
    return reduceRank(rewriter, loc, value, kept, options_.rankReductionStrategy);
  }

  ControlDropUnitDims options_;
};

}  // namespace

void populateFoldUnitExtentDimsPatterns(RewritePatternSet& patterns, ControlDropUnitDims& options) {
  // Each pattern keeps its own copy of the options, so later changes to `options` do not reach
  // them. `controlFn` limits the generic pattern alone; the pad pattern reads just the strategy.
  patterns.add<DropUnitDims, DropPadUnitDims>(patterns.getContext(), options);
}

}  // namespace tesk::linalg
