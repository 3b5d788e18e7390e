// The memref ops that make, free, read, write and copy buffers, with their effects.
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/interfaces/CastOps.h"
#include "tesk/dialects/interfaces/IndexLists.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/PatternMatch.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::memref {

MemRefType getMemRefType(ArrayRef<int64_t> shape, Type elementType, const StridedLayout& layout,
                         Attribute memorySpace) {
  Attribute attr;
  // A contiguous layout is left as a null attribute, so such a buffer gets the same type as one
  // built without any layout.
  if (layout != StridedLayout::getContiguous(shape))
    attr = StridedLayoutAttr::get(elementType.getContext(), layout);
  return MemRefType::get(shape, elementType, attr, memorySpace);
}

namespace {

/// Checks an allocation: one operand per dynamic size and a layout without offset or gaps.
LogicalResult verifyAllocation(Operation* op, MemRefType type, ValueRange dynamicSizes) {
  // Static sizes live in the type, so operands are counted against the dynamic dimensions only:
  // memref<4x?x?> takes two.
  if (type.getNumDynamicDims() != int64_t(dynamicSizes.size()))
    return op->emitOpError("expected ") << type.getNumDynamicDims() << " dynamic sizes for "
                                        << Type(type) << ", got " << int64_t(dynamicSizes.size());
  // Compares the layouts themselves, not the attributes, so a type that spells out the contiguous
  // layout passes too.
  if (type.getStridedLayout() != StridedLayout::getContiguous(type.getShape()))
    return op->emitOpError("expected a contiguous layout for a new buffer, got ") << Type(type);
  return success();
}

/// Rewrites an allocation whose dynamic sizes are constants into one of static sizes, cast back
/// to the old type.
template <class AllocTy>
struct FoldAllocConstantSizes : OpRewritePattern<AllocTy> {
  using OpRewritePattern<AllocTy>::OpRewritePattern;
  // For example memref<?x4x?> allocated with sizes 8 and n becomes memref<8x4x?> with n alone,
  // followed by a cast back to memref<?x4x?>.
  LogicalResult matchAndRewrite(AllocTy op, PatternRewriter& rewriter) const override {
    auto type = cast<MemRefType>(op.getMemref().getType());
    SmallVector<int64_t> shape(type.getShape().begin(), type.getShape().end());
    SmallVector<Value> dynamics;
    unsigned next = 0;
    bool changed = false;
    for (int64_t& size : shape) {
      if (!ShapedType::isDynamic(size)) continue;
      // next advances for each dynamic dimension, constant or not, which keeps the operands paired
      // with their dimensions.
      Value operand = op.getDynamicSizes()[next++];
      std::optional<int64_t> constant = ::tesk::getConstantIntValue(operand);
      // A negative constant cannot be a static extent, so it stays a dynamic operand.
      if (constant && *constant >= 0) {
        size = *constant;
        changed = true;
      } else {
        dynamics.push_back(operand);
      }
    }
    // Reports failure before anything is created. This also ends the rewriting, since an
    // allocation with no constant left to fold no longer matches.
    if (!changed) return rewriter.notifyMatchFailure(op, "no constant dynamic size");
    // The null layout means contiguous, which the verifier demands of the old type as well; its
    // strides follow from the new shape.
    auto newType = MemRefType::get(shape, type.getElementType(), nullptr, type.getMemorySpace());
    rewriter.setInsertionPoint(op);
    auto alloc = AllocTy::create(rewriter, op.getLoc(), newType, dynamics, op.getAlignmentAttr());
    // Users of the buffer were built for the old type, so the cast keeps it for them.
    rewriter.replaceOpWithNewOp<CastOp>(op, type, alloc.getMemref());
    return success();
  }
};

// Only the number of indices is checked, not their values; a buffer of rank 0 takes none.
LogicalResult verifyIndices(Operation* op, MemRefType type, ValueRange indices) {
  if (int64_t(indices.size()) != type.getRank())
    return op->emitOpError("expected ")
           << type.getRank() << " indices, got " << int64_t(indices.size());
  return success();
}

}  // namespace

//===--- memref.alloc, memref.alloca and memref.dealloc ---------------------------------===//

void AllocOp::build(OpBuilder& builder, OperationState& state, MemRefType type,
                    ValueRange dynamicSizes) {
  // A null attribute means that no alignment is given.
  build(builder, state, type, dynamicSizes, IntegerAttr());
}

