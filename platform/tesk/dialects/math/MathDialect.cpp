// The math dialect: float functions.
#include "tesk/dialects/math/MathDialect.h"

namespace tesk::math {

MathDialect::MathDialect(TESKContext* context)
    : Dialect(getDialectNamespace(), context, TypeID::get<MathDialect>()) {
  // Each op listed here also has its type inference expanded from the macro below; an op added to
  // one list needs a decision about the other.
  addOperations<ExpOp, LogOp, TanhOp, SqrtOp, RsqrtOp, ErfOp, AbsFOp, PowFOp>();
}

// Defines inferReturnTypes for one op: the result takes the type of operand 0, and an empty
// operand list fails before it is indexed. For PowFOp the second operand's type is not consulted
// here.
#define TESK_INFER_FROM_FIRST_OPERAND(Op)                                                        \
  LogicalResult Op::inferReturnTypes(TESKContext*, std::optional<Location>, ValueRange operands, \
                                     DictionaryAttr, const Properties&, RegionRange,             \
                                     SmallVectorImpl<Type>& inferred) {                          \
    if (operands.empty()) return failure();                                                      \
    inferred.push_back(operands[0].getType());                                                   \
    return success();                                                                            \
  }
TESK_INFER_FROM_FIRST_OPERAND(ExpOp)
TESK_INFER_FROM_FIRST_OPERAND(LogOp)
TESK_INFER_FROM_FIRST_OPERAND(TanhOp)
TESK_INFER_FROM_FIRST_OPERAND(SqrtOp)
TESK_INFER_FROM_FIRST_OPERAND(RsqrtOp)
TESK_INFER_FROM_FIRST_OPERAND(ErfOp)
TESK_INFER_FROM_FIRST_OPERAND(AbsFOp)
TESK_INFER_FROM_FIRST_OPERAND(PowFOp)
#undef TESK_INFER_FROM_FIRST_OPERAND

}  // namespace tesk::math
