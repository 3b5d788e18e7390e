// tensor.extract_slice, tensor.insert_slice and tensor.parallel_insert_slice: building,
// checking, folding and the canonicalization that makes constant operands static.
#include <type_traits>

#include "tesk/dialects/interfaces/IndexLists.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/PatternMatch.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::tensor {

namespace {

/// `sizes` without the dropped ones.
SmallVector<int64_t> dropDims(ArrayRef<int64_t> sizes, ArrayRef<bool> dropped) {
  // `dropped` needs a flag for each size. Sizes {4, 1, 8} with flags {false, true, false} leave
  // {4, 8}.
  SmallVector<int64_t> kept;
  for (size_t i = 0; i < sizes.size(); ++i)
    if (!dropped[i]) kept.push_back(sizes[i]);
  return kept;
}

/// Checks that `sliceType`, the type of what a slice reads or writes, is the full slice of
/// `sizes` or a rank-reduced form of it.
LogicalResult verifySliceType(Operation* op, RankedTensorType sliceType, ArrayRef<int64_t> sizes,
                              Type element, StringRef what) {
  auto expected = RankedTensorType::get(sizes, element);
  // The optional is empty when the slice's shape cannot be had from `sizes` by dropping
  // dimensions. For sizes 4x1x8, both 4x1x8 and 4x8 pass.
  if (sliceType.getElementType() == element && computeDroppedDims(sizes, sliceType.getShape()))
    return success();
  return op->emitOpError("expected ")
         << what << " type to be " << Type(expected) << " or a rank-reduced version of it, got "
         << Type(sliceType);
}

/// The common checks of the three slice ops, against the sliced tensor `whole`.
LogicalResult verifySliceOp(OffsetSizeStrideOpInterface op, RankedTensorType whole,
                            RankedTensorType slice, StringRef what) {
  // The lists are checked against the rank of `whole` first, so the type and bounds checks run
  // only on lists that have passed.
  if (failed(verifyOffsetSizeStrideOp(op, whole.getRank()))) return failure();
  if (failed(verifySliceType(op, slice, op.getStaticSizes(), whole.getElementType(), what)))
    return failure();
  return verifyInBounds(op, whole.getShape());
}

/// The mixed lists of `op` with constant operands made static; false when nothing changes or a
/// constant would not verify as a static entry.
bool foldConstantEntries(OffsetSizeStrideOpInterface op, SmallVector<OpFoldResult>& offsets,
                         SmallVector<OpFoldResult>& sizes, SmallVector<OpFoldResult>& strides) {
  // The three lists are filled even when the function returns false. The op itself is not
  // modified; callers build a new one from the lists.
  offsets = op.getMixedOffsets();
  sizes = op.getMixedSizes();
  strides = op.getMixedStrides();
  bool changed = false;
  auto fold = [&](SmallVector<OpFoldResult>& list, int64_t minimum) {
    for (OpFoldResult& entry : list) {
      // Static entries do not count as a change. An op rebuilt from folded lists therefore does
      // not match again for the same entries.
      if (!entry.isValue()) continue;
      std::optional<int64_t> constant = ::tesk::getConstantIntValue(entry);
      // An unsuitable constant is left as an operand while the rest are still folded: constant
      // offsets {-1, 2} keep the first as an operand, make the second static, and the function
      // returns true. A constant equal to the dynamic marker is skipped too, since as a static
      // entry it would read as unknown.
      if (!constant || *constant < minimum || ShapedType::isDynamic(*constant)) continue;
      entry = IntegerAttr::get(IndexType::get(op.getContext()), *constant);
      changed = true;
    }
  };
  fold(offsets, 0);
  fold(sizes, 0);
  // Offsets and sizes may be zero, but a stride must be at least 1.
  fold(strides, 1);
  return changed;
}

// Sizes given by operands become the dynamic marker, and the operands themselves are not needed:
// {4, %n} gives {4, kDynamic}.
SmallVector<int64_t> staticSizes(ArrayRef<OpFoldResult> sizes) {
  SmallVector<Value> dynamics;
  SmallVector<int64_t> statics;
  ::tesk::detail::splitIndexList(sizes, dynamics, statics);
  return statics;
}

/// Makes constant offsets, sizes and strides of an extract_slice static; the result, whose
/// type may know more sizes, is cast back to the old type.
struct FoldExtractSliceConstants : OpRewritePattern<ExtractSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(ExtractSliceOp op, PatternRewriter& rewriter) const override {
    SmallVector<OpFoldResult> offsets, sizes, strides;
    // The lists are local copies, so returning a match failure here leaves the op unchanged.
    if (!foldConstantEntries(OffsetSizeStrideOpInterface(op.getOperation()), offsets, sizes,
                             strides))
      return rewriter.notifyMatchFailure(op, "no constant operand");
    // The old type tells which sizes are dropped; the new sizes keep that choice.
    SmallVector<bool> dropped = op.getDroppedDims();
    // Take sizes {%c, 1, 8} with %c the constant 4 and an old type of ?x8. The flags are {false,
    // true, false}, the new sizes are {4, 1, 8}, and the new type is 4x8. Working out the flags
    // afresh from the new sizes could pick another dimension to drop.
    auto type =
        RankedTensorType::get(dropDims(staticSizes(sizes), dropped), op.getType().getElementType());
    if (dropped.size() != sizes.size()) return failure();
    rewriter.setInsertionPoint(op);
    auto slice = ExtractSliceOp::create(rewriter, op.getLoc(), type, op.getSource(), offsets, sizes,
                                        strides);
    // The new slice can replace the old one directly only if the types are equal; otherwise users
    // would see a type they were not built for.
    if (type == op.getType()) {
      rewriter.replaceOp(op, slice.getOperation());
      return success();
    }
    rewriter.replaceOpWithNewOp<CastOp>(op, op.getType(), slice.getResult());
    return success();
  }
};