LogicalResult AllocOp::verify() {
  return verifyAllocation(getOperation(), cast<MemRefType>(getMemref().getType()),
                          getDynamicSizes());
}

// The effect is tied to the result, so it names the buffer this op makes rather than memory in
// general.
void AllocOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  effects.emplace_back(MemoryEffect::Allocate, getMemref());
}

// One entry per dimension, in order: static sizes come from the type and dynamic ones from the
// operands. DimOp::fold relies on this when it indexes the list by dimension.
SmallVector<OpFoldResult> AllocOp::getMixedSizes() {
  return ::tesk::getMixedValues(cast<MemRefType>(getMemref().getType()).getShape(),
                                getDynamicSizes(), getContext());
}

void AllocOp::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {
  patterns.add<FoldAllocConstantSizes<AllocOp>>(context);
}

void AllocaOp::build(OpBuilder& builder, OperationState& state, MemRefType type,
                     ValueRange dynamicSizes) {
  build(builder, state, type, dynamicSizes, IntegerAttr());
}

LogicalResult AllocaOp::verify() {
  return verifyAllocation(getOperation(), cast<MemRefType>(getMemref().getType()),
                          getDynamicSizes());
}

// Unlike AllocOp, the effect names the automatic allocation scope as its resource: the memory is
// released when the enclosing scope ends, not by a dealloc.
void AllocaOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  effects.emplace_back(MemoryEffect::Allocate, getMemref(),
                       SideEffects::AutomaticAllocationScopeResource::get());
}

SmallVector<OpFoldResult> AllocaOp::getMixedSizes() {
  return ::tesk::getMixedValues(cast<MemRefType>(getMemref().getType()).getShape(),
                                getDynamicSizes(), getContext());
}

void AllocaOp::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {
  patterns.add<FoldAllocConstantSizes<AllocaOp>>(context);
}

// Counterpart of the Allocate effect of AllocOp, on the operand instead of a result.
void DeallocOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  effects.emplace_back(MemoryEffect::Free, getMemref());
}

//===--- memref.dim ---------------------------------------------------------------------===//

void DimOp::build(OpBuilder& builder, OperationState& state, Value source, int64_t index) {
  // Creates a constant op for the index just ahead of the dim op, at the builder's insertion
  // point.
  Value dim = arith::ConstantOp::createIndex(builder, state.location, index);
  build(builder, state, builder.getIndexType(), source, dim);
}

// Tries the type first, then the op that produced the source. The answer is an attribute for a
// known size, an existing value for a dynamic one, or empty when nothing folds.
OpFoldResult DimOp::fold(ArrayRef<Attribute> operands) {
  auto type = dyn_cast<MemRefType>(getSource().getType());
  // The code below uses type and dim without further tests, so it depends on getting no index here
  // when the source is unranked or the index is unknown or outside the rank.
  std::optional<int64_t> index = getDimIndex(operands[1], type);
  if (!index) return {};
  int64_t dim = *index;
  if (!type.isDynamicDim(dim)) return IntegerAttr::get(getResult().getType(), type.getDimSize(dim));
  Operation* producer = getSource().getDefiningOp();
  // A cast keeps the sizes: ask its source, which may know more.
  if (auto cast = dyn_cast<CastOp>(producer); cast && isa<MemRefType>(cast.getSource().getType())) {
    // Folds in place: the op now reads the cast's source, and returning its own result reports the
    // change. A later fold can then look further. An unranked cast source is excluded because its
    // type has no sizes to offer.
    getOperation()->setOperand(0, cast.getSource());
    return getResult();
  }
  // For an allocation of memref<4x?> with size n, dimension 1 folds to n itself.
  if (auto alloc = dyn_cast<AllocOp>(producer)) return alloc.getMixedSizes()[dim];
  if (auto alloca = dyn_cast<AllocaOp>(producer)) return alloca.getMixedSizes()[dim];
  // A view's size list may include dimensions dropped from its result type, so dim cannot index it
  // directly as it does for the allocations.
  if (auto view = dyn_cast<SubViewOp>(producer))
    return getKeptSize(view.getDroppedDims(), view.getMixedSizes(), dim);
  return {};
}

//===--- memref.load, memref.store and memref.copy --------------------------------------===//

