/*
 * Defines the poison attribute and the dialect that registers it. `PoisonOp::fold` yields the
 * attribute, and `materializeConstant` turns it back into a `ub.poison` op.
 */
#include "tesk/dialects/ub/UBDialect.h"

#include "tesk/ir/Term.h"

namespace tesk::ub {

namespace {
const DialectTerm::Interface kPoisonInterfaces[] = {{TypeID::get<PoisonAttrInterface>()}};
// Poison attributes are recognized by this one object: `get` stores its address and `classof`
// compares against it.
const DialectTerm kPoisonAttrTerm{
    TermKind::DialectAttr, "ub.poison", DialectTerm::Parameter::None, {}, kPoisonInterfaces};
}  // namespace

const DialectTerm& getPoisonAttrTerm() { return kPoisonAttrTerm; }

bool PoisonAttr::classof(Attribute attr) { return attr.is(kPoisonAttrTerm); }

PoisonAttr PoisonAttr::get(TESKContext* context) {
  return PoisonAttr(Term::get(context, {TermKind::DialectAttr, {}, {}, {}, &kPoisonAttrTerm}));
}

UBDialect::UBDialect(TESKContext* context)
    : Dialect(getDialectNamespace(), context, TypeID::get<UBDialect>()) {
  addOperations<PoisonOp>();
  addTerm(kPoisonAttrTerm);
}

// Accepts any attribute with the poison interface. The attribute has no type, so the op takes the
// caller's.
Operation* UBDialect::materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                          Location loc) {
  if (!isa<PoisonAttrInterface>(value)) return nullptr;
  return PoisonOp::create(builder, loc, type);
}

OpFoldResult PoisonOp::fold(ArrayRef<Attribute> /*operands*/) {
  return PoisonAttr::get(getContext());
}

}  // namespace tesk::ub