/// Makes constant offsets, sizes and strides of an insertion static; the inserted value is cast
/// to the type the new sizes give it. The cast of a parallel insertion goes before its
/// terminator, which holds only insertions.
template <class InsertOpTy>
struct FoldInsertSliceConstants : OpRewritePattern<InsertOpTy> {
  using OpRewritePattern<InsertOpTy>::OpRewritePattern;
  LogicalResult matchAndRewrite(InsertOpTy op, PatternRewriter& rewriter) const override {
    SmallVector<OpFoldResult> offsets, sizes, strides;
    if (!foldConstantEntries(OffsetSizeStrideOpInterface(op.getOperation()), offsets, sizes,
                             strides))
      return rewriter.notifyMatchFailure(op, "no constant operand");
    RankedTensorType sourceType = op.getSourceType();
    // The flags come from the op's old sizes and the old source shape, which verify() has matched
    // with each other. The folded sizes may already know more than the source type does.
    std::optional<SmallVector<bool>> dropped =
        computeDroppedDims(op.getStaticSizes(), sourceType.getShape());
    if (!dropped) return failure();
    auto type =
        RankedTensorType::get(dropDims(staticSizes(sizes), *dropped), sourceType.getElementType());
    Value source = op.getSource();
    // Here it is the operand whose type changes, not the result. With a source of ?x8 and a size
    // operand that is the constant 4, the source is first cast to 4x8.
    if (type != sourceType) {
      Operation* castPoint = op.getOperation();
      // The parent of a parallel insertion is the terminator itself, so the cast is placed in
      // front of the parent, where the insertion can still use its value.
      if constexpr (std::is_same_v<InsertOpTy, ParallelInsertSliceOp>)
        if (op->getParentOp()) castPoint = op->getParentOp();
      rewriter.setInsertionPoint(castPoint);
      source = CastOp::create(rewriter, op.getLoc(), type, source).getDest();
    }
    // The insertion point is set again because creating the cast may have moved it out of the
    // terminator. The new insertion must stand where the old one does.
    rewriter.setInsertionPoint(op);
    auto insert =
        InsertOpTy::create(rewriter, op.getLoc(), source, op.getDest(), offsets, sizes, strides);
    rewriter.replaceOp(op, insert.getOperation());
    return success();
  }
};

