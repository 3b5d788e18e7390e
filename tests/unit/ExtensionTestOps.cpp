// The hand-written parts of the ops of ExtensionTestOps.ops.
#include "ExtensionTestSupport.h"
#include "tesk/dialects/arith/ArithOps.h"

namespace tesk::exttest {

using namespace transform;

// The string attribute `outcome` on the payload op picks the path. Without it `what` is empty,
// matches no case, and the op takes the ordinary route through the loop at the end.
DiagnosedSilenceableFailure EachAnyOp::applyToOne(TransformRewriter& rewriter, Operation* target,
                                                  ApplyToEachResultList& results, TransformState&) {
  auto outcome = target->getAttrOfType<StringAttr>("outcome");
  StringRef what = outcome ? outcome.getValue() : StringRef();
  if (what == "silenceable") {
    DiagnosedSilenceableFailure failure = emitSilenceableFailure(getLoc(), "refused");
    failure.attachNote(target->getLoc()) << "this one";
    return failure;
  }
  if (what == "definite") return emitDefaultDefiniteFailure(getOperation(), target);
  if (what == "default") return emitDefaultSilenceableFailure(getOperation(), target);
  // Reports success while `results` is still empty, so an op that declares results hands back
  // fewer entries than it has.
  if (what == "short") return DiagnosedSilenceableFailure::success();
  // Unlike the branches above, this one does not return: the constant is created and the results
  // are then filled in as usual.
  if (what == "mark") arith::ConstantOp::createIndex(rewriter, target->getLoc(), 7);
  for (OpResult result : getResults()) {
    // The declared result type decides what is pushed: for a target with two operands, a param
    // gets the i64 attribute 2, a value handle gets the target's first result, which must exist,
    // and any other type gets the target itself.
    if (isa<TransformParamTypeInterface>(result.getType()))
      results.push_back(rewriter.getI64IntegerAttr(target->getNumOperands()));
    else if (isa<TransformValueHandleTypeInterface>(result.getType()))
      results.push_back(target->getResult(0));
    else
      results.push_back(target);
  }
  return DiagnosedSilenceableFailure::success();
}

DiagnosedSilenceableFailure EachLinalgOp::applyToOne(TransformRewriter&, linalg::LinalgOp target,
                                                     ApplyToEachResultList& results,
                                                     TransformState&) {
  results.push_back(target.getOperation());
  return DiagnosedSilenceableFailure::success();
}

// Operands are declared as read, not consumed, which fits `applyToOne` handing the same payload op
// back unchanged.
void EachLinalgOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getOperation()->getOperands(), effects);
  producesHandle(getOperation()->getResults(), effects);
  onlyReadsPayload(effects);
}

LogicalResult SizesOp::verify() {
  return verifyMixedSizeList(getOperation(), "static_sizes", getStaticSizes(), getSizes());
}

DiagnosedSilenceableFailure SizesOp::apply(TransformRewriter&, TransformResults&,
                                           TransformState& state) {
  SmallVector<OpFoldResult> mixed;
  unsigned next = 0;
  // Merges the two lists in order. With static sizes 4, `kDynamicSize`, 8 and one operand, `mixed`
  // becomes 4, operand 0, 8. `next` advances only at a marker, so there must be an operand for
  // each one.
  for (int64_t size : getStaticSizes()) {
    if (size == kDynamicSize)
      mixed.push_back(getSizes()[next++]);
    else
      mixed.push_back(IntegerAttr::get(IndexType::get(getContext()), size));
  }
  SmallVector<long> sizes;
  TransformOpInterface transform(getOperation());
  DiagnosedSilenceableFailure outcome =
      reifyMixedParamAndHandleResults(state, transform, mixed, sizes);
  // Returning here keeps a failed resolution from emitting a remark with missing sizes.
  if (!outcome.succeeded()) return outcome;
  InFlightDiagnostic remark = emitRemark("sizes:");
  for (long size : sizes) remark << " " << size;
  return DiagnosedSilenceableFailure::success();
}

void SizesOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getOperation()->getOperands(), effects);
  onlyReadsPayload(effects);
}

}  // namespace tesk::exttest
