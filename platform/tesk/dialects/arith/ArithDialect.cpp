/*
 * Registers the dialect's operations under its namespace when the dialect is built in a context,
 * and turns the constant attribute a fold produced back into an operation of this dialect.
 */
#include "tesk/dialects/arith/ArithDialect.h"

namespace tesk::arith {

ArithDialect::ArithDialect(TESKContext* context)
    : Dialect(getDialectNamespace(), context, TypeID::get<ArithDialect>()) {
  addOperations<ConstantOp, AddIOp, SubIOp, MulIOp, DivSIOp, DivUIOp, RemSIOp, RemUIOp, CeilDivSIOp,
                FloorDivSIOp, CeilDivUIOp, MinSIOp, MaxSIOp, MinUIOp, MaxUIOp, AndIOp, OrIOp,
                XOrIOp, ShLIOp, ShRSIOp, ShRUIOp, AddFOp, SubFOp, MulFOp, DivFOp, RemFOp,
                MinimumFOp, MaximumFOp, MinNumFOp, MaxNumFOp, NegFOp, CmpIOp, CmpFOp, SelectOp,
                ExtSIOp, ExtUIOp, TruncIOp, SIToFPOp, UIToFPOp, FPToSIOp, FPToUIOp, ExtFOp,
                TruncFOp, IndexCastOp, IndexCastUIOp, BitcastOp>();
}

Operation* ArithDialect::materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                             Location loc) {
  auto typed = dyn_cast<TypedAttr>(value);
  // An untyped attribute, or one whose type is not exactly `type`, gives null and creates nothing,
  // so the caller has to handle null.
  if (!typed || typed.getType() != type) return nullptr;
  return ConstantOp::create(builder, loc, typed);
}

}  // namespace tesk::arith
