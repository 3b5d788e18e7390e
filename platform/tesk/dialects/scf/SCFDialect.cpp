/*
 * Registers the scf ops with their dialect and holds two helpers, one leading from an induction
 * variable to its loop and one printing result types.
 */
#include "tesk/dialects/scf/SCFDialect.h"

#include "tesk/ir/OperationState.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::scf {

SCFDialect::SCFDialect(TESKContext* context)
    : Dialect(getDialectNamespace(), context, TypeID::get<SCFDialect>()) {
  addOperations<YieldOp, ForOp, ForallOp, InParallelOp, IfOp>();
}

ForOp getForInductionVarOwner(Value value) {
  auto argument = dyn_cast<BlockArgument>(value);
  if (!argument || argument.getArgNumber() != 0) return ForOp();
  auto loop = dyn_cast<ForOp>(argument.getOwner()->getParentOp());
  // The cast result is tested first, so getBody() is called only on a real loop.
  return loop && argument.getOwner() == loop.getBody() ? loop : ForOp();
}

void detail::printResultTypes(OpAsmPrinter& printer, TypeRange types) {
  printer << "-> (";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) printer << ", ";
    printer << types[i];
  }
  printer << ")";
}

}  // namespace tesk::scf
