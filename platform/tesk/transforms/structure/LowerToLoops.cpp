// Lowering an op of the tiling interface on buffers to a nest of scalar loops.
#include "tesk/transforms/structure/LowerToLoops.h"

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::scf {

FailureOr<SmallVector<ForOp>> lowerToLoopsUsingSCFForOp(RewriterBase& rewriter,
                                                        TilingInterface op) {
  // Results stay in use after the op is gone: only ops that write buffers can be lowered.
  if (op->getNumResults() != 0)
    return rewriter.notifyMatchFailure(op, "expected an op on buffers, without results");

  Location loc = op->getLoc();
  OpBuilder::InsertionGuard guard(rewriter);
  SmallVector<Range> domain = op.getIterationDomain(rewriter);
  SmallVector<ForOp> loops;
  SmallVector<Value> ivs;
  for (const Range& range : domain) {
    AffineExpr sum = getAffineSymbolExpr(0, rewriter.getContext()) +
                     getAffineSymbolExpr(1, rewriter.getContext());
    OpFoldResult end =
        affine::makeComposedFoldedAffineApply(rewriter, loc, sum, {range.offset, range.size});
    Value lb = getValueOrCreateConstantIndexOp(rewriter, loc, range.offset);
    Value ub = getValueOrCreateConstantIndexOp(rewriter, loc, end);
    Value step = getValueOrCreateConstantIndexOp(rewriter, loc, range.stride);
    auto loop = ForOp::create(rewriter, loc, lb, ub, step, ValueRange{});
    rewriter.setInsertionPoint(loop.getBody()->getTerminator());
    loops.push_back(loop);
    ivs.push_back(loop.getInductionVar());
  }
  if (failed(op.generateScalarImplementation(rewriter, loc, ivs))) {
    // Nothing of the nest may stay behind when the body cannot be built.
    if (!loops.empty()) rewriter.eraseOp(loops.front());
    return rewriter.notifyMatchFailure(op, "the scalar body could not be built");
  }
  return loops;
}

}  // namespace tesk::scf