void buildSlice(OpBuilder& builder, OperationState& state, Type resultType, Value source,
                ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                ArrayRef<OpFoldResult> strides) {
  ::tesk::detail::SplitBox box(offsets, sizes, strides);
  // A null type asks for the full-rank slice. A rank-reduced result has to be requested with an
  // explicit type, since the sizes alone do not say which dimensions to drop.
  if (!resultType)
    resultType =
        ExtractSliceOp::inferResultType(cast<RankedTensorType>(source.getType()), box.statSizes);
  ExtractSliceOp::build(builder, state, resultType, source, box.dynOffsets, box.dynSizes,
                        box.dynStrides, box.statOffsets, box.statSizes, box.statStrides);
}

// No result type is passed on. For InsertSliceOp it follows from the destination through
// inferReturnTypes().
template <class InsertOpTy>
void buildInsert(OpBuilder& builder, OperationState& state, Value source, Value dest,
                 ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                 ArrayRef<OpFoldResult> strides) {
  ::tesk::detail::SplitBox box(offsets, sizes, strides);
  InsertOpTy::build(builder, state, source, dest, box.dynOffsets, box.dynSizes, box.dynStrides,
                    box.statOffsets, box.statSizes, box.statStrides);
}

/// The source fits the box of the destination the lists describe.
template <class InsertOpTy>
LogicalResult verifyInsertion(InsertOpTy op) {
  // The destination plays the part of the sliced tensor, and the source that of the slice, which
  // may be rank-reduced.
  return verifySliceOp(OffsetSizeStrideOpInterface(op.getOperation()),
                       cast<RankedTensorType>(op.getDest().getType()), op.getSourceType(),
                       "source");
}

}  // namespace

//===--- tensor.extract_slice -----------------------------------------------------------===//

RankedTensorType ExtractSliceOp::inferResultType(RankedTensorType sourceType,
                                                 ArrayRef<int64_t> sizes) {
  // The result shape depends on the sizes alone, so offsets and strides are not needed. Sizes of 1
  // are kept.
  return RankedTensorType::get(sizes, sourceType.getElementType());
}

void ExtractSliceOp::build(OpBuilder& builder, OperationState& state, Value source,
                           ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                           ArrayRef<OpFoldResult> strides) {
  // The empty Type() makes buildSlice() infer the full-rank result type.
  buildSlice(builder, state, Type(), source, offsets, sizes, strides);
}

void ExtractSliceOp::build(OpBuilder& builder, OperationState& state, RankedTensorType resultType,
                           Value source, ArrayRef<OpFoldResult> offsets,
                           ArrayRef<OpFoldResult> sizes, ArrayRef<OpFoldResult> strides) {
  buildSlice(builder, state, resultType, source, offsets, sizes, strides);
}

SmallVector<bool> ExtractSliceOp::getDroppedDims() {
  return getDroppedDimsOf(getStaticSizes(), getType().getShape());
}

LogicalResult ExtractSliceOp::verify() {
  // Here the slice being checked is the result, whereas for the insertions it is the source
  // operand.
  return verifySliceOp(OffsetSizeStrideOpInterface(getOperation()), getSourceType(), getType(),
                       "result");
}

// Neither case creates an op; each returns an existing value, which must have exactly the result
// type. The same box may be written from a 1x8 tensor and read as a tensor of 8, so equal boxes
// alone are not enough. An empty result means that nothing was folded.
OpFoldResult ExtractSliceOp::fold(ArrayRef<Attribute> /*operands*/) {
  OffsetSizeStrideOpInterface self(getOperation());
  if (getSourceType() == getType() && self.coversWhole(getSourceType().getShape()))
    return getSource();
  // Reading back the box just written gives what was written.
  if (auto insert = getSource().getDefiningOp<InsertSliceOp>())
    if (insert.getSource().getType() == getType() &&
        self.isSameAs(OffsetSizeStrideOpInterface(insert.getOperation())))
      return insert.getSource();
  return {};
}

void ExtractSliceOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                                 TESKContext* context) {
  patterns.add<FoldExtractSliceConstants>(context);
}

