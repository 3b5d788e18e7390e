/*
 * Offers three groups of rewrites on packs and unpacks: lowering them to simpler tensor ops,
 * folding neighbouring pads, slices and transposes into them, and dropping those that read an
 * empty tensor. Each group is reached through its own populate function at the end. The folds
 * share one course: find the op that defines the source, ask the control about that operand, check
 * that the result would be the same, then replace the matched op with a pack or unpack that
 * bypasses its neighbour. The bypassed op is not erased here, since it may have other users.
 */
#include "tesk/transforms/packing/PackingPatterns.h"

#include <algorithm>

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/transforms/packing/LowerPack.h"

namespace tesk::linalg {
namespace {

// --- Decomposition ---------------------------------------------------------------------------

LogicalResult decomposePack(PackOp op, PatternRewriter& rewriter) {
  if (!isa<RankedTensorType>(op.getSource().getType()))
    return rewriter.notifyMatchFailure(op, "not a pack of a tensor");
  // The default flag stays on, so a pack with unit outer dimensions can become a pad and an
  // insert_slice with no transpose.
  if (failed(lowerPack(rewriter, op))) return failure();
  return success();
}

LogicalResult decomposeUnPack(UnPackOp op, PatternRewriter& rewriter) {
  if (!isa<RankedTensorType>(op.getSource().getType()))
    return rewriter.notifyMatchFailure(op, "not an unpack of a tensor");
  // As for packs, the default flag allows the short form, a single extract_slice.
  if (failed(lowerUnPack(rewriter, op))) return failure();
  return success();
}

// --- Folding into packs and unpacks ----------------------------------------------------------

SmallVector<int64_t> outerPermOf(std::optional<ArrayRef<int64_t>> perm, int64_t rank) {
  // An absent and an empty permutation both mean the identity. Spelling it out lets callers search
  // and index the list without a special case.
  SmallVector<int64_t> result;
  if (perm && !perm->empty()) return SmallVector<int64_t>(perm->begin(), perm->end());
  for (int64_t i = 0; i < rank; ++i) result.push_back(i);
  return result;
}

/// The outer permutation as the op stores it: absent when it is the identity.
DenseI64ArrayAttr outerPermAttr(TESKContext* context, ArrayRef<int64_t> perm) {
  // Two permutations may cancel in a fold: a transpose [1, 0] under an outer permutation [1, 0]
  // gives [0, 1], which is stored as absent.
  for (int64_t i = 0; i < static_cast<int64_t>(perm.size()); ++i)
    if (perm[i] != i) return DenseI64ArrayAttr::get(context, perm);
  return DenseI64ArrayAttr();
}

// Turns pack(pad(x)) into a pack of x that does the padding itself. A pack only fills up its last
// tile, so this holds only while the pad adds no tile beyond the ones that x needs.
class FoldPadIntoPack : public OperandControlledPattern<PackOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(PackOp op, PatternRewriter& rewriter) const override {
    auto pad = op.getSource().getDefiningOp<tensor::PadOp>();
    if (!pad) return rewriter.notifyMatchFailure(op, "the source is not a pad");
    if (!allows(&op->getOpOperand(0)))
      return rewriter.notifyMatchFailure(op, "the control refuses the fold");
    // The pack takes one value for all its padding, so a pad whose body computes its elements has
    // no counterpart.
    Value value = pad.getConstantPaddingValue();
    if (!value) return rewriter.notifyMatchFailure(op, "the pad computes its padding");
    if (pad.getNofold()) return rewriter.notifyMatchFailure(op, "the pad is marked nofold");
    // Compares the values themselves, not the numbers they hold, so two separate constants count
    // as different.
    if (Value own = op.getPaddingValue(); own && own != value)
      return rewriter.notifyMatchFailure(op, "the pack pads with another value");
    RankedTensorType sourceType = pad.getSourceType();
    RankedTensorType packedType = cast<RankedTensorType>(op.getDest().getType());
    SmallVector<OpFoldResult> low = pad.getMixedLowPad(), high = pad.getMixedHighPad();
    SmallVector<OpFoldResult> tiles =
        getMixedValues(op.getStaticInnerTiles(), op.getInnerTiles(), op->getContext());
    SmallVector<int64_t> outerPerm = outerPermOf(op.getOuterDimsPerm(), sourceType.getRank());
    ArrayRef<int64_t> innerPos = op.getInnerDimsPos();
    for (int64_t dim = 0; dim < sourceType.getRank(); ++dim) {
      // Tiles are cut from element 0 and a pack fills only after the last element, so low padding
      // would shift the contents. An amount that is not a known constant also compares unequal to
      // 0 and refuses.
      if (getConstantIntValue(low[dim]) != 0)
        return rewriter.notifyMatchFailure(op, "the pad pads at the low end");
      std::optional<int64_t> amount = getConstantIntValue(high[dim]);
      if (amount == 0) continue;
      auto tiled = std::ranges::find(innerPos, dim);
      if (!amount || tiled == innerPos.end())
        return rewriter.notifyMatchFailure(op, "the pad pads a dimension the pack does not tile");
      std::optional<int64_t> tile = getConstantIntValue(tiles[tiled - innerPos.begin()]);
      int64_t size = sourceType.getDimSize(dim);
      // Packed dimensions stand in permuted order, so the size must be looked up by position: with
      // outerPerm [1, 0], source dimension 0 is packed dimension 1.
      int64_t outer = packedType.getDimSize(std::ranges::find(outerPerm, dim) - outerPerm.begin());
      // For size 30 and tile 8, (30 + 7) / 8 = 4. A pad to 32 also has 4 tiles and folds; a pad to
      // 40 has 5, one of them all padding, and is refused. Unknown sizes are refused because the
      // count cannot be checked.
      if (!tile || *tile <= 0 || ShapedType::isDynamic(size) || ShapedType::isDynamic(outer) ||
          (size + *tile - 1) / *tile != outer)
        return rewriter.notifyMatchFailure(op, "the pad reaches a tile of its own");
    }
    // The pad's value is passed on even if the old pack had none, because filling the last tile is
    // now this pack's job.
    rewriter.replaceOpWithNewOp<PackOp>(op, op.getResult().getType(), pad.getSource(), op.getDest(),
                                        value, op.getInnerTiles(), op.getOuterDimsPermAttr(),
                                        op.getInnerDimsPosAttr(), op.getStaticInnerTilesAttr());
    return success();
  }
};

// Turns a slice of an unpack into an unpack that writes the smaller shape at once. An unpack may
// drop the end of its last tile but must use each tile, so the slice may cut only within the last
// one.
class FoldUnPackIntoSlice : public OperandControlledPattern<tensor::ExtractSliceOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(tensor::ExtractSliceOp op,
                                PatternRewriter& rewriter) const override {
    auto unpack = op.getSource().getDefiningOp<UnPackOp>();
    if (!unpack) return rewriter.notifyMatchFailure(op, "the source is not an unpack");
    if (!allows(&op->getOpOperand(0)))
      return rewriter.notifyMatchFailure(op, "the control refuses the fold");
    auto unpackedType = cast<RankedTensorType>(unpack.getResult().getType());
    auto sliceType = cast<RankedTensorType>(op.getResult().getType());
    // The new unpack takes its tile positions and outer permutation unchanged, so slice dimension
    // d must still be unpacked dimension d.
    if (sliceType.getRank() != unpackedType.getRank())
      return rewriter.notifyMatchFailure(op, "the slice drops dimensions");
    for (OpFoldResult offset : op.getMixedOffsets())
      if (getConstantIntValue(offset) != 0)
        return rewriter.notifyMatchFailure(op, "the slice does not start at the origin");
    for (OpFoldResult stride : op.getMixedStrides())
      if (getConstantIntValue(stride) != 1)
        return rewriter.notifyMatchFailure(op, "the slice has a stride");
    // The unpack into the smaller destination must still read every tile of its source.
    auto packedType = cast<RankedTensorType>(unpack.getSource().getType());
    SmallVector<OpFoldResult> tiles =
        getMixedValues(unpack.getStaticInnerTiles(), unpack.getInnerTiles(), op->getContext());
    SmallVector<int64_t> outerPerm = outerPermOf(unpack.getOuterDimsPerm(), sliceType.getRank());
    ArrayRef<int64_t> innerPos = unpack.getInnerDimsPos();
    for (int64_t dim = 0; dim < sliceType.getRank(); ++dim) {
      int64_t size = sliceType.getDimSize(dim);
      // Equal static sizes mean that nothing is cut here. Two dynamic sizes prove nothing, so they
      // go on to the check below, which refuses them.
      if (size == unpackedType.getDimSize(dim) && !ShapedType::isDynamic(size)) continue;
      auto tiled = std::ranges::find(innerPos, dim);
      // An untiled dimension acts as one with tiles of 1, so cutting even one element from it
      // counts as dropping a tile.
      std::optional<int64_t> tile = tiled == innerPos.end()
                                        ? std::optional<int64_t>(1)
                                        : getConstantIntValue(tiles[tiled - innerPos.begin()]);
      int64_t outer = packedType.getDimSize(std::ranges::find(outerPerm, dim) - outerPerm.begin());
      // With 4 tiles of 8, a slice of 30 needs (30 + 7) / 8 = 4 tiles and folds; a slice of 24
      // needs 3 and is refused.
      if (!tile || *tile <= 0 || ShapedType::isDynamic(size) || ShapedType::isDynamic(outer) ||
          (size + *tile - 1) / *tile != outer)
        return rewriter.notifyMatchFailure(op, "the slice drops whole tiles");
    }
    // The unpack needs a destination of the slice's shape; cutting the old destination with the
    // same offsets, sizes and strides gives one.
    auto dest = tensor::ExtractSliceOp::create(rewriter, op->getLoc(), unpack.getDest(),
                                               op.getMixedOffsets(), op.getMixedSizes(),
                                               op.getMixedStrides());
    rewriter.replaceOpWithNewOp<UnPackOp>(op, sliceType, unpack.getSource(), dest.getResult(),
                                          unpack.getInnerTiles(), unpack.getOuterDimsPermAttr(),
                                          unpack.getInnerDimsPosAttr(),
                                          unpack.getStaticInnerTilesAttr());
    return success();
  }
};