LogicalResult LoadOp::verify() {
  auto type = cast<MemRefType>(getMemref().getType());
  if (getResult().getType() != type.getElementType())
    return emitOpError("expected a result of the element type ") << type.getElementType();
  return verifyIndices(getOperation(), type, getIndices());
}

LogicalResult LoadOp::inferReturnTypes(TESKContext* /*context*/,
                                       std::optional<Location> /*location*/, ValueRange operands,
                                       DictionaryAttr /*attributes*/,
                                       const Properties& /*properties*/, RegionRange /*regions*/,
                                       SmallVectorImpl<Type>& inferred) {
  // Inference may see operands that no verifier has checked, so both an empty list and an operand
  // without a shape end in failure instead of a bad cast.
  auto type = operands.empty() ? ShapedType() : dyn_cast<ShapedType>(operands[0].getType());
  if (!type) return failure();
  inferred.push_back(type.getElementType());
  return success();
}

void LoadOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  effects.emplace_back(MemoryEffect::Read, getMemref());
}

// The same rules as for LoadOp, with the stored value in place of the result.
LogicalResult StoreOp::verify() {
  auto type = cast<MemRefType>(getMemref().getType());
  if (getValue().getType() != type.getElementType())
    return emitOpError("expected a value of the element type ") << type.getElementType();
  return verifyIndices(getOperation(), type, getIndices());
}

void StoreOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  effects.emplace_back(MemoryEffect::Write, getMemref());
}

LogicalResult CopyOp::verify() {
  auto source = cast<BaseMemRefType>(getSource().getType());
  auto target = cast<BaseMemRefType>(getTarget().getType());
  if (source.getElementType() != target.getElementType())
    return emitOpError("expected source and target of one element type, got ")
           << source.getElementType() << " and " << target.getElementType();
  // Shapes are compared only when both sides are ranked, so a copy to or from an unranked buffer
  // passes here. Layouts and memory spaces may differ.
  if (source.hasRank() && target.hasRank() &&
      !areCompatibleShapes(source.getShape(), target.getShape()))
    return emitOpError("expected source and target of one shape, got ")
           << getSource().getType() << " and " << getTarget().getType();
  return success();
}

void CopyOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // Two separate effects, so the source counts as read only and the target as written only.
  effects.emplace_back(MemoryEffect::Read, getSource());
  effects.emplace_back(MemoryEffect::Write, getTarget());
}

//===--- memref.cast --------------------------------------------------------------------===//

bool CastOp::areCastCompatible(Type from, Type to) {
  auto source = dyn_cast<BaseMemRefType>(from);
  auto dest = dyn_cast<BaseMemRefType>(to);
  // A cast changes what the type says about a buffer, not the buffer, so element type and memory
  // space must match exactly.
  if (!source || !dest || source.getElementType() != dest.getElementType() ||
      source.getMemorySpace() != dest.getMemorySpace())
    return false;
  auto rankedSource = dyn_cast<MemRefType>(from);
  auto rankedDest = dyn_cast<MemRefType>(to);
  // With at least one side unranked there is no shape to compare. Ranked to unranked and back are
  // accepted, while unranked to unranked is refused.
  if (!rankedSource || !rankedDest)
    return !(isa<UnrankedMemRefType>(from) && isa<UnrankedMemRefType>(to));
  if (!areCompatibleShapes(rankedSource.getShape(), rankedDest.getShape())) return false;
  StridedLayout a = rankedSource.getStridedLayout(), b = rankedDest.getStridedLayout();
  // A number known only at run time agrees with anything: offsets 0 and dynamic pass, strides 4
  // and 8 do not.
  auto agree = [](int64_t x, int64_t y) {
    return x == y || ShapedType::isDynamic(x) || ShapedType::isDynamic(y);
  };
  if (!agree(a.offset, b.offset)) return false;
  // The shape check above has to come first: it settles that both ranks are equal, so the strides
  // of b can be indexed by the count of a.
  for (size_t i = 0; i < a.strides.size(); ++i)
    if (!agree(a.strides[i], b.strides[i])) return false;
  return true;
}

LogicalResult CastOp::verify() { return verifyCastTypes(*this, areCastCompatible); }

// Hands over the same predicate that verify uses, so folding and verification share one rule for
// valid casts.
OpFoldResult CastOp::fold(ArrayRef<Attribute> /*operands*/) {
  return foldCastOfCast(*this, areCastCompatible);
}

}  // namespace tesk::memref
