// The Winograd form of convolutions, and the decomposition of its transform ops.
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/transforms/structure/Winograd.h"

namespace tesk::transform {

// Runs two transform steps on one payload op at a time: one rewrites an NHWC/FHWC convolution into
// Winograd form, the other breaks Winograd filter, input and output transform ops into other
// operations. Both place the rewriter at the target, try a dyn_cast to the op kinds they accept,
// hand the work to a linalg function and append the op it returns to results. An unsupported
// target and a failed rewrite are both reported as silenceable failures, with nothing appended.
DiagnosedSilenceableFailure WinogradConv2DOp::applyToOne(TransformRewriter& rewriter,
                                                         linalg::LinalgOp target,
                                                         ApplyToEachResultList& results,
                                                         TransformState&) {
  rewriter.setInsertionPoint(target);
  auto conv = dyn_cast<linalg::Conv2DNhwcFhwcOp>(target.getOperation());
  if (!conv)
    return emitSilenceableFailure(getLoc())
           << "this operation is not supported to convert to Winograd Conv2D";
  FailureOr<Operation*> rewritten = linalg::winogradConv2D(rewriter, conv, getFmr());
  if (failed(rewritten)) return emitSilenceableFailure(getLoc()) << "apply Winograd Conv2D failed";
  results.push_back(*rewritten);
  return DiagnosedSilenceableFailure::success();
}

DiagnosedSilenceableFailure DecomposeWinogradOp::applyToOne(TransformRewriter& rewriter,
                                                            Operation* target,
                                                            ApplyToEachResultList& results,
                                                            TransformState&) {
  rewriter.setInsertionPoint(target);
  // Starts as a failure so that an op of none of the three kinds falls through to the error path
  // below; supported then tells that case from a decomposition that was tried and failed.
  FailureOr<Operation*> decomposed = failure();
  bool supported = true;
  if (auto filter = dyn_cast<linalg::WinogradFilterTransformOp>(target))
    decomposed = linalg::decomposeWinogradFilterTransformOp(rewriter, filter);
  else if (auto input = dyn_cast<linalg::WinogradInputTransformOp>(target))
    decomposed = linalg::decomposeWinogradInputTransformOp(rewriter, input);
  else if (auto output = dyn_cast<linalg::WinogradOutputTransformOp>(target))
    decomposed = linalg::decomposeWinogradOutputTransformOp(rewriter, output);
  else
    supported = false;
  if (succeeded(decomposed)) {
    results.push_back(*decomposed);
    return DiagnosedSilenceableFailure::success();
  }
  DiagnosedSilenceableFailure failure =
      emitSilenceableFailure(getLoc())
      << (supported ? "decompose Winograd operations failed"
                    : "this operation is not supported to decompose into other operations");
  failure.attachNote(target->getLoc()) << "target op";
  return failure;
}

}  // namespace tesk::transform