/// pack(transpose(x)): dimension d of the transposed value is dimension perm[d] of x.
class FoldTransposeIntoPack : public OperandControlledPattern<PackOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(PackOp op, PatternRewriter& rewriter) const override {
    auto transpose = op.getSource().getDefiningOp<TransposeOp>();
    if (!transpose || transpose->getNumResults() != 1)
      return rewriter.notifyMatchFailure(op, "the source is not a transpose of a tensor");
    if (!allows(&op->getOpOperand(0)))
      return rewriter.notifyMatchFailure(op, "the control refuses the fold");
    ArrayRef<int64_t> perm = transpose.getPermutation();
    SmallVector<int64_t> outer, inner;
    // Both lists name dimensions of the transposed value and are renamed to those of x: with perm
    // [2, 0, 1], an identity outer order becomes [2, 0, 1] and inner position 0 becomes 2. The
    // packed shape does not change, so the destination and tiles are reused.
    for (int64_t dim : outerPermOf(op.getOuterDimsPerm(), perm.size())) outer.push_back(perm[dim]);
    for (int64_t dim : op.getInnerDimsPos()) inner.push_back(perm[dim]);
    rewriter.replaceOpWithNewOp<PackOp>(
        op, op.getResult().getType(), transpose.getInputs()[0], op.getDest(), op.getPaddingValue(),
        op.getInnerTiles(), outerPermAttr(op->getContext(), outer),
        DenseI64ArrayAttr::get(op->getContext(), inner), op.getStaticInnerTilesAttr());
    return success();
  }
};

