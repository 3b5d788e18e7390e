/*
 * Adds the three affine ops to their dialect and turns the index constants they fold to into
 * `arith` constants.
 */
#include "tesk/dialects/affine/AffineDialect.h"

#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/ir/Context.h"

namespace tesk::affine {

AffineDialect::AffineDialect(TESKContext* context)
    : Dialect(getDialectNamespace(), context, TypeID::get<AffineDialect>()) {
  addOperations<AffineApplyOp, AffineMinOp, AffineMaxOp>();
}

Operation* AffineDialect::materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                              Location loc) {
  auto integer = dyn_cast<IntegerAttr>(value);
  if (!integer || !type.isIndex() || integer.getType() != type) return nullptr;
  // The constant is an op of another dialect, so that dialect must be loaded before the op is
  // created.
  if (!getContext()->getOrLoadDialect<arith::ArithDialect>()) return nullptr;
  return arith::ConstantOp::create(builder, loc, integer);
}

}  // namespace tesk::affine
