// Which tensors share a destination, and letting producers write where an empty tensor's
// consumer will write.
#include "tesk/transforms/memory/EmptyTensorElimination.h"

#include "tesk/dialects/interfaces/DestinationStyleOpInterface.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/ir/Dominance.h"
#include "tesk/transforms/memory/BufferizeToAllocation.h"

namespace tesk::linalg {
namespace {

/// The init that the tensor result `result` is written into; null when it has none.
OpOperand* getTiedInit(OpResult result) {
  Operation* owner = result.getOwner();
  if (auto op = dyn_cast<LinalgOp>(owner)) return op.getTiedOpOperand(result);
  // A vector write on tensors holds its destination in its base operand, so that operand is taken
  // directly before the general interface is tried.
  if (auto write = dyn_cast<vector::TransferWriteOp>(owner)) return &write.getBaseMutable()[0];
  if (auto op = dyn_cast<DestinationStyleOpInterface>(owner)) return op.getTiedOpOperand(result);
  return nullptr;
}

/// The use of a `tensor.empty` whose destination `value` is written into, along a chain of
/// values that have no other use; null when there is none.
OpOperand* findEmptyDestination(Value value) {
  if (!value.hasOneUse()) return nullptr;
  // Climbs from each result to the init it is written into, until that init comes from a
  // `tensor.empty`. With e empty, a = f(outs e) and b = h(outs a), a call on b passes over a and
  // returns f's use of e. A block argument ends the climb with null.
  while (auto result = dyn_cast<OpResult>(value)) {
    OpOperand* init = getTiedInit(result);
    if (!init || !init->get().hasOneUse()) return nullptr;
    if (Operation* producer = init->get().getDefiningOp();
        producer && isa<tensor::EmptyOp>(producer))
      return init;
    value = init->get();
  }
  return nullptr;
}

}  // namespace

LogicalResult DestinationAnalysis::analyze() {
  auto unranked = [](Value value) { return isa<UnrankedTensorType>(value.getType()); };
  WalkResult walked = root_->walk([&](Operation* op) {
    for (Value operand : op->getOperands())
      if (unranked(operand)) return WalkResult::interrupt();
    for (Value result : op->getResults())
      if (unranked(result)) return WalkResult::interrupt();
    return WalkResult::advance();
  });
  // An interrupted walk means that an unranked tensor was found, so `failure(true)` reports it.
  return failure(walked.wasInterrupted());
}

Value DestinationAnalysis::getDestination(Value value) const {
  // Climbs the IR as it stands and stores nothing, so the answer takes in rewrites made since the
  // last call.
  while (auto result = dyn_cast<OpResult>(value)) {
    OpOperand* init = getTiedInit(result);
    if (!init) break;
    value = init->get();
  }
  return value;
}

LogicalResult linalgOpAnchoredEmptyTensorEliminationStep(RewriterBase& rewriter, Operation* root,
                                                         const DestinationAnalysis& analysis) {
  // Gathered before anything changes, so that the walk does not run over ops being erased. Only
  // `tensor.empty` ops are erased below, which leaves the gathered anchors valid.
  SmallVector<LinalgOp> anchors;
  root->walk([&](Operation* op) {
    if (auto linalgOp = dyn_cast<LinalgOp>(op); linalgOp && linalgOp.hasPureTensorSemantics())
      anchors.push_back(linalgOp);
  });
  for (LinalgOp anchor : anchors) {
    for (OpOperand& init : anchor.getDpsInitsMutable()) {
      Value destination = init.get();
      if (mayReadOperand(init) || !destination.hasOneUse()) continue;
      AffineMap initMap = anchor.getMatchingIndexingMap(&init);
      for (OpOperand* input : anchor.getDpsInputOperands()) {
        Value value = input->get();
        // An equal type and map mean that the anchor reads each element at the place where it
        // writes its result, so the input's data can sit in the destination until it is read.
        if (value.getType() != destination.getType() ||
            anchor.getMatchingIndexingMap(input) != initMap ||
            analysis.shareDestination(value, destination))
          continue;
        OpOperand* emptyUse = findEmptyDestination(value);
        if (!emptyUse || !dominates(destination, emptyUse->getOwner())) continue;
        Operation* empty = emptyUse->get().getDefiningOp();
        rewriter.modifyOpInPlace(emptyUse->getOwner(), [&] { emptyUse->set(destination); });
        if (empty->use_empty()) rewriter.eraseOp(empty);
        // The destination now serves both the producer and the anchor. A second producer sent
        // there would overwrite the first one's data, so one input per init is the limit.
        break;
      }
    }
  }
  return success();
}

}  // namespace tesk::linalg
