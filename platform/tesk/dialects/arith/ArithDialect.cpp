#include "tesk/dialects/arith/ArithDialect.h"

#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/ir/Context.h"

namespace tesk::arith {

Operation* makeConstant(OpBuilder& builder, Attribute value, Type type, Location loc) {
  auto typed = dyn_cast<TypedAttr>(value);
  if (!typed || typed.getType() != type) return nullptr;
  if (!builder.getContext()->getOrLoadDialect<ArithDialect>()) return nullptr;
  return ConstantOp::create(builder, loc, typed);
}

}  // namespace tesk::arith
