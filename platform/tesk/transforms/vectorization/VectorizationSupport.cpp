// The pieces that every form of the vectorizer builds with.
#include "tesk/transforms/vectorization/VectorizationSupport.h"

#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Folding.h"

namespace tesk::linalg::detail {

// Fills `shape` and `scalable` with one entry per extent, and touches them only after all checks
// have passed, so a refusal leaves the caller's vectors as they were.
LogicalResult computeVectorShape(RewriterBase& rewriter, Operation* op, ArrayRef<int64_t> extents,
                                 const VectorizeOptions& options, SmallVector<int64_t>& shape,
                                 SmallVector<bool>& scalable) {
  ArrayRef<int64_t> sizes = options.vectorSizes;
  if (sizes.empty()) {
    if (!options.scalableDims.empty())
      return rewriter.notifyMatchFailure(op, "expected vector sizes with the scalable flags");
    for (int64_t extent : extents)
      if (ShapedType::isDynamic(extent))
        return rewriter.notifyMatchFailure(op, "expected vector sizes for a dynamic shape");
    // A vector has no dimension of size 0: an empty extent takes a size, and a mask.
    if (quab::is_contained(extents, int64_t(0)))
      return rewriter.notifyMatchFailure(op, "expected vector sizes for an empty extent");
    shape.assign(extents.begin(), extents.end());
    scalable.assign(extents.size(), false);
    return success();
  }
  if (sizes.size() != extents.size())
    return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
      diag << "expected " << int64_t(extents.size()) << " vector sizes, got "
           << int64_t(sizes.size());
    });
  if (!options.scalableDims.empty() && options.scalableDims.size() != sizes.size())
    return rewriter.notifyMatchFailure(op, "expected one scalable flag per vector size");
  // A dynamic extent takes any size of at least 1 here. A static extent of 5 takes a size of 8,
  // whose spare lanes `needsMask` then reports, but not a size of 4.
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] < 1) return rewriter.notifyMatchFailure(op, "expected vector sizes of at least 1");
    // A scalable size may hold no more than its base number of lanes, at the smallest scale,
    // so the base must cover a static extent as a fixed size does.
    if (!ShapedType::isDynamic(extents[i]) && sizes[i] < extents[i])
      return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
        diag << "expected vector size " << sizes[i] << " to cover the static extent " << extents[i];
      });
  }
  shape.assign(sizes.begin(), sizes.end());
  // Without flags every dimension is fixed.
  scalable.assign(sizes.size(), false);
  for (size_t i = 0; i < options.scalableDims.size(); ++i) scalable[i] = options.scalableDims[i];
  return success();
}

// With fixed sizes, an extent of 8 under a size of 8 needs no mask and an extent of 5 does. A
// dynamic extent needs one unless the options take it to equal its size.
bool needsMask(int64_t extent, int64_t size, bool scalable, const VectorizeOptions& options) {
  if (ShapedType::isDynamic(extent)) return !options.assumeDynamicDimsMatchVecSizes;
  // A static extent matches a scalable size at one scale only, whatever the option assumes of
  // dynamic ones.
  return scalable || extent != size;
}

Value makeConstant(OpBuilder& builder, Location loc, Attribute value, Type type) {
  // Pattern drivers gather constants at the start of a block: one of the first few there may
  // already be this one, which a copy would only be merged into again.
  constexpr int kLeadingConstantsSeen = 8;
  if (Block* block = builder.getInsertionBlock()) {
    int seen = 0;
    for (Operation& leading : *block) {
      // The search ends at the insertion point because a constant behind it would not dominate the
      // new use. It also ends at the first op that is not a constant, which keeps the cost of each
      // call small.
      if (seen++ == kLeadingConstantsSeen || &leading == builder.getInsertionPoint() ||
          !leading.hasTrait<OpTrait::ConstantLike>())
        break;
      // Value and type both have to agree, so an existing constant is never handed out under
      // another type.
      if (leading.getName().getStringRef() == "arith.constant" && leading.getNumResults() == 1 &&
          leading.getResult(0).getType() == type && getConstantValue(&leading) == value)
        return leading.getResult(0);
    }
  }
  return arith::makeConstant(builder, value, type, loc)->getResult(0);
}

// Anything that is not a float goes through an integer attribute, so `type` has to be a scalar: a
// float, an integer or an index.
Value makeZero(OpBuilder& builder, Location loc, Type type) {
  Attribute zero =
      type.isFloat() ? Attribute(FloatAttr::get(type, 0.0)) : Attribute(IntegerAttr::get(type, 0));
  return makeConstant(builder, loc, zero, type);
}

