// memref.subview, memref.expand_shape and memref.collapse_shape: views of a buffer, whose layout
// follows from the source's. Layout arithmetic is checked: a number that does not fit in 64
// bits makes the view invalid rather than wrapping.
#include <quab/CheckedMath.h>

#include "tesk/dialects/interfaces/IndexLists.h"
#include "tesk/dialects/interfaces/Reassociation.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/PatternMatch.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::memref {

namespace {

using quab::CheckedInt;

// Maps the dynamic marker to an empty CheckedInt, so an unknown number stays unknown through the
// sums and products below. An overflow comes out empty as well, which is why callers look at the
// operands again, as overflowed does, before they treat an empty result as merely dynamic.
CheckedInt known(int64_t value) {
  return ShapedType::isDynamic(value) ? CheckedInt() : CheckedInt(value);
}

/// Whether a static number overflowed: both operands were known but the result is not.
bool overflowed(int64_t a, int64_t b, CheckedInt result) { return known(a) && known(b) && !result; }

/// Makes constant offsets, sizes and strides of a subview static; the view, whose type may know
/// more, is cast back to the old type.
struct FoldSubViewConstants : OpRewritePattern<SubViewOp> {
  using OpRewritePattern::OpRewritePattern;
  // Collects the offsets, sizes and strides as mixed lists, swaps constant operands for
  // attributes, infers the type this gives and builds a new view of it. The op is left alone
  // unless at least one entry changed.
  LogicalResult matchAndRewrite(SubViewOp op, PatternRewriter& rewriter) const override {
    SmallVector<OpFoldResult> lists[3] = {op.getMixedOffsets(), op.getMixedSizes(),
                                          op.getMixedStrides()};
    // The least value taken for an offset, a size and a stride, in the order of lists. A constant
    // stride of 0 or size of -1 stays an operand instead of becoming a static number.
    const int64_t minimum[3] = {0, 0, 1};
    bool changed = false;
    for (int l = 0; l < 3; ++l)
      for (OpFoldResult& entry : lists[l]) {
        // Only operands are looked at; an entry that is already an attribute gives nullopt. So
        // changed means that an operand really went away, and the pattern does not match its own
        // result forever.
        std::optional<int64_t> constant =
            entry.isValue() ? ::tesk::getConstantIntValue(entry) : std::nullopt;
        if (!constant || *constant < minimum[l]) continue;
        entry = rewriter.getIndexAttr(*constant);
        changed = true;
      }
    if (!changed) return rewriter.notifyMatchFailure(op, "no constant operand");
    SmallVector<Value> dynamics[3];
    SmallVector<int64_t> statics[3];
    for (int l = 0; l < 3; ++l) ::tesk::detail::splitIndexList(lists[l], dynamics[l], statics[l]);
    // The dimensions left out are those the old view left out, so the new type keeps the old rank.
    // A size that only now reads 1 is not dropped.
    MemRefType type = SubViewOp::inferRankReducedResultType(
        op.getSourceType(), statics[0], statics[1], statics[2], op.getDroppedDims());
    // The type is null when a number that has just become known pushes the offset or a stride past
    // 64 bits. The op then keeps its operands.
    if (!type || !CastOp::areCastCompatible(type, op.getType()))
      return rewriter.notifyMatchFailure(op, "the static view would not verify");
    rewriter.setInsertionPoint(op);
    auto view = SubViewOp::create(rewriter, op.getLoc(), type, op.getSource(), lists[0], lists[1],
                                  lists[2]);
    if (type == op.getType()) {
      rewriter.replaceOp(op, view.getOperation());
      return success();
    }
    // Users were built against the old type, so they get a cast back to it. With an offset operand
    // of constant 4 on a 16-element buffer, the view's type now says offset 4 where the old one
    // said dynamic.
    rewriter.replaceOpWithNewOp<CastOp>(op, op.getType(), view.getResult());
    return success();
  }
};

// Shared by both public builders. A null resultType asks for the full-rank type to be inferred; a
// caller that wants a rank-reduced view has to pass its type.
void buildSubView(OpBuilder& builder, OperationState& state, MemRefType resultType, Value source,
                  ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                  ArrayRef<OpFoldResult> strides) {
  ::tesk::detail::SplitBox box(offsets, sizes, strides);
  if (!resultType)
    resultType = SubViewOp::inferResultType(cast<MemRefType>(source.getType()), box.statOffsets,
                                            box.statSizes, box.statStrides);
  assert(resultType && "the view's layout overflows");
  SubViewOp::build(builder, state, resultType, source, box.dynOffsets, box.dynSizes, box.dynStrides,
                   box.statOffsets, box.statSizes, box.statStrides);
}

/// Which unit dimensions a view of `sizes` leaves out to be of type `result`. The sizes alone
/// may leave a choice, as 3x1x1x1 to 3x1x1 does; the strides settle it: a unit dimension is kept
/// only where the result's next dimension has its stride. Where they do not, the first unit
/// dimensions the sizes allow are taken, for the verifier to reject.
std::optional<SmallVector<bool>> droppedDims(MemRefType source, ArrayRef<int64_t> offsets,
                                             ArrayRef<int64_t> sizes, ArrayRef<int64_t> strides,
                                             MemRefType result) {
  std::optional<SmallVector<bool>> bySizes = computeDroppedDims(sizes, result.getShape());
  // The full-rank view supplies a stride for every dimension, including those the result may lack.
  // If it overflows there is nothing to compare, and the choice by sizes stands.
  MemRefType full = SubViewOp::inferResultType(source, offsets, sizes, strides);
  if (!bySizes || !full) return bySizes;
  ArrayRef<int64_t> shape = result.getShape();
  StridedLayout from = full.getStridedLayout(), to = result.getStridedLayout();
  SmallVector<bool> dropped(sizes.size(), false);
  size_t next = 0;
  // Walks the view's dimensions with next pointing at the first result dimension not yet matched.
  // Sizes 4x1x1 with strides 6, 3, 1 against a 4x1 result with strides 6, 1: the 4 matches, the
  // first unit has stride 3 where 1 is wanted and is dropped, the second matches. The answer is
  // false, true, false.
  for (size_t i = 0; i < sizes.size(); ++i) {
    bool kept = next < shape.size() && shape[next] == sizes[i] &&
                (sizes[i] != 1 || to.strides[next] == from.strides[i]);
    if (kept) {
      ++next;
      continue;
    }
    // Only a unit dimension can be left out. The strides of larger dimensions are not compared
    // here; verify does that when it compares whole types.
    if (sizes[i] != 1) return bySizes;
    dropped[i] = true;
  }
  // Result dimensions left over mean the strides did not lead to a full match, so the choice by
  // sizes is returned.
  if (next != shape.size()) return bySizes;
  return dropped;
}

}  // namespace

