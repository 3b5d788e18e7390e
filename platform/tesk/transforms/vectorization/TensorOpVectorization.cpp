// Vectorizing the tensor ops that move boxes of elements: a pad becomes one read whose lanes past
// the source take the padding value, written into a new tensor; an insertion becomes a read of
// the source written at the offsets:
//
//   p = tensor.pad t low[0, 0] high[1, 2] { yield v } : 3x4 to 4x6
//     ->   r = transfer_read t, v : vector<4x6>;  p = transfer_write r, tensor.empty() : 4x6
#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/transforms/vectorization/VectorizationSupport.h"

namespace tesk::linalg::detail {
namespace {

bool allEqual(ArrayRef<OpFoldResult> values, int64_t expected) {
  return quab::all_of(values, [&](OpFoldResult value) {
    std::optional<int64_t> constant = getConstantIntValue(value);
    return constant && *constant == expected;
  });
}

struct BoxShape {
  SmallVector<int64_t> shape;
  SmallVector<bool> scalable;
  SmallVector<bool> masked;
};

LogicalResult computeBoxShape(RewriterBase& rewriter, Operation* op, ArrayRef<int64_t> extents,
                              const VectorizeOptions& options, BoxShape& box) {
  if (failed(computeVectorShape(rewriter, op, extents, options, box.shape, box.scalable)))
    return failure();
  for (size_t d = 0; d < extents.size(); ++d)
    box.masked.push_back(needsMask(extents[d], box.shape[d], box.scalable[d], options));
  return success();
}

/// A mask over the box with `bounds`, or null when no dimension needs one.
Value maskOf(OpBuilder& builder, Location loc, const BoxShape& box, ArrayRef<OpFoldResult> bounds) {
  if (!quab::is_contained(box.masked, true)) return Value();
  return makeMask(builder, loc, box.shape, box.scalable,
                  getValueOrCreateConstantIndexOp(builder, loc, bounds));
}

SmallVector<int64_t> identityDims(size_t rank) {
  SmallVector<int64_t> dims;
  for (size_t d = 0; d < rank; ++d) dims.push_back(int64_t(d));
  return dims;
}

}  // namespace

FailureOr<VectorizationResult> vectorizePadOp(RewriterBase& rewriter, tensor::PadOp pad,
                                              const VectorizeOptions& options) {
  Value padding = pad.getConstantPaddingValue();
  if (!padding)
    return rewriter.notifyMatchFailure(pad, "expected one padding value for every element");
  if (!allEqual(pad.getMixedLowPad(), 0))
    return rewriter.notifyMatchFailure(pad, "expected no padding at the low end");
  RankedTensorType resultType = pad.getResultType();
  BoxShape box;
  if (failed(computeBoxShape(rewriter, pad, resultType.getShape(), options, box))) return failure();

  Location loc = pad.getLoc();
  SmallVector<OpFoldResult> sizes;
  SmallVector<OpFoldResult> high = pad.getMixedHighPad();
  AffineExpr sum =
      getAffineSymbolExpr(0, rewriter.getContext()) + getAffineSymbolExpr(1, rewriter.getContext());
  // A static size of the result is taken as it is: a dynamic source and padding that sum to it
  // would make the new tensor, and so the replacement, of another type than the pad.
  for (int64_t d = 0; d < resultType.getRank(); ++d)
    sizes.push_back(resultType.isDynamicDim(d)
                        ? affine::makeComposedFoldedAffineApply(
                              rewriter, loc, sum,
                              {tensor::getMixedSize(rewriter, loc, pad.getSource(), d), high[d]})
                        : OpFoldResult(rewriter.getIndexAttr(resultType.getDimSize(d))));

  // Lanes past the source read the padding value: the read needs no mask of its own.
  SmallVector<bool> readInBounds;
  for (int64_t d = 0; d < resultType.getRank(); ++d)
    readInBounds.push_back(!box.scalable[d] && pad.getSourceType().getDimSize(d) == box.shape[d]);
  Value zero = getValueOrCreateConstantIndexOp(rewriter, loc, rewriter.getIndexAttr(0));
  SmallVector<Value> indices(resultType.getRank(), zero);
  auto vectorType = VectorType::get(box.shape, resultType.getElementType(), box.scalable);
  Value read =
      rewriter
          .create<vector::TransferReadOp>(
              loc, Type(vectorType), pad.getSource(), indices, padding, Value(),
              AffineMap::getIdentity(unsigned(resultType.getRank()), rewriter.getContext()),
              ArrayRef<bool>(readInBounds))
          ->getResult(0);
  Value empty =
      rewriter
          .create<tensor::EmptyOp>(loc, ArrayRef<OpFoldResult>(sizes), resultType.getElementType())
          ->getResult(0);
  SmallVector<bool> writeInBounds;
  for (bool masked : box.masked) writeInBounds.push_back(!masked);
  Value mask = maskOf(rewriter, loc, box, sizes);
  Value written = makeWrite(rewriter, loc, read, empty, indices,
                            identityDims(size_t(resultType.getRank())), writeInBounds, mask);
  return VectorizationResult{{written}};
}

FailureOr<VectorizationResult> vectorizeInsertSliceOp(RewriterBase& rewriter,
                                                      tensor::InsertSliceOp insert,
                                                      const VectorizeOptions& options) {
  RankedTensorType sourceType = insert.getSourceType();
  if (sourceType.getRank() != insert.getType().getRank())
    return rewriter.notifyMatchFailure(insert, "expected an insertion of the destination's rank");
  if (!allEqual(insert.getMixedStrides(), 1))
    return rewriter.notifyMatchFailure(insert, "expected unit strides");
  BoxShape box;
  if (failed(computeBoxShape(rewriter, insert, sourceType.getShape(), options, box)))
    return failure();

  Location loc = insert.getLoc();
  SmallVector<OpFoldResult> sizes = tensor::getMixedSizes(rewriter, loc, insert.getSource());
  Value mask = maskOf(rewriter, loc, box, sizes);
  SmallVector<bool> inBounds;
  for (bool masked : box.masked) inBounds.push_back(!masked);
  SmallVector<int64_t> dims = identityDims(size_t(sourceType.getRank()));
  Value zero = getValueOrCreateConstantIndexOp(rewriter, loc, rewriter.getIndexAttr(0));
  SmallVector<Value> zeros(sourceType.getRank(), zero);
  Value read = makeRead(rewriter, loc, insert.getSource(), zeros, box.shape, box.scalable, dims,
                        inBounds, mask);
  SmallVector<Value> offsets =
      getValueOrCreateConstantIndexOp(rewriter, loc, insert.getMixedOffsets());
  Value written = makeWrite(rewriter, loc, read, insert.getDest(), offsets, dims, inBounds, mask);
  return VectorizationResult{{written}};
}

}  // namespace tesk::linalg::detail