Value makeIndex(OpBuilder& builder, Location loc, int64_t value) {
  return makeConstant(builder, loc, builder.getIndexAttr(value), builder.getIndexType());
}

Value makeDimSize(OpBuilder& builder, Location loc, Value shaped, int64_t dim) {
  auto type = cast<ShapedType>(shaped.getType());
  // A static size becomes a constant and reads nothing from `shaped`, which lets a mask built from
  // it fold.
  if (!type.isDynamicDim(dim)) return makeIndex(builder, loc, type.getDimSize(dim));
  if (isa<MemRefType>(type)) {
    // Payload on buffers need not have loaded the dialect of their sizes.
    builder.getContext()->getOrLoadDialect<memref::MemRefDialect>();
    return builder.create<memref::DimOp>(loc, shaped, dim)->getResult(0);
  }
  return builder.create<tensor::DimOp>(loc, shaped, dim)->getResult(0);
}

// Takes one bound per dimension and turns on the lanes below it: a shape of 8 with a bound of 5
// has lanes 0 to 4 on and 5 to 7 off.
Value makeMask(OpBuilder& builder, Location loc, ArrayRef<int64_t> shape, ArrayRef<bool> scalable,
               ArrayRef<Value> bounds) {
  auto type = VectorType::get(shape, builder.getI1Type(), scalable);
  return builder.create<vector::CreateMaskOp>(loc, Type(type), ValueRange(bounds))->getResult(0);
}

namespace {

// Builds one map result per vector dimension. A negative entry stands for a dimension that walks
// nothing and becomes the constant 0, a broadcast: rank 2 with dims [1, -1] gives (d0, d1) -> (d1,
// 0).
AffineMap transferMap(TESKContext* context, unsigned rank, ArrayRef<int64_t> dims) {
  SmallVector<AffineExpr> results;
  for (int64_t dim : dims)
    results.push_back(dim < 0 ? getAffineConstantExpr(0, context)
                              : getAffineDimExpr(unsigned(dim), context));
  return AffineMap::get(rank, 0, results, context);
}

}  // namespace

// `shape`, `scalable`, `sourceDims` and `inBounds` run in parallel, one entry per vector
// dimension, while `indices` has one per dimension of the source. A null mask reads all lanes, and
// a null padding becomes zero of the element type.
Value makeRead(OpBuilder& builder, Location loc, Value source, ValueRange indices,
               ArrayRef<int64_t> shape, ArrayRef<bool> scalable, ArrayRef<int64_t> sourceDims,
               ArrayRef<bool> inBounds, Value mask, Value padding) {
  auto type = cast<ShapedType>(source.getType());
  auto vectorType = VectorType::get(shape, type.getElementType(), scalable);
  AffineMap map = transferMap(builder.getContext(), unsigned(type.getRank()), sourceDims);
  if (!padding) padding = makeZero(builder, loc, type.getElementType());
  return builder
      .create<vector::TransferReadOp>(loc, Type(vectorType), source, indices, padding, mask, map,
                                      inBounds)
      ->getResult(0);
}

Value makeWrite(OpBuilder& builder, Location loc, Value vector, Value dest, ValueRange indices,
                ArrayRef<int64_t> destDims, ArrayRef<bool> inBounds, Value mask) {
  auto type = cast<ShapedType>(dest.getType());
  AffineMap map = transferMap(builder.getContext(), unsigned(type.getRank()), destDims);
  auto write =
      builder.create<vector::TransferWriteOp>(loc, vector, dest, indices, mask, map, inBounds);
  // A write to a buffer has no result, so callers get a null value there and must not use it as a
  // replacement.
  return write->getNumResults() ? write->getResult(0) : Value();
}

// Without a mask the ops are built in place and their own values returned. With one they go into
// the body of a mask op, and callers get that op's results, since values inside the region cannot
// be used outside it. `build` must return values that match `types` in number and order.
SmallVector<Value> buildMasked(OpBuilder& builder, Location loc, Value mask, TypeRange types,
                               function_ref<SmallVector<Value>(OpBuilder&)> build) {
  if (!mask) return build(builder);
  auto masked = builder.create<vector::MaskOp>(loc, types, mask);
  // Creating the block moves the insertion point into the body; the guard puts it back behind the
  // mask op on return, so that later ops are not built inside the region.
  OpBuilder::InsertionGuard guard(builder);
  builder.createBlock(&masked.getBody());
  SmallVector<Value> values = build(builder);
  builder.create<vector::YieldOp>(loc, ValueRange(values));
  return SmallVector<Value>(masked->getResults().begin(), masked->getResults().end());
}

}  // namespace tesk::linalg::detail
