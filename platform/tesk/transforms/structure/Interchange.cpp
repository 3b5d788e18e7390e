/*
 * Validates a loop permutation and builds its inverse, then uses both to rewrite a generic op in
 * place. Operands and results keep their order. Iterator kinds are gathered by new position
 * through the permutation, while map dimensions and the body's index ops hold old loop numbers and
 * so go through the inverse. The validation precedes the first change, so a refused op is left as
 * it was.
 */
#include "tesk/transforms/structure/Interchange.h"

namespace tesk::linalg {

FailureOr<GenericOp> interchangeGenericOp(RewriterBase& rewriter, GenericOp op,
                                          ArrayRef<unsigned> permutation) {
  LinalgOp linalg(op.getOperation());
  unsigned numLoops = linalg.getNumLoops();
  if (permutation.size() != numLoops)
    return rewriter.notifyMatchFailure(op, "the permutation does not name every loop once");
  // The inverse permutation, where numLoops marks a slot not yet filled. For [2, 0, 1] it becomes
  // [1, 2, 0]; a repeated entry such as [0, 0, 1] finds its slot taken and is refused.
  SmallVector<unsigned> newPosition(numLoops, numLoops);
  for (unsigned i = 0; i < numLoops; ++i) {
    if (permutation[i] >= numLoops || newPosition[permutation[i]] != numLoops)
      return rewriter.notifyMatchFailure(op, "the permutation does not name every loop once");
    newPosition[permutation[i]] = i;
  }

  TESKContext* context = op->getContext();
  SmallVector<AffineExpr> renamed;
  for (unsigned old = 0; old < numLoops; ++old)
    renamed.push_back(getAffineDimExpr(newPosition[old], context));
  SmallVector<Attribute> maps, kinds;
  for (AffineMap map : linalg.getIndexingMapsArray())
    maps.push_back(AffineMapAttr::get(map.replaceDimsAndSymbols(renamed, {}, numLoops, 0)));
  SmallVector<IteratorType> oldKinds = linalg.getIteratorTypesArray();
  for (unsigned i = 0; i < numLoops; ++i)
    kinds.push_back(rewriter.getStringAttr(stringifyIteratorType(oldKinds[permutation[i]])));

  rewriter.modifyOpInPlace(op, [&] {
    op.setIndexingMapsAttr(rewriter.getArrayAttr(maps));
    op.setIteratorTypesAttr(rewriter.getArrayAttr(kinds));
  });
  // Only the index ops of this op: a nested structured op has loops of its own.
  SmallVector<IndexOp> indices;
  op->walk([&](IndexOp index) {
    Operation* owner = index->getParentOp();
    while (owner && !isa<LinalgOp>(owner)) owner = owner->getParentOp();
    if (owner == op.getOperation()) indices.push_back(index);
  });
  for (IndexOp index : indices)
    rewriter.modifyOpInPlace(index, [&] { index.setDim(newPosition[index.getDim()]); });
  return op;
}

}  // namespace tesk::linalg
