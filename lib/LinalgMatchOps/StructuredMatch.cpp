// `transform.match.structured`: binding one structured op, running the predicates of the body,
// and forwarding what the yield names.
#include "tesk/linalg/LinalgMatchOps.h"

namespace tesk::transform {
namespace {

/// The kind of entries a handle of `type` holds: 0 ops, 1 values, 2 parameters.
int handleKind(Type type) {
  // Any type that is neither an op handle nor a value handle counts as a parameter. The numbers
  // also index kNames in handleKindName, so both functions must change together.
  if (isa<TransformHandleTypeInterface>(type)) return 0;
  if (isa<TransformValueHandleTypeInterface>(type)) return 1;
  return 2;
}

const char* handleKindName(int kind) {
  static const char* const kNames[] = {"an op handle", "a value handle", "a parameter"};
  return kNames[kind];
}

}  // namespace

LogicalResult MatchStructuredOp::verify() {
  Region& body = getBodyRegion();
  if (body.empty()) return success();
  Block& block = body.front();
  if (block.getNumArguments() != 1) return emitOpError("expected one body argument");
  // matchOperation binds the payload op to this argument, so a value handle or a parameter could
  // not hold it.
  if (!isa<TransformHandleTypeInterface>(block.getArgument(0).getType()))
    return emitOpError("expected body argument to implement TransformHandleTypeInterface");
  for (Operation& nested : block) {
    // The terminator is exempt from the interface check because it is never run as a predicate.
    if (&nested == &block.back() && nested.hasTrait<OpTrait::IsTerminator>()) break;
    if (isa<MatchOpInterface>(&nested)) continue;
    InFlightDiagnostic diag =
        emitOpError("expects nested operations to implement MatchOpInterface");
    diag.attachNote(nested.getLoc()) << "offending operation";
    return diag;
  }
  // Result k is what yield operand k is bound to, so the two lists must agree.
  auto yield = dyn_cast<MatchStructuredYieldOp>(&block.back());
  // A body that ends in another op has no operand list to compare, so the pairing checks apply
  // only to the structured yield.
  if (!yield) return success();
  if (yield->getNumOperands() != getOperation()->getNumResults())
    return emitOpError("expects the body to yield one value per result, but it yields ")
           << yield->getNumOperands() << " for " << getOperation()->getNumResults() << " results";
  // Only the kind of handle is compared, so two different op handle types may be paired.
  for (unsigned k = 0; k < getOperation()->getNumResults(); ++k) {
    int yielded = handleKind(yield->getOperand(k).getType());
    int expected = handleKind(getOperation()->getResult(k).getType());
    if (yielded == expected) continue;
    InFlightDiagnostic diag = emitOpError("result #")
                              << k << " is " << handleKindName(expected) << ", but the body yields "
                              << handleKindName(yielded) << " for it";
    diag.attachNote(yield.getLoc()) << "yielded here";
    return diag;
  }
  return success();
}

DiagnosedSilenceableFailure MatchStructuredOp::matchOperation(Operation* payload,
                                                              TransformResults& results,
                                                              TransformState& state) {
  std::optional<FailurePropagationMode> mode;
  if (FailurePropagationModeAttr attr = getFailurePropagationModeAttr()) mode = attr.getValue();
  // An absent attribute behaves like Propagate, so failures are suppressed only when another mode
  // is written out.
  bool suppress = mode && *mode != FailurePropagationMode::Propagate;
  // The predicates cast their payload to LinalgOp, so other ops must be turned away before the
  // body runs. When suppressing, the match succeeds with every result empty.
  if (!isa<linalg::LinalgOp>(payload)) {
    if (!suppress) return emitSilenceableFailure(getLoc(), "expected a Linalg op");
    setRemainingToEmpty(getOperation(), results);
    return DiagnosedSilenceableFailure::success();
  }

  // Has to outlive the loop and the forwarding below, since both read mappings of values that
  // belong to the body.
  TransformState::RegionScope scope(state, getBodyRegion());
  Block& body = getBodyRegion().front();
  DiagnosedSilenceableFailure bound =
      state.setMappedValues(body.getArgument(0), {MappedValue(payload)}, getLoc());
  if (!bound.succeeded()) {
    (void)bound.silence();
    return DiagnosedSilenceableFailure::definiteFailure();
  }

  for (Operation& nested : body) {
    // The last op is the terminator. Its operands are read when results are forwarded, and it is
    // not applied.
    if (&nested == &body.back()) break;
    DiagnosedSilenceableFailure outcome = state.applyTransform(cast<TransformOpInterface>(&nested));
    if (outcome.succeeded()) continue;
    // Suppression covers silenceable failures only. A definite failure is returned in every mode.
    if (outcome.isDefiniteFailure() || !suppress) return outcome;
    (void)outcome.silence();
    // Yielded values made by the failing predicate or after it are not bound; they are empty.
    Operation* terminator = &body.back();
    for (unsigned k = 0; k < terminator->getNumOperands() && k < getOperation()->getNumResults();
         ++k) {
      Value yielded = terminator->getOperand(k);
      Operation* producer = yielded.getDefiningOp();
      // Skips the failing op too, since an op is not before itself. If the body is A, B, C and B
      // fails, a value from A is forwarded while those from B and C are not. The body argument has
      // no producer and is always forwarded.
      if (producer && producer->getBlock() == &body && !producer->isBeforeInBlock(&nested))
        continue;
      results.setMappedValues(getOperation()->getResult(k), state.getMappedValues(yielded));
    }
    // Fills the results skipped above, so that each result has a mapping even though the match
    // stopped early.
    setRemainingToEmpty(getOperation(), results);
    return DiagnosedSilenceableFailure::success();
  }
  forwardTerminatorOperands(body, state, results);
  return DiagnosedSilenceableFailure::success();
}

// Matching changes neither the payload nor the operand handle, so the handle stays usable after
// this op.
void MatchStructuredOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getOperandHandle(), effects);
  onlyReadsPayload(effects);
  producesHandle(getMatched(), effects);
}

// Builds a yield that forwards nothing, which suits a match op without results.
void MatchStructuredYieldOp::build(OpBuilder& builder, OperationState& state) {
  build(builder, state, ValueRange());
}

void MatchStructuredYieldOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getHandles(), effects);
  onlyReadsPayload(effects);
}

}  // namespace tesk::transform
