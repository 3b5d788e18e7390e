/*
 * Each pattern starts at an extract_slice, looks at the op that defines its source, and makes the
 * slice read from further up the chain of producers. A match is refused before any IR is built,
 * except where tiling the producer is itself the last test. The slice is always replaced by a
 * value of its own type, so its users need no change. Bubbling a slice above a structured op
 * leaves new slices on that op's operands, which the two folding patterns can then merge if both
 * sets run together.
 */
#include "tesk/transforms/tiling/SliceCleanup.h"

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::tensor {
namespace {

// A stride known only at run time counts as not unit, so callers give up on it. An empty list,
// from a rank-0 slice, passes.
bool hasUnitStrides(ArrayRef<OpFoldResult> strides) {
  return quab::all_of(strides, [](OpFoldResult stride) { return isConstantIntValue(stride, 1); });
}

// Entries match when they are the same constant or the same SSA value. Two distinct values that
// happen to be equal at run time compare as different, which only costs a missed fold.
bool sameList(ArrayRef<OpFoldResult> lhs, ArrayRef<OpFoldResult> rhs) {
  if (lhs.size() != rhs.size()) return false;
  for (size_t i = 0; i < lhs.size(); ++i)
    if (!isEqualConstantIntOrValue(lhs[i], rhs[i])) return false;
  return true;
}

/// slice[o2, s2](slice[o1, s1](x)) -> slice[o1 + o2, s2](x), when the inner slice keeps every
/// dimension.
struct MergeConsecutiveExtracts : OpRewritePattern<ExtractSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ExtractSliceOp op, PatternRewriter& rewriter) const override {
    auto inner = op.getSource().getDefiningOp<ExtractSliceOp>();
    if (!inner) return rewriter.notifyMatchFailure(op, "the source is no slice");
    // Offsets are added index by index below, so both lists must describe the same dimensions.
    if (inner.getType().getRank() != inner.getSourceType().getRank())
      return rewriter.notifyMatchFailure(op, "the inner slice drops dimensions");
    // Adding offsets holds only for unit strides: with an inner offset of 4 and stride 2, outer
    // offset 3 is element 10 of the source, not 7.
    if (!hasUnitStrides(op.getMixedStrides()) || !hasUnitStrides(inner.getMixedStrides()))
      return rewriter.notifyMatchFailure(op, "a slice has strides");
    SmallVector<OpFoldResult> outer = op.getMixedOffsets(), first = inner.getMixedOffsets();
    SmallVector<OpFoldResult> offsets;
    AffineExpr sum = getAffineSymbolExpr(0, rewriter.getContext()) +
                     getAffineSymbolExpr(1, rewriter.getContext());
    rewriter.setInsertionPoint(op);
    // Constant offsets fold to an attribute, 4 and 3 giving 7; otherwise an affine.apply is built
    // before the slice.
    for (size_t i = 0; i < outer.size(); ++i)
      offsets.push_back(
          affine::makeComposedFoldedAffineApply(rewriter, op.getLoc(), sum, {first[i], outer[i]}));
    // Passing the old result type keeps the shape of an outer slice that drops dimensions. The
    // inner slice stays, as it may have other users.
    rewriter.replaceOpWithNewOp<ExtractSliceOp>(op, op.getType(), inner.getSource(), offsets,
                                                op.getMixedSizes(), op.getMixedStrides());
    return success();
  }
};

/// slice[o, s](insert_slice(v into d)[o, s]) -> v
struct ExtractOfInsert : OpRewritePattern<ExtractSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ExtractSliceOp op, PatternRewriter& rewriter) const override {
    auto insert = op.getSource().getDefiningOp<InsertSliceOp>();
    if (!insert) return rewriter.notifyMatchFailure(op, "the source is no insert_slice");
    // The type test also rejects slices at the same place whose ranks differ, such as inserting a
    // 4-element vector and reading it back as 1x4.
    if (insert.getSource().getType() != op.getType() ||
        !sameList(insert.getMixedOffsets(), op.getMixedOffsets()) ||
        !sameList(insert.getMixedSizes(), op.getMixedSizes()) ||
        !sameList(insert.getMixedStrides(), op.getMixedStrides()))
      return rewriter.notifyMatchFailure(op, "the slice reads another place");
    rewriter.replaceOp(op, insert.getSource());
    return success();
  }
};

/// slice(op(x)) -> op(slice(x)) for an op of parallel loops that only the slice uses.
struct BubbleUpExtractSlice : OpRewritePattern<ExtractSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ExtractSliceOp op, PatternRewriter& rewriter) const override {
    auto result = dyn_cast<OpResult>(op.getSource());
    if (!result) return rewriter.notifyMatchFailure(op, "the source is no result");
    Operation* producer = result.getOwner();
    auto structured = dyn_cast<linalg::LinalgOp>(producer);
    auto tileable = dyn_cast<TilingInterface>(producer);
    // A producer outside the slice's block, say before a loop that holds the slice, would be
    // recomputed on every iteration.
    if (!structured || !tileable || producer->getBlock() != op->getBlock())
      return rewriter.notifyMatchFailure(op, "the source is no structured op of this block");
    if (!quab::all_of(tileable.getLoopIteratorTypes(), [](utils::IteratorType type) {
          return type == utils::IteratorType::parallel;
        }))
      return rewriter.notifyMatchFailure(op, "the producer reduces");
    // The producer is erased at the end, so nothing but this slice may read it.
    if (!result.hasOneUse() || producer->getNumResults() != 1)
      return rewriter.notifyMatchFailure(op, "the producer has other uses");
    if (!hasUnitStrides(op.getMixedStrides()) ||
        op.getType().getRank() != op.getSourceType().getRank())
      return rewriter.notifyMatchFailure(op, "the slice has strides or drops dimensions");
    rewriter.setInsertionPoint(op);
    FailureOr<TilingResult> tiled = tileable.generateResultTileValue(
        rewriter, result.getResultNumber(), op.getMixedOffsets(), op.getMixedSizes());
    if (failed(tiled)) return rewriter.notifyMatchFailure(op, "the producer cannot be tiled");
    Value tile = tiled->tiledValues.front();
    // Tiling may infer a type with other static sizes than the slice declares; the cast restores
    // the declared one.
    if (tile.getType() != op.getType())
      tile = CastOp::create(rewriter, op.getLoc(), op.getType(), tile).getDest();
    rewriter.replaceOp(op, tile);
    // The slice was the producer's only user, so this must follow its replacement.
    rewriter.eraseOp(producer);
    return success();
  }
};

}  // namespace

void populateMergeConsecutiveInsertExtractSlicePatterns(RewritePatternSet& patterns) {
  patterns.add<MergeConsecutiveExtracts, ExtractOfInsert>(patterns.getContext());
}

void populateBubbleUpExtractSliceOpPatterns(RewritePatternSet& patterns) {
  patterns.add<BubbleUpExtractSlice>(patterns.getContext());
}

}  // namespace tesk::tensor