/// transpose(unpack(p)) into e: dimension d of the unpacked value is dimension inv[d] of e.
class FoldUnPackIntoTranspose : public OperandControlledPattern<TransposeOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(TransposeOp op, PatternRewriter& rewriter) const override {
    if (op->getNumResults() != 1)
      return rewriter.notifyMatchFailure(op, "not a transpose of a tensor");
    auto unpack = op.getInputs()[0].getDefiningOp<UnPackOp>();
    if (!unpack) return rewriter.notifyMatchFailure(op, "the input is not an unpack");
    if (!allows(&op->getOpOperand(0)))
      return rewriter.notifyMatchFailure(op, "the control refuses the fold");
    ArrayRef<int64_t> perm = op.getPermutation();
    SmallVector<int64_t> inverse(perm.size());
    // Here the renaming goes the other way, from the unpacked value to the transpose's result, so
    // it needs the inverse: perm [2, 0, 1] gives [1, 2, 0], and a tiled dimension 0 becomes
    // dimension 1.
    for (size_t i = 0; i < perm.size(); ++i) inverse[perm[i]] = i;
    SmallVector<int64_t> outer, inner;
    for (int64_t dim : outerPermOf(unpack.getOuterDimsPerm(), perm.size()))
      outer.push_back(inverse[dim]);
    for (int64_t dim : unpack.getInnerDimsPos()) inner.push_back(inverse[dim]);
    // The transpose's init already has the final shape, so the new unpack writes straight into it
    // and the old unpack's destination is no longer needed.
    Value init = op.getOutputs()[0];
    rewriter.replaceOpWithNewOp<UnPackOp>(
        op, init.getType(), unpack.getSource(), init, unpack.getInnerTiles(),
        outerPermAttr(op->getContext(), outer), DenseI64ArrayAttr::get(op->getContext(), inner),
        unpack.getStaticInnerTilesAttr());
    return success();
  }
};

