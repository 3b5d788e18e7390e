// Transposing one operand of a product or a convolution into a new tensor or buffer.
#include "tesk/transforms/structure/TransposeOperand.h"

#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Context.h"

namespace tesk::linalg {
namespace {

/// A copy of `value` with its dimensions in the order `permutation`, built before `op`.
Value transposeValue(RewriterBase& rewriter, Operation* op, Value value,
                     ArrayRef<int64_t> permutation) {
  // The `op` argument supplies just the location here; where the new ops land is decided by the
  // rewriter's insertion point, which has to be at a place that `value` dominates.
  Location loc = op->getLoc();
  auto type = cast<ShapedType>(value.getType());
  SmallVector<OpFoldResult> sizes;
  // Result dimension i takes the extent of source dimension `permutation[i]`, the convention
  // `TransposeOp` uses too. A 16x3x5x8 filter under {1, 2, 3, 0} therefore gets a 3x5x8x16
  // destination.
  for (int64_t dim : permutation) sizes.push_back(makeDimSize(rewriter, loc, value, dim));
  Value init;
  if (isa<RankedTensorType>(type)) {
    init = tensor::EmptyOp::create(rewriter, loc, sizes, type.getElementType()).getResult();
  } else {
    // Input IR on buffers may have been built without any memref op, and an op can only be created
    // once its dialect is loaded in the context.
    rewriter.getContext()->getOrLoadDialect<memref::MemRefDialect>();
    SmallVector<int64_t> shape;
    SmallVector<Value> dynamic;
    // Splits the mixed sizes into a shape with markers for the unknown extents and the list of
    // values for those markers, in the same order, which is how the allocation expects them.
    dispatchIndexOpFoldResults(sizes, dynamic, shape);
    init = memref::AllocOp::create(rewriter, loc, MemRefType::get(shape, type.getElementType()),
                                   dynamic, IntegerAttr())
               ->getResult(0);
  }
  auto transpose = TransposeOp::create(rewriter, loc, value, init, permutation);
  // On tensors the transposed value is the op's result; on buffers the op has no result and writes
  // into `init`, so the allocation itself is returned and the caller must free it.
  return isa<RankedTensorType>(type) ? transpose->getResult(0) : init;
}

/// Replaces `op` by `NewOp` over the same operands, input `input` transposed by `permutation`.
template <class NewOp, class... Extra>
FailureOr<Operation*> rewriteWithTransposedInput(RewriterBase& rewriter, LinalgOp op,
                                                 unsigned input, ArrayRef<int64_t> permutation,
                                                 Extra... extra) {
  // Tested before anything is built, so a refusal leaves the IR as it was. Mixed operands are
  // turned away because the code below treats the op as wholly one kind: either results to replace
  // or a copy to free.
  if (!op.hasPureTensorSemantics() && !op.hasPureBufferSemantics())
    return rewriter.notifyMatchFailure(op, "expected only tensors or only buffers");
  SmallVector<Value> inputs(op.getDpsInputs().begin(), op.getDpsInputs().end());
  SmallVector<Value> inits(op.getDpsInits().begin(), op.getDpsInits().end());
  // Just this one entry changes. The other inputs, including any that follow the filter in the
  // quantized convolution, keep their positions, and the inits are reused as they are.
  inputs[input] = transposeValue(rewriter, op, inputs[input], permutation);
  auto replacement = NewOp::create(rewriter, op->getLoc(), inputs, inits, extra...);
  // No results means buffers. The deallocation is created after the replacement, so it follows the
  // last read of the copy.
  if (op->getNumResults() == 0) {
    // The transposed copy on buffers is a new allocation that nothing reads afterwards.
    memref::DeallocOp::create(rewriter, op->getLoc(), inputs[input]);
    rewriter.eraseOp(op);
  } else
    rewriter.replaceOp(op, replacement->getResults());
  return replacement.getOperation();
}

/// A window attribute's values; absent means 1 along both image dimensions.
SmallVector<int64_t> windowOf(std::optional<ArrayRef<int64_t>> values) {
  // The replacement is always given explicit values, so an absent attribute has to become {1, 1}
  // here.
  if (!values) return {1, 1};
  return SmallVector<int64_t>(values->begin(), values->end());
}

}  // namespace

FailureOr<Operation*> transposeMatmul(RewriterBase& rewriter, MatmulOp op, bool transposeLHS) {
  // Swapping the two dimensions of an input is cancelled by the named variant, which reads that
  // input transposed, so the product is unchanged.
  if (transposeLHS)
    return rewriteWithTransposedInput<MatmulTransposeAOp>(rewriter, LinalgOp(op), 0, {1, 0});
  return rewriteWithTransposedInput<MatmulTransposeBOp>(rewriter, LinalgOp(op), 1, {1, 0});
}

FailureOr<Operation*> transposeBatchMatmul(RewriterBase& rewriter, BatchMatmulOp op,
                                           bool transposeLHS) {
  if (transposeLHS)
    return rewriteWithTransposedInput<BatchMatmulTransposeAOp>(rewriter, LinalgOp(op), 0,
                                                               {0, 2, 1});
  return rewriteWithTransposedInput<BatchMatmulTransposeBOp>(rewriter, LinalgOp(op), 1, {0, 2, 1});
}

FailureOr<Operation*> transposeConv2D(RewriterBase& rewriter, Conv2DNhwcFhwcOp op) {
  // These vectors own the numbers that the `ArrayRef` arguments below point to, so they must
  // outlive the call.
  SmallVector<int64_t> strides = windowOf(op.getStrides()), dilations = windowOf(op.getDilations());
  return rewriteWithTransposedInput<Conv2DNhwcHwcfOp>(rewriter, LinalgOp(op), 1, {1, 2, 3, 0},
                                                      ArrayRef<int64_t>(strides),
                                                      ArrayRef<int64_t>(dilations));
}

FailureOr<Operation*> transposeConv2D(RewriterBase& rewriter, Conv2DNhwcFhwcQOp op) {
  SmallVector<int64_t> strides = windowOf(op.getStrides()), dilations = windowOf(op.getDilations());
  return rewriteWithTransposedInput<Conv2DNhwcHwcfQOp>(rewriter, LinalgOp(op), 1, {1, 2, 3, 0},
                                                       ArrayRef<int64_t>(strides),
                                                       ArrayRef<int64_t>(dilations));
}

}  // namespace tesk::linalg
