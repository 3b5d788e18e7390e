// The vector ops: their verifiers, folds and effects.
#include <algorithm>
#include <numeric>

#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/PatternMatch.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::vector {

namespace {

/// Checks a transfer's map, flags and mask against its shaped and vector types.
LogicalResult verifyTransfer(Operation* op, ShapedType shaped, VectorType vector, AffineMap map,
                             ArrayRef<bool> inBounds, size_t numIndices, Value mask) {
  // The order of the checks matters: the ranks of map, vector and flags are settled first, so that
  // the loop over the map's results may index `inBounds`. The number of indices follows the base's
  // rank, not the vector's.
  if (int64_t(numIndices) != shaped.getRank())
    return op->emitOpError("expected ")
           << shaped.getRank() << " indices, got " << int64_t(numIndices);
  if (map.getNumDims() != unsigned(shaped.getRank()) || map.getNumSymbols() != 0)
    return op->emitOpError("expected a permutation map of ")
           << shaped.getRank() << " dimensions and no symbols";
  if (map.getResults().size() != unsigned(vector.getRank()))
    return op->emitOpError("expected a permutation map of ")
           << vector.getRank() << " results, one per vector dimension";
  // Each result is then either a distinct dimension of the base or the constant 0, which stands
  // for a broadcast.
  if (!map.isProjectedPermutation(/*allowZeros=*/true))
    return op->emitOpError("expected a projected permutation map, with broadcasts written 0");
  if (inBounds.size() != size_t(vector.getRank()))
    return op->emitOpError("expected ")
           << vector.getRank() << " in-bounds flags, got " << int64_t(inBounds.size());
  // All lanes along a broadcast dimension use one place, so there is no extent to run past: `(d0,
  // d1) -> (d1, 0)` needs flag 1 to be true, while flag 0 may be either.
  for (unsigned i = 0; i < map.getResults().size(); ++i)
    if (!map.getResult(i).getDimPosition() && !inBounds[i])
      return op->emitOpError("expected broadcast dimension ") << int64_t(i) << " to be in bounds";
  if (vector.getElementType() != shaped.getElementType())
    return op->emitOpError("expected a vector of the element type ") << shaped.getElementType();
  // The mask is optional. It is laid out in the vector's dimensions, after the map is applied.
  // Scalable flags are compared separately, since 4 and [4] have the same number in their shape.
  if (mask) {
    auto maskType = cast<VectorType>(mask.getType());
    if (!maskType.getElementType().isSignlessInteger(1) ||
        maskType.getShape() != vector.getShape() ||
        maskType.getScalableDims() != vector.getScalableDims())
      return op->emitOpError("expected a mask of i1 of the vector's shape, got ") << mask.getType();
  }
  return success();
}

// A kind added here must also fit the rule in `verifyKind`, which tells float kinds from integer
// kinds by their spelling.
bool isKnownKind(StringRef kind) {
  static const char* const kinds[] = {"add",   "mul",     "minsi",   "maxsi",    "minui",
                                      "maxui", "minnumf", "maxnumf", "minimumf", "maximumf",
                                      "and",   "or",      "xor"};
  return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return kind == k; });
}

// The kind is looked up first, because the tests after it go by spelling and would let an unknown
// name through. `add` and `mul` apply to both sides; a trailing `f` marks the float-only kinds. So
// `maxsi` on f32 fails on `floatKind`, and `minimumf` on i32 fails on `intKind`.
LogicalResult verifyKind(Operation* op, StringRef kind, Type elementType) {
  if (!isKnownKind(kind)) return op->emitOpError("unknown combining kind '") << kind << "'";
  bool isFloat = elementType.isFloat();
  bool floatKind = kind == "add" || kind == "mul" || kind.ends_with("f");
  bool intKind = !kind.ends_with("f");
  if (isFloat ? !floatKind : !intKind)
    return op->emitOpError("combining kind '") << kind << "' does not apply to " << elementType;
  return success();
}

/// The shape left after indexing `vector` at `count` leading positions.
SmallVector<int64_t> trailingShape(VectorType vector, size_t count) {
  return SmallVector<int64_t>(vector.getShape().begin() + count, vector.getShape().end());
}

