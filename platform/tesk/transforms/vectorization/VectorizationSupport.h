// What the forms of the vectorizer share: the options as one record, the check of the vector
// sizes, and the small builders of masks, transfers and constants.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/transforms/vectorization/Vectorization.h"

namespace tesk::linalg::detail {

struct VectorizeOptions {
  ArrayRef<int64_t> vectorSizes;
  ArrayRef<bool> scalableDims;
  bool vectorizeNDExtract = false;
  bool flatten1DDepthwiseConv = false;
  bool assumeDynamicDimsMatchVecSizes = false;
  bool createNamedContraction = false;
};

/// The vector shape for an iteration space of `extents` (`kDynamic` where unknown): the sizes
/// given, or the extents when none are. Refuses, through the rewriter, sizes of another count
/// than the extents, scalable flags of another count than the sizes, a size below 1 or below a
/// static extent, and a dynamic or empty extent without sizes.
LogicalResult computeVectorShape(RewriterBase& rewriter, Operation* op, ArrayRef<int64_t> extents,
                                 const VectorizeOptions& options, SmallVector<int64_t>& shape,
                                 SmallVector<bool>& scalable);

/// Whether a dimension of static extent `extent` (`kDynamic` if unknown) needs a mask when its
/// vector size is `size`.
bool needsMask(int64_t extent, int64_t size, bool scalable, const VectorizeOptions& options);

/// An `arith.constant` of `value`: one that leads the insertion block when there is such a
/// one, else a new one at the insertion point.
Value makeConstant(OpBuilder& builder, Location loc, Attribute value, Type type);
/// The zero of a scalar type, and an index, as `makeConstant` gives them.
Value makeZero(OpBuilder& builder, Location loc, Type type);
Value makeIndex(OpBuilder& builder, Location loc, int64_t value);
/// The size of dimension `dim` of a tensor or buffer: a constant when static.
Value makeDimSize(OpBuilder& builder, Location loc, Value shaped, int64_t dim);

/// A `vector.create_mask` of `shape` on `bounds`.
Value makeMask(OpBuilder& builder, Location loc, ArrayRef<int64_t> shape, ArrayRef<bool> scalable,
               ArrayRef<Value> bounds);

/// Reads `source` at `indices` into a vector of `shape`: vector dimension k walks source
/// dimension `sourceDims[k]`, or repeats where that is -1. `inBounds` per vector dimension;
/// `mask` may be null. Lanes off the source or the mask read `padding`, a zero of the element
/// type made here when null.
Value makeRead(OpBuilder& builder, Location loc, Value source, ValueRange indices,
               ArrayRef<int64_t> shape, ArrayRef<bool> scalable, ArrayRef<int64_t> sourceDims,
               ArrayRef<bool> inBounds, Value mask, Value padding = Value());

/// Writes `vector` into `dest` at `indices`, vector dimension k along dest dimension
/// `destDims[k]`. Returns the updated tensor, or null for a buffer.
Value makeWrite(OpBuilder& builder, Location loc, Value vector, Value dest, ValueRange indices,
                ArrayRef<int64_t> destDims, ArrayRef<bool> inBounds, Value mask);

/// Runs the op that `build` makes under `vector.mask` of `mask` when a mask is given; returns
/// its results.
SmallVector<Value> buildMasked(OpBuilder& builder, Location loc, Value mask, TypeRange types,
                               function_ref<SmallVector<Value>(OpBuilder&)> build);

/// Structured ops whose maps are projected permutations. `flattenInnerLoops` computes an
/// elementwise body of static loops on vectors whose two innermost dimensions are one.
bool canVectorizeStructuredOp(LinalgOp op);
FailureOr<VectorizationResult> vectorizeStructuredOp(RewriterBase& rewriter, LinalgOp op,
                                                     const VectorizeOptions& options,
                                                     bool flattenInnerLoops = false);

/// Whether one operand dimension of `op` is indexed by more than one loop, as a window.
bool hasOneWindow(LinalgOp op);
/// A convolution, depthwise convolution or pooling over one window dimension, of static shapes
/// and without sizes: one structured op per point of the window, each vectorized.
FailureOr<VectorizationResult> vectorizeConvolution(RewriterBase& rewriter, LinalgOp op,
                                                    const VectorizeOptions& options);

/// A pad with the same value everywhere and nothing at its low end; sizes, when given, are one
/// per result dimension.
FailureOr<VectorizationResult> vectorizePadOp(RewriterBase& rewriter, tensor::PadOp pad,
                                              const VectorizeOptions& options);
/// An insertion of unit strides, of the destination's rank; sizes, when given, are one per
/// source dimension.
FailureOr<VectorizationResult> vectorizeInsertSliceOp(RewriterBase& rewriter,
                                                      tensor::InsertSliceOp insert,
                                                      const VectorizeOptions& options);
/// Packs and unpacks of tensors with static tiles; sizes, when given, are one per dimension of
/// the unpacked tensor, and are needed when its shape is dynamic.
FailureOr<VectorizationResult> vectorizePackOp(RewriterBase& rewriter, PackOp pack,
                                               const VectorizeOptions& options);
FailureOr<VectorizationResult> vectorizeUnPackOp(RewriterBase& rewriter, UnPackOp unpack,
                                                 const VectorizeOptions& options);

}  // namespace tesk::linalg::detail
