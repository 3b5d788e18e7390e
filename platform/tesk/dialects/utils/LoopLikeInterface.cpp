/*
 * Builds two queries on the per-op methods of the loop interface: the current values of the init
 * operands, and the constant range of an induction variable, found by going from the block
 * argument up to its loop.
 */
#include "tesk/dialects/utils/LoopLikeInterface.h"

#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk {

SmallVector<Value> LoopLikeOpInterface::getInits() const {
  return quab::map_to_vector(getInitsMutable(), [](OpOperand& operand) { return operand.get(); });
}

std::optional<std::pair<int64_t, int64_t>> LoopLikeOpInterface::getInductionVarRange(Value value) {
  auto argument = dyn_cast<BlockArgument>(value);
  if (!argument) return std::nullopt;
  auto loop = dyn_cast<LoopLikeOpInterface>(argument.getOwner()->getParentOp());
  if (!loop || argument.getOwner() != &loop.getLoopBody().front()) return std::nullopt;
  SmallVector<Value> inductionVars = loop.getLoopInductionVars();
  auto found = std::find(inductionVars.begin(), inductionVars.end(), value);
  if (found == inductionVars.end()) return std::nullopt;
  size_t dim = found - inductionVars.begin();
  std::optional<SmallVector<OpFoldResult>> lbs = loop.getLoopLowerBounds(),
                                           ubs = loop.getLoopUpperBounds(),
                                           steps = loop.getLoopSteps();
  if (!lbs || !ubs || !steps) return std::nullopt;
  std::optional<int64_t> lb = getConstantIntValue((*lbs)[dim]),
                         ub = getConstantIntValue((*ubs)[dim]),
                         step = getConstantIntValue((*steps)[dim]);
  if (!lb || !ub || !step || *step <= 0 || *ub <= *lb) return std::nullopt;
  quab::CheckedInt extent = quab::checkedSub(*ub, *lb);
  if (!extent) return std::nullopt;
  // The last value taken lies on the step grid, not at `ub - 1`: bounds 0 to 10 by 4 give
  // ceilDiv(10, 4) = 3 trips and a last value of 0 + 4 * 2 = 8. The checks above make the extent
  // and step positive, so there is at least one trip.
  int64_t trips = quab::ceilDiv(*extent, *step);
  quab::CheckedInt last = quab::checkedAdd(*lb, quab::checkedMul(*step, trips - 1));
  if (!last) return std::nullopt;
  return std::pair{*lb, *last};
}

}  // namespace tesk
