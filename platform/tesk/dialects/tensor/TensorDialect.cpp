/*
 * Registers the tensor ops with their dialect and turns folded constants back into ops, borrowing
 * `arith.constant` for it.
 */
#include "tesk/dialects/tensor/TensorDialect.h"

#include "tesk/dialects/arith/ArithDialect.h"

namespace tesk::tensor {

TensorDialect::TensorDialect(TESKContext* context)
    : Dialect(getDialectNamespace(), context, TypeID::get<TensorDialect>()) {
  addOperations<EmptyOp, DimOp, CastOp, ExtractOp, InsertOp, ExtractSliceOp, InsertSliceOp,
                ParallelInsertSliceOp, PadOp, ExpandShapeOp, CollapseShapeOp, FromElementsOp,
                GenerateOp, YieldOp>();
}

// Returns null when `value` carries no type or one other than `type`, so a mistyped constant is
// never built.
Operation* TensorDialect::materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                              Location loc) {
  auto typed = dyn_cast<TypedAttr>(value);
  if (!typed || typed.getType() != type) return nullptr;
  return arith::ConstantOp::create(builder, loc, typed);
}

}  // namespace tesk::tensor
