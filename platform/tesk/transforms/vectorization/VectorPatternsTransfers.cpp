// The transfer families: permutation-map lowering, the transfers' tidying, and the folding of
// tensor slices into transfers.
#include <algorithm>
#include <numeric>

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/transforms/analysis/ValueBounds.h"
#include "tesk/transforms/vectorization/TransferMaps.h"
#include "tesk/transforms/vectorization/VectorPatterns.h"

namespace tesk::vector {
namespace {

/// Splits a transposing or broadcasting read into a plain read, a broadcast that adds the
/// broadcast dimensions in front, and a transpose into the read's order.
struct LowerTransferReadMap : OpRewritePattern<TransferReadOp> {
  using OpRewritePattern::OpRewritePattern;
  // For the map (d0, d1) -> (d1, 0, d0) and a vector of 8x2x4, `walked` is [2, 0] and `broadcast`
  // is [1]. The new read gives 4x8, the broadcast 2x4x8, and the transpose by [2, 0, 1] gives
  // 8x2x4 again.
  LogicalResult matchAndRewrite(TransferReadOp op, PatternRewriter& rewriter) const override {
    AffineMap map = op.getPermutationMap();
    if (isPlainMap(map)) return rewriter.notifyMatchFailure(op, "a plain transfer");
    SmallVector<unsigned> walked = resultsBySourceDim(map);
    SmallVector<unsigned> broadcast;
    for (unsigned i = 0; i < map.getNumResults(); ++i)
      if (isBroadcastResult(map, i)) broadcast.push_back(i);
    // With no walked dimension there is nothing left for the narrower read to span.
    if (walked.empty()) return rewriter.notifyMatchFailure(op, "a read that broadcasts every lane");
    // The mask is only transposed below. Lanes along a broadcast dimension may be masked
    // differently, which one narrower read followed by a broadcast cannot express.
    if (op.getMask() && !broadcast.empty())
      return rewriter.notifyMatchFailure(op, "a masked read that broadcasts");

    VectorType type = op.getVectorType();
    Location loc = op->getLoc();
    SmallVector<bool> inBounds;
    // The flags belong to vector dimensions, so they move with them into source order.
    for (unsigned r : walked) inBounds.push_back(op.getInBounds()[r]);
    Value mask = op.getMask();
    if (mask) {
      // The mask is laid out like the vector, so the permutation that puts the vector into source
      // order keeps each lane with its own mask bit.
      SmallVector<int64_t> perm(walked.begin(), walked.end());
      mask = rewriter
                 .create<TransposeOp>(loc, Type(pickDims(cast<VectorType>(mask.getType()), walked)),
                                      mask, ArrayRef<int64_t>(perm))
                 ->getResult(0);
    }
    // Base, indices and padding carry over unchanged: the rewrite alters the order and number of
    // vector dimensions, not the elements that are read.
    Value value = rewriter
                      .create<TransferReadOp>(loc, Type(pickDims(type, walked)), op.getBase(),
                                              op.getIndices(), op.getPadding(), mask,
                                              mapOfDims(map, walked), ArrayRef<bool>(inBounds))
                      ->getResult(0);
    // The broadcast dimensions lead, then the walked ones in source order.
    SmallVector<unsigned> order(broadcast);
    order.append(walked.begin(), walked.end());
    if (!broadcast.empty())
      value = rewriter.create<BroadcastOp>(loc, Type(pickDims(type, order)), value)->getResult(0);
    // `order` tells which result dimension sits at each position of `value`; the transpose needs
    // the inverse, the position that each result dimension comes from. An order of [1, 2, 0] gives
    // the permutation [2, 0, 1].
    SmallVector<int64_t> perm(type.getRank());
    for (unsigned pos = 0; pos < order.size(); ++pos) perm[order[pos]] = pos;
    bool identity = true;
    for (unsigned i = 0; i < perm.size(); ++i) identity = identity && perm[i] == int64_t(i);
    // When the broadcast dimensions already lead and the walked ones follow in source order,
    // `value` has the read's type and no transpose is built.
    if (!identity)
      value = rewriter.create<TransposeOp>(loc, Type(type), value, ArrayRef<int64_t>(perm))
                  ->getResult(0);
    rewriter.replaceOp(op, value);
    return success();
  }
};

/// Whether `op` may stop the program on what a lane holds: an integer division or remainder,
/// which a lane that the mask turned off and that now holds whatever the source holds there
/// could make divide by zero.
bool mayFaultOnLane(Operation* op) {
  // The test goes by the op's name, so any name containing "div" or "rem" counts. Floating-point
  // forms are let through by their element type, since they yield a NaN or an infinity instead of
  // stopping. A result is looked at only once the name has matched.
  StringRef name = op->getName().getStringRef();
  bool divides = name.find("div") != StringRef::npos || name.find("rem") != StringRef::npos;
  return divides && !getElementTypeOrSelf(op->getResult(0).getType()).isFloat();
}

/// Whether every lane of `value` only reaches, lane for lane through elementwise ops, the
/// source of a reduction or contraction masked by `mask` itself, which leaves out the lanes that
/// the mask turns off.
bool onlyReachesOpsMaskedBy(Value value, Value mask) {
  // Every use has to fall under one of the three cases below; the first that does not ends the
  // walk with false. A value without uses passes.
  for (OpOperand& use : value.getUses()) {
    Operation* user = use.getOwner();
    Operation* parent = user->getParentOp();
    // Masks are compared as values: an equal mask computed by a second op does not count as the
    // same.
    bool maskedAlike = parent && isa<MaskOp>(parent) && parent->getOperand(0) == mask;
    // Operand 0 is the source being reduced. The same value used as the accumulator is not covered
    // by the mask lane for lane, so that use is not accepted.
    if (isa<MultiDimReductionOp>(user) && use.getOperandNumber() == 0 && maskedAlike) continue;
    // The mask of a contraction ranges over its iteration space. Lanes of an operand line up with
    // those of the mask only if the operand's indexing map is the identity, so a transposed or
    // projected operand is refused.
    if (auto contract = dyn_cast<ContractionOp>(user);
        contract && use.getOperandNumber() < 2 && maskedAlike &&
        cast<AffineMapAttr>(contract.getIndexingMaps()[use.getOperandNumber()])
            .getValue()
            .isIdentity())
      continue;
    // An elementwise op of the same shape hands lane i on to lane i, so the question moves to the
    // uses of its result. An op that may fault is refused even if its result is masked later,
    // because it would already have run on the lanes that were off.
    if (user->hasTrait<OpTrait::Elementwise>() && !mayFaultOnLane(user) &&
        user->getNumResults() == 1 && isa<VectorType>(user->getResult(0).getType()) &&
        cast<VectorType>(user->getResult(0).getType()).getShape() ==
            cast<VectorType>(value.getType()).getShape() &&
        onlyReachesOpsMaskedBy(user->getResult(0), mask))
      continue;
    return false;
  }
  return true;
}

/// Drops the mask of a read whose lanes only reach ops masked by the same mask: the lanes it
/// turns off are never combined, so what they hold does not matter. Every dimension that walks
/// the source may then run past it, and reads the padding there.
struct DropMaskOfMaskedUses : OpRewritePattern<TransferReadOp> {
  using OpRewritePattern::OpRewritePattern;
  // This also opens the way for the lowering of reads that broadcast: that pattern refuses them
  // while they carry a mask, and can split them once it is gone.
  LogicalResult matchAndRewrite(TransferReadOp op, PatternRewriter& rewriter) const override {
    Value mask = op.getMask();
    if (!mask || isPlainMap(op.getPermutationMap()))
      return rewriter.notifyMatchFailure(op, "no mask, or a plain transfer");
    if (!onlyReachesOpsMaskedBy(op.getVector(), mask))
      return rewriter.notifyMatchFailure(op, "lanes that reach ops not masked alike");
    AffineMap map = op.getPermutationMap();
    // The old flags cannot be kept, since they may have relied on the mask. A source of 5 elements
    // read as 8 lanes under a mask of 5 has lanes 5 to 7 past the end once the mask is dropped.
    // Broadcast dimensions walk nothing and stay in bounds.
    SmallVector<bool> inBounds;
    for (unsigned i = 0; i < map.getNumResults(); ++i)
      inBounds.push_back(isBroadcastResult(map, i));
    rewriter.replaceOpWithNewOp<TransferReadOp>(op, Type(op.getVectorType()), op.getBase(),
                                                op.getIndices(), op.getPadding(), Value(), map,
                                                ArrayRef<bool>(inBounds));
    return success();
  }
};

/// Writes a transposing write's vector in source order instead.
struct LowerTransferWriteMap : OpRewritePattern<TransferWriteOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(TransferWriteOp op, PatternRewriter& rewriter) const override {
    AffineMap map = op.getPermutationMap();
    if (isPlainMap(map)) return rewriter.notifyMatchFailure(op, "a plain transfer");
    // A broadcast result would send several lanes to the same element, and no transpose gives such
    // a write a plain map.
    for (unsigned i = 0; i < map.getNumResults(); ++i)
      if (isBroadcastResult(map, i))
        return rewriter.notifyMatchFailure(op, "a write that broadcasts");
    SmallVector<unsigned> walked = resultsBySourceDim(map);
    // Here `walked` serves as the permutation itself, not its inverse, because the vector goes
    // into source order rather than out of it. For the map (d0, d1) -> (d1, d0), a vector of 8x4
    // is transposed by [1, 0] to 4x8.
    SmallVector<int64_t> perm(walked.begin(), walked.end());
    SmallVector<bool> inBounds;
    for (unsigned r : walked) inBounds.push_back(op.getInBounds()[r]);
    Location loc = op->getLoc();
    Value value = rewriter
                      .create<TransposeOp>(loc, Type(pickDims(op.getVectorType(), walked)),
                                           op.getValue(), ArrayRef<int64_t>(perm))
                      ->getResult(0);
    Value mask = op.getMask();
    if (mask)
      mask = rewriter
                 .create<TransposeOp>(loc, Type(pickDims(cast<VectorType>(mask.getType()), walked)),
                                      mask, ArrayRef<int64_t>(perm))
                 ->getResult(0);
    auto write = rewriter.create<TransferWriteOp>(loc, value, op.getBase(), op.getIndices(), mask,
                                                  mapOfDims(map, walked), ArrayRef<bool>(inBounds));
    // A write to a buffer has no results, so the list is empty there; a write to a tensor hands on
    // the updated tensor.
    rewriter.replaceOp(op, write->getResults());
    return success();
  }
};

/// The in-bounds flags with every dimension marked whose lanes provably stay inside the source;
/// nothing when no flag changes.
std::optional<SmallVector<bool>> inferInBounds(AffineMap map, ArrayRef<bool> flags,
                                               ShapedType shaped, VectorType vector,
                                               ValueRange indices) {
  // Take an extent of 16 and 4 lanes: an index of at most 12 is in bounds, as its last lane reads
  // element 15, while one that may reach 13 leaves the flag as it was.
  SmallVector<bool> inferred(flags.begin(), flags.end());
  bool changed = false;
  for (unsigned i = 0; i < map.getNumResults(); ++i) {
    // The number of lanes of a scalable dimension is not known here, so its end cannot be compared
    // with the extent.
    if (inferred[i] || isBroadcastResult(map, i) || vector.getScalableDims()[i]) continue;
    unsigned dim = map.getDimPosition(i);
    if (shaped.isDynamicDim(dim)) continue;
    std::optional<IndexRange> range = computeIndexRange(OpFoldResult(indices[dim]));
    // Without a range, or with one that reaches below zero, the first lane may already lie outside
    // the source.
    if (!range || range->lower < 0) continue;
    // upper + size <= extent, without overflow: the extent and the size are small and positive.
    if (range->upper > shaped.getDimSize(dim) - vector.getShape()[i]) continue;
    inferred[i] = true;
    changed = true;
  }
  // Returning nothing makes the pattern fail to match, so a greedy driver does not visit the same
  // op forever. Flags only ever go from false to true.
  if (!changed) return std::nullopt;
  return inferred;
}

template <class TransferOp>
struct InferInBounds : OpRewritePattern<TransferOp> {
  using OpRewritePattern<TransferOp>::OpRewritePattern;
  LogicalResult matchAndRewrite(TransferOp op, PatternRewriter& rewriter) const override {
    std::optional<SmallVector<bool>> inferred =
        inferInBounds(op.getPermutationMap(), op.getInBounds(), op.getShapedType(),
                      op.getVectorType(), op.getIndices());
    if (!inferred) return rewriter.notifyMatchFailure(op, "no dimension shown to be in bounds");
    rewriter.modifyOpInPlace(op, [&] { op.setInBounds(ArrayRef<bool>(*inferred)); });
    return success();
  }
};

/// Drops a tensor write whose lanes the next write overwrites: same place, map and vector
/// type, neither masked, and the first one's tensor used by the second alone.
struct DropOverwrittenWrite : OpRewritePattern<TransferWriteOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(TransferWriteOp op, PatternRewriter& rewriter) const override {
    auto previous = op.getBase().getDefiningOp<TransferWriteOp>();
    // Any other user of the first write's tensor would still need to see its lanes, so the write
    // can go only if this op is the sole user.
    if (!previous || !previous->getResult(0).hasOneUse())
      return rewriter.notifyMatchFailure(op, "no earlier write used by this one alone");
    // A masked second write would let lanes of the first show through. Indices are compared as
    // values, so equal constants from two different ops do not match.
    if (op.getMask() || previous.getMask() ||
        previous.getPermutationMap() != op.getPermutationMap() ||
        previous.getVectorType() != op.getVectorType() ||
        !std::equal(op.getIndices().begin(), op.getIndices().end(), previous.getIndices().begin(),
                    previous.getIndices().end()))
      return rewriter.notifyMatchFailure(op, "the writes do not cover the same lanes");
    Value tensor = previous.getBase();
    // The second write is moved to the earlier tensor first, which leaves the first write without
    // uses when it is erased.
    rewriter.modifyOpInPlace(op, [&] { op.getBaseMutable().assign(tensor); });
    rewriter.eraseOp(previous);
    return success();
  }
};

}  // namespace

