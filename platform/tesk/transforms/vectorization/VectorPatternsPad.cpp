/*
 * Moves the padding of tensor pads into vector transfers, or hands the pad to a helper that breaks
 * it up. One pattern makes a read bypass the pad, and another replaces a static pad with one read
 * and one write. Both rely on a transfer read giving its padding value to lanes outside its
 * tensor, so they take only pads with zero low amounts and a single padding value. The
 * decomposition is registered separately, so a caller chooses whether to add it.
 */
#include "tesk/transforms/vectorization/VectorPatternsPad.h"

#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/ir/Folding.h"
#include "tesk/transforms/structure/DestinationStyle.h"

namespace tesk::linalg {
namespace {

using vector::TransferReadOp;
using vector::TransferWriteOp;

/// Whether `a` and `b` are one value: the same SSA value or equal constants.
bool sameScalar(Value a, Value b) {
  if (a == b) return true;
  Attribute x, y;
  // Separate constant ops yield different SSA values, so their attributes are compared as well.
  return matchConstant(a, &x) && matchConstant(b, &y) && x == y;
}

/// The constant padding value of a pad that pads only at the high end; null otherwise.
Value highOnlyPadding(tensor::PadOp pad) {
  // A low amount not known to be constant is refused like a nonzero one. With low amounts of 0,
  // source element i stays at position i, so callers can use the same indices on both sides of the
  // pad.
  for (OpFoldResult low : pad.getMixedLowPad())
    if (!isConstantIntValue(low, 0)) return {};
  return pad.getConstantPaddingValue();
}

struct FoldPadIntoRead : OpRewritePattern<TransferReadOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(TransferReadOp op, PatternRewriter& rewriter) const override {
    auto pad = op.getBase().getDefiningOp<tensor::PadOp>();
    if (!pad) return rewriter.notifyMatchFailure(op, "a read of no pad");
    Value padding = highOnlyPadding(pad);
    // The values must agree because lanes in the high part and lanes beyond the padded tensor both
    // get the read's padding afterwards.
    if (!padding || !sameScalar(padding, op.getPadding()))
      return rewriter.notifyMatchFailure(op, "a pad at the low end, or of another value");
    // Lanes past the source now read the padding, as they read the pad's elements before.
    AffineMap map = op.getPermutationMap();
    SmallVector<bool> inBounds;
    // The old flags were relative to the larger padded tensor. A result that is a dimension
    // becomes false, a constant (broadcast) one true: (d0, d1) -> (d1, 0) gives [false, true].
    for (unsigned i = 0; i < map.getNumResults(); ++i)
      inBounds.push_back(!map.getResult(i).getDimPosition().has_value());
    // With 5 elements padded to 8, a 4-lane read at index 4 still takes element 4, then three
    // padding lanes.
    rewriter.replaceOpWithNewOp<TransferReadOp>(op, Type(op.getVectorType()), pad.getSource(),
                                                op.getIndices(), op.getPadding(), op.getMask(), map,
                                                ArrayRef<bool>(inBounds));
    return success();
  }
};

struct VectorizeHighPad : OpRewritePattern<tensor::PadOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tensor::PadOp op, PatternRewriter& rewriter) const override {
    RankedTensorType type = op.getResultType();
    Value padding = highOnlyPadding(op);
    if (!padding) return rewriter.notifyMatchFailure(op, "a pad at the low end, or computed");
    Type element = type.getElementType();
    if (!type.hasStaticShape() || type.getRank() == 0 || !element.isIntOrIndexOrFloat() ||
        isa<IndexType>(element))
      return rewriter.notifyMatchFailure(op, "a dynamic or rank-0 shape, or other elements");
    for (int64_t size : type.getShape())
      if (size == 0) return rewriter.notifyMatchFailure(op, "a pad of no elements");
    Location loc = op->getLoc();
    unsigned rank = type.getRank();
    auto vector = VectorType::get(type.getShape(), element);
    SmallVector<Value> zeros(
        rank, getValueOrCreateConstantIndexOp(rewriter, loc, rewriter.getIndexAttr(0)));
    AffineMap identity = AffineMap::getIdentity(rank, rewriter.getContext());
    // The vector has the padded shape, so the read overruns the source: 3 elements padded to 8
    // fill lanes 0 to 2, and padding fills lanes 3 to 7.
    Value read = rewriter
                     .create<TransferReadOp>(loc, Type(vector), op.getSource(), ValueRange(zeros),
                                             padding, Value(), identity,
                                             ArrayRef<bool>(SmallVector<bool>(rank, false)))
                     ->getResult(0);
    // Its contents are unspecified, but the write below covers every element.
    Value empty = rewriter.create<tensor::EmptyOp>(loc, Type(type), ValueRange()).getResult();
    auto write =
        rewriter.create<TransferWriteOp>(loc, read, empty, ValueRange(zeros), Value(), identity,
                                         ArrayRef<bool>(SmallVector<bool>(rank, true)));
    rewriter.replaceOp(op, write->getResults());
    return success();
  }
};

struct DecomposePad : OpRewritePattern<tensor::PadOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tensor::PadOp op, PatternRewriter& rewriter) const override {
    // Only failure is checked here, so the helper itself must replace the pad.
    return failed(rewriteInDestinationPassingStyle(rewriter, op)) ? failure() : success();
  }
};

}  // namespace

void populatePadOpVectorizationPatterns(RewritePatternSet& patterns, PatternBenefit benefit) {
  patterns.add<FoldPadIntoRead>(patterns.getContext(), benefit);
  // Preferred to the decomposition, which would leave a fill and an insertion to vectorize.
  patterns.add<VectorizeHighPad>(patterns.getContext(), PatternBenefit(benefit.getBenefit() + 1));
}

void populateDecomposePadPatterns(RewritePatternSet& patterns) {
  patterns.add<DecomposePad>(patterns.getContext());
}

}  // namespace tesk::linalg
