#include "tesk/transforms/rewrites/EraseUnnecessaryInputs.h"

#include "tesk/dialects/linalg/LinalgOps.h"

namespace tesk::linalg {
namespace {

/// Whether every loop appears on its own as a result of one of `maps`, so that the operands
/// they index still give every loop its extent.
bool coversEveryLoop(ArrayRef<AffineMap> maps, unsigned numLoops) {
  SmallVector<bool> covered(numLoops, false);
  for (AffineMap map : maps)
    for (AffineExpr result : map.getResults())
      if (std::optional<unsigned> dim = result.getDimPosition()) covered[*dim] = true;
  for (bool loop : covered)
    if (!loop) return false;
  return true;
}

LogicalResult eraseUnnecessaryInputs(GenericOp op, PatternRewriter& rewriter) {
  LinalgOp linalgOp(op.getOperation());
  SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
  unsigned numInputs = linalgOp.getNumDpsInputs();
  Block* body = linalgOp.getBlock();

  // For each input, the input whose block argument stands for it; its own index when kept.
  SmallVector<int64_t> keptAs(numInputs);
  SmallVector<bool> dropped(numInputs, false);
  for (unsigned i = 0; i < numInputs; ++i) {
    keptAs[i] = i;
    if (body->getArgument(i).use_empty()) {
      dropped[i] = true;
      continue;
    }
    for (unsigned j = 0; j < i; ++j)
      if (!dropped[j] && op.getInputs()[j] == op.getInputs()[i] && maps[j] == maps[i]) {
        keptAs[i] = j;
        dropped[i] = true;
        break;
      }
  }
  if (std::ranges::none_of(dropped, [](bool d) { return d; }))
    return rewriter.notifyMatchFailure(op, "every input is needed");

  SmallVector<Value> inputs;
  SmallVector<AffineMap> newMaps;
  SmallVector<Type> argTypes;
  SmallVector<Location> argLocs;
  for (unsigned i = 0; i < numInputs; ++i) {
    if (dropped[i]) continue;
    inputs.push_back(op.getInputs()[i]);
    newMaps.push_back(maps[i]);
  }
  newMaps.append(maps.begin() + numInputs, maps.end());
  if (!coversEveryLoop(newMaps, linalgOp.getNumLoops()))
    return rewriter.notifyMatchFailure(op, "a loop takes its extent from an unused input");

  if (inputs.empty() && op.getOutputs().empty())
    return rewriter.notifyMatchFailure(op, "no operand would be left");
  for (unsigned i = 0; i < body->getNumArguments(); ++i)
    if (i >= numInputs || !dropped[i]) {
      argTypes.push_back(body->getArgument(i).getType());
      argLocs.push_back(body->getArgument(i).getLoc());
    }
  auto generic =
      rewriter.create<GenericOp>(op->getLoc(), op->getResultTypes(), inputs, op.getOutputs(),
                                 newMaps, linalgOp.getIteratorTypesArray());
  Block* newBody = rewriter.createBlock(&generic.getRegion(), nullptr, argTypes, argLocs);
  // Each old argument becomes the new argument of the input that stands for it.
  SmallVector<int64_t> position(numInputs, -1);
  int64_t next = 0;
  for (unsigned i = 0; i < numInputs; ++i)
    if (!dropped[i]) position[i] = next++;
  SmallVector<Value> replacements;
  for (unsigned i = 0; i < body->getNumArguments(); ++i) {
    if (i >= numInputs) {
      replacements.push_back(newBody->getArgument(next + (i - numInputs)));
      continue;
    }
    int64_t at = position[keptAs[i]];
    // An unread argument needs a stand-in of any kind; it has no uses to take it.
    replacements.push_back(at >= 0 ? Value(newBody->getArgument(at))
                                   : Value(newBody->getArgument(0)));
  }
  rewriter.mergeBlocks(body, newBody, replacements);
  rewriter.replaceOp(op, generic->getResults());
  return success();
}

}  // namespace

void populateEraseUnnecessaryInputsPatterns(RewritePatternSet& patterns) {
  patterns.add(eraseUnnecessaryInputs);
}

}  // namespace tesk::linalg