// `position` is the static list, `numDynamic` the number of operands behind its markers, and
// `element` the type taken out or put in. Indexing a 4x8 vector of f32 at [2] expects a vector of
// 8 f32, at [2, 5] a plain f32.
LogicalResult verifyPosition(Operation* op, VectorType vector, ArrayRef<int64_t> position,
                             size_t numDynamic, Type element) {
  if (position.size() > size_t(vector.getRank()))
    return op->emitOpError("expected at most ") << vector.getRank() << " positions";
  size_t dynamic = 0;
  for (size_t i = 0; i < position.size(); ++i) {
    // The marker is handled before the range check, which would take it for a position. A dynamic
    // entry is only counted, as its number is not known here.
    if (position[i] == ShapedType::kDynamic) {
      ++dynamic;
      continue;
    }
    // The shape gives only the base of a scalable dimension's length, which is a run-time multiple
    // of it, so there is no fixed limit to check a position against.
    if (vector.getScalableDims()[i])
      return op->emitOpError("expected dimension ") << int64_t(i) << " to be fixed to index it";
    if (position[i] < 0 || position[i] >= vector.getShape()[i])
      return op->emitOpError("position ")
             << position[i] << " out of bounds of dimension " << int64_t(i);
  }
  if (dynamic != numDynamic)
    return op->emitOpError("expected ")
           << int64_t(dynamic) << " dynamic positions, got " << int64_t(numDynamic);
  Type expected = element;
  // A partial position leaves a vector of the remaining dimensions with their scalable flags; a
  // full one leaves the bare element. A 0-d vector with no position counts as full, so its element
  // is expected.
  if (position.size() < size_t(vector.getRank())) {
    SmallVector<bool> scalable(vector.getScalableDims().begin() + position.size(),
                               vector.getScalableDims().end());
    expected =
        VectorType::get(trailingShape(vector, position.size()), vector.getElementType(), scalable);
  } else {
    expected = vector.getElementType();
  }
  if (expected != element) return op->emitOpError("expected ") << expected << ", got " << element;
  return success();
}

}  // namespace

// --- Transfers ----------------------------------------------------------------------------

LogicalResult TransferReadOp::verify() {
  if (getPadding().getType() != getShapedType().getElementType())
    return emitOpError("expected padding of the element type");
  return verifyTransfer(getOperation(), getShapedType(), getVectorType(), getPermutationMap(),
                        getInBounds(), getIndices().size(), getMask());
}

namespace {

/// Whether two transfers touch exactly the same lanes of the same place: one map, one vector
/// type, the same indices, no mask, and every dimension in bounds, so that no lane was padding
/// or dropped.
bool sameWholeLanes(TransferReadOp read, TransferWriteOp write) {
  // The bases are not compared here: the read's fold knows them from the defining op, and the
  // write's fold compares them itself. A new caller must establish that both transfers concern the
  // same tensor.
  auto allTrue = [](ArrayRef<bool> flags) {
    return std::all_of(flags.begin(), flags.end(), [](bool b) { return b; });
  };
  // A masked or out-of-bounds lane may hold something other than the tensor's element on a read,
  // and is not stored on a write, so neither side could stand for the other.
  if (read.getMask() || write.getMask() || !allTrue(read.getInBounds()) ||
      !allTrue(write.getInBounds()))
    return false;
  if (read.getPermutationMap() != write.getPermutationMap() ||
      read.getVectorType() != write.getVectorType())
    return false;
  // Indices are compared as values, not as numbers: two separate constants of 0 do not match,
  // which only misses a fold.
  return std::equal(read.getIndices().begin(), read.getIndices().end(), write.getIndices().begin(),
                    write.getIndices().end());
}

}  // namespace

// No search for writes in between is needed, since a tensor is a value that does not change once
// made. A write into a memref has no result, so it can not be the op that defines the base.
OpFoldResult TransferReadOp::fold(ArrayRef<Attribute> /*operands*/) {
  // A read of what a write has just put in a tensor, at the same place, is the written vector.
  if (auto write = getBase().getDefiningOp<TransferWriteOp>())
    if (sameWholeLanes(*this, write)) return write.getValue();
  return {};
}

// Only a memref is memory; a read of a tensor reports no effect, as it just computes a vector from
// a value.
void TransferReadOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  if (isa<MemRefType>(getBase().getType())) effects.emplace_back(MemoryEffect::Read, getBase());
}

LogicalResult TransferWriteOp::verify() {
  // The comparison fails both for a tensor without a result and for a memref with one. After it,
  // `getResult()[0]` exists whenever `onTensor` holds, which the next check relies on.
  bool onTensor = isa<RankedTensorType>(getBase().getType());
  if (onTensor != (getResult().size() == 1))
    return emitOpError("expected a result exactly when writing a tensor");
  if (onTensor && getResult()[0].getType() != getBase().getType())
    return emitOpError("expected a result of the tensor's type");
  return verifyTransfer(getOperation(), getShapedType(), getVectorType(), getPermutationMap(),
                        getInBounds(), getIndices().size(), getMask());
}