void populateVectorTransferPermutationMapLoweringPatterns(RewritePatternSet& patterns,
                                                          PatternBenefit benefit) {
  // The three belong together: dropping a mask can turn a read that the first pattern refuses into
  // one it lowers.
  patterns.add<LowerTransferReadMap, LowerTransferWriteMap, DropMaskOfMaskedUses>(
      patterns.getContext(), benefit);
}

void populateVectorTransferCanonicalizationPatterns(RewritePatternSet& patterns) {
  patterns.add<InferInBounds<TransferReadOp>, InferInBounds<TransferWriteOp>, DropOverwrittenWrite>(
      patterns.getContext());
}

}  // namespace tesk::vector

namespace tesk::tensor {
namespace {

using vector::TransferReadOp;
using vector::TransferWriteOp;

// A stride that is not a known constant counts as not 1. An empty list passes, as for a slice of
// rank 0.
bool allOnes(ArrayRef<OpFoldResult> values) {
  return std::all_of(values.begin(), values.end(),
                     [](OpFoldResult v) { return isConstantIntValue(v, 1); });
}

/// Reads straight from the tensor a slice was taken of.
struct FoldSliceIntoRead : OpRewritePattern<TransferReadOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(TransferReadOp op, PatternRewriter& rewriter) const override {
    auto slice = op.getBase().getDefiningOp<ExtractSliceOp>();
    if (!slice) return rewriter.notifyMatchFailure(op, "a read of no slice");
    if (!allOnes(slice.getMixedStrides()))
      return rewriter.notifyMatchFailure(op, "a slice with strides other than 1");
    AffineMap map = op.getPermutationMap();
    // Lanes past the end of the slice hold the padding, but in the tensor real elements may lie
    // there. Reading 8 lanes from a slice of 4 would change lanes 4 to 7 if it were folded.
    for (unsigned i = 0; i < map.getNumResults(); ++i)
      if (!op.getInBounds()[i])
        return rewriter.notifyMatchFailure(op, "a read that may run past the slice");

