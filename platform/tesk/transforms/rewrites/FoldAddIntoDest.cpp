/*
 * Lets a contraction that starts from zeros accumulate onto the tensor its result is added to,
 * which makes the separate add needless. The rewrite tries both addends of the add and uses the
 * helpers to check the contraction's init, its body and the position of the other addend. It then
 * changes the contraction's init in place and gives the add's users the contraction's result.
 */
#include "tesk/transforms/rewrites/FoldAddIntoDest.h"

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/ir/Dominance.h"
#include "tesk/ir/Folding.h"
#include "tesk/transforms/analysis/StructuredAnalysis.h"

namespace tesk::linalg {
namespace {

bool isZeroAttr(Attribute attr) {
  if (!attr) return false;
  if (auto dense = dyn_cast<DenseElementsAttr>(attr)) {
    // Only a splat is accepted, so that its first element speaks for the whole tensor.
    if (!dense.isSplat()) return false;
    attr = dense.getElement(0);
  }
  if (!attr) return false;
  if (auto integer = dyn_cast<IntegerAttr>(attr))
    return integer.getValue() == quab::APInt(integer.getValue().getBitWidth(), 0);
  if (auto floating = dyn_cast<FloatAttr>(attr)) return floating.getValue() == 0.0;
  return false;
}

/// Whether `value` is a tensor of zeros: a zero constant, or a fill with one.
bool isZeroTensor(Value value) {
  Attribute attr;
  if (matchConstant(value, &attr)) return isZeroAttr(attr);
  auto fill = value.getDefiningOp<FillOp>();
  return fill && fill->getNumResults() == 1 && matchConstant(fill.getInputs()[0], &attr) &&
         isZeroAttr(attr);
}

/// Whether `value` can be used at `op`: defined before it, or an argument of a block around it.
bool isAvailableAt(Value value, Operation* op) {
  // The contraction stays where it is, so its new init has to be defined ahead of it, not merely
  // ahead of the add.
  if (Operation* def = value.getDefiningOp()) return properlyDominates(def, op);
  Block* block = cast<BlockArgument>(value).getOwner();
  // A block argument is visible in its own block and in regions nested there, hence the climb
  // through the parents.
  for (Operation* at = op; at; at = at->getParentOp())
    if (at->getBlock() == block) return true;
  return false;
}

/// Whether `op` yields `accumulator <add> ...` with the op `addName`.
bool accumulatesWith(LinalgOp op, StringRef addName) {
  // Looks at the first yielded value and the first output argument only; the caller checks
  // beforehand that there is a single init.
  Value yielded = op.getBlock()->getTerminator()->getOperand(0);
  Operation* sum = yielded.getDefiningOp();
  if (!sum || sum->getName().getStringRef() != addName || sum->getBlock() != op.getBlock())
    return false;
  Value accumulator = op.getRegionOutputArgs()[0];
  return sum->getOperand(0) == accumulator || sum->getOperand(1) == accumulator;
}

LogicalResult foldAddIntoDest(AddOp add, PatternRewriter& rewriter) {
  if (add->getNumResults() != 1) return rewriter.notifyMatchFailure(add, "not an add of tensors");
  Type element = cast<RankedTensorType>(add->getResult(0).getType()).getElementType();
  StringRef addName = isa<FloatType>(element) ? "arith.addf" : "arith.addi";
  // For add(c, d) the first round takes c as the contraction and d as its init, the second the
  // reverse. The first that qualifies wins.
  for (unsigned side = 0; side < 2; ++side) {
    Value product = add.getInputs()[side], other = add.getInputs()[1 - side];
    Operation* producer = product.getDefiningOp();
    if (!producer || !isa<LinalgOp>(producer)) continue;
    auto contraction = cast<LinalgOp>(producer);
    // Another user of the contraction would see its value change along with the init. This also
    // rules out add(c, c), where the result has two uses.
    if (producer->getNumResults() != 1 || !product.hasOneUse() ||
        contraction.getNumDpsInits() != 1 || !contraction.hasPureTensorSemantics() ||
        failed(inferContractionDims(contraction)) || !accumulatesWith(contraction, addName) ||
        !isZeroTensor(contraction.getDpsInits()[0]) || other.getType() != product.getType() ||
        !isAvailableAt(other, producer))
      continue;
    rewriter.modifyOpInPlace(producer, [&] { contraction.getDpsInitOperand(0)->set(other); });
    rewriter.replaceOp(add, producer->getResults());
    return success();
  }
  return rewriter.notifyMatchFailure(add, "no addend is a contraction into zeros");
}

}  // namespace

void populateFoldAddIntoDestPatterns(RewritePatternSet& patterns) { patterns.add(foldAddIntoDest); }

}  // namespace tesk::linalg