LogicalResult TransferWriteOp::inferReturnTypes(TESKContext* /*context*/,
                                                std::optional<Location> /*location*/,
                                                ValueRange operands, DictionaryAttr /*attributes*/,
                                                const Properties& /*properties*/,
                                                RegionRange /*regions*/,
                                                SmallVectorImpl<Type>& inferred) {
  // Operand 1 is the base written to. A memref adds no type and still succeeds, in line with the
  // rule in `verify` that only a tensor write has a result.
  if (operands.size() < 2) return failure();
  if (isa<RankedTensorType>(operands[1].getType())) inferred.push_back(operands[1].getType());
  return success();
}

LogicalResult TransferWriteOp::fold(ArrayRef<Attribute> /*operands*/,
                                    SmallVectorImpl<OpFoldResult>& results) {
  // Writing back into a tensor what was read from it at the same place leaves it unchanged.
  if (getResult().size() != 1) return failure();
  // The written vector must come straight from a read of the very tensor written to; the write's
  // result is then replaced by that tensor. A memref write has no result to replace.
  auto read = getValue().getDefiningOp<TransferReadOp>();
  if (!read || read.getBase() != getBase() || !sameWholeLanes(read, *this)) return failure();
  results.push_back(getBase());
  return success();
}

void TransferWriteOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  if (isa<MemRefType>(getBase().getType())) effects.emplace_back(MemoryEffect::Write, getBase());
}

// --- Masks --------------------------------------------------------------------------------

LogicalResult CreateMaskOp::verify() {
  // `FoldConstantBounds` uses a bound's index as a dimension's index, so it depends on this
  // one-to-one count. The bounds themselves may be negative or too large.
  auto type = cast<VectorType>(getResult().getType());
  if (!type.getElementType().isSignlessInteger(1)) return emitOpError("expected a vector of i1");
  if (int64_t(getBounds().size()) != type.getRank())
    return emitOpError("expected ") << type.getRank() << " bounds";
  return success();
}

namespace {

/// Rewrites a mask whose bounds are all constants into a constant mask, each bound clamped to
/// its dimension; a scalable dimension only when its bound is 0 or below.
struct FoldConstantBounds : OpRewritePattern<CreateMaskOp> {
  using OpRewritePattern<CreateMaskOp>::OpRewritePattern;
  // All bounds are examined before anything is rewritten, so a failed match leaves the op as it
  // was. On a 4x8 mask, bounds 6 and -2 become 4 and 0.
  LogicalResult matchAndRewrite(CreateMaskOp op, PatternRewriter& rewriter) const override {
    auto type = cast<VectorType>(op.getResult().getType());
    SmallVector<int64_t> bounds;
    for (size_t dim = 0; dim < op.getBounds().size(); ++dim) {
      std::optional<int64_t> constant = getConstantIntValue(op.getBounds()[dim]);
      if (!constant) return rewriter.notifyMatchFailure(op, "a bound that is not constant");
      int64_t bound = std::max<int64_t>(*constant, 0);
      // The length of a scalable dimension is known only at run time, so clamping to the number in
      // the shape could lose lanes: bound 6 on [4] must set six lanes when the real length is 8,
      // not 4. A bound of 0 sets none at any length.
      if (type.getScalableDims()[dim] && bound != 0)
        return rewriter.notifyMatchFailure(op, "a scalable dimension with a positive bound");
      bounds.push_back(std::min(bound, type.getShape()[dim]));
    }
    rewriter.replaceOpWithNewOp<ConstantMaskOp>(op, Type(type), ArrayRef<int64_t>(bounds));
    return success();
  }
};

}  // namespace

void CreateMaskOp::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {
  patterns.add<FoldConstantBounds>(context);
}

LogicalResult ConstantMaskOp::verify() {
  auto type = cast<VectorType>(getResult().getType());
  if (!type.getElementType().isSignlessInteger(1)) return emitOpError("expected a vector of i1");
  ArrayRef<int64_t> sizes = getMaskDimSizes();
  if (int64_t(sizes.size()) != type.getRank())
    return emitOpError("expected ") << type.getRank() << " bounds";
  // A bound above a fixed dimension is refused here, not clamped. For a scalable dimension the
  // shape gives only the minimum length, so just the lower limit is checked.
  for (size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i] < 0 || (!type.getScalableDims()[i] && sizes[i] > type.getShape()[i]))
      return emitOpError("bound ") << sizes[i] << " out of range of dimension " << int64_t(i);
  return success();
}

// --- Shape changes ------------------------------------------------------------------------