    // Slice dimension j is dimension kept[j] of the tensor.
    SmallVector<bool> dropped = slice.getDroppedDims();
    // A slice of 8x16 taken from 8x1x16 drops dimension 1, so `kept` is [0, 2] and the map (d0,
    // d1) -> (d1) becomes (d0, d1, d2) -> (d2). Broadcast results name no dimension and stay as
    // they are.
    SmallVector<unsigned> kept;
    for (unsigned d = 0; d < dropped.size(); ++d)
      if (!dropped[d]) kept.push_back(d);
    TESKContext* context = rewriter.getContext();
    unsigned rank = dropped.size();
    SmallVector<AffineExpr> results;
    for (AffineExpr result : map.getResults()) {
      std::optional<unsigned> dim = result.getDimPosition();
      results.push_back(dim ? getAffineDimExpr(kept[*dim], context) : result);
    }
    Location loc = op->getLoc();
    SmallVector<OpFoldResult> offsets = slice.getMixedOffsets();
    SmallVector<Value> indices;
    AffineExpr sum = getAffineDimExpr(0, context) + getAffineDimExpr(1, context);
    // `j` advances only on kept dimensions, because the read has one index per slice dimension.
    // Offsets [2, 5, 0] with dimension 1 dropped and indices [a, b] give [2 + a, 5, b].
    for (unsigned d = 0, j = 0; d < rank; ++d) {
      OpFoldResult index = offsets[d];
      if (!dropped[d])
        index = affine::makeComposedFoldedAffineApply(rewriter, loc, sum,
                                                      {offsets[d], op.getIndices()[j++]});
      indices.push_back(getValueOrCreateConstantIndexOp(rewriter, loc, index));
    }
    rewriter.replaceOpWithNewOp<TransferReadOp>(
        op, Type(op.getVectorType()), slice.getSource(), ValueRange(indices), op.getPadding(),
        op.getMask(), AffineMap::get(rank, 0, results, context), op.getInBounds());
    return success();
  }
};

/// Writes straight into the tensor a slice is inserted into.
struct FoldInsertOfWrite : OpRewritePattern<InsertSliceOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(InsertSliceOp op, PatternRewriter& rewriter) const override {
    auto write = op.getSource().getDefiningOp<TransferWriteOp>();
    if (!write || !write->getResult(0).hasOneUse())
      return rewriter.notifyMatchFailure(op, "no write inserted alone");
    if (!allOnes(op.getMixedStrides()))
      return rewriter.notifyMatchFailure(op, "a slice with strides other than 1");
    auto sourceType = op.getSourceType();
    // The write's map is reused on the destination as it stands, so both tensors need the same
    // dimensions.
    if (sourceType.getRank() != op.getType().getRank())
      return rewriter.notifyMatchFailure(op, "an insertion that drops dimensions");
    if (write.getMask() || !sourceType.hasStaticShape())
      return rewriter.notifyMatchFailure(op, "a masked write or a dynamic slice");
    AffineMap map = write.getPermutationMap();
    VectorType vector = write.getVectorType();
    // The write has to fill the whole slice, since the tensor it writes into is forgotten by the
    // fold and any element left unwritten would come from there. A dimension the map does not name
    // covers one element: a vector of 8 fills a slice of 1x8 through (d0, d1) -> (d1). A longer
    // vector is refused too, as its extra lanes could land in the destination beside the slice.
    for (int64_t d = 0; d < sourceType.getRank(); ++d) {
      if (!isConstantIntValue(OpFoldResult(write.getIndices()[d]), 0))
        return rewriter.notifyMatchFailure(op, "a write that starts inside its tensor");
      std::optional<unsigned> result = map.findDim(d);
      int64_t covered = result ? vector.getShape()[*result] : 1;
      if ((result && vector.getScalableDims()[*result]) || covered != sourceType.getDimSize(d))
        return rewriter.notifyMatchFailure(op, "a write that leaves part of its tensor");
    }
    Location loc = op->getLoc();
    SmallVector<Value> indices =
        getValueOrCreateConstantIndexOp(rewriter, loc, op.getMixedOffsets());
    // The vector covers exactly the slice, and the slice lies inside the destination, so every
    // lane is in bounds.
    SmallVector<bool> inBounds(vector.getRank(), true);
    auto folded =
        rewriter.create<TransferWriteOp>(loc, write.getValue(), op.getDest(), ValueRange(indices),
                                         Value(), map, ArrayRef<bool>(inBounds));
    // Replacing the insertion removes the write's only use, so the write can be erased after it
    // but not before.
    rewriter.replaceOp(op, folded->getResults());
    rewriter.eraseOp(write);
    return success();
  }
};

}  // namespace

void populateFoldTensorSubsetIntoVectorTransferPatterns(RewritePatternSet& patterns) {
  patterns.add<FoldSliceIntoRead, FoldInsertOfWrite>(patterns.getContext());
}

}  // namespace tesk::tensor
