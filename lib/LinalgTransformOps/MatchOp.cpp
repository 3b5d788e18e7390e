// Selecting payload ops by name, interface, attributes and types.
#include <set>

#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/utils/LoopLikeInterface.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::transform {
namespace {

// Interns the names as string attributes and stores them in the `ops` property. An empty `opNames`
// still stores a list, and `apply` tells that apart from an absent one: an empty list matches
// nothing, an absent one doesn't filter.
void addMatch(OperationState& state, ArrayRef<StringRef> opNames) {
  TESKContext* context = state.getContext();
  SmallVector<Attribute> names;
  for (StringRef name : opNames) names.push_back(StringAttr::get(context, name));
  state.getOrAddProperties<MatchOp::Properties>().ops = ArrayAttr::get(context, names);
}

// A value outside the listed cases falls through to false, so an interface filter that isn't
// handled here selects no op rather than every op.
bool implements(Operation* op, MatchInterfaceEnum interface) {
  switch (interface) {
    case MatchInterfaceEnum::LinalgOp:
      return isa<linalg::LinalgOp>(op);
    case MatchInterfaceEnum::LoopLikeInterface:
      return isa<LoopLikeOpInterface>(op);
    case MatchInterfaceEnum::TilingInterface:
      return isa<TilingInterface>(op);
  }
  return false;
}

/// Whether `op` holds each attribute of `wanted` with the same value; an inherent attribute
/// that is absent counts as missing.
bool hasAttrs(Operation* op, DictionaryAttr wanted) {
  for (const NamedAttribute& entry : wanted.getValue()) {
    StringRef name = entry.getName();
    // These entries name the matcher's own filters, which `apply` tests separately, so they put no
    // demand on the payload op.
    if (name == "ops" || name == "interface") continue;
    // An engaged optional settles the lookup even when it holds a null attribute, which then
    // compares unequal below. The discardable attributes are consulted only when the optional is
    // empty.
    std::optional<Attribute> inherent = op->getInherentAttr(name);
    Attribute held = inherent ? *inherent : op->getDiscardableAttr(name);
    if (held != entry.getValue()) return false;
  }
  return true;
}

}  // namespace

void MatchOp::build(OpBuilder& builder, OperationState& state, Value target,
                    ArrayRef<StringRef> opNames) {
  build(builder, state, TypeRange(AnyOpType::get(builder.getContext())), target, opNames);
}

void MatchOp::build(OpBuilder&, OperationState& state, TypeRange resultTypes, Value target,
                    ArrayRef<StringRef> opNames) {
  state.addOperands(target);
  addMatch(state, opNames);
  state.addTypes(resultTypes);
}

DiagnosedSilenceableFailure MatchOp::apply(TransformRewriter&, TransformResults& results,
                                           TransformState& state) {
  SmallVector<Operation*> roots = state.getPayloadOps(getTarget());
  if (roots.size() != 1) return emitDefiniteFailure(getLoc(), "requires exactly one target handle");

  // The transparent comparator lets the walk look up a `StringRef` without building a
  // `std::string` for each op.
  std::set<std::string, std::less<>> names;
  if (ArrayAttr ops = getOpsAttr())
    for (Attribute name : ops.getValue()) names.emplace(cast<StringAttr>(name).getValue());
  MatchInterfaceEnumAttr interface = getInterfaceAttr();
  DictionaryAttr opAttrs = getOpAttrsAttr();
  TypeAttr resultType = getFilterResultTypeAttr();
  ArrayAttr operandTypes = getFilterOperandTypesAttr();

  bool wrongOperandCount = false;
  std::vector<Operation*> matched;
  roots.front()->walk([&](Operation* op) {
    // The filters are cumulative and an absent one passes. A `return` here leaves only the
    // callback, so the walk goes on to the next op.
    if (getOpsAttr() && !names.count(op->getName().getStringRef())) return;
    if (interface && !implements(op, interface.getValue())) return;
    if (opAttrs && !hasAttrs(op, opAttrs)) return;
    if (resultType &&
        (op->getNumResults() != 1 || op->getResult(0).getType() != resultType.getValue()))
      return;
    if (operandTypes) {
      ArrayRef<Attribute> types = operandTypes.getValue();
      // A single type must fit all operands, so an op without operands passes. A longer list is
      // positional: two types demand two operands, compared in order.
      if (types.size() == 1) {
        Type type = cast<TypeAttr>(types.front()).getValue();
        for (Value operand : op->getOperands())
          if (operand.getType() != type) return;
      } else if (types.size() != op->getNumOperands()) {
        // The callback can't fail the transform itself, so it records the mismatch. Only ops that
        // passed the earlier filters get this far, but one of them is enough to discard all
        // matches.
        wrongOperandCount = true;
        return;
      } else {
        for (unsigned i = 0; i < types.size(); ++i)
          if (op->getOperand(i).getType() != cast<TypeAttr>(types[i]).getValue()) return;
      }
    }
    matched.push_back(op);
  });
  if (wrongOperandCount)
    return emitDefiniteFailure(getLoc(),
                               "If filter_operand_types contains more than a type, then it must "
                               "contain as much types as the number of operands in the target ops");
  results.set(getMatched(), matched);
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
