/*
 * Registers the linalg operations with a context, which happens as a side effect of constructing
 * the dialect.
 */
#include "tesk/dialects/linalg/LinalgDialect.h"

namespace tesk::linalg {

LinalgDialect::LinalgDialect(TESKContext* context)
    : Dialect(getDialectNamespace(), context, TypeID::get<LinalgDialect>()) {
  // GenericOp and the transpose, broadcast, reduce, elementwise and contract ops each have their
  // own branch in computeIndexingMaps.
  addOperations<GenericOp, YieldOp, IndexOp, TransposeOp, BroadcastOp, ReduceOp, ElementwiseOp,
                ContractOp, PackOp, UnPackOp, SoftmaxOp>();
  // None of these has such a branch, so a structured op added here also needs a row that
  // lookupNamedOp can find, or the assertions in computeIndexingMaps and computeIteratorTypes
  // fail.
  addOperations<FillOp, CopyOp, ExpOp, LogOp, AbsOp, NegfOp, FloorOp, CeilOp, SqrtOp, RsqrtOp,
                TanhOp, ErfOp, SquareOp, AddOp, SubOp, MulOp, DivOp, DivUnsignedOp, MaxOp, MinOp,
                PowfOp, DotOp, MatvecOp, VecmatOp, MatmulOp, MatmulTransposeAOp, MatmulTransposeBOp,
                BatchMatmulOp, BatchMatmulTransposeAOp, BatchMatmulTransposeBOp, Conv1DOp, Conv2DOp,
                Conv1DNwcWcfOp, Conv1DNcwFcwOp, Conv2DNhwcHwcfOp, Conv2DNhwcFhwcOp,
                Conv2DNchwFchwOp, Conv2DNgchwFgchwOp, Conv2DNhwcHwcfQOp, Conv2DNhwcFhwcQOp,
                Conv2DNchwFchwQOp, DepthwiseConv1DNwcWcOp, DepthwiseConv1DNcwCwOp,
                DepthwiseConv2DNhwcHwcOp, DepthwiseConv2DNchwChwOp, DepthwiseConv2DNhwcHwcQOp,
                DepthwiseConv2DNhwcHwcmOp, PoolingNhwcSumOp, PoolingNhwcMaxOp, PoolingNchwSumOp,
                PoolingNchwMaxOp, PoolingNwcSumOp, PoolingNwcMaxOp, PoolingNcwSumOp,
                PoolingNcwMaxOp>();
}

}  // namespace tesk::linalg
