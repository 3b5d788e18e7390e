// The pattern sets that `transform.apply_patterns` collects: each op adds one family.
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/transforms/packing/DataLayoutPropagation.h"
#include "tesk/transforms/packing/PackingPatterns.h"
#include "tesk/transforms/rewrites/DropUnitDims.h"
#include "tesk/transforms/rewrites/EraseUnnecessaryInputs.h"
#include "tesk/transforms/rewrites/ExtractSliceSinking.h"
#include "tesk/transforms/rewrites/FoldAddIntoDest.h"
#include "tesk/transforms/rewrites/TilingCanonicalization.h"
#include "tesk/transforms/vectorization/VectorPatternsPad.h"

namespace tesk::transform {

// Only adds to the set it is handed; applying the patterns is the caller's part, and so it is for
// the other ops here. The callback answers true for each operand, so nothing on this side holds
// propagation back at any operand. The padding choice is read from the op when the set is filled.
void ApplyDataLayoutPropagationPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  linalg::populateDataLayoutPropagationPatterns(
      patterns, [](OpOperand*) { return true; }, getPoisonPadding());
}

void ApplyDecomposeTensorPackUnpackPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  linalg::populateDecomposePackUnpackPatterns(patterns);
}

void ApplyDecomposeTensorPadPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  linalg::populateDecomposePadPatterns(patterns);
}

void ApplyEraseUnnecessaryInputsPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  linalg::populateEraseUnnecessaryInputsPatterns(patterns);
}

/// Whether the value `operand` uses is made in the block of the op that uses it; a block
/// argument is made by no op, so never.
static bool producedInSameBlock(OpOperand* operand) {
  // A block argument has no defining op, so this is null there, and the null test has to come
  // before the block comparison.
  Operation* producer = operand->get().getDefiningOp();
  return producer && producer->getBlock() == operand->getOwner()->getBlock();
}

void ApplyExtractSliceSinkingPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  // The same-block test goes in as the control function, so an operand made in an outer block, or
  // passed in as a block argument, is answered with false.
  linalg::populateExtractSliceSinkingPatterns(patterns, producedInSameBlock);
}

void ApplyFoldAddIntoDestPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  linalg::populateFoldAddIntoDestPatterns(patterns);
}

void ApplyFoldIntoPackAndUnpackPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  // The control function is default-constructed, so this op supplies no condition of its own on
  // which folds may happen.
  linalg::populateFoldIntoPackAndUnpackPatterns(patterns, linalg::ControlFoldIntoPackUnpackFn());
}

void ApplyFoldPackUnpackIntoEmptyPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  // `fold_single_use_only` does not reach the patterns.
  linalg::populateFoldPackUnpackIntoTensorEmptyPatterns(patterns);
}

// Shared by the two unit-dimension ops below, which differ only in the strategy they pass. Every
// other option keeps its default.
static void addUnitDimFolding(RewritePatternSet& patterns,
                              linalg::ControlDropUnitDims::RankReductionStrategy strategy) {
  linalg::ControlDropUnitDims options;
  options.rankReductionStrategy = strategy;
  linalg::populateFoldUnitExtentDimsPatterns(patterns, options);
}

// Unit dimensions go through reshapes that regroup neighbouring dimensions, so a 1x8 tensor is
// seen as one of 8 elements.
void ApplyFoldUnitExtentDimsViaReshapesPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  addUnitDimFolding(patterns,
                    linalg::ControlDropUnitDims::RankReductionStrategy::ReassociativeReshape);
}

// Same folding as the reshape form, but the rank changes are expressed as slice extraction and
// insertion.
void ApplyFoldUnitExtentDimsViaSlicesPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  addUnitDimFolding(patterns,
                    linalg::ControlDropUnitDims::RankReductionStrategy::ExtractInsertSlice);
}

void ApplyPadVectorizationPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  // The benefit ranks patterns that match the same op: one registered with more than 1 is tried
  // before these.
  linalg::populatePadOpVectorizationPatterns(patterns, PatternBenefit(1));
}

void ApplyTilingCanonicalizationPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  linalg::populateLinalgTilingCanonicalizationPatterns(patterns);
}

}  // namespace tesk::transform