//===--- memref.subview -----------------------------------------------------------------===//

MemRefType SubViewOp::inferResultType(MemRefType sourceType, ArrayRef<int64_t> offsets,
                                      ArrayRef<int64_t> sizes, ArrayRef<int64_t> strides) {
  return inferRankReducedResultType(sourceType, offsets, sizes, strides,
                                    SmallVector<bool>(sizes.size(), false));
}

// Each dimension adds its offset times the source stride to the view's offset, and its own stride
// is multiplied by the source's. For an 8x16 source with strides 16, 1, offsets 2, 3 and strides
// 1, 2 give offset 2*16 + 3*1 = 35 and strides 16, 2. Returns a null type on overflow. The list
// dropped needs one entry per size.
MemRefType SubViewOp::inferRankReducedResultType(MemRefType sourceType, ArrayRef<int64_t> offsets,
                                                 ArrayRef<int64_t> sizes, ArrayRef<int64_t> strides,
                                                 ArrayRef<bool> dropped) {
  StridedLayout source = sourceType.getStridedLayout();
  CheckedInt offset = known(source.offset);
  StridedLayout layout;
  SmallVector<int64_t> shape;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Starting at 0 moves nowhere, whatever the stride.
    CheckedInt moved = offsets[i] == 0
                           ? CheckedInt(0)
                           : quab::checkedMul(known(offsets[i]), known(source.strides[i]));
    // Tells overflow from a dynamic operand: the first makes the whole type null, the second only
    // makes the offset dynamic.
    if (overflowed(offsets[i], source.strides[i], moved)) return {};
    CheckedInt sum = quab::checkedAdd(offset, moved);
    if (offset && moved && !sum) return {};
    offset = sum;
    CheckedInt stride = quab::checkedMul(known(strides[i]), known(source.strides[i]));
    if (overflowed(strides[i], source.strides[i], stride)) return {};
    // Skipped only after the offset has been added and the stride checked: a dropped dimension
    // still moves the start of the view. Offset 2 in a dropped dimension of stride 16 counts for
    // 32 elements.
    if (dropped[i]) continue;
    shape.push_back(sizes[i]);
    layout.strides.push_back(stride.value_or(ShapedType::kDynamic));
  }
  layout.offset = offset.value_or(ShapedType::kDynamic);
  // A dynamic stride is the extent of the source's inner dimensions, which is the view's own
  // only where the view takes them whole: otherwise the view is not contiguous, even when its
  // strides read like those of its shape.
  bool contiguous = true;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Take a ?x? source with strides ?, 1 and a view of 4 by a dynamic n. Its strides are also ?,
    // 1, just like those of a contiguous 4x? buffer, yet its rows lie a source row apart. A unit
    // dimension never steps, so its stride raises no doubt.
    if (!ShapedType::isDynamic(source.strides[i]) || sizes[i] == 1) continue;
    for (size_t j = i + 1; j < sizes.size(); ++j)
      contiguous =
          contiguous && !ShapedType::isDynamic(sizes[j]) && sizes[j] == sourceType.getShape()[j];
  }
  // Here the numbers alone would pass for a contiguous layout, so the layout is attached
  // explicitly and the type keeps saying that it is strided.
  if (!contiguous && layout == StridedLayout::getContiguous(shape))
    return MemRefType::get(shape, sourceType.getElementType(),
                           StridedLayoutAttr::get(sourceType.getContext(), layout),
                           sourceType.getMemorySpace());
  return getMemRefType(shape, sourceType.getElementType(), layout, sourceType.getMemorySpace());
}