LogicalResult BroadcastOp::verify() {
  auto result = cast<VectorType>(getVector().getType());
  auto source = dyn_cast<VectorType>(getSource().getType());
  // A scalar fits a result of any shape, as long as it has the element type; past this branch the
  // source is a vector, perhaps 0-d.
  if (!source) {
    if (getSource().getType() != result.getElementType())
      return emitOpError("expected a scalar of the element type");
    return success();
  }
  if (source.getElementType() != result.getElementType())
    return emitOpError("expected one element type");
  // Dimensions are aligned from the last, and the `lead` leading ones are new. A 1x4 source into
  // 2x3x4 has `lead` 1: its 1 is set against 3 and stretched, its 4 against 4 and kept.
  int64_t lead = result.getRank() - source.getRank();
  if (lead < 0) return emitOpError("expected a result of rank at least the source's");
  for (int64_t i = 0; i < source.getRank(); ++i) {
    int64_t s = source.getShape()[i], r = result.getShape()[lead + i];
    bool ss = source.getScalableDims()[i], rs = result.getScalableDims()[lead + i];
    // A fixed 1 may be stretched to any size, scalable ones included. A scalable [1] may not, as
    // it can hold more than one element at run time; it must meet another [1].
    if ((s == 1 && !ss) || (s == r && ss == rs)) continue;
    return emitOpError("dimension ") << i << " of the source can not be broadcast";
  }
  return success();
}

OpFoldResult BroadcastOp::fold(ArrayRef<Attribute> /*operands*/) {
  if (getSource().getType() == getVector().getType()) return getSource();
  return {};
}

// Result dimension i is source dimension `perm[i]`: 2x3x4 under [2, 0, 1] gives 4x2x3.
LogicalResult TransposeOp::verify() {
  auto source = cast<VectorType>(getVector().getType());
  auto result = cast<VectorType>(getResult().getType());
  ArrayRef<int64_t> perm = getPermutation();
  if (int64_t(perm.size()) != source.getRank() || result.getRank() != source.getRank())
    return emitOpError("expected a permutation of ") << source.getRank() << " dimensions";
  SmallVector<bool> seen(perm.size(), false);
  for (size_t i = 0; i < perm.size(); ++i) {
    // The range tests come first in the condition because `seen` is indexed by the entry. As many
    // distinct entries in range as there are dimensions make a full permutation, so nothing
    // remains to be checked after the loop.
    if (perm[i] < 0 || perm[i] >= int64_t(perm.size()) || seen[perm[i]])
      return emitOpError("expected a permutation");
    seen[perm[i]] = true;
    if (result.getShape()[i] != source.getShape()[perm[i]] ||
        result.getScalableDims()[i] != source.getScalableDims()[perm[i]])
      return emitOpError("result dimension ") << int64_t(i) << " does not match the permutation";
  }
  if (result.getElementType() != source.getElementType())
    return emitOpError("expected one element type");
  return success();
}

// Only the identity folds; the empty permutation of a 0-d vector counts as one.
OpFoldResult TransposeOp::fold(ArrayRef<Attribute> /*operands*/) {
  ArrayRef<int64_t> perm = getPermutation();
  for (size_t i = 0; i < perm.size(); ++i)
    if (perm[i] != int64_t(i)) return {};
  return getVector();
}

LogicalResult ShapeCastOp::verify() {
  auto source = cast<VectorType>(getSource().getType());
  auto result = cast<VectorType>(getResult().getType());
  if (source.getElementType() != result.getElementType())
    return emitOpError("expected one element type");
  auto count = [](VectorType t) {
    int64_t n = 1;
    for (int64_t s : t.getShape()) n *= s;
    return n;
  };
  auto scalables = [](VectorType t) {
    return std::count(t.getScalableDims().begin(), t.getScalableDims().end(), true);
  };
  // With one scalable dimension on each side, both totals grow by the same run-time factor, so
  // equal counts stay equal: 4x[2] and [8] both count 8. Testing the source alone against 1 is
  // enough, as the numbers of scalable dimensions are equal by then.
  if (count(source) != count(result) || scalables(source) != scalables(result) ||
      scalables(source) > 1)
    return emitOpError(
        "expected as many elements in source and result, with at most one "
        "scalable dimension");
  return success();
}

OpFoldResult ShapeCastOp::fold(ArrayRef<Attribute> /*operands*/) {
  if (getSource().getType() == getResult().getType()) return getSource();
  // A cast changes the shape only, so going from 2x4 to 8 and back to 2x4 gives the first vector.
  // A chain that ends in a third type is not folded here.
  if (auto inner = getSource().getDefiningOp<ShapeCastOp>())
    if (inner.getSource().getType() == getResult().getType()) return inner.getSource();
  return {};
}