// --- Packs and unpacks of empty tensors ------------------------------------------------------

LogicalResult foldPackOfEmpty(PackOp op, PatternRewriter& rewriter) {
  if (!op.getSource().getDefiningOp<tensor::EmptyOp>())
    return rewriter.notifyMatchFailure(op, "the source is not empty");
  // Padding elements have a definite value even when the source has none, and the bare destination
  // would not hold them.
  if (op.getPaddingValue()) return rewriter.notifyMatchFailure(op, "the pack defines its padding");
  // The contents of an empty tensor are unspecified, so any value of the packed type can stand for
  // the result, and the destination has that type.
  rewriter.replaceOp(op, op.getDest());
  return success();
}

// Replaces the unpack by its destination, which has the result's type. No padding test is needed,
// because an unpack only reads elements of its source and all of those are unspecified.
LogicalResult foldUnPackOfEmpty(UnPackOp op, PatternRewriter& rewriter) {
  if (!op.getSource().getDefiningOp<tensor::EmptyOp>())
    return rewriter.notifyMatchFailure(op, "the source is not empty");
  rewriter.replaceOp(op, op.getDest());
  return success();
}

}  // namespace

// A pack that these patterns have lowered no longer matches the folds below, so folds that are
// wanted have to run earlier.
void populateDecomposePackUnpackPatterns(RewritePatternSet& patterns) {
  patterns.add(decomposePack);
  patterns.add(decomposeUnPack);
}

// One control serves all four patterns; each calls it with operand 0 of the op it matched, the
// link to the neighbour that would be bypassed.
void populateFoldIntoPackAndUnpackPatterns(RewritePatternSet& patterns,
                                           const ControlFoldIntoPackUnpackFn& control) {
  patterns
      .add<FoldPadIntoPack, FoldUnPackIntoSlice, FoldTransposeIntoPack, FoldUnPackIntoTranspose>(
          patterns.getContext(), control);
}

// Takes no control: both rewrites apply wherever they match.
void populateFoldPackUnpackIntoTensorEmptyPatterns(RewritePatternSet& patterns) {
  patterns.add(foldPackOfEmpty);
  patterns.add(foldUnPackOfEmpty);
}

}  // namespace tesk::linalg
