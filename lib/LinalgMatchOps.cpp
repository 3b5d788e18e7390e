// The matcher traits, the placement check of the predicates, the position-list syntax, and the
// forwarding of a match body's results.
#include "tesk/linalg/LinalgMatchOps.h"

#include "tesk/text/Format.h"

namespace tesk::transform {

// Operands are only read, not consumed, so a handle that was matched stays usable by the ops after
// the matcher. The payload is declared as read only, so a matcher with this model must not change
// it.
void MatcherEffectsModel::getEffects(Operation* op, SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(op->getOperands(), effects);
  producesHandle(op->getResults(), effects);
  onlyReadsPayload(effects);
}

namespace detail {

// Null entries in the handle are skipped and not counted: [null, A] yields A in both modes. With
// `exactlyOne` false an empty handle succeeds and leaves `payload` null, so such callers must test
// for it. On failure `payload` may hold the last live op seen and must not be used.
DiagnosedSilenceableFailure getMatchedPayload(Operation* matcher, TransformState& state,
                                              bool exactlyOne, Operation*& payload) {
  payload = nullptr;
  unsigned live = 0;
  for (Operation* op : state.getPayloadOpsView(matcher->getOperand(0))) {
    if (!op) continue;
    ++live;
    payload = op;
  }
  // Zero and several live ops both end here when exactly one is required. The failure is definite,
  // so a handle of the wrong size is reported as an error and not as a mere mismatch.
  if (exactlyOne && live != 1)
    return emitDefiniteFailure(
        matcher->getLoc(),
        "SingleOpMatchOpTrait requires the operand handle to point to a single payload op");
  if (live > 1)
    return emitDefiniteFailure(
        matcher->getLoc(),
        "AtMostOneOpMatcherOpTrait requires the operand handle to point to at most one payload op");
  return DiagnosedSilenceableFailure::success();
}

LogicalResult verifyStructuredOpPredicateOpTrait(Operation* op, Value operand) {
  // Only the immediate parent counts; a predicate nested deeper, inside another op's region, is
  // refused.
  Operation* parent = op->getParentOp();
  if (!parent || !isa<MatchStructuredOp>(parent))
    return op->emitOpError("expects parent op to be '")
           << MatchStructuredOp::getOperationName() << "'";
  // Without a body or a block argument there is nothing to compare the operand with, so the
  // predicate is accepted.
  if (parent->getNumRegions() == 0 || parent->getRegion(0).empty()) return success();
  Block& body = parent->getRegion(0).front();
  // The comparison is by value identity: another handle to the same payload op does not pass.
  if (body.getNumArguments() == 0 || operand == body.getArgument(0)) return success();
  return op->emitOpError("expected predicate to apply to the surrounding structured op");
}

}  // namespace detail

// Only the operand's number and type can be checked at verification; how many payload ops the
// handle holds is known on application, where getMatchedPayload counts them.
LogicalResult AtMostOneOpMatcherOpTrait::verify(Operation* op) {
  if (op->getNumOperands() == 1 && isa<TransformHandleTypeInterface>(op->getOperand(0).getType()))
    return success();
  return op->emitError(
      "AtMostOneOpMatcherOpTrait/SingleOpMatchOpTrait requires the op handle to be of "
      "TransformHandleTypeInterface");
}

LogicalResult SingleValueMatcherOpTrait::verify(Operation* op) {
  if (op->getNumOperands() == 1 &&
      isa<TransformValueHandleTypeInterface>(op->getOperand(0).getType()))
    return success();
  return op->emitError(
      "SingleValueMatchOpTrait requires an operand of TransformValueHandleTypeInterface");
}

// `payload` is written only on success; on failure it keeps the caller's value.
DiagnosedSilenceableFailure SingleValueMatcherOpTrait::getPayload(Operation* matcher,
                                                                  TransformState& state,
                                                                  Value& payload) {
  ArrayRef<Value> values = state.getPayloadValues(matcher->getOperand(0));
  if (values.size() != 1)
    return emitDefiniteFailure(
        matcher->getLoc(),
        "SingleValueMatchOpTrait requires the value handle to point to a single payload value");
  payload = values.front();
  return DiagnosedSilenceableFailure::success();
}

// Operand 0 is read without a count check, so the trait relies on the op having at least one
// operand.
LogicalResult StructuredOpPredicateOpTrait::verify(Operation* op) {
  return detail::verifyStructuredOpPredicateOpTrait(op, op->getOperand(0));
}

// --- Position lists -------------------------------------------------------------------------

ParseResult parseTransformMatchDims(OpAsmParser& parser, DenseI64ArrayAttr& rawList,
                                    UnitAttr& isInverted, UnitAttr& isAll) {
  // Accepts three forms: `all` gives an empty list and `isAll`, `except(0, -1)` gives [0, -1] and
  // `isInverted`, and `1, 2` gives just the list. Both flags are cleared first so that nothing is
  // left over from the caller.
  TESKContext* context = parser.getContext();
  isInverted = UnitAttr();
  isAll = UnitAttr();
  SmallVector<int64_t> positions;
  if (succeeded(parser.parseOptionalKeyword("all"))) {
    isAll = UnitAttr::get(context);
  } else {
    bool inverted = succeeded(parser.parseOptionalKeyword("except"));
    if (inverted) {
      isInverted = UnitAttr::get(context);
      if (parser.parseLParen()) return failure();
    }
    auto parsePosition = [&]() -> ParseResult {
      int64_t position = 0;
      if (parser.parseInteger(position)) return failure();
      positions.push_back(position);
      return success();
    };
    // A list that lists nothing selects nothing; `except()` is refused when verifying.
    int64_t first = 0;
    // Three outcomes: no value means no integer was there and the list is empty, a failed value is
    // a malformed integer, otherwise the first position was read. After a comma a position is
    // mandatory, so `1,` fails.
    OptionalParseResult head = parser.parseOptionalInteger(first);
    if (head.has_value()) {
      if (failed(*head)) return failure();
      positions.push_back(first);
      while (succeeded(parser.parseOptionalComma()))
        if (parsePosition()) return failure();
    }
    if (inverted && parser.parseRParen()) return failure();
  }
  rawList = DenseI64ArrayAttr::get(context, positions);
  return success();
}

void printTransformMatchDims(OpAsmPrinter& printer, Operation*, DenseI64ArrayAttr rawList,
                             UnitAttr isInverted, UnitAttr isAll) {
  // Mirrors the parser so that printed text reads back the same; a null list prints like an empty
  // one.
  if (isAll) {
    printer << "all";
    return;
  }
  if (isInverted) printer << "except(";
  ArrayRef<int64_t> positions = rawList ? rawList.getValue() : ArrayRef<int64_t>();
  for (size_t i = 0; i < positions.size(); ++i) printer << (i ? ", " : "") << positions[i];
  if (isInverted) printer << ")";
}

LogicalResult verifyTransformMatchDimsOp(Operation* op, ArrayRef<int64_t> rawList, bool isInverted,
                                         bool isAll) {
  if (isAll && isInverted)
    return op->emitOpError("cannot select all positions and invert the selection at once");
  if (isAll && !rawList.empty())
    return op->emitOpError("lists no position with 'all', but got ") << rawList.size();
  if (isInverted && rawList.empty())
    return op->emitOpError("expects at least one position to leave out after 'except'");
  // Compares positions as written, since the entry count is unknown here. For 4 entries, 3 and -1
  // pass this check and are caught by expandTargetSpecification.
  for (size_t i = 0; i < rawList.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (rawList[i] == rawList[j])
        return op->emitOpError("lists position ") << rawList[i] << " twice";
  return success();
}

DiagnosedSilenceableFailure expandTargetSpecification(Location loc, bool isAll, bool isInverted,
                                                      ArrayRef<int64_t> rawList, int64_t count,
                                                      SmallVectorImpl<int64_t>& result) {
  // `result` is filled only after every position has been checked, so it is empty after a failure.
  result.clear();
  if (isAll) {
    for (int64_t i = 0; i < count; ++i) result.push_back(i);
    return DiagnosedSilenceableFailure::success();
  }
  SmallVector<int64_t> listed;
  // With `count` 4, positions -4 to 3 are accepted and -1 becomes 3. With `count` 0 every position
  // is refused.
  for (int64_t raw : rawList) {
    // Both bounds are checked before the sum, so a position near the limits cannot overflow.
    if (raw >= count || raw < -count)
      return emitSilenceableFailure(loc)
             << "position " << raw << " is out of range: expected one in [" << -count << ", "
             << count << ")";
    int64_t position = raw < 0 ? raw + count : raw;
    // `listed` grows by one per accepted position, so `listed[i]` comes from `rawList[i]` and the
    // message can quote both spellings.
    for (size_t i = 0; i < listed.size(); ++i)
      if (listed[i] == position)
        return emitSilenceableFailure(loc)
               << "positions " << rawList[i] << " and " << raw << " name the same entry";
    listed.push_back(position);
  }
  if (!isInverted) {
    // The written order is kept: [2, 0] stays 2, 0.
    result.append(listed.begin(), listed.end());
    return DiagnosedSilenceableFailure::success();
  }
  // An inverted list comes out ascending: `except(0, -1)` with `count` 4 gives 1, 2.
  for (int64_t i = 0; i < count; ++i)
    if (!quab::is_contained(listed, i)) result.push_back(i);
  return DiagnosedSilenceableFailure::success();
}

const CustomDirective kTransformMatchDimsDirective{
    "TransformMatchDims",
    [](OpAsmParser& parser, FormatState& state, ArrayRef<FormatElement> args) -> ParseResult {
      DenseI64ArrayAttr rawList;
      UnitAttr isInverted, isAll;
      if (parseTransformMatchDims(parser, rawList, isInverted, isAll)) return failure();
      // The directive's arguments are positional: list, inverted flag, all flag. The printer below
      // reads them in the same order.
      state.setProperty(args[0].index, rawList);
      state.setProperty(args[1].index, isInverted);
      state.setProperty(args[2].index, isAll);
      return success();
    },
    [](OpAsmPrinter& printer, Operation* op, ArrayRef<FormatElement> args) {
      auto property = [&](unsigned i) { return getFormatProperty(op, args[i]); };
      Attribute list = property(0), inverted = property(1), all = property(2);
      printTransformMatchDims(printer, op, list ? dyn_cast<DenseI64ArrayAttr>(list) : nullptr,
                              inverted ? dyn_cast<UnitAttr>(inverted) : nullptr,
                              all ? dyn_cast<UnitAttr>(all) : nullptr);
    }};

// --- Results of a match body ----------------------------------------------------------------

void setRemainingToEmpty(Operation* op, TransformResults& results) {
  // Must run after the results that have values are set, as it fills only those still unset.
  for (OpResult result : op->getResults())
    if (!results.isSet(result.getResultNumber())) results.setEmpty(result);
}

void forwardTerminatorOperands(Block& block, TransformState& state, TransformResults& results) {
  Operation* op = block.getParentOp();
  Operation* terminator = &block.back();
  // Pairs results and terminator operands by position up to the shorter count. With 3 results and
  // 2 operands the third stays unset, which setRemainingToEmpty can fill.
  unsigned count = std::min(op->getNumResults(), terminator->getNumOperands());
  for (unsigned k = 0; k < count; ++k)
    results.setMappedValues(op->getResult(k), state.getMappedValues(terminator->getOperand(k)));
}

}  // namespace tesk::transform
