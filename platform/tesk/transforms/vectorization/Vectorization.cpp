// Choosing the form of the vectorizer for an op, and cleaning up after it.
#include "tesk/transforms/vectorization/Vectorization.h"

#include <map>

#include "tesk/ir/Context.h"
#include "tesk/ir/Folding.h"
#include "tesk/ir/SideEffects.h"
#include "tesk/transforms/vectorization/VectorizationSupport.h"

namespace tesk::linalg {

bool hasVectorizationImpl(Operation* op) {
  return isa<LinalgOp, tensor::PadOp, PackOp, UnPackOp, tensor::InsertSliceOp>(op);
}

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
  // What the vectorized form is made of, whatever the payload has loaded so far.
  for (StringRef dialect : {"arith", "vector", "tensor", "memref"})
    rewriter.getContext()->getOrLoadDialect(dialect);
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  Operation* before = op->getPrevNode();

  FailureOr<VectorizationResult> result = failure();
  if (auto linalgOp = dyn_cast<LinalgOp>(op))
    result = detail::hasOneWindow(linalgOp)
                 ? detail::vectorizeConvolution(rewriter, linalgOp, options)
                 : detail::vectorizeStructuredOp(rewriter, linalgOp, options);
  else if (auto pad = dyn_cast<tensor::PadOp>(op))
    result = detail::vectorizePadOp(rewriter, pad, options);
  else if (auto insert = dyn_cast<tensor::InsertSliceOp>(op))
    result = detail::vectorizeInsertSliceOp(rewriter, insert, options);
  else if (auto pack = dyn_cast<PackOp>(op))
    result = detail::vectorizePackOp(rewriter, pack, options);
  else if (auto unpack = dyn_cast<UnPackOp>(op))
    result = detail::vectorizeUnPackOp(rewriter, unpack, options);
  else
    return rewriter.notifyMatchFailure(op, "Unsupported Op, cannot vectorize");
  if (failed(result)) return failure();

  // Widening builds a little more than the replacement needs (a read of an operand only the
  // reduction took over, a constant of a mask that folded): the unused part goes.
  // Each form asks for the constants it needs where it needs them: one of each is enough.
  std::map<std::pair<const void*, const void*>, Operation*> constants;
  Operation* first = before ? before->getNextNode() : &op->getBlock()->front();
  for (Operation* built = first; built && built != op;) {
    Operation* next = built->getNextNode();
    Attribute value;
    if (built->getNumResults() == 1 && matchPattern(built, m_Constant(&value))) {
      auto key = std::make_pair(static_cast<const void*>(value.getImpl()),
                                static_cast<const void*>(built->getResult(0).getType().getImpl()));
      auto [it, inserted] = constants.try_emplace(key, built);
      if (!inserted) rewriter.replaceOp(built, it->second);
    }
    built = next;
  }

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
