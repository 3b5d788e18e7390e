// Vectorizing everything inside an op and tidying the vector code:
// transform.structured.vectorize_children_and_apply_patterns.
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/patterns/GreedyPatternRewriteDriver.h"
#include "tesk/transforms/vectorization/VectorPatterns.h"
#include "tesk/transforms/vectorization/VectorPatternsCopies.h"
#include "tesk/transforms/vectorization/VectorPatternsPad.h"
#include "tesk/transforms/vectorization/Vectorization.h"

namespace tesk::transform {
namespace {

using DSF = DiagnosedSilenceableFailure;

/// Vectorizes any op that the vectorizer takes, at its static shape.
class VectorizationPattern : public RewritePattern {
 public:
  // The match-any tag offers every op to this pattern, whatever its name, so matchAndRewrite() has
  // to filter. The benefit of 1 leaves room for more specific patterns to go first.
  VectorizationPattern(TESKContext* context, bool vectorizeNDExtract, bool flatten1DDepthwiseConv)
      : RewritePattern(MatchAnyOpTypeTag(), 1, context),
        vectorizeNDExtract_(vectorizeNDExtract),
        flatten1DDepthwiseConv_(flatten1DDepthwiseConv) {}

  // Refuses ops the vectorizer has no implementation for before calling it, and replaces the op
  // only once vectorization has succeeded. The two empty lists mean that no vector sizes and no
  // scalable flags are given.
  LogicalResult matchAndRewrite(Operation* op, PatternRewriter& rewriter) const override {
    if (!linalg::hasVectorizationImpl(op))
      return rewriter.notifyMatchFailure(op, "Unsupported Op, cannot vectorize");
    FailureOr<linalg::VectorizationResult> result =
        linalg::vectorize(rewriter, op, {}, {}, vectorizeNDExtract_, flatten1DDepthwiseConv_,
                          /*assumeDynamicDimsMatchVecSizes=*/false,
                          /*createNamedContraction=*/false);
    if (failed(result)) return failure();
    rewriter.replaceOp(op, result->replacements);
    return success();
  }

 private:
  bool vectorizeNDExtract_;
  bool flatten1DDepthwiseConv_;
};

/// Passes every change on to the tracking listener, but not the patterns' refusals: a rewrite
/// to a fixed point refuses nearly every op many times, and no report shows those.
class ChangesOnly : public RewriterBase::ForwardingListener {
 public:
  using ForwardingListener::ForwardingListener;
  // The callback that would fill in the diagnostic is not called, so the text of a refusal is not
  // even built.
  void notifyMatchFailure(Location, function_ref<void(Diagnostic&)>) override {}
};

}  // namespace

void VectorizeChildrenAndApplyPatternsOp::build(OpBuilder& builder, OperationState& state,
                                                Value target, bool foldTypeExtensionsIntoContract,
                                                bool vectorizePadding, bool vectorizeNDExtract,
                                                bool flatten1DDepthwise) {
  // A unit attribute means true by being there, so a false flag is passed as a null attribute. The
  // last two flags are left unset, which keeps the pattern groups that they could disable switched
  // on.
  UnitAttr unit = UnitAttr::get(builder.getContext());
  auto flag = [&](bool set) { return set ? unit : UnitAttr(); };
  build(builder, state, AnyOpType::get(builder.getContext()), target,
        flag(foldTypeExtensionsIntoContract), flag(vectorizePadding), flag(vectorizeNDExtract),
        flag(flatten1DDepthwise), UnitAttr(), UnitAttr());
}

DiagnosedSilenceableFailure VectorizeChildrenAndApplyPatternsOp::applyToOne(
    TransformRewriter& rewriter, Operation* target, ApplyToEachResultList& results,
    TransformState& state) {
  // The greedy driver works on regions that use no values from outside their op, so other targets
  // are turned away before any pattern is built. The failure is definite and cannot be silenced.
  if (!target->hasTrait<OpTrait::IsolatedFromAbove>()) {
    InFlightDiagnostic diag = emitOpError("requires isolated-from-above targets");
    diag.attachNote(target->getLoc()) << "non-isolated target";
    return DSF::definiteFailure();
  }

  TESKContext* context = getContext();
  RewritePatternSet patterns(context);
  patterns.add<VectorizationPattern>(context, getVectorizeNdExtract(),
                                     getFlatten_1dDepthwiseConv());
  if (!getDisableTransferPermutationMapLoweringPatterns())
    vector::populateVectorTransferPermutationMapLoweringPatterns(patterns);
  if (!getDisableMultiReductionToContractPatterns())
    vector::populateVectorReductionToContractPatterns(patterns);
  vector::populateSinkVectorOpsPatterns(patterns);
  // Benefit 2 puts these ahead of patterns of benefit 1 that match the same op, so a copy can be
  // forwarded into a transfer before another rewrite changes that op.
  patterns.add<linalg::LinalgCopyVTRForwardingPattern, linalg::LinalgCopyVTWForwardingPattern>(
      context, PatternBenefit(2));
  vector::populateVectorTransferCanonicalizationPatterns(patterns);
  tensor::populateFoldTensorSubsetIntoVectorTransferPatterns(patterns);
  patterns.add<linalg::CopyVectorizationPattern>(context);
  if (getFoldTypeExtensionsIntoContract()) vector::populateFoldArithExtensionPatterns(patterns);
  if (getVectorizePadding()) {
    linalg::populatePadOpVectorizationPatterns(patterns);
    linalg::populateDecomposePadPatterns(patterns);
  }
  vector::populateVectorStepLoweringPatterns(patterns);

  // The handles follow the rewritten ops through a listener of this op's own; the handles it
  // lost are reported as the interpreter reports those of any op.
  TrackingListener listener(state, getOperation());
  // Wraps the listener above by pointer, so both must outlive the rewriting below.
  ChangesOnly changes(&listener);
  // Frozen once and used for every region; no pattern can be added after this.
  FrozenRewritePatternSet frozen(std::move(patterns));
  GreedyRewriteConfig config;
  config.listener = &changes;
  bool converged = true;
  // Each region is rewritten to its own fixed point. One that does not converge is remembered, and
  // the remaining regions are still processed.
  for (Region& region : target->getRegions()) {
    bool changed = false;
    if (failed(applyPatternsGreedily(region, frozen, config, &changed))) converged = false;
  }
  // Done before the convergence check, so that lost handles reach the outer listener on the
  // failure path too.
  if (TrackingListener* outer = rewriter.getTrackingListener())
    for (Diagnostic& lost : listener.getFailures()) outer->getFailures().push_back(std::move(lost));
  if (!converged) {
    InFlightDiagnostic diag = emitDefaultDefiniteFailure(getOperation(), target);
    return DSF::definiteFailure();
  }
  // Only the regions were rewritten, so the target op itself is still the same one and can be
  // returned as the result.
  results.push_back(target);
  return DSF::success();
}

}  // namespace tesk::transform