// --- Extraction and insertion -------------------------------------------------------------

LogicalResult ExtractOp::verify() {
  return verifyPosition(getOperation(), cast<VectorType>(getVector().getType()),
                        getStaticPosition(), getDynamicPosition().size(), getResult().getType());
}

// Dynamic positions are ruled out for the insert because equal markers in two static lists may
// stand for different numbers. The broadcast case holds for a vector source too: with equal types
// the position only picks one of the copies, so 4 broadcast to 3x4 and extracted at [1] is the
// source again.
OpFoldResult ExtractOp::fold(ArrayRef<Attribute> /*operands*/) {
  // No position: the whole vector, unless the vector is 0-d and its element is extracted.
  if (getStaticPosition().empty() && getVector().getType() == getResult().getType())
    return getVector();
  // An extract from the insert of the same static position gives what was inserted.
  if (auto insert = getVector().getDefiningOp<InsertOp>())
    if (getDynamicPosition().empty() && insert.getDynamicPosition().empty() &&
        insert.getStaticPosition() == getStaticPosition())
      return insert.getSource();
  // An extract of a whole element from a broadcast of a scalar is the scalar.
  if (auto broadcast = getVector().getDefiningOp<BroadcastOp>())
    if (broadcast.getSource().getType() == getResult().getType()) return broadcast.getSource();
  return {};
}

// The inserted value takes the place of the extracted one: its type must be exactly what the
// position leaves of the destination.
LogicalResult InsertOp::verify() {
  return verifyPosition(getOperation(), cast<VectorType>(getDest().getType()), getStaticPosition(),
                        getDynamicPosition().size(), getSource().getType());
}

LogicalResult InsertOp::inferReturnTypes(TESKContext* /*context*/,
                                         std::optional<Location> /*location*/, ValueRange operands,
                                         DictionaryAttr /*attributes*/,
                                         const Properties& /*properties*/, RegionRange /*regions*/,
                                         SmallVectorImpl<Type>& inferred) {
  return inferTypeOfOperand(operands, 1, inferred);
}

OpFoldResult InsertOp::fold(ArrayRef<Attribute> /*operands*/) {
  // With no position the whole destination is replaced. The type test leaves out a scalar put into
  // a 0-d vector: it has no position either, but the scalar is not a vector and can not stand for
  // the result.
  if (getStaticPosition().empty() && getSource().getType() == getResult().getType())
    return getSource();
  return {};
}

LogicalResult ExtractStridedSliceOp::verify() {
  auto source = cast<VectorType>(getVector().getType());
  auto result = cast<VectorType>(getResult().getType());
  ArrayRef<int64_t> offsets = getOffsets(), sizes = getSizes(), strides = getStrides();
  // The lists may be shorter than the rank: they then describe the leading dimensions, and the
  // others are taken whole.
  if (offsets.size() != sizes.size() || sizes.size() != strides.size() ||
      int64_t(offsets.size()) > source.getRank())
    return emitOpError("expected as many offsets, sizes and strides, at most the rank");
  // Starts as the source's shape and becomes the result's, entry by entry: offset 2 and size 2 on
  // 4x8 stay within 4 and give 2x8. Each entry is overwritten only after the checks that need the
  // source's size.
  SmallVector<int64_t> shape(source.getShape().begin(), source.getShape().end());
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (source.getScalableDims()[i] && (offsets[i] != 0 || sizes[i] != shape[i]))
      return emitOpError("expected scalable dimension ") << int64_t(i) << " to be taken whole";
    if (strides[i] != 1) return emitOpError("expected strides of 1");
    if (offsets[i] < 0 || sizes[i] < 1 || offsets[i] + sizes[i] > shape[i])
      return emitOpError("slice out of bounds in dimension ") << int64_t(i);
    shape[i] = sizes[i];
  }
  // The source's scalable flags carry over unchanged, because a scalable dimension was accepted
  // only when taken whole.
  if (result != VectorType::get(shape, source.getElementType(), source.getScalableDims()))
    return emitOpError("expected a result of type ")
           << Type(VectorType::get(shape, source.getElementType(), source.getScalableDims()));
  return success();
}

// When all sizes equal the source's, 0 is the only offset in bounds, so equal types prove that the
// slice is the whole vector.
OpFoldResult ExtractStridedSliceOp::fold(ArrayRef<Attribute> /*operands*/) {
  if (getVector().getType() == getResult().getType()) return getVector();
  return {};
}

