// Hoisting pads out of loops: transform.structured.hoist_pad and
// transform.structured.hoist_pad.build_packing_loop_nest.
#include "tesk/ir/Permutation.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/PaddingOps.h"
#include "tesk/linalg/TransformTraits.h"
#include "tesk/transforms/padding/HoistPadding.h"

namespace tesk::transform {
namespace {

using DSF = DiagnosedSilenceableFailure;

/// The check that both hoisting ops make of their `transpose`.
LogicalResult verifyTransposePermutation(Operation* op, ArrayRef<int64_t> transpose) {
  // A permutation names each position from 0 to n-1 once. [1, 0, 2] passes, while [0, 2] fails
  // because 2 is out of range for two entries, and the message then ends in "0, 2".
  if (isPermutationVector(transpose)) return success();
  InFlightDiagnostic diag = op->emitOpError("expects transpose to be a permutation, found ");
  for (size_t i = 0; i < transpose.size(); ++i) diag << (i ? ", " : "") << transpose[i];
  return diag;
}

}  // namespace

// --- transform.structured.hoist_pad ----------------------------------------------------------

LogicalResult HoistPadOp::verify() { return verifyTransposePermutation(*this, getTranspose()); }

// Hoists one pad out of the requested number of loops. The helper returns the value that takes the
// pad's place and hands back the new pad through an output argument.
DiagnosedSilenceableFailure HoistPadOp::applyToOne(TransformRewriter& rewriter,
                                                   tensor::PadOp target,
                                                   ApplyToEachResultList& results,
                                                   TransformState&) {
  tensor::PadOp hoisted;
  SmallVector<linalg::TransposeOp> transposeOps;
  // The count is taken before the attempt so that a failure attaches only the refusals recorded
  // during it, and none from earlier targets.
  size_t refusalsBefore = countRefusals(rewriter);
  FailureOr<Value> replacement = linalg::hoistPaddingOnTensors(
      rewriter, target, static_cast<int64_t>(getNumLoops()), getTranspose(), hoisted, transposeOps);
  if (failed(replacement)) {
    DSF failure = emitDefaultSilenceableFailure(getOperation(), target);
    attachRefusals(failure, rewriter, refusalsBefore);
    return failure;
  }
  // The old pad's uses go to the replacement value, but the result handle gets the hoisted pad,
  // which need not be the op that defines that value.
  rewriter.replaceOp(target, *replacement);
  results.push_back(hoisted);
  return DSF::success();
}

// --- transform.structured.hoist_pad.build_packing_loop_nest ----------------------------------

LogicalResult HoistPadBuildPackingLoopNestOp::verify() {
  return verifyTransposePermutation(*this, getTranspose());
}

// Both handles are only read, because apply builds the packing loops without replacing the pad or
// the loop itself. They can still be used by later transforms.
void HoistPadBuildPackingLoopNestOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getTargetMutable(), effects);
  onlyReadsHandle(getLoopMutable(), effects);
  producesHandle(getOperation()->getResults(), effects);
  modifiesPayload(effects);
}

DiagnosedSilenceableFailure HoistPadBuildPackingLoopNestOp::apply(TransformRewriter& rewriter,
                                                                  TransformResults& results,
                                                                  TransformState& state) {
  SmallVector<Operation*> targets, loops;
  // Null entries are dropped before counting, so the test for exactly one op concerns real ops and
  // the casts below never see a null pointer.
  for (Operation* op : state.getPayloadOps(getTarget()))
    if (op) targets.push_back(op);
  for (Operation* op : state.getPayloadOps(getLoop()))
    if (op) loops.push_back(op);
  if (targets.size() != 1 || loops.size() != 1) {
    tesk::emitError(getLoc()) << "requires exactly one target and one loop handle (got "
                              << targets.size() << " and " << loops.size() << ")";
    return DSF::definiteFailure();
  }
  auto pad = dyn_cast<tensor::PadOp>(targets.front());
  auto loop = dyn_cast<scf::ForOp>(loops.front());
  // Also reached when a live op is of the wrong kind, such as a loop handle that holds something
  // other than an scf.for.
  if (!pad || !loop) return emitDefiniteFailure(getLoc(), "requires exactly 2 non-null handles");

  FailureOr<linalg::detail::PackingResult> packing =
      linalg::detail::buildPackingLoopNest(rewriter, pad, loop, getTranspose());
  if (failed(packing)) return emitDefiniteFailure(getLoc(), "could not build packing loop nest");
  // If no loop had to be cloned there is no nest to return, so the handle gets the hoisted pad
  // itself. Otherwise it gets the loop that owns the first cloned induction variable.
  Operation* built =
      packing->clonedLoopIvs.empty()
          ? packing->hoistedPadOp.getOperation()
          : scf::getForInductionVarOwner(packing->clonedLoopIvs.front()).getOperation();
  results.set(getForOp(), {built});
  return DSF::success();
}

}  // namespace tesk::transform
