/*
 * Builds the types of script handles and parameters and decides which payload may be bound to
 * them. Each type is a term that refers to a constant descriptor; the descriptor lists an
 * interface, whose entry points at a table with one check function. A checkPayload call on the
 * interface type finds that table and runs the check with the type itself as first argument, so a
 * check can read the type's own text or child. The checks keep no state: they stop at the first
 * mismatch with a silenceable failure, and an empty list passes them.
 */
#include "tesk/interpreter/TransformTypes.h"

#include "tesk/ir/Attributes.h"
#include "tesk/ir/Operation.h"

namespace tesk::transform {
namespace {

// Does not look at the list, so null entries pass here too.
DiagnosedSilenceableFailure acceptAnyOps(Type, Location, ArrayRef<Operation*>) {
  return DiagnosedSilenceableFailure::success();
}

// Names are compared whole: if "a.b" is expected, an op named "a.b" passes and one named "a.c"
// fails. The cast holds because only the descriptor of OperationType leads to this check.
DiagnosedSilenceableFailure acceptNamedOps(Type self, Location loc, ArrayRef<Operation*> ops) {
  StringRef name = cast<OperationType>(self).getOperationName();
  for (Operation* op : ops) {
    // A null op counts as a match. The null test must come first, since the name is read through
    // the pointer.
    if (!op || op->getName().getStringRef() == name) continue;
    // Kept in a local so that the note can be attached before returning. The failure is at the
    // caller's `loc`, while the note shows which op was refused.
    DiagnosedSilenceableFailure diag = emitSilenceableFailure(loc)
                                       << "incompatible payload operation name: expected '" << name
                                       << "', got '" << op->getName().getStringRef() << "'";
    diag.attachNote(op->getLoc()) << "payload operation";
    return diag;
  }
  return DiagnosedSilenceableFailure::success();
}

DiagnosedSilenceableFailure acceptAnyValues(Type, Location, ArrayRef<Value>) {
  return DiagnosedSilenceableFailure::success();
}

DiagnosedSilenceableFailure acceptAnyParams(Type, Location, ArrayRef<Attribute>) {
  return DiagnosedSilenceableFailure::success();
}

/// Whether `attr` is of the element kind `type`: an integer of that width for an integer type,
/// otherwise an attribute of that type.
bool isOfKind(Attribute attr, Type type) {
  // An integer type demands an IntegerAttr, not just a typed attribute of equal type. Nothing is
  // converted: for i64, the value 5 of type i32 is refused although it would fit.
  if (auto integer = dyn_cast<IntegerType>(type)) {
    auto value = dyn_cast<IntegerAttr>(attr);
    return value && value.getType() == type;
  }
  auto typed = dyn_cast<TypedAttr>(attr);
  return typed && typed.getType() == type;
}

DiagnosedSilenceableFailure acceptParamsOfKind(Type self, Location loc,
                                               ArrayRef<Attribute> params) {
  Type element = cast<ParamType>(self).getType();
  for (Attribute param : params) {
    if (isOfKind(param, element)) continue;
    return emitSilenceableFailure(loc)
           << "expected parameter of type " << element << ", got " << param;
  }
  return DiagnosedSilenceableFailure::success();
}

DiagnosedSilenceableFailure acceptAffineMaps(Type, Location loc, ArrayRef<Attribute> params) {
  for (Attribute param : params)
    if (!isa<AffineMapAttr>(param))
      return emitSilenceableFailure(loc) << "expected affine map parameter, got " << param;
  return DiagnosedSilenceableFailure::success();
}

const TransformHandleTypeMethods kAnyOpMethods{acceptAnyOps};
const TransformHandleTypeMethods kNamedOpMethods{acceptNamedOps};
const TransformValueHandleTypeMethods kAnyValueMethods{acceptAnyValues};
const TransformParamTypeMethods kAnyParamMethods{acceptAnyParams};
const TransformParamTypeMethods kParamMethods{acceptParamsOfKind};
const TransformParamTypeMethods kAffineMapMethods{acceptAffineMaps};

// The key and the table must belong together: the interface class casts the table pointer to its
// own Methods struct, and the compiler does not check that pairing.
const DialectTerm::Interface kAnyOpInterfaces[] = {
    {TypeID::get<TransformHandleTypeInterface>(), &kAnyOpMethods}};
const DialectTerm::Interface kNamedOpInterfaces[] = {
    {TypeID::get<TransformHandleTypeInterface>(), &kNamedOpMethods}};
const DialectTerm::Interface kAnyValueInterfaces[] = {
    {TypeID::get<TransformValueHandleTypeInterface>(), &kAnyValueMethods}};
const DialectTerm::Interface kAnyParamInterfaces[] = {
    {TypeID::get<TransformParamTypeInterface>(), &kAnyParamMethods}};
const DialectTerm::Interface kParamInterfaces[] = {
    {TypeID::get<TransformParamTypeInterface>(), &kParamMethods}};
const DialectTerm::Interface kAffineMapInterfaces[] = {
    {TypeID::get<TransformParamTypeInterface>(), &kAffineMapMethods}};

// The descriptor's address is what tells these types apart. `text` is what getOperationName reads
// back, and the first of `children` is what ParamType::getType returns.
Type getTerm(TESKContext* context, const DialectTerm& term, StringRef text = {},
             ArrayRef<const Term*> children = {}) {
  return Type(Term::get(context, {TermKind::DialectType, {}, children, text, &term}));
}

}  // namespace

namespace detail {
// The header's extern declarations give these constants external linkage, so that each classof
// compares against the same object everywhere.
const DialectTerm kAnyOpType{
    TermKind::DialectType, "transform.any_op", DialectTerm::Parameter::None, {}, kAnyOpInterfaces};
const DialectTerm kOperationType{
    TermKind::DialectType, "transform.op", DialectTerm::Parameter::String, {}, kNamedOpInterfaces};
const DialectTerm kAnyValueType{TermKind::DialectType,
                                "transform.any_value",
                                DialectTerm::Parameter::None,
                                {},
                                kAnyValueInterfaces};
const DialectTerm kAnyParamType{TermKind::DialectType,
                                "transform.any_param",
                                DialectTerm::Parameter::None,
                                {},
                                kAnyParamInterfaces};
const DialectTerm kParamType{
    TermKind::DialectType, "transform.param", DialectTerm::Parameter::Type, {}, kParamInterfaces};
const DialectTerm kAffineMapParamType{TermKind::DialectType,
                                      "transform.affine_map",
                                      DialectTerm::Parameter::None,
                                      {},
                                      kAffineMapInterfaces};
}  // namespace detail

AnyOpType AnyOpType::get(TESKContext* context) {
  return AnyOpType(getTerm(context, detail::kAnyOpType).getImpl());
}

OperationType OperationType::get(TESKContext* context, StringRef operationName) {
  return OperationType(getTerm(context, detail::kOperationType, operationName).getImpl());
}

AnyValueType AnyValueType::get(TESKContext* context) {
  return AnyValueType(getTerm(context, detail::kAnyValueType).getImpl());
}

AnyParamType AnyParamType::get(TESKContext* context) {
  return AnyParamType(getTerm(context, detail::kAnyParamType).getImpl());
}

// The context comes from the element type, so the parameter type lives in the same context as its
// child.
ParamType ParamType::get(Type elementType) {
  return ParamType(
      getTerm(elementType.getContext(), detail::kParamType, {}, {elementType.getImpl()}).getImpl());
}

AffineMapParamType AffineMapParamType::get(TESKContext* context) {
  return AffineMapParamType(getTerm(context, detail::kAffineMapParamType).getImpl());
}

}  // namespace tesk::transform