LogicalResult InsertStridedSliceOp::verify() {
  auto source = cast<VectorType>(getSource().getType());
  auto dest = cast<VectorType>(getDest().getType());
  ArrayRef<int64_t> offsets = getOffsets(), strides = getStrides();
  if (source.getElementType() != dest.getElementType())
    return emitOpError("expected one element type");
  // Offsets follow the destination's dimensions and strides the source's, so the two lists differ
  // in length when the source has the lower rank.
  if (int64_t(offsets.size()) != dest.getRank() || int64_t(strides.size()) != source.getRank() ||
      source.getRank() > dest.getRank())
    return emitOpError("expected one offset per destination and one stride per source dimension");
  int64_t lead = dest.getRank() - source.getRank();
  for (int64_t i = 0; i < dest.getRank(); ++i) {
    // The source lines up with the last dimensions and takes up one position in each leading one.
    // A 2x4 source put into 3x4x8 at [1, 2, 4] ends at 1 + 1 = 2, 2 + 2 = 4 and 4 + 4 = 8, all
    // within bounds.
    int64_t size = i < lead ? 1 : source.getShape()[i - lead];
    if (i >= lead && strides[i - lead] != 1) return emitOpError("expected strides of 1");
    if (i >= lead && source.getScalableDims()[i - lead] != dest.getScalableDims()[i])
      return emitOpError("expected scalable dimensions to match");
    if (offsets[i] < 0 || offsets[i] + size > dest.getShape()[i])
      return emitOpError("slice out of bounds in dimension ") << i;
  }
  return success();
}

LogicalResult InsertStridedSliceOp::inferReturnTypes(
    TESKContext* /*context*/, std::optional<Location> /*location*/, ValueRange operands,
    DictionaryAttr /*attributes*/, const Properties& /*properties*/, RegionRange /*regions*/,
    SmallVectorImpl<Type>& inferred) {
  return inferTypeOfOperand(operands, 1, inferred);
}

// A source of the destination's own type fits only at offset 0 in each dimension, so it replaces
// everything.
OpFoldResult InsertStridedSliceOp::fold(ArrayRef<Attribute> /*operands*/) {
  if (getSource().getType() == getDest().getType()) return getSource();
  return {};
}

// --- Step and gather ----------------------------------------------------------------------

LogicalResult StepOp::verify() {
  // The length is left free, so a scalable vector passes as well.
  auto type = cast<VectorType>(getResult().getType());
  if (type.getRank() != 1 || !isa<IndexType>(type.getElementType()))
    return emitOpError("expected a 1-D vector of index");
  return success();
}

LogicalResult GatherOp::verify() {
  auto shaped = cast<ShapedType>(getBase().getType());
  auto result = cast<VectorType>(getResult().getType());
  // The indices name one place in the base, so their number follows its rank. The index vector,
  // mask and pass-through have an entry for each lane and follow the result's shape instead.
  if (int64_t(getIndices().size()) != shaped.getRank())
    return emitOpError("expected ") << shaped.getRank() << " indices";
  if (result.getElementType() != shaped.getElementType())
    return emitOpError("expected a result of the element type");
  auto indexVec = cast<VectorType>(getIndexVec().getType());
  auto mask = cast<VectorType>(getMask().getType());
  if (!indexVec.getElementType().isIntOrIndex() || indexVec.getShape() != result.getShape())
    return emitOpError("expected an index vector of the result's shape");
  if (!mask.getElementType().isSignlessInteger(1) || mask.getShape() != result.getShape())
    return emitOpError("expected a mask of i1 of the result's shape");
  if (getPassThru().getType() != result)
    return emitOpError("expected a pass-through of the result type");
  return success();
}

void GatherOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  if (isa<MemRefType>(getBase().getType())) effects.emplace_back(MemoryEffect::Read, getBase());
}

// --- Reductions and contractions ----------------------------------------------------------

LogicalResult MultiDimReductionOp::verify() {
  auto source = cast<VectorType>(getSource().getType());
  ArrayRef<int64_t> dims = getReductionDims();
  SmallVector<bool> reduced(source.getRank(), false);
  for (int64_t d : dims) {
    // The range tests must precede the lookup in `reduced`, which has one entry per source
    // dimension.
    if (d < 0 || d >= source.getRank() || reduced[d])
      return emitOpError("expected distinct reduction dimensions below ") << source.getRank();
    reduced[d] = true;
  }
  SmallVector<int64_t> shape;
  SmallVector<bool> scalable;
  for (int64_t i = 0; i < source.getRank(); ++i)
    if (!reduced[i]) {
      shape.push_back(source.getShape()[i]);
      scalable.push_back(source.getScalableDims()[i]);
    }
  // The remaining dimensions keep their order: 2x3x4 reduced over [1] gives 2x4. Reducing all of
  // them gives the bare element type, not a 0-d vector.
  Type expected = shape.empty() ? source.getElementType()
                                : Type(VectorType::get(shape, source.getElementType(), scalable));
  if (getAcc().getType() != expected || getDest().getType() != expected)
    return emitOpError("expected accumulator and result of type ") << expected;
  return verifyKind(getOperation(), getKind(), source.getElementType());
}