// The merged lists of the three slice ops.
#define TESK_SLICE_MIXED_LISTS(Class)                                     \
  SmallVector<OpFoldResult> Class::getMixedOffsets() {                    \
    return OffsetSizeStrideOpInterface(getOperation()).getMixedOffsets(); \
  }                                                                       \
  SmallVector<OpFoldResult> Class::getMixedSizes() {                      \
    return OffsetSizeStrideOpInterface(getOperation()).getMixedSizes();   \
  }                                                                       \
  SmallVector<OpFoldResult> Class::getMixedStrides() {                    \
    return OffsetSizeStrideOpInterface(getOperation()).getMixedStrides(); \
  }
// The three ops read their lists through the same interface, so the expansions differ only in the
// class name.
TESK_SLICE_MIXED_LISTS(ExtractSliceOp)
TESK_SLICE_MIXED_LISTS(InsertSliceOp)
TESK_SLICE_MIXED_LISTS(ParallelInsertSliceOp)
#undef TESK_SLICE_MIXED_LISTS

//===--- tensor.insert_slice ------------------------------------------------------------===//

void InsertSliceOp::build(OpBuilder& builder, OperationState& state, Value source, Value dest,
                          ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                          ArrayRef<OpFoldResult> strides) {
  buildInsert<InsertSliceOp>(builder, state, source, dest, offsets, sizes, strides);
}

LogicalResult InsertSliceOp::verify() {
  // The box and the source type are checked before the rules for ops that write into a
  // destination.
  if (failed(verifyInsertion(*this))) return failure();
  return verifyDestinationStyleOp(getOperation());
}

LogicalResult InsertSliceOp::inferReturnTypes(TESKContext* /*context*/,
                                              std::optional<Location> /*location*/,
                                              ValueRange operands, DictionaryAttr /*attributes*/,
                                              const Properties& /*properties*/,
                                              RegionRange /*regions*/,
                                              SmallVectorImpl<Type>& inferred) {
  // Operand 1 is the destination, following the source at 0. The result has the destination's
  // type, however small or rank-reduced the source is.
  return inferTypeOfOperand(operands, 1, inferred);
}

OpFoldResult InsertSliceOp::fold(ArrayRef<Attribute> /*operands*/) {
  OffsetSizeStrideOpInterface self(getOperation());
  // A source that has the destination's type and covers all of it leaves nothing of the old
  // contents, so the result is simply the source.
  if (getSourceType() == getType() && self.coversWhole(getType().getShape())) return getSource();
  // Writing back the box just read from the same tensor changes nothing.
  if (auto extract = getSource().getDefiningOp<ExtractSliceOp>())
    if (extract.getSource() == getDest() &&
        self.isSameAs(OffsetSizeStrideOpInterface(extract.getOperation())))
      return getDest();
  // Returning the destination above needs no separate type test, as the result type is taken from
  // it.
  return {};
}

void InsertSliceOp::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {
  // The pattern may replace the source with a cast of it, but the result type stays that of the
  // destination, so users of the result need no cast.
  patterns.add<FoldInsertSliceConstants<InsertSliceOp>>(context);
}

//===--- tensor.parallel_insert_slice ---------------------------------------------------===//

void ParallelInsertSliceOp::build(OpBuilder& builder, OperationState& state, Value source,
                                  Value dest, ArrayRef<OpFoldResult> offsets,
                                  ArrayRef<OpFoldResult> sizes, ArrayRef<OpFoldResult> strides) {
  buildInsert<ParallelInsertSliceOp>(builder, state, source, dest, offsets, sizes, strides);
}

LogicalResult ParallelInsertSliceOp::verify() {
  Operation* parent = getOperation()->getParentOp();
  // The parent is recognised by its op name, after the test for an insertion that has no parent at
  // all.
  if (!parent || parent->getName().getStringRef() != "scf.forall.in_parallel")
    return emitOpError("expected parent op 'scf.forall.in_parallel'");
  // The slice checks are shared with InsertSliceOp, which adds a destination-style check that is
  // not made here.
  return verifyInsertion(*this);
}

void ParallelInsertSliceOp::getCanonicalizationPatterns(RewritePatternSet& patterns,
                                                        TESKContext* context) {
  // In this instance of the pattern the cast goes ahead of the enclosing terminator, which relies
  // on the parent that verify() demands.
  patterns.add<FoldInsertSliceConstants<ParallelInsertSliceOp>>(context);
}

}  // namespace tesk::tensor