void SubViewOp::build(OpBuilder& builder, OperationState& state, Value source,
                      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                      ArrayRef<OpFoldResult> strides) {
  buildSubView(builder, state, MemRefType(), source, offsets, sizes, strides);
}

void SubViewOp::build(OpBuilder& builder, OperationState& state, MemRefType resultType,
                      Value source, ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                      ArrayRef<OpFoldResult> strides) {
  buildSubView(builder, state, resultType, source, offsets, sizes, strides);
}

SmallVector<OpFoldResult> SubViewOp::getMixedOffsets() {
  return OffsetSizeStrideOpInterface(getOperation()).getMixedOffsets();
}
SmallVector<OpFoldResult> SubViewOp::getMixedSizes() {
  return OffsetSizeStrideOpInterface(getOperation()).getMixedSizes();
}
SmallVector<OpFoldResult> SubViewOp::getMixedStrides() {
  return OffsetSizeStrideOpInterface(getOperation()).getMixedStrides();
}

// When the sizes cannot be matched to the result shape, no dimension counts as dropped, so callers
// get one entry per size in either case.
SmallVector<bool> SubViewOp::getDroppedDims() {
  std::optional<SmallVector<bool>> dropped = droppedDims(
      getSourceType(), getStaticOffsets(), getStaticSizes(), getStaticStrides(), getType());
  return dropped ? *dropped : SmallVector<bool>(getStaticSizes().size(), false);
}

LogicalResult SubViewOp::verify() {
  MemRefType source = getSourceType(), result = getType();
  OffsetSizeStrideOpInterface self(getOperation());
  // Comes first because the layout code below walks offsets, strides and source strides by the
  // index of sizes, and so relies on lists that agree in length with the source's rank.
  if (failed(verifyOffsetSizeStrideOp(self, source.getRank()))) return failure();
  std::optional<SmallVector<bool>> dropped =
      droppedDims(source, getStaticOffsets(), getStaticSizes(), getStaticStrides(), result);
  // Serves to report overflow on its own and to name the full-rank type in the error below. The
  // arithmetic covers dropped dimensions too, so once this type exists the rank-reduced one does
  // as well.
  MemRefType full =
      inferResultType(source, getStaticOffsets(), getStaticSizes(), getStaticStrides());
  if (!full) return emitOpError("the offset or a stride of the view does not fit in 64 bits");
  MemRefType expected =
      dropped ? inferRankReducedResultType(source, getStaticOffsets(), getStaticSizes(),
                                           getStaticStrides(), *dropped)
              : MemRefType();
  // The view may be written contiguous where its sizes cannot show it, as when they are the
  // source's own dynamic extents.
  auto readsContiguous = [](MemRefType type) {
    return type && type.getStridedLayout() == StridedLayout::getContiguous(type.getShape());
  };
  // Either the types are equal, or the result is written with the identity layout while the
  // inferred strides merely read as contiguous. In the second case shape, element type and memory
  // space must still agree one by one.
  bool alike = expected == result || (readsContiguous(expected) && result.hasIdentityLayout() &&
                                      expected.getShape() == result.getShape() &&
                                      expected.getElementType() == result.getElementType() &&
                                      expected.getMemorySpace() == result.getMemorySpace());
  if (!alike)
    return emitOpError("expected result type to be ")
           << Type(full) << " or a rank-reduced version of it, got " << Type(result);
  return verifyInBounds(self, source.getShape());
}