// The result takes the type of operand 1, the accumulator, without looking at the reduced
// dimensions; `verify` is what holds that type against the source.
LogicalResult MultiDimReductionOp::inferReturnTypes(
    TESKContext* /*context*/, std::optional<Location> /*location*/, ValueRange operands,
    DictionaryAttr /*attributes*/, const Properties& /*properties*/, RegionRange /*regions*/,
    SmallVectorImpl<Type>& inferred) {
  return inferTypeOfOperand(operands, 1, inferred);
}

LogicalResult ContractionOp::verify() {
  ArrayAttr maps = getIndexingMaps();
  ArrayAttr iterators = getIteratorTypes();
  if (maps.size() != 3) return emitOpError("expected three indexing maps");
  unsigned numLoops = iterators.size();
  // The indexing maps come in this same order, so `maps[2]` is the accumulator's. A scalar
  // accumulator has rank 0 and needs a map without results.
  Value operands[] = {getLhs(), getRhs(), getAcc()};
  for (unsigned i = 0; i < 3; ++i) {
    AffineMap map = cast<AffineMapAttr>(maps[i]).getValue();
    int64_t rank = 0;
    if (auto vector = dyn_cast<VectorType>(operands[i].getType())) rank = vector.getRank();
    // Unlike in a transfer, a constant 0 is not accepted as a result, so each result names a
    // distinct loop and `getDimPosition` has one to return.
    if (map.getNumDims() != numLoops || map.getNumSymbols() != 0 ||
        int64_t(map.getResults().size()) != rank || !map.isProjectedPermutation())
      return emitOpError("expected indexing map ")
             << int64_t(i) << " to be a projected "
             << "permutation of the " << int64_t(numLoops) << " loops, one result per dimension";
  }
  for (Attribute it : iterators) {
    StringRef kind = cast<StringAttr>(it).getValue();
    if (kind != "parallel" && kind != "reduction")
      return emitOpError("unknown iterator kind '") << kind << "'";
  }
  // Every loop's extent must agree wherever it indexes an operand; the accumulator indexes
  // exactly the parallel loops.
  SmallVector<int64_t> extents(numLoops, -1);
  SmallVector<bool> scalable(numLoops, false);
  // An extent of -1 marks a loop not met yet. For a matrix product over loops (i, j, k), a 2x3 lhs
  // indexed by (i, k) sets i = 2 and k = 3; a 3x4 rhs by (k, j) meets k = 3 again and sets j = 4;
  // a 2x4 accumulator by (i, j) agrees with both.
  for (unsigned i = 0; i < 3; ++i) {
    auto vector = dyn_cast<VectorType>(operands[i].getType());
    if (!vector) continue;
    AffineMap map = cast<AffineMapAttr>(maps[i]).getValue();
    for (unsigned r = 0; r < map.getResults().size(); ++r) {
      unsigned loop = map.getDimPosition(r);
      int64_t size = vector.getShape()[r];
      if (extents[loop] != -1 &&
          (extents[loop] != size || scalable[loop] != vector.getScalableDims()[r]))
        return emitOpError("loop ") << int64_t(loop) << " has two extents";
      extents[loop] = size;
      scalable[loop] = vector.getScalableDims()[r];
    }
  }
  AffineMap accMap = cast<AffineMapAttr>(maps[2]).getValue();
  for (unsigned loop = 0; loop < numLoops; ++loop) {
    bool parallel = cast<StringAttr>(iterators[loop]).getValue() == "parallel";
    // This fails both for a reduction loop found in the accumulator's map and for a parallel loop
    // missing from it. In a matrix product, k is missing and so must be the reduction.
    if (parallel != accMap.isFunctionOfDim(loop))
      return emitOpError("expected the accumulator to index exactly the parallel loops");
    if (extents[loop] == -1) return emitOpError("loop ") << int64_t(loop) << " has no extent";
  }
  if (getResult().getType() != getAcc().getType())
    return emitOpError("expected a result of the accumulator's type");
  auto lhsElement = cast<VectorType>(getLhs().getType()).getElementType();
  // The kind is checked first, against the accumulator's element type or, for a scalar
  // accumulator, its own type.
  return verifyKind(getOperation(), getKind(), getElementTypeOrSelf(getAcc().getType())).failed()
             ? failure()
             : (lhsElement.isIntOrIndexOrFloat() ? success()
                                                 : emitOpError("expected scalar elements"));
}

