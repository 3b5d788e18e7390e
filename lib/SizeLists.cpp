/*
 * Turns the sizes given to a transform op into attributes, index values or plain integers, where a
 * size may be a constant attribute, a parameter or a handle to a payload op. verifyMixedSizeList
 * checks the static list against its dynamic operands; the unpack overloads give attributes or
 * index results, and reifyMixedParamAndHandleResults gives numbers. Output is appended entry by
 * entry, so after a failure the sizes before the bad entry are already in the list.
 */
#include "tesk/linalg/SizeLists.h"

#include "tesk/ir/Folding.h"

namespace tesk::transform {
namespace {

bool isParam(Value value) { return isa<TransformParamTypeInterface>(value.getType()); }

bool hasOneIndexResult(Operation* op) {
  return op->getNumResults() == 1 && op->getResult(0).getType().isIndex();
}

// The error is placed at the transform op and the note at the payload op, so that the user sees
// both. An op whose single result is not an index also ends here, with a count of 1 in the note.
DiagnosedSilenceableFailure notOneIndexResult(Operation* transform, Operation* payload) {
  DiagnosedSilenceableFailure failure =
      emitSilenceableFailure(transform->getLoc(), "payload op must have exactly 1 index result");
  failure.attachNote(payload->getLoc()) << "has " << payload->getNumResults() << " results";
  return failure;
}

/// A parameter may hold any attribute; only an integer is a size. Where a parameter entry of a
/// list is not one, the script can fix that, so the refusal is silenceable.
DiagnosedSilenceableFailure notAnInteger(Operation* transform) {
  return emitSilenceableFailure(
      transform->getLoc(), "expected the parameter to be associated with an integer attribute");
}

}  // namespace

// Every kDynamicSize marker in staticSizes stands for one operand, so the two counts must agree.
// The list 4, dynamic, 8 passes with one operand; with two it is an op error that prints 1 and 2.
LogicalResult verifyMixedSizeList(Operation* op, StringRef name, ArrayRef<int64_t> staticSizes,
                                  ValueRange dynamicSizes) {
  size_t markers = 0;
  for (int64_t size : staticSizes) markers += size == kDynamicSize;
  if (markers == dynamicSizes.size()) return success();
  return op->emitOpError("expected as many dynamic entries in '")
         << name << "' (" << markers << ") as dynamic operands (" << dynamicSizes.size() << ")";
}

// Expands one packed value into as many sizes as it holds: a parameter with three integers or a
// handle to three ops gives three entries, and an empty one gives none. A non-integer parameter is
// a definite failure here, unlike in the overload for mixed lists.
DiagnosedSilenceableFailure unpackSingleIndexResultPayloadOperations(
    TransformState& state, TransformOpInterface transform, SmallVector<OpFoldResult, 6>& result,
    Value packed) {
  Operation* op = transform.getOperation();
  if (isParam(packed)) {
    for (Attribute param : state.getParams(packed)) {
      if (!isa<IntegerAttr>(param))
        return emitDefiniteFailure(
            op->getLoc(), "expected the parameter to be associated with an integer attribute");
      result.push_back(param);
    }
    return DiagnosedSilenceableFailure::success();
  }
  for (Operation* payload : state.getPayloadOps(packed)) {
    if (!hasOneIndexResult(payload)) return notOneIndexResult(op, payload);
    // The op's result itself becomes the size, so it need not be a constant.
    result.push_back(payload->getResult(0));
  }
  return DiagnosedSilenceableFailure::success();
}

// Each entry of mixed gives exactly one size, in order, so that positions in the list keep their
// meaning. Hence a parameter or handle with no or several associations is refused rather than
// expanded.
DiagnosedSilenceableFailure unpackSingleIndexResultPayloadOperations(
    TransformState& state, TransformOpInterface transform, SmallVector<OpFoldResult, 6>& result,
    ArrayRef<OpFoldResult> mixed) {
  Operation* op = transform.getOperation();
  for (const OpFoldResult& entry : mixed) {
    if (Attribute attr = entry.getAttribute()) {
      if (!isa<IntegerAttr>(attr)) return emitDefiniteFailure(op->getLoc(), "expected IntegerAttr");
      result.push_back(attr);
      continue;
    }
    Value value = entry.getValue();
    if (isParam(value)) {
      ArrayRef<Attribute> params = state.getParams(value);
      if (params.size() != 1)
        return emitDefiniteFailure(op->getLoc(), "requires exactly one parameter associated");
      if (!isa<IntegerAttr>(params.front())) return notAnInteger(op);
      result.push_back(params.front());
      continue;
    }
    SmallVector<Operation*> payload = state.getPayloadOps(value);
    if (payload.size() != 1) {
      DiagnosedSilenceableFailure failure =
          emitSilenceableFailure(op->getLoc(), "handle must be mapped to exactly one payload op");
      failure.attachNote(value.getLoc()) << "mapped to " << payload.size() << " payload ops";
      return failure;
    }
    if (!hasOneIndexResult(payload.front())) return notOneIndexResult(op, payload.front());
    result.push_back(payload.front()->getResult(0));
  }
  return DiagnosedSilenceableFailure::success();
}

// Follows the unpacking of a mixed list but must end with numbers, so a handle is accepted only if
// its op is a constant. All refusals here are silenceable, including a wrong number of parameters,
// which is definite in the unpacking.
DiagnosedSilenceableFailure reifyMixedParamAndHandleResults(TransformState& state,
                                                            TransformOpInterface& transform,
                                                            ArrayRef<OpFoldResult> mixed,
                                                            SmallVectorImpl<long>& reified) {
  Location loc = transform.getOperation()->getLoc();
  for (const OpFoldResult& entry : mixed) {
    if (Attribute attr = entry.getAttribute()) {
      // The constants of a size list are integers; anything else is not a size.
      auto integer = dyn_cast<IntegerAttr>(attr);
      if (!integer) return emitSilenceableFailure(loc, "expected an integer size");
      reified.push_back(integer.getInt());
      continue;
    }
    Value value = entry.getValue();
    if (isParam(value)) {
      ArrayRef<Attribute> params = state.getParams(value);
      if (params.size() != 1) return emitSilenceableFailure(loc, "expected a single param");
      auto integer = dyn_cast<IntegerAttr>(params.front());
      if (!integer) return notAnInteger(transform.getOperation());
      reified.push_back(integer.getValue().getSExtValue());
      continue;
    }
    if (!isa<TransformHandleTypeInterface>(value.getType()))
      return emitSilenceableFailure(loc, "unexpected value handle");
    SmallVector<Operation*> payload = state.getPayloadOps(value);
    if (payload.size() != 1)
      return emitSilenceableFailure(loc, "requires param or handle that is mapped to 1 payload op");
    Operation* producer = payload.front();
    if (!hasOneIndexResult(producer))
      return emitSilenceableFailure(
          loc, "requires param or handle to be result of op with 1 index result");
    // Filled by matchPattern when the producer is a constant: an index constant 16 adds 16 to
    // reified, while a size computed at run time is refused.
    IntegerAttr constant;
    if (!matchPattern(producer, m_Constant(&constant)))
      return emitSilenceableFailure(
          loc, "requires param or handle to be the result of a constant like op");
    reified.push_back(constant.getInt());
  }
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