// Equal types are not enough: a view of n elements from offset 0 with stride 1 has the type of its
// memref<?xf32> source, though n may be smaller than the source. The operands must also show that
// the whole buffer is covered.
OpFoldResult SubViewOp::fold(ArrayRef<Attribute> /*operands*/) {
  if (getSourceType() == getType() &&
      OffsetSizeStrideOpInterface(getOperation()).coversWhole(getSourceType().getShape()))
    return getSource();
  return {};
}

void SubViewOp::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {
  patterns.add<FoldSubViewConstants>(context);
}

//===--- memref.expand_shape ------------------------------------------------------------===//

MemRefType ExpandShapeOp::inferExpandedType(MemRefType sourceType, ArrayRef<int64_t> shape,
                                            ArrayRef<SmallVector<int64_t>> reassociation) {
  Type element = sourceType.getElementType();
  // A contiguous buffer stays contiguous however its dimensions are split, so no strides are
  // computed.
  if (sourceType.hasIdentityLayout())
    return MemRefType::get(shape, element, nullptr, sourceType.getMemorySpace());
  StridedLayout source = sourceType.getStridedLayout();
  StridedLayout layout{source.offset, SmallVector<int64_t>(shape.size())};
  // Each group is walked from its innermost dimension outwards. The innermost takes the source's
  // stride, and each next one that stride times the size just passed. A source stride of 2 split
  // into 3x4 gives strides 8 and 2.
  for (size_t group = 0; group < reassociation.size(); ++group) {
    CheckedInt stride = known(source.strides[group]);
    for (size_t k = reassociation[group].size(); k--;) {
      int64_t dim = reassociation[group][k];
      layout.strides[dim] = stride.value_or(ShapedType::kDynamic);
      CheckedInt next = quab::checkedMul(stride, known(shape[dim]));
      // Null only for an overflow of known numbers. A dynamic size instead leaves next empty,
      // which makes every stride further out in this group dynamic; the next group starts afresh
      // from its own source stride.
      if (stride && known(shape[dim]) && !next) return {};
      stride = next;
    }
  }
  return getMemRefType(shape, element, layout, sourceType.getMemorySpace());
}

void ExpandShapeOp::build(OpBuilder& builder, OperationState& state, MemRefType resultType,
                          Value src, ArrayRef<SmallVector<int64_t>> reassociation,
                          ArrayRef<OpFoldResult> outputShape) {
  buildExpandShape<ExpandShapeOp>(builder, state, resultType, src, reassociation, outputShape);
}

SmallVector<SmallVector<int64_t>> ExpandShapeOp::getReassociationIndices() {
  return ::tesk::getReassociationIndices(getReassociation());
}

SmallVector<OpFoldResult> ExpandShapeOp::getMixedOutputShape() {
  return getMixedOutputShapeOf(*this);
}

LogicalResult ExpandShapeOp::verify() {
  auto source = cast<MemRefType>(getSrc().getType());
  auto result = cast<MemRefType>(getResult().getType());
  SmallVector<SmallVector<int64_t>> groups = getReassociationIndices();
  // Checks the groups and sizes before inferExpandedType uses the groups as indices into the
  // result shape and the source strides.
  if (failed(verifyExpandShapeSizes(*this, source, result, groups))) return failure();
  MemRefType expected = inferExpandedType(source, result.getShape(), groups);
  if (expected != result)
    return emitOpError("expected result type ") << Type(expected) << ", got " << Type(result);
  return success();
}