LogicalResult ContractionOp::inferReturnTypes(TESKContext* /*context*/,
                                              std::optional<Location> /*location*/,
                                              ValueRange operands, DictionaryAttr /*attributes*/,
                                              const Properties& /*properties*/,
                                              RegionRange /*regions*/,
                                              SmallVectorImpl<Type>& inferred) {
  return inferTypeOfOperand(operands, 2, inferred);
}

// --- Masking ------------------------------------------------------------------------------

LogicalResult MaskOp::verify() {
  Block& block = getBody().front();
  auto mask = cast<VectorType>(getMask().getType());
  if (!mask.getElementType().isSignlessInteger(1)) return emitOpError("expected a mask of i1");
  size_t count = std::distance(block.begin(), block.end());
  // The count is settled before the first op and the terminator are used, so that they are two
  // different ops and nothing else stands in the body.
  if (count != 2) return emitOpError("expected one maskable op and the yield in the body");
  Operation& inner = block.front();
  // An op admitted here also needs a branch below that sets `lanes`; without one, `lanes` would
  // still be null when the mask is compared with it.
  if (!isa<MultiDimReductionOp, ContractionOp, TransferReadOp, TransferWriteOp>(&inner))
    return emitOpError("expected a maskable op in the body, got '")
           << inner.getName().getStringRef() << "'";
  // The mask covers the lanes of the op: a transfer's vector, a reduction's source, a
  // contraction's iteration space; an op under `vector.mask` has no mask of its own.
  VectorType lanes;
  if (auto read = dyn_cast<TransferReadOp>(&inner)) {
    if (read.getMask()) return emitOpError("expected the masked op to have no mask of its own");
    lanes = read.getVectorType();
  } else if (auto write = dyn_cast<TransferWriteOp>(&inner)) {
    if (write.getMask()) return emitOpError("expected the masked op to have no mask of its own");
    lanes = write.getVectorType();
  } else if (auto reduction = dyn_cast<MultiDimReductionOp>(&inner)) {
    // The mask picks among the elements that go into the reduction, so it has the source's shape,
    // not the smaller one of the result.
    lanes = cast<VectorType>(reduction.getSource().getType());
  } else if (auto contraction = dyn_cast<ContractionOp>(&inner)) {
    // The iteration space is put together from both factors through their maps, in loop order. For
    // a 2x3 by 3x4 matrix product over loops (i, j, k) the mask is 2x4x3, one lane for each
    // multiplication.
    SmallVector<int64_t> extents(contraction.getIteratorTypes().size(), 1);
    SmallVector<bool> scalable(extents.size(), false);
    Value operands[] = {contraction.getLhs(), contraction.getRhs()};
    for (unsigned i = 0; i < 2; ++i) {
      AffineMap map = cast<AffineMapAttr>(contraction.getIndexingMaps()[i]).getValue();
      auto type = cast<VectorType>(operands[i].getType());
      for (unsigned r = 0; r < map.getNumResults(); ++r) {
        extents[map.getDimPosition(r)] = type.getShape()[r];
        scalable[map.getDimPosition(r)] = type.getScalableDims()[r];
      }
    }
    // Only the shape and scalable flags of `lanes` are used afterwards, so the element type given
    // here does not matter.
    lanes = VectorType::get(extents, mask.getElementType(), scalable);
  }
  if (mask.getShape() != lanes.getShape() || mask.getScalableDims() != lanes.getScalableDims())
    return emitOpError("expected a mask of the masked op's lanes, ")
           << Type(
                  VectorType::get(lanes.getShape(), mask.getElementType(), lanes.getScalableDims()))
           << ", got " << getMask().getType();
  Operation* yield = block.getTerminator();
  // Equal counts let the loop below index the yield's operands by result number. Where the masked
  // op gives no result, as a write into a memref, both counts can be 0.
  if (yield->getNumOperands() != getResults().size())
    return emitOpError("expected the yield to give one value per result");
  for (unsigned i = 0; i < getResults().size(); ++i)
    if (yield->getOperand(i).getType() != getResults()[i].getType())
      return emitOpError("expected result ") << int64_t(i) << " of the yielded type";
  return success();
}

}  // namespace tesk::vector
