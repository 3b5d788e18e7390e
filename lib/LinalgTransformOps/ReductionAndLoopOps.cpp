// Splitting reductions, tiling dynamic loops by one, and lowering ops on buffers to loops.
#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/transforms/structure/LowerToLoops.h"
#include "tesk/transforms/structure/SplitReduction.h"
#include "tesk/transforms/tiling/TileUsingSCF.h"

namespace tesk::transform {

// --- split_reduction -------------------------------------------------------------------------

void SplitReductionOp::build(OpBuilder& builder, OperationState& state, Value target,
                             int64_t splitFactor, int64_t insertSplitDimension, bool innerParallel,
                             bool useScalingAlgorithm, bool useAlloc) {
  TESKContext* context = builder.getContext();
  Type i64 = IntegerType::get(context, 64);
  state.addOperands(target);
  Properties& properties = state.getOrAddProperties<Properties>();
  // The two integers are stored whatever their value, so the built op does not rely on attribute
  // defaults for them.
  properties.split_factor = IntegerAttr::get(i64, splitFactor);
  properties.insert_split_dimension = IntegerAttr::get(i64, insertSplitDimension);
  // A unit attribute means true by being present, so each flag is set only when asked for and
  // false is expressed by leaving it out.
  if (innerParallel) properties.inner_parallel = UnitAttr::get(context);
  if (useScalingAlgorithm) properties.use_scaling_algorithm = UnitAttr::get(context);
  if (useAlloc) properties.use_alloc = UnitAttr::get(context);
  // Four result types, one for each handle that `applyToOne` pushes. The two places have to change
  // together.
  state.addTypes(SmallVector<Type>(4, AnyOpType::get(context)));
}

DiagnosedSilenceableFailure SplitReductionOp::applyToOne(TransformRewriter& rewriter,
                                                         linalg::LinalgOp target,
                                                         ApplyToEachResultList& results,
                                                         TransformState&) {
  // Read at each call, so that the op's current properties decide.
  linalg::ControlSplitReductionFn control = [this](linalg::LinalgOp) {
    // The fields are filled by position: factor, dimension, inner-parallel flag. The op argument
    // is ignored, so any op asked about gets the same answer. The lambda captures `this` and is
    // used only within this call.
    return linalg::SplitReductionOptions{static_cast<int64_t>(getSplitFactor()),
                                         static_cast<unsigned>(getInsertSplitDimension()),
                                         getInnerParallel()};
  };
  rewriter.setInsertionPoint(target);
  // Both algorithms take the same arguments and return the same structure, so the code after this
  // need not know which one ran.
  FailureOr<linalg::SplitReductionResult> split =
      getUseScalingAlgorithm()
          ? linalg::splitReductionByScaling(rewriter, target, control, getUseAlloc())
          : linalg::splitReduction(rewriter, target, control, getUseAlloc());
  // A definite failure stops the whole transform script; an enclosing op can't suppress it as it
  // could a silenceable one.
  if (failed(split)) {
    return emitDefaultDefiniteFailure(getOperation(), target);
  }
  // These follow the order of the op's results: initial value or allocation, fill, split op, then
  // the op combining the partial results.
  results.push_back(split->initOrAlloc);
  results.push_back(split->fillOp);
  results.push_back(split->splitLinalgOp.getOperation());
  results.push_back(split->resultCombiningLinalgOp.getOperation());
  return DiagnosedSilenceableFailure::success();
}

// --- scalarize -------------------------------------------------------------------------------

DiagnosedSilenceableFailure ScalarizeOp::applyToOne(TransformRewriter& rewriter,
                                                    linalg::LinalgOp target,
                                                    ApplyToEachResultList& results,
                                                    TransformState&) {
  auto tileable = dyn_cast<TilingInterface>(target.getOperation());
  // Reads the target, so it may be called only while the target still exists, that is, before the
  // replacement at the end.
  auto definite = [&]() { return emitDefaultDefiniteFailure(getOperation(), target); };
  if (!tileable) return definite();
  scf::SCFTilingOptions options;
  // The operand sizes read only to find the loop extents; those left unused go afterwards.
  SmallVector<Value> sizeReads;
  // Runs inside `tileUsingSCF`, not here, and fills `sizeReads` by reference; the clean-up below
  // therefore has to follow the tiling call. For a matrix product of 4x? by ?x8 into 4x8, the loop
  // extents are 4, 8 and unknown, so the sizes are 0, 0, 1 and only the dynamic loop is tiled.
  options.setTileSizeComputationFunction([&](OpBuilder& b, Operation*) {
    SmallVector<OpFoldResult> sizes;
    SmallVector<OpFoldResult> operandDims;
    for (OpOperand& operand : target->getOpOperands()) {
      // A scalar operand has no dimensions and adds nothing, which keeps `operandDims` aligned
      // with the map's inputs: the dimensions of all operands, one operand after another.
      auto type = dyn_cast<ShapedType>(operand.get().getType());
      if (!type) continue;
      for (int64_t dim = 0; dim < type.getRank(); ++dim) {
        OpFoldResult size = linalg::makeDimSize(b, target->getLoc(), operand.get(), dim);
        // Only a size that comes as a value needed an op to read it; a size known as a constant
        // leaves nothing to clean up.
        if (Value read = size.getValue()) sizeReads.push_back(read);
        operandDims.push_back(size);
      }
    }
    AffineMap shapesToLoops = target.getShapesToLoopsMap();
    // Without a map from shapes to loops the extents can't be found, and the empty list asks for
    // no tiling.
    if (!shapesToLoops) return sizes;
    // Folding matters here: an extent computed from constants comes back as a constant, and the
    // test below recognises it as static.
    SmallVector<OpFoldResult> extents = affine::makeComposedFoldedMultiResultAffineApply(
        rewriter, target->getLoc(), shapesToLoops, operandDims);
    // Size 0 leaves a loop untiled, while size 1 makes each iteration handle a single index of it.
    for (OpFoldResult extent : extents)
      sizes.push_back(b.getIndexAttr(getConstantIntValue(extent) ? 0 : 1));
    return sizes;
  });
  rewriter.setInsertionPoint(target);
  FailureOr<scf::SCFTilingResult> tiled = scf::tileUsingSCF(rewriter, tileable, options);
  // Comes before the failure check, so that unused size reads go after a failed tiling too.
  for (size_t i = sizeReads.size(); i-- > 0;) {
    Operation* read = sizeReads[i].getDefiningOp();
    // A read that the tiled code picked up is still needed and stays.
    if (!read->use_empty()) continue;
    // Copied first, because erasing the op destroys its operand list. An operand's producer, such
    // as the constant index of a dimension read, may lose its last use here; it is erased only if
    // it has no memory effects.
    SmallVector<Value> operands(read->getOperands().begin(), read->getOperands().end());
    rewriter.eraseOp(read);
    for (Value operand : operands)
      if (Operation* def = operand.getDefiningOp();
          def && def->use_empty() && isMemoryEffectFree(def))
        rewriter.eraseOp(def);
  }
  if (failed(tiled)) return definite();
  // An op on buffers has no results to replace, but it still has to go, or its work would be done
  // twice.
  if (target->getNumResults() != 0)
    rewriter.replaceOp(target, tiled->replacements);
  else
    rewriter.eraseOp(target);
  for (Operation* op : tiled->tiledOps) results.push_back(op);
  return DiagnosedSilenceableFailure::success();
}

// --- convert_to_loops ------------------------------------------------------------------------

DiagnosedSilenceableFailure ConvertToLoopsOp::apply(TransformRewriter& rewriter,
                                                    TransformResults& results,
                                                    TransformState& state) {
  // One flat list for all targets: nests of 2 and 3 loops give a handle to 5 loops.
  SmallVector<Operation*> loops;
  PayloadTargets targets(state, getTarget());
  for (size_t i = 0; i < targets.size(); ++i) {
    // Checked at each turn, before the op is touched, because earlier turns erase payload ops.
    if (!targets.isLive(i)) continue;
    Operation* target = targets.ops()[i];
    auto tileable = dyn_cast<TilingInterface>(target);
    // Returns at once: targets handled before this one are already lowered, and `results` is not
    // set. The error points at the transform op, the note at the payload op.
    if (!tileable) {
      DiagnosedSilenceableFailure failure = emitSilenceableFailure(getLoc())
                                            << "expected the payload to implement TilingInterface";
      failure.attachNote(target->getLoc()) << "payload op";
      return failure;
    }
    rewriter.setInsertionPoint(target);
    FailureOr<SmallVector<scf::ForOp>> nest = scf::lowerToLoopsUsingSCFForOp(rewriter, tileable);
    if (failed(nest)) {
      return emitDefaultDefiniteFailure(getOperation(), target);
    }
    for (scf::ForOp loop : *nest) loops.push_back(loop.getOperation());
    // The loops now do the work. Erasing needs an op whose results have no uses, which holds for
    // ops on buffers since they have none.
    rewriter.eraseOp(target);
  }
  // Set once after the last target; with no targets the handle is simply empty.
  results.set(getLoops(), loops);
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
