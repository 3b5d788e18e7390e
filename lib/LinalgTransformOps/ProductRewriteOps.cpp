// Rewriting matrix products and convolutions into variants that read an operand transposed.
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/transforms/structure/Im2Col.h"
#include "tesk/transforms/structure/TransposeOperand.h"

namespace tesk::transform {

// --- transpose_matmul ------------------------------------------------------------------------

DiagnosedSilenceableFailure TransposeMatmulOp::applyToOne(TransformRewriter& rewriter,
                                                          linalg::LinalgOp target,
                                                          ApplyToEachResultList& results,
                                                          TransformState&) {
  // New ops are built just before the target, where the target's operands are already defined.
  rewriter.setInsertionPoint(target);
  // Any value other than `lhs` selects the right-hand operand.
  bool transposeLHS = getInputToTranspose() == TransposeMatmulInput::lhs;
  // Starting from failure lets an op that matches neither kind below share the exit of a rewrite
  // that was refused.
  FailureOr<Operation*> transposed = failure();
  // The kinds are tried in turn and the first match decides: a plain product whose rewrite fails
  // is not tried again as a batch product.
  if (auto matmul = dyn_cast<linalg::MatmulOp>(target.getOperation()))
    transposed = linalg::transposeMatmul(rewriter, matmul, transposeLHS);
  else if (auto batch = dyn_cast<linalg::BatchMatmulOp>(target.getOperation()))
    transposed = linalg::transposeBatchMatmul(rewriter, batch, transposeLHS);
  // The failure is silenceable, so an enclosing transform may choose to carry on. The target is
  // read only on this path; after a success only the new op is used, since the old one may have
  // been replaced.
  if (failed(transposed)) return emitSilenceableFailure(target->getLoc()) << "not supported";
  results.push_back(*transposed);
  return DiagnosedSilenceableFailure::success();
}

// --- convert_conv2d_to_img2col ---------------------------------------------------------------

DiagnosedSilenceableFailure ConvertConv2DToImg2ColOp::applyToOne(TransformRewriter& rewriter,
                                                                 linalg::LinalgOp target,
                                                                 ApplyToEachResultList& results,
                                                                 TransformState&) {
  rewriter.setInsertionPoint(target);
  Operation* op = target.getOperation();
  // A successful rewrite yields two ops, and both become handles. Until a branch assigns it, this
  // counts as failed.
  FailureOr<std::pair<Operation*, Operation*>> rewritten = failure();
  // Each branch holds the op under its concrete type, which is what selects the `rewriteInIm2Col`
  // overload, so the branches can't be merged into one call on `op`. In the last branch the
  // notification only tells a listener why nothing matched. Its return value is dropped because
  // `rewritten` is already a failure.
  if (auto hwcf = dyn_cast<linalg::Conv2DNhwcHwcfOp>(op))
    rewritten = linalg::rewriteInIm2Col(rewriter, hwcf);
  else if (auto fhwc = dyn_cast<linalg::Conv2DNhwcFhwcOp>(op))
    rewritten = linalg::rewriteInIm2Col(rewriter, fhwc);
  else if (auto depthwise = dyn_cast<linalg::DepthwiseConv2DNhwcHwcOp>(op))
    rewritten = linalg::rewriteInIm2Col(rewriter, depthwise);
  else if (auto nchw = dyn_cast<linalg::Conv2DNchwFchwOp>(op))
    rewritten = linalg::rewriteInIm2Col(rewriter, nchw);
  else
    (void)rewriter.notifyMatchFailure(target, "not supported");
  // Reached both for an unsupported kind of convolution and for a supported one whose rewrite was
  // refused.
  if (failed(rewritten)) return emitDefaultSilenceableFailure(getOperation(), target);
  // The order of the two pushes fixes which result handle gets which op, so swapping them would
  // silently swap the handles for later transforms.
  results.push_back(rewritten->first);
  results.push_back(rewritten->second);
  return DiagnosedSilenceableFailure::success();
}

// --- transpose_conv2d ------------------------------------------------------------------------

DiagnosedSilenceableFailure TransposeConv2DOp::applyToOne(TransformRewriter& rewriter,
                                                          linalg::LinalgOp target,
                                                          ApplyToEachResultList& results,
                                                          TransformState&) {
  rewriter.setInsertionPoint(target);
  // Stays a failure unless one of the two branches below assigns a rewritten op.
  FailureOr<Operation*> transposed = failure();
  // Accepts the plain convolution and its `Q` counterpart, each through its own overload. Anything
  // else is reported to the listener and leaves `transposed` as a failure.
  if (auto conv = dyn_cast<linalg::Conv2DNhwcFhwcOp>(target.getOperation()))
    transposed = linalg::transposeConv2D(rewriter, conv);
  else if (auto quantized = dyn_cast<linalg::Conv2DNhwcFhwcQOp>(target.getOperation()))
    transposed = linalg::transposeConv2D(rewriter, quantized);
  else
    (void)rewriter.notifyMatchFailure(target, "not supported");
  if (failed(transposed)) return emitDefaultSilenceableFailure(getOperation(), target);
  // One target gives one handle, unlike the pair pushed by `ConvertConv2DToImg2ColOp`.
  results.push_back(*transposed);
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
