#include "tesk/dialects/arith/ArithDialect.h"

namespace tesk::arith {

ArithDialect::ArithDialect(TESKContext* context)
    : Dialect(getDialectNamespace(), context, TypeID::get<ArithDialect>()) {
  addOperations<ConstantOp>();
}

Operation* ArithDialect::materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                             Location loc) {
  auto typed = dyn_cast<TypedAttr>(value);
  if (!typed || typed.getType() != type) return nullptr;
  return ConstantOp::create(builder, loc, typed);
}

}  // namespace tesk::arith