OpFoldResult ExpandShapeOp::fold(ArrayRef<Attribute> /*operands*/) {
  return foldExpandOfCollapse<CollapseShapeOp>(*this);
}

//===--- memref.collapse_shape ----------------------------------------------------------===//

MemRefType CollapseShapeOp::inferCollapsedType(MemRefType type,
                                               ArrayRef<SmallVector<int64_t>> reassociation) {
  SmallVector<int64_t> shape;
  for (const SmallVector<int64_t>& group : reassociation) {
    CheckedInt size = 1;
    for (int64_t dim : group) size = quab::checkedMul(size, known(type.getDimSize(dim)));
    shape.push_back(size.value_or(ShapedType::kDynamic));
  }
  Type element = type.getElementType();
  // Merging neighbours of a contiguous buffer leaves it contiguous, so the stride checks below are
  // needed only for other layouts.
  if (type.hasIdentityLayout())
    return MemRefType::get(shape, element, nullptr, type.getMemorySpace());
  StridedLayout source = type.getStridedLayout();
  StridedLayout layout{source.offset, {}};
  for (const SmallVector<int64_t>& group : reassociation) {
    // Unit dimensions step nowhere, so their strides say nothing; each other dimension must
    // step over exactly the next one inside it that is not a unit, and the innermost of them
    // gives the group's stride.
    SmallVector<int64_t> stepping;
    // A dynamic size counts as stepping, since it may turn out to be other than 1.
    for (int64_t dim : group)
      if (type.getDimSize(dim) != 1) stepping.push_back(dim);
    // Sizes 2x3x4 with strides 12, 4, 1 pass: 1*4 = 4 and 4*3 = 12, and the group's stride is 1.
    // With an outer stride of 16 there would be gaps between the rows, and the type is null.
    for (size_t k = 0; k + 1 < stepping.size(); ++k) {
      int64_t outer = stepping[k], inner = stepping[k + 1];
      CheckedInt span =
          quab::checkedMul(known(source.strides[inner]), known(type.getDimSize(inner)));
      // A dynamic stride or inner size cannot be shown to match, so it is refused like a mismatch.
      if (!span || known(source.strides[outer]) != span) return {};
    }
    // In a group of nothing but unit dimensions any stride would do; the last one's is taken, so
    // the inferred type is definite and verify can compare it for equality.
    layout.strides.push_back(source.strides[stepping.empty() ? group.back() : stepping.back()]);
  }
  return getMemRefType(shape, element, layout, type.getMemorySpace());
}

// The caller must know that each group is contiguous: inferCollapsedType returns null otherwise,
// and there is no type to build with.
void CollapseShapeOp::build(OpBuilder& builder, OperationState& state, Value src,
                            ArrayRef<SmallVector<int64_t>> reassociation) {
  MemRefType type = inferCollapsedType(cast<MemRefType>(src.getType()), reassociation);
  assert(type && "collapsing dimensions that are not contiguous");
  build(builder, state, type, src,
        ::tesk::getReassociationAttr(builder.getContext(), reassociation));
}

SmallVector<SmallVector<int64_t>> CollapseShapeOp::getReassociationIndices() {
  return ::tesk::getReassociationIndices(getReassociation());
}

LogicalResult CollapseShapeOp::verify() {
  auto source = cast<MemRefType>(getSrc().getType());
  auto result = cast<MemRefType>(getResult().getType());
  SmallVector<SmallVector<int64_t>> groups = getReassociationIndices();
  if (failed(verifyReshape(getOperation(), groups, result.getShape(), source.getShape())))
    return failure();
  MemRefType expected = inferCollapsedType(source, groups);
  if (!expected)
    return emitOpError("expected the dimensions of each group to be contiguous in memory");
  if (expected != result)
    return emitOpError("expected result type ") << Type(expected) << ", got " << Type(result);
  return success();
}

// Undoes an expand followed by a collapse with the same grouping. The type is compared too,
// because users of the result take the expand's source in its place and must see the type they
// had.
OpFoldResult CollapseShapeOp::fold(ArrayRef<Attribute> /*operands*/) {
  if (auto expand = getSrc().getDefiningOp<ExpandShapeOp>())
    if (expand.getSrc().getType() == getResult().getType() &&
        expand.getReassociation() == getReassociation())
      return expand.getSrc();
  return {};
}

}  // namespace tesk::memref
