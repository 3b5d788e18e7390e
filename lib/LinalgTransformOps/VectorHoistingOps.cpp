// Hoisting vector work out of loops: transform.structured.hoist_redundant_vector_transfers and
// transform.structured.hoist_redundant_vector_broadcasts.
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/transforms/vectorization/Hoisting.h"

namespace tesk::transform {

DiagnosedSilenceableFailure HoistRedundantVectorTransfersOp::applyToOne(
    TransformRewriter& rewriter, func::FuncOp target, ApplyToEachResultList& results,
    TransformState&) {
  // The routine builds its own rewriter; the tracking listener hears of what it replaces, so
  // that a handle to a rebuilt loop follows it and none is left on an erased op.
  linalg::hoistRedundantVectorTransfers(target.getOperation(), getVerifyNonZeroTrip(),
                                        rewriter.getTrackingListener());
  results.push_back(target.getOperation());
  return DiagnosedSilenceableFailure::success();
}

DiagnosedSilenceableFailure HoistRedundantVectorBroadcastsOp::applyToOne(
    TransformRewriter& rewriter, Operation* target, ApplyToEachResultList& results,
    TransformState&) {
  rewriter.setInsertionPoint(target);
  linalg::hoistRedundantVectorBroadcasts(rewriter, target);
  results.push_back(target);
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
