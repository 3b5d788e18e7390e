/*
 * Sets up the transform dialect with its handle and parameter types and built-in ops, and adds
 * extension ops one at a time through a check on identity and name.
 */
#include "tesk/interpreter/TransformDialect.h"

#include "tesk/interpreter/TransformTypes.h"

namespace tesk::transform {

TransformDialect::TransformDialect(TESKContext* context)
    : Dialect(getDialectNamespace(), context, TypeID::get<TransformDialect>()) {
  addTerm(detail::kAnyOpType);
  addTerm(detail::kOperationType);
  addTerm(detail::kAnyValueType);
  addTerm(detail::kAnyParamType);
  addTerm(detail::kParamType);
  addTerm(detail::kAffineMapParamType);
  addOperations<NamedSequenceOp, SequenceOp, ForeachOp, YieldOp, ApplyPatternsOp,
                ApplyCanonicalizationPatternsOp, ParamConstantOp, SplitHandleOp, MergeHandlesOp,
                CastOp, GetParentOp, GetResultOp, GetOperandOp, GetDefiningOp, EmitRemarkAtOp>();
}

void TransformDialect::addOperationIfNew(TypeID id, const OpDescription& description) {
  // Identity is tested before the name: two extensions that list the same class register it once,
  // while a second class with a name already taken gets past this line and ends the process below.
  if (RegisteredOperationName::lookup(id, getContext())) return;
  if (RegisteredOperationName::lookup(description.name, getContext()))
    reportDuplicateOpRegistration(description.name);
  addOperation(description);
}

void TransformDialect::reportDuplicateOpRegistration(StringRef opName) {
  quab::report_fatal_error(quab::concat("extensions of the transform dialect register the op '",
                                        opName, "' twice, as two different classes"));
}

}  // namespace tesk::transform
