// Vectorizing payload ops one by one, with explicit vector sizes: transform.structured.vectorize.
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/PaddingOps.h"
#include "tesk/linalg/SizeLists.h"
#include "tesk/transforms/vectorization/Vectorization.h"

namespace tesk::transform {

using DSF = DiagnosedSilenceableFailure;

// The builder with the sizes as lists and the flags as unit attributes; both lists are stored,
// also when empty.
void VectorizeOp::build(OpBuilder& builder, OperationState& state, Value target,
                        ValueRange vectorSizes, ArrayRef<int64_t> staticVectorSizes,
                        UnitAttr vectorizeNdExtract, UnitAttr assumeDynamicDimsMatchVecSizes,
                        UnitAttr createNamedContraction, ArrayRef<bool> scalableSizes) {
  build(builder, state, target, vectorSizes, builder.getDenseI64ArrayAttr(staticVectorSizes),
        vectorizeNdExtract, assumeDynamicDimsMatchVecSizes, createNamedContraction,
        builder.getDenseBoolArrayAttr(scalableSizes));
}

SmallVector<OpFoldResult> VectorizeOp::getMixedVectorSizes() {
  return getMixedValues(getStaticVectorSizes(), getVectorSizes(), getContext());
}

void VectorizeOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  consumesHandle(getTargetMutable(), effects);
  onlyReadsHandle(getVectorSizesMutable(), effects);
  modifiesPayload(effects);
}

LogicalResult VectorizeOp::verify() {
  size_t sizes = getStaticVectorSizes().size(), flags = getScalableSizes().size();
  if (sizes != flags)
    return emitOpError("expected same number of vector sizes (")
           << uint64_t(sizes) << ") and scalable sizes (" << uint64_t(flags) << ")";
  // Every marker needs its operand, so that merging the list never reads past the operands.
  return verifyMixedSizeList(getOperation(), "static_vector_sizes", getStaticVectorSizes(),
                             getVectorSizes());
}

DiagnosedSilenceableFailure VectorizeOp::apply(TransformRewriter& rewriter, TransformResults&,
                                               TransformState& state) {
  if (state.getPayloadOps(getTarget()).empty()) return DSF::success();

  auto transformOp = cast<TransformOpInterface>(getOperation());
  SmallVector<long> sizes;
  if (DSF reified =
          reifyMixedParamAndHandleResults(state, transformOp, getMixedVectorSizes(), sizes);
      !reified.succeeded())
    return reified;
  SmallVector<int64_t> vectorSizes(sizes.begin(), sizes.end());
  SmallVector<bool> scalable(getScalableSizes().begin(), getScalableSizes().end());

  // The state's own list, read afresh for each entry: vectorizing one target may replace or
  // erase another, whose entry then holds its replacement or null, and is never a stale op.
  for (size_t i = 0; i < state.getPayloadOpsView(getTarget()).size(); ++i) {
    Operation* target = state.getPayloadOpsView(getTarget())[i];
    if (!target) continue;
    if (!linalg::hasVectorizationImpl(target))
      return emitSilenceableFailure(target->getLoc()) << "Unsupported Op, cannot vectorize";
    size_t refusalsBefore = countRefusals(rewriter);
    FailureOr<linalg::VectorizationResult> result =
        linalg::vectorize(rewriter, target, vectorSizes, scalable, getVectorizeNdExtract(),
                          /*flatten1DDepthwiseConv=*/false, getAssumeDynamicDimsMatchVecSizes(),
                          getCreateNamedContraction());
    if (failed(result)) {
      // The vectorizer's own reasons follow as notes at the op it refused.
      DSF failure = emitSilenceableFailure(target->getLoc())
                    << "Attempted to vectorize, but failed";
      attachRefusals(failure, rewriter, refusalsBefore);
      return failure;
    }
    rewriter.replaceOp(target, result->replacements);
  }
  return DSF::success();
}

}  // namespace tesk::transform
