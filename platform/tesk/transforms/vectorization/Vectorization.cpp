// Choosing the form of the vectorizer for an op, and cleaning up after it.
#include "tesk/transforms/vectorization/Vectorization.h"

#include "tesk/ir/SideEffects.h"
#include "tesk/transforms/vectorization/VectorizationSupport.h"

namespace tesk::linalg {

bool hasVectorizationImpl(Operation* op) { return isa<LinalgOp>(op); }

FailureOr<VectorizationResult> vectorize(RewriterBase& rewriter, Operation* op,
                                         ArrayRef<int64_t> vectorSizes,
                                         ArrayRef<bool> scalableVecDims, bool vectorizeNDExtract,
                                         bool flatten1DDepthwiseConv,
                                         bool assumeDynamicDimsMatchVecSizes,
                                         bool createNamedContraction) {
  detail::VectorizeOptions options{vectorSizes,
                                   scalableVecDims,
                                   vectorizeNDExtract,
                                   flatten1DDepthwiseConv,
                                   assumeDynamicDimsMatchVecSizes,
                                   createNamedContraction};
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  Operation* before = op->getPrevNode();

  FailureOr<VectorizationResult> result = failure();
  if (auto linalgOp = dyn_cast<LinalgOp>(op))
    result = detail::vectorizeStructuredOp(rewriter, linalgOp, options);
  else
    return rewriter.notifyMatchFailure(op, "Unsupported Op, cannot vectorize");
  if (failed(result)) return failure();

  // Widening builds a little more than the replacement needs (a read of an operand only the
  // reduction took over, a constant of a mask that folded): the unused part goes.
  auto isReplacement = [&](Operation* built) {
    return quab::any_of(result->replacements,
                        [&](Value value) { return value.getDefiningOp() == built; });
  };
  for (Operation* built = op->getPrevNode(); built && built != before;) {
    Operation* previous = built->getPrevNode();
    if (isOpTriviallyDead(built) && !isReplacement(built)) rewriter.eraseOp(built);
    built = previous;
  }
  return result;
}

}  // namespace tesk::linalg
