/*
 * Supplies what transform ops share: checks that a trait sits on an op with the needed interface,
 * standard memory effects, default failure messages, and the loop that applies an op to each
 * payload target. applyEachOp drives that loop: it looks up the payload of operand 0, runs
 * applyTransformToEach and stores the results. Silenceable failures of single targets are gathered
 * while the loop goes on; a definite failure ends it at once. PayloadTargets keeps a snapshot of a
 * handle's ops that can later be compared with the state.
 */
#include "tesk/linalg/TransformTraits.h"

namespace tesk::transform {

LogicalResult FunctionalStyleTransformOpTrait::verify(Operation* op) {
  if (isa<MemoryEffectOpInterface>(op)) return success();
  return op->emitOpError(
      "FunctionalStyleTransformOpTrait should only be attached to ops that implement "
      "MemoryEffectOpInterface");
}

// All operands count as consumed, so a handle passed in is not to be used after the op; the
// results are new handles.
void FunctionalStyleTransformOpTrait::getEffects(Operation* op,
                                                 SmallVectorImpl<EffectInstance>& effects) {
  consumesHandle(op->getOperands(), effects);
  producesHandle(op->getResults(), effects);
  modifiesPayload(effects);
}

LogicalResult NavigationTransformOpTrait::verify(Operation* op) {
  if (isa<MemoryEffectOpInterface>(op)) return success();
  return op->emitOpError(
      "NavigationTransformOpTrait should only be attached to ops that implement "
      "MemoryEffectOpInterface");
}

// Operands are only read, so the handles stay usable after the op, in contrast to the functional
// style.
void NavigationTransformOpTrait::getEffects(Operation* op,
                                            SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(op->getOperands(), effects);
  producesHandle(op->getResults(), effects);
  // An op that reads parameters only never looks at the payload.
  for (Value operand : op->getOperands())
    if (isa<TransformHandleTypeInterface, TransformValueHandleTypeInterface>(operand.getType())) {
      // One handle is enough for the payload read, so the loop stops here and adds the effect
      // once.
      onlyReadsPayload(effects);
      return;
    }
}

LogicalResult TransformEachOpTrait::verify(Operation* op) {
  if (isa<TransformOpInterface>(op)) return success();
  return op->emitOpError(
      "TransformEachOpTrait should only be attached to ops that implement TransformOpInterface");
}

DiagnosedSilenceableFailure emitDefaultSilenceableFailure(Operation* transform, Operation* target) {
  DiagnosedSilenceableFailure failure = emitSilenceableFailure(transform->getLoc());
  failure << transform->getName().getStringRef() << " failed to apply";
  failure.attachNote(target->getLoc()) << "when applied to this op";
  return failure;
}

InFlightDiagnostic emitDefaultDefiniteFailure(Operation* transform, Operation* target) {
  InFlightDiagnostic diag = transform->emitError("failed to apply");
  diag.attachNote(target->getLoc()) << "attempted to apply to this op";
  return diag;
}

DiagnosedSilenceableFailure emitDefaultSilenceableFailure(TransformOpInterface transform,
                                                          Operation* target) {
  return emitDefaultSilenceableFailure(transform.getOperation(), target);
}

InFlightDiagnostic emitDefaultDefiniteFailure(TransformOpInterface transform, Operation* target) {
  return emitDefaultDefiniteFailure(transform.getOperation(), target);
}

// Null entries are left out, so an index into ops_ is not an index into the view; places_ keeps
// the link. A view of A, null, C gives the ops A, C with the places 0, 2.
PayloadTargets::PayloadTargets(const TransformState& state, Value handle)
    : state_(state), handle_(handle) {
  ArrayRef<Operation*> view = state.getPayloadOpsView(handle);
  for (size_t place = 0; place < view.size(); ++place) {
    if (!view[place]) continue;
    ops_.push_back(view[place]);
    places_.push_back(place);
  }
}

bool PayloadTargets::isLive(size_t i) const {
  // The handle's entries follow replacements and erasures in place.
  ArrayRef<Operation*> view = state_.getPayloadOpsView(handle_);
  // In a view of A, null, C, target 1 is live while entry 2 still holds C, and no longer once that
  // entry is null or another op. The bounds test must come first, in case the view has become
  // shorter.
  return places_[i] < view.size() && view[places_[i]] == ops_[i];
}

namespace detail {

DiagnosedSilenceableFailure applyTransformToEach(Operation* transform, RewriterBase& rewriter,
                                                 ArrayRef<Operation*> targets,
                                                 std::vector<ApplyToEachResultList>& lists,
                                                 EachOpCallbacks callbacks) {
  // Puts the caller's insertion point back on every return, since the loop moves it for each
  // target.
  OpBuilder::InsertionGuard guard(rewriter);
  std::vector<Diagnostic> gathered;
  for (Operation* target : targets) {
    if (!target) continue;
    if (!callbacks.accepts(target)) {
      Diagnostic diag(transform->getLoc(), DiagnosticSeverity::Error);
      diag << "transform applied to the wrong op kind";
      diag.attachNote(target->getLoc()) << "when applied to this op";
      gathered.push_back(std::move(diag));
      continue;
    }
    ApplyToEachResultList list;
    list.reserve(transform->getNumResults());
    // Fetched before applyToOne, which may erase or replace the target; the check of the results
    // still needs the location.
    Location targetLoc = target->getLoc();
    rewriter.setInsertionPoint(target);
    DiagnosedSilenceableFailure outcome = callbacks.applyToOne(target, list);
    if (outcome.isDefiniteFailure()) return outcome;
    if (outcome.isSilenceableFailure()) {
      outcome.takeDiagnostics(gathered);
      continue;
    }
    if (!checkApplyToOne(transform, targetLoc, list))
      return DiagnosedSilenceableFailure::definiteFailure();
    lists.push_back(std::move(list));
  }
  if (gathered.empty()) return DiagnosedSilenceableFailure::success();
  return DiagnosedSilenceableFailure::silenceableFailure(std::move(gathered));
}

DiagnosedSilenceableFailure applyEachOp(Operation* transform, TransformRewriter& rewriter,
                                        TransformResults& results, TransformState& state,
                                        EachOpCallbacks callbacks) {
  Value target = transform->getOperand(0);
  ArrayRef<Operation*> view = state.getPayloadOpsView(target);
  // The nesting check runs only with expensive checks on and for a handle that this op consumes.
  // Null entries are dropped first, so that it gets actual ops.
  if (state.getOptions().expensiveChecks && isHandleConsumed(target, transform)) {
    SmallVector<Operation*> live;
    for (Operation* op : view)
      if (op) live.push_back(op);
    if (!checkNestedConsumption(transform->getLoc(), live))
      return DiagnosedSilenceableFailure::definiteFailure();
  }
  // With no target left, or an empty view, there is nothing to apply, yet each result still has to
  // be set.
  if (!quab::any_of(view, [](Operation* op) { return op != nullptr; })) {
    for (OpResult result : transform->getResults()) results.setEmpty(result);
    return DiagnosedSilenceableFailure::success();
  }
  std::vector<ApplyToEachResultList> lists;
  DiagnosedSilenceableFailure outcome =
      applyTransformToEach(transform, rewriter, view, lists, callbacks);
  // After a silenceable failure the lists of the targets that succeeded are still passed on: if
  // the second of three targets fails, lists holds two. After a definite failure the results are
  // not set here.
  if (!outcome.isDefiniteFailure()) setApplyToOneResults(transform, results, lists);
  return outcome;
}

}  // namespace detail

}  // namespace tesk::transform
