/*
 * Computes the padded tiles of a loop nest ahead of it and stores them in one packed tensor, from
 * which a slice at the place of the pad reads each tile back. hoistPaddingOnTensors picks the
 * outermost loop and calls buildPackingLoopNest, which lets planNest fill a NestPlan before it
 * builds anything, so that a refusal leaves the IR as it was. Writer and reader must meet at the
 * same slot, so both take their position from iterationIndex and their slice from tileBox.
 */
#include "tesk/transforms/padding/HoistPadding.h"

#include <algorithm>

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/ir/Permutation.h"
#include "tesk/ir/SideEffects.h"

namespace tesk::linalg {
namespace {

/// What the pad needs from the loops between it and the outermost one.
struct NestPlan {
  /// The loops, innermost first, ending with the outermost.
  SmallVector<scf::ForOp> chain;
  /// Those whose induction variable the pad depends on, outermost first.
  SmallVector<scf::ForOp> packingLoops;
  /// The ops inside the loops that the pad depends on, each after those it uses.
  SmallVector<Operation*> slice;
  /// The padded shape, permuted.
  SmallVector<int64_t> tileShape;
};

// A block argument has no defining op, so the op around its block stands in for it: the induction
// variable of `loop` counts as inside, since isAncestor also holds for the op itself.
bool isDefinedOutside(Value value, Operation* loop) {
  Operation* definer = value.getDefiningOp();
  if (!definer) definer = cast<BlockArgument>(value).getOwner()->getParentOp();
  return !definer || !loop->isAncestor(definer);
}

/// The values that `op` reads from outside itself: its operands, and what its regions use.
SmallVector<Value> inputsOf(Operation* op) {
  SmallVector<Value> inputs(op->getOperands().begin(), op->getOperands().end());
  // What nested ops read counts only when it comes from outside `op`, such as a padding value
  // named by the yield in the region of a pad. Values made inside the region are cloned along with
  // it.
  op->walk([&](Operation* nested) {
    if (nested == op) return;
    for (Value operand : nested->getOperands())
      if (isDefinedOutside(operand, op)) inputs.push_back(operand);
  });
  return inputs;
}

/// Which loops of `plan.chain` the pad depends on, and the ops between, so that the pad can be
/// computed again wherever the induction variables of those loops are given.
LogicalResult collectBackwardSlice(RewriterBase& rewriter, tensor::PadOp pad, NestPlan& plan) {
  Operation* outermost = plan.chain.back();
  DenseSet<Operation*> inSlice;
  SmallVector<Operation*> sliceOps;
  DenseSet<Operation*> dependedOn;
  SmallVector<Value> worklist = inputsOf(pad);
  // Walks from the pad back to what it uses; the sort below puts the ops found in order. A value
  // from outside the outermost loop ends its path, since the nest built ahead of that loop can
  // read it directly.
  while (!worklist.empty()) {
    Value value = worklist.pop_back_val();
    if (isDefinedOutside(value, outermost)) continue;
    if (auto argument = dyn_cast<BlockArgument>(value)) {
      auto loop = dyn_cast<scf::ForOp>(argument.getOwner()->getParentOp());
      // Argument 0 of an scf.for body is the induction variable, the later ones are carried
      // values. Those exist only once the earlier iterations have run, so a nest ahead of the
      // loops could not compute them again.
      if (!loop || !quab::is_contained(plan.chain, loop) || argument.getArgNumber() != 0)
        return rewriter.notifyMatchFailure(
            pad, "the padded value changes within the loops: it depends on a loop-carried value");
      dependedOn.insert(loop.getOperation());
      continue;
    }
    Operation* definer = value.getDefiningOp();
    // An op reached along two paths must enter the slice once, or it would be cloned twice.
    if (!inSlice.insert(definer)) continue;
    sliceOps.push_back(definer);
    if (!isMemoryEffectFree(definer))
      return rewriter.notifyMatchFailure(
          pad,
          "the padded value changes within the loops: it depends on an op that touches memory");
    for (Value input : inputsOf(definer)) worklist.push_back(input);
  }

  // Outer blocks first: an op of an outer loop that the pad uses comes before the inner loop.
  auto depth = [&](Operation* op) {
    // The cast holds because ops that the pad can see from within the chain sit directly in the
    // bodies of its loops. The chain runs innermost first: with loops k, j, i, an op in the body
    // of i has depth 2 and sorts ahead of one in the body of k, with depth 0.
    return std::ranges::find(plan.chain, cast<scf::ForOp>(op->getParentOp())) - plan.chain.begin();
  };
  plan.slice = sliceOps;
  std::ranges::sort(plan.slice, [&](Operation* a, Operation* b) {
    if (a->getBlock() != b->getBlock()) return depth(a) > depth(b);
    return a->isBeforeInBlock(b);
  });
  // Going backwards through the chain gives the outermost loop first, the order in which copies
  // are nested and leading dimensions laid out. Loops the pad does not depend on drop out, as
  // their iterations would compute the same tile again.
  for (size_t i = plan.chain.size(); i-- > 0;)
    if (dependedOn.contains(plan.chain[i].getOperation()))
      plan.packingLoops.push_back(plan.chain[i]);
  return success();
}

/// Checks, before anything changes, that the nest can be built.
LogicalResult planNest(RewriterBase& rewriter, tensor::PadOp pad, scf::ForOp outermost,
                       ArrayRef<int64_t> transpose, NestPlan& plan) {
  // Without this check the walk below, which ends at `outermost` or at an op that is not a loop,
  // could run out of parents.
  if (!outermost->isProperAncestor(pad))
    return rewriter.notifyMatchFailure(pad, "the loop to hoist above does not hold the pad");
  for (Operation* parent = pad->getParentOp();; parent = parent->getParentOp()) {
    auto loop = dyn_cast<scf::ForOp>(parent);
    if (!loop)
      return rewriter.notifyMatchFailure(
          pad, "an op other than scf.for lies between the pad and the loop to hoist above");
    plan.chain.push_back(loop);
    if (loop == outermost) break;
  }
  RankedTensorType padType = pad.getResultType();
  if (!padType.hasStaticShape())
    return rewriter.notifyMatchFailure(pad, "the padded shape is not static");
  if (!transpose.empty() &&
      (transpose.size() != size_t(padType.getRank()) || !isPermutationVector(transpose)))
    return rewriter.notifyMatchFailure(
        pad, "the transposition does not permute the dimensions of the padded tensor");
  if (failed(collectBackwardSlice(rewriter, pad, plan))) return failure();
  for (scf::ForOp loop : plan.packingLoops) {
    if (!isa<IndexType>(loop.getInductionVar().getType()))
      return rewriter.notifyMatchFailure(pad,
                                         "a loop that the pad depends on does not count in index");
    // The packed tensor is sized ahead of the outermost loop, so the bounds must be known there:
    // values from outside, or constants that can be made again. An inner loop that runs up to the
    // induction variable of an outer one is refused.
    for (Value bound : {loop.getLowerBound(), loop.getUpperBound(), loop.getStep()})
      if (!isDefinedOutside(bound, outermost) && !getConstantIntValue(bound))
        return rewriter.notifyMatchFailure(
            pad, "the bounds of a loop that the pad depends on change within the loops");
  }
  ArrayRef<int64_t> shape = padType.getShape();
  plan.tileShape.assign(shape.begin(), shape.end());
  if (!transpose.empty()) plan.tileShape = applyPermutation(shape, transpose);
  return success();
}

/// The position of the current iteration of `loop`, whose induction variable is `iv`.
OpFoldResult iterationIndex(OpBuilder& builder, Location loc, scf::ForOp loop, Value iv) {
  // With a lower bound of 4 and a step of 8, an induction variable of 20 gives (20 - 4) floordiv 8
  // = 2, the third slot.
  TESKContext* context = builder.getContext();
  AffineExpr d0 = getAffineDimExpr(0, context), s0 = getAffineSymbolExpr(0, context),
             s1 = getAffineSymbolExpr(1, context);
  return affine::makeComposedFoldedAffineApply(
      builder, loc, (d0 - s0).floorDiv(s1),
      {OpFoldResult(iv), getAsOpFoldResult(loop.getLowerBound()),
       getAsOpFoldResult(loop.getStep())});
}

/// How often `loop` runs: no less than 0.
OpFoldResult tripCount(OpBuilder& builder, Location loc, scf::ForOp loop) {
  TESKContext* context = builder.getContext();
  AffineExpr s0 = getAffineSymbolExpr(0, context), s1 = getAffineSymbolExpr(1, context),
             s2 = getAffineSymbolExpr(2, context);
  // Bounds 0 and 10 with step 4 give 3, the shorter last step included. Bounds 8 and 0 would give
  // -2 for a loop that does not run; the constant 0 in the map keeps the size from going negative.
  AffineMap map =
      AffineMap::get(0, 3, {getAffineConstantExpr(0, context), (s1 - s0).ceilDiv(s2)}, context);
  return affine::makeComposedFoldedAffineMax(
      builder, loc, map,
      {getAsOpFoldResult(loop.getLowerBound()), getAsOpFoldResult(loop.getUpperBound()),
       getAsOpFoldResult(loop.getStep())});
}

/// `[leading..., 0...]`, `[1..., shape...]` and unit strides: one tile of the packed tensor.
void tileBox(OpBuilder& builder, ArrayRef<OpFoldResult> leading, ArrayRef<int64_t> shape,
             SmallVector<OpFoldResult>& offsets, SmallVector<OpFoldResult>& sizes,
             SmallVector<OpFoldResult>& strides) {
  // A leading position [i] and a shape [8, 4] give offsets [i, 0, 0], sizes [1, 8, 4] and strides
  // [1, 1, 1].
  TESKContext* context = builder.getContext();
  offsets.assign(leading.begin(), leading.end());
  offsets.append(shape.size(), getAsIndexOpFoldResult(context, 0));
  sizes.assign(leading.size(), getAsIndexOpFoldResult(context, 1));
  for (int64_t size : shape) sizes.push_back(getAsIndexOpFoldResult(context, size));
  strides.assign(offsets.size(), getAsIndexOpFoldResult(context, 1));
}

SmallVector<OpFoldResult> staticSizes(OpBuilder& builder, ArrayRef<int64_t> shape) {
  return getAsIndexOpFoldResult(builder.getContext(), shape);
}

}  // namespace

namespace detail {

FailureOr<PackingResult> buildPackingLoopNest(RewriterBase& rewriter, tensor::PadOp opToHoist,
                                              scf::ForOp outermostEnclosingForOp,
                                              ArrayRef<int64_t> transposeVector) {
  NestPlan plan;
  if (failed(planNest(rewriter, opToHoist, outermostEnclosingForOp, transposeVector, plan)))
    return failure();

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(outermostEnclosingForOp);
  Location loc = opToHoist.getLoc();
  Type elementType = opToHoist.getResultType().getElementType();
  PackingResult result;
  result.packingLoops = plan.packingLoops;

  // The packed tensor: one leading dimension per copied loop, of its trip count.
  Value carried;
  // A pad that depends on no loop is computed once, so it needs no packed tensor and `carried`
  // stays null.
  if (!plan.packingLoops.empty()) {
    SmallVector<OpFoldResult> packedSizes;
    for (scf::ForOp loop : plan.packingLoops) packedSizes.push_back(tripCount(rewriter, loc, loop));
    for (OpFoldResult size : staticSizes(rewriter, plan.tileShape)) packedSizes.push_back(size);
    carried = tensor::EmptyOp::create(rewriter, loc, packedSizes, elementType).getResult();
  }

  // The copied loops carry the packed tensor; bounds that are constants inside the loops are
  // made again ahead of them.
  IRMapping mapping;
  SmallVector<scf::ForOp> clones;
  for (scf::ForOp loop : plan.packingLoops) {
    auto bound = [&](Value value) {
      if (isDefinedOutside(value, outermostEnclosingForOp)) return value;
      return getValueOrCreateConstantIndexOp(rewriter, loc, getAsOpFoldResult(value));
    };
    Value lower = bound(loop.getLowerBound()), upper = bound(loop.getUpperBound()),
          step = bound(loop.getStep());
    auto clone =
        scf::ForOp::create(rewriter, loop.getLoc(), lower, upper, step, ValueRange{carried});
    clones.push_back(clone);
    mapping.map(loop.getInductionVar(), clone.getInductionVar());
    result.clonedLoopIvs.push_back(clone.getInductionVar());
    // The next copy and at last the pad go into this body, which nests the copies in the order of
    // packingLoops. `carried` becomes the argument of this body, so that the inner copy goes on
    // filling the tensor this one received.
    rewriter.setInsertionPointToStart(clone.getBody());
    result.leadingPackedTensorIndexings.push_back(
        iterationIndex(rewriter, loc, loop, clone.getInductionVar()));
    carried = clone.getRegionIterArgs()[0];
  }

  // The pad of this iteration, from copies of what it depends on.
  for (Operation* op : plan.slice) rewriter.clone(*op, mapping);
  // Cloning records the new results in `mapping`. This is why the slice is ordered with
  // definitions before uses and the pad comes last: each copy then refers to copies, not to ops
  // inside the old loops.
  result.hoistedPadOp = cast<tensor::PadOp>(rewriter.clone(*opToHoist.getOperation(), mapping));
  Value tile = result.hoistedPadOp.getResult();
  if (!transposeVector.empty()) {
    Value init =
        tensor::EmptyOp::create(rewriter, loc, staticSizes(rewriter, plan.tileShape), elementType)
            .getResult();
    result.maybeTransposeOp = TransposeOp::create(rewriter, loc, tile, init, transposeVector);
    tile = result.maybeTransposeOp->getResult(0);
  }
  if (clones.empty()) {
    result.packedTensor = tile;
    return result;
  }

  SmallVector<OpFoldResult> offsets, sizes, strides;
  tileBox(rewriter, result.leadingPackedTensorIndexings, plan.tileShape, offsets, sizes, strides);
  Value yielded =
      tensor::InsertSliceOp::create(rewriter, loc, tile, carried, offsets, sizes, strides)
          .getResult();
  // Closes the copies from the inside out: the innermost yields the tensor with the new tile, each
  // other one the result of the copy within it. At the end `yielded` is the result of the
  // outermost copy.
  for (size_t i = clones.size(); i-- > 0;) {
    rewriter.setInsertionPointToEnd(clones[i].getBody());
    scf::YieldOp::create(rewriter, clones[i].getLoc(), ValueRange{yielded});
    yielded = clones[i].getResults()[0];
  }
  result.packedTensor = yielded;
  return result;
}

}  // namespace detail

FailureOr<Value> hoistPaddingOnTensors(RewriterBase& rewriter, tensor::PadOp opToHoist,
                                       int64_t numLoops, ArrayRef<int64_t> transposeVector,
                                       tensor::PadOp& hoistedOp,
                                       SmallVectorImpl<TransposeOp>& transposeOps) {
  if (numLoops < 1)
    return rewriter.notifyMatchFailure(opToHoist, "the number of loops to hoist above is below 1");
  scf::ForOp outermost;
  Operation* parent = opToHoist->getParentOp();
  // Stops at the first parent that is not an scf.for: a count of 5 under two loops hoists above
  // both.
  for (int64_t count = 0; count < numLoops; ++count, parent = parent->getParentOp()) {
    auto loop = parent ? dyn_cast<scf::ForOp>(parent) : scf::ForOp();
    if (!loop) break;
    outermost = loop;
  }
  if (!outermost) return rewriter.notifyMatchFailure(opToHoist, "no scf.for loop holds the pad");

  FailureOr<detail::PackingResult> packing =
      detail::buildPackingLoopNest(rewriter, opToHoist, outermost, transposeVector);
  if (failed(packing)) return failure();

  // Each iteration reads its own tile back, at the place of the pad.
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(opToHoist);
  Location loc = opToHoist.getLoc();
  RankedTensorType padType = opToHoist.getResultType();
  Value tile = packing->packedTensor;
  if (!packing->packingLoops.empty()) {
    // The formula of the nest, now on the original induction variables, finds the tile that the
    // matching copied iteration wrote. Iterations of loops the pad does not depend on read the
    // same slot again.
    SmallVector<OpFoldResult> leading;
    for (scf::ForOp loop : packing->packingLoops)
      leading.push_back(iterationIndex(rewriter, loc, loop, loop.getInductionVar()));
    // The result type leaves out the leading unit dimensions: a box of sizes [1, 8, 4] is read as
    // an 8x4 tile. With a transposition, the stored tile has the permuted shape.
    auto tileType = cast<RankedTensorType>(
        packing->maybeTransposeOp ? packing->maybeTransposeOp->getResult(0).getType() : padType);
    SmallVector<OpFoldResult> offsets, sizes, strides;
    tileBox(rewriter, leading, tileType.getShape(), offsets, sizes, strides);
    tile = tensor::ExtractSliceOp::create(rewriter, loc, tileType, tile, offsets, sizes, strides)
               .getResult();
  }
  if (packing->maybeTransposeOp) {
    Value init = tensor::EmptyOp::create(rewriter, loc, staticSizes(rewriter, padType.getShape()),
                                         padType.getElementType())
                     .getResult();
    // The inverse undoes the permutation of the nest: under [2, 0, 1] an 8x4x16 tile is stored as
    // 16x8x4, and [1, 2, 0] turns it back into 8x4x16.
    TransposeOp back =
        TransposeOp::create(rewriter, loc, tile, init, invertPermutationVector(transposeVector));
    transposeOps.push_back(packing->maybeTransposeOp);
    transposeOps.push_back(back);
    tile = back->getResult(0);
  }
  hoistedOp = packing->hoistedPadOp;
  return tile;
}

}  // namespace tesk::linalg
