/*
 * Replaces `tensor.from_elements`, `tensor.generate` and `tensor.pad` by ops that write into a
 * fresh `tensor.empty`. Each overload loads the dialects it builds from, moves the insertion point
 * to the op, creates the destination, chains the writes as successive tensor values and finally
 * replaces the op. Generators and pads with a computed padding value share `buildGeneratingOp`,
 * which takes the body away from the old op, so that op must be replaced afterwards.
 */
#include "tesk/transforms/structure/DestinationStyle.h"

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/ArithOps.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/Context.h"

namespace tesk::linalg {
namespace {

/// Loads what the rewrites build, whatever the payload has loaded so far: an op of a dialect
/// that is not loaded cannot be built.
void loadBuiltDialects(RewriterBase& rewriter) {
  for (StringRef dialect : {"affine", "arith", "linalg", "tensor"})
    rewriter.getContext()->getOrLoadDialect(dialect);
}

/// A generic op that writes every element of `init` with the value that `body` yields through
/// its `tensor.yield`, the block's arguments being the element's indices. The block is moved
/// out of its op.
GenericOp buildGeneratingOp(RewriterBase& rewriter, Location loc, Value init, Block& body) {
  auto type = cast<RankedTensorType>(init.getType());
  unsigned rank = type.getRank();
  TESKContext* context = rewriter.getContext();
  SmallVector<AffineMap> maps{AffineMap::getIdentity(rank, context)};
  auto generic =
      rewriter.create<GenericOp>(loc, TypeRange(type), ValueRange(), ValueRange(init), maps,
                                 SmallVector<IteratorType>(rank, IteratorType::parallel));
  // Creating the block moves the insertion point into the generic's body. The guard restores it,
  // so that what the caller builds next, such as the pad's insert, lands after the generic.
  OpBuilder::InsertionGuard guard(rewriter);
  Block* block =
      rewriter.createBlock(&generic.getRegion(), nullptr, {type.getElementType()}, {loc});
  SmallVector<Value> indices;
  for (unsigned dim = 0; dim < rank; ++dim)
    indices.push_back(
        rewriter.create<IndexOp>(loc, rewriter.getIndexType(), uint64_t(dim)).getResult());
  // Each argument of `body` is replaced by the `linalg.index` of the same position, so the body
  // must have exactly `rank` arguments. The block's own argument, the init's old element, stays
  // unread.
  rewriter.mergeBlocks(&body, block, indices);
  auto yield = cast<tensor::YieldOp>(block->getTerminator());
  // The moved body still ends in `tensor.yield`; its value is handed to a `linalg.yield` built in
  // front of it before the old terminator is erased.
  rewriter.setInsertionPoint(yield);
  rewriter.create<YieldOp>(yield->getLoc(), ValueRange(yield.getValue()));
  rewriter.eraseOp(yield);
  return generic;
}

}  // namespace

FailureOr<Operation*> rewriteInDestinationPassingStyle(RewriterBase& rewriter,
                                                       tensor::FromElementsOp op) {
  loadBuiltDialects(rewriter);
  auto type = cast<RankedTensorType>(op.getResult().getType());
  if (!type.hasStaticShape()) return rewriter.notifyMatchFailure(op, "expected a static shape");
  Location loc = op->getLoc();
  rewriter.setInsertionPoint(op);
  Value result = rewriter.create<tensor::EmptyOp>(loc, type, ValueRange()).getResult();
  // With no elements the loop below never runs, and this is what gets returned.
  Operation* last = result.getDefiningOp();
  ArrayRef<int64_t> shape = type.getShape();
  SmallVector<int64_t> position(shape.size(), 0);
  for (Value element : op.getElements()) {
    SmallVector<Value> indices;
    for (int64_t index : position)
      indices.push_back(arith::ConstantOp::createIndex(rewriter, loc, index));
    last = rewriter.create<tensor::InsertOp>(loc, element, result, indices);
    result = last->getResult(0);
    // Advances the position like an odometer, last dimension fastest. For 2x3, [0, 2] overflows to
    // 3, resets to 0 and carries into [1, 0]. A rank-0 tensor has no positions to advance and
    // takes its one element with no indices.
    for (size_t dim = shape.size(); dim-- > 0;) {
      if (++position[dim] < shape[dim]) break;
      position[dim] = 0;
    }
  }
  rewriter.replaceOp(op, result);
  return last;
}

FailureOr<Operation*> rewriteInDestinationPassingStyle(RewriterBase& rewriter,
                                                       tensor::GenerateOp op) {
  loadBuiltDialects(rewriter);
  Location loc = op->getLoc();
  rewriter.setInsertionPoint(op);
  auto empty =
      rewriter.create<tensor::EmptyOp>(loc, op.getResult().getType(), op.getDynamicExtents());
  GenericOp generic = buildGeneratingOp(rewriter, loc, empty.getResult(), op.getBody().front());
  rewriter.replaceOp(op, generic->getResults());
  return generic.getOperation();
}

FailureOr<Operation*> rewriteInDestinationPassingStyle(RewriterBase& rewriter, tensor::PadOp op) {
  if (op.getRegion().empty()) return rewriter.notifyMatchFailure(op, "expected a padding body");
  loadBuiltDialects(rewriter);
  Location loc = op->getLoc();
  rewriter.setInsertionPoint(op);
  RankedTensorType resultType = op.getResultType();
  SmallVector<OpFoldResult> low = op.getMixedLowPad(), high = op.getMixedHighPad();
  SmallVector<OpFoldResult> sourceSizes = tensor::getMixedSizes(rewriter, loc, op.getSource());
  TESKContext* context = rewriter.getContext();
  // Padded size of a dimension, low + source + high: 2 + 5 + 1 gives 8.
  AffineExpr sum =
      getAffineDimExpr(0, context) + getAffineDimExpr(1, context) + getAffineDimExpr(2, context);
  SmallVector<OpFoldResult> sizes;
  // Static sizes come from the result type, so they stay static even where a pad amount is a
  // run-time value.
  for (int64_t dim = 0; dim < resultType.getRank(); ++dim)
    sizes.push_back(resultType.isDynamicDim(dim)
                        ? affine::makeComposedFoldedAffineApply(
                              rewriter, loc, sum, {low[dim], sourceSizes[dim], high[dim]})
                        : rewriter.getIndexAttr(resultType.getDimSize(dim)));
  Value empty =
      rewriter.create<tensor::EmptyOp>(loc, sizes, resultType.getElementType()).getResult();

  Value filled;
  // A null value means the padding is not one constant, and the body has to run for each element.
  if (Value padding = op.getConstantPaddingValue())
    filled = rewriter.create<FillOp>(loc, ValueRange(padding), ValueRange(empty))->getResult(0);
  else
    filled = buildGeneratingOp(rewriter, loc, empty, op.getRegion().front())->getResult(0);

  // The source lands at offset `low` with unit strides: a source of 5 with low 2 in a size of 8
  // overwrites 2 to 6 and leaves 0, 1 and 7 as padding.
  SmallVector<OpFoldResult> strides(resultType.getRank(), rewriter.getIndexAttr(1));
  auto insert = rewriter.create<tensor::InsertSliceOp>(loc, op.getSource(), filled, low,
                                                       sourceSizes, strides);
  rewriter.replaceOp(op, insert->getResults());
  return insert.getOperation();
}

}  // namespace tesk::linalg
