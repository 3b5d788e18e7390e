/*
 * Permutes the packed dimensions of one pack and adapts the ops around it so that the computation
 * stays the same. packTranspose makes its checks first, then builds a new pack, a generic that
 * reads it through a permuted map and, if one is given, a new unpack. One combined dimension order
 * drives both the destination shape and the map, so the two cannot disagree. The old ops are
 * removed last, users before the ops they use.
 */
#include "tesk/transforms/packing/PackTranspose.h"

#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::linalg {
namespace {

/// `values` in the order `perm` (identity when empty).
template <class T>
SmallVector<T> permuted(ArrayRef<T> values, ArrayRef<int64_t> perm) {
  // Entry i of the result is values[perm[i]]: [a, b, c] with perm [2, 0, 1] gives [c, a, b].
  // Callers check the permutation with fits first, as the indexing here has no bounds test.
  if (perm.empty()) return SmallVector<T>(values.begin(), values.end());
  SmallVector<T> result;
  for (int64_t index : perm) result.push_back(values[index]);
  return result;
}

/// The outer permutation of a pack or unpack after its packed outer dimensions move by `perm`.
DenseI64ArrayAttr composedOuterPerm(OpBuilder& b, DenseI64ArrayAttr current, ArrayRef<int64_t> perm,
                                    int64_t rank) {
  // Nothing moves, so an absent permutation stays absent.
  if (perm.empty()) return current;
  SmallVector<int64_t> base;
  if (current)
    base.assign(current.getValue().begin(), current.getValue().end());
  else
    for (int64_t i = 0; i < rank; ++i) base.push_back(i);
  // The new permutation selects from the current one, not from the source dimensions: current [1,
  // 0, 2] with perm [2, 0, 1] gives [2, 1, 0].
  return b.getDenseI64ArrayAttr(permuted<int64_t>(base, perm));
}

/// The packed dimension order that the two permutations make, over `outer` + inner dimensions.
SmallVector<int64_t> packedDimOrder(int64_t outer, int64_t inner, ArrayRef<int64_t> outerPerm,
                                    ArrayRef<int64_t> innerPerm) {
  SmallVector<int64_t> order;
  // Inner positions are shifted past the outer ones, so the groups never mix: two outer and two
  // inner dimensions, with only the inner pair swapped, give [0, 1, 3, 2].
  for (int64_t i = 0; i < outer; ++i) order.push_back(outerPerm.empty() ? i : outerPerm[i]);
  for (int64_t j = 0; j < inner; ++j)
    order.push_back(outer + (innerPerm.empty() ? j : innerPerm[j]));
  return order;
}

// An empty permutation stands for the identity and fits any size.
bool fits(ArrayRef<int64_t> perm, size_t size) {
  return perm.empty() || (perm.size() == size && isPermutationVector(perm));
}

}  // namespace

FailureOr<PackTransposeResult> packTranspose(RewriterBase& rewriter, PackOp packOp,
                                             LinalgOp linalgOp, UnPackOp maybeUnPackOp,
                                             ArrayRef<int64_t> outerPerm,
                                             ArrayRef<int64_t> innerPerm) {
  Value packed = packOp.getResult();
  // A single use also means that the structured op reads the pack through one operand only, so one
  // map is all that has to change.
  if (!packed.hasOneUse() || packed.getUses().begin()->getOwner() != linalgOp.getOperation())
    return rewriter.notifyMatchFailure(packOp, "the pack is not used once, by the structured op");
  if (!linalgOp.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(linalgOp, "expected tensors");
  if (linalgOp->getNumRegions() != 1 || !linalgOp->getRegion(0).hasOneBlock())
    return rewriter.notifyMatchFailure(linalgOp, "expected a structured op with a body");
  int64_t sourceRank = cast<RankedTensorType>(packOp.getSource().getType()).getRank();
  int64_t numInner = packOp.getInnerDimsPos().size();
  if (!fits(outerPerm, sourceRank) || !fits(innerPerm, numInner))
    return rewriter.notifyMatchFailure(packOp, "the permutations do not fit the pack");
  OpOperand* operand = &*packed.getUses().begin();
  // Permuting an init changes the type of the tied result too. Its users would see another shape,
  // so it must either have none or go only to the unpack that is permuted with it.
  if (linalgOp.isDpsInit(operand)) {
    OpResult tied = linalgOp.getTiedOpResult(operand);
    if (!maybeUnPackOp && !tied.use_empty())
      return rewriter.notifyMatchFailure(linalgOp,
                                         "the result of the packed init has uses; "
                                         "transpose it through its unpack");
    if (maybeUnPackOp && (!tied.hasOneUse() || maybeUnPackOp.getSource() != tied))
      return rewriter.notifyMatchFailure(linalgOp,
                                         "the unpack is not the one use of the "
                                         "result of the packed init");
  } else if (maybeUnPackOp) {
    return rewriter.notifyMatchFailure(linalgOp, "the pack feeds no init for the unpack");
  }
  if (maybeUnPackOp &&
      (!fits(outerPerm, cast<RankedTensorType>(maybeUnPackOp.getDest().getType()).getRank()) ||
       !fits(innerPerm, maybeUnPackOp.getInnerDimsPos().size())))
    return rewriter.notifyMatchFailure(maybeUnPackOp, "the permutations do not fit the unpack");

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(packOp);
  Location loc = packOp->getLoc();
  // order[i] names the old packed dimension that becomes new dimension i. The destination sizes
  // and the indexing map below must both use this same list.
  SmallVector<int64_t> order = packedDimOrder(sourceRank, numInner, outerPerm, innerPerm);

  // The pack, into a destination of the new shape.
  Value oldDest = packOp.getDest();
  SmallVector<OpFoldResult> destSizes;
  for (int64_t dim : order) destSizes.push_back(makeDimSize(rewriter, loc, oldDest, dim));
  auto elementType = cast<RankedTensorType>(oldDest.getType()).getElementType();
  auto dest = tensor::EmptyOp::create(rewriter, loc, destSizes, elementType);
  SmallVector<OpFoldResult> tiles =
      getMixedValues(packOp.getStaticInnerTiles(), packOp.getInnerTiles(), rewriter.getContext());
  // Tile sizes and innerDimsPos describe the same inner dimensions pairwise, so both take the same
  // permutation: tiles [8, 16] at [0, 1] become [16, 8] at [1, 0].
  SmallVector<OpFoldResult> newTiles = permuted<OpFoldResult>(tiles, innerPerm);
  SmallVector<Value> dynamicTiles;
  SmallVector<int64_t> staticTiles;
  dispatchIndexOpFoldResults(newTiles, dynamicTiles, staticTiles);
  SmallVector<int64_t> innerDimsPos = permuted<int64_t>(packOp.getInnerDimsPos(), innerPerm);
  auto newPack = PackOp::create(
      rewriter, loc, dest.getResult().getType(), packOp.getSource(), dest.getResult(),
      packOp.getPaddingValue(), dynamicTiles,
      composedOuterPerm(rewriter, packOp.getOuterDimsPermAttr(), outerPerm, sourceRank),
      innerDimsPos, staticTiles);

  // The structured op, reading the new layout through a permuted map.
  rewriter.setInsertionPoint(linalgOp);
  SmallVector<AffineMap> maps = linalgOp.getIndexingMapsArray();
  AffineMap oldMap = maps[operand->getOperandNumber()];
  // Only the results move, while the loops stay as they are: (d0, d2, d3, d5) with order [1, 0, 3,
  // 2] becomes (d2, d0, d5, d3), so each iteration still reaches the same element.
  maps[operand->getOperandNumber()] =
      oldMap.withResults(permuted<AffineExpr>(oldMap.getResults(), order));
  SmallVector<Value> operands(linalgOp->getOperands().begin(), linalgOp->getOperands().end());
  operands[operand->getOperandNumber()] = newPack.getResult();
  unsigned numInputs = linalgOp.getNumDpsInputs();
  ArrayRef<Value> all(operands);
  SmallVector<Type> resultTypes;
  // Read from the updated operands, so a transposed init gives its result the transposed type.
  for (Value init : all.drop_front(numInputs)) resultTypes.push_back(init.getType());
  auto generic = rewriter.create<GenericOp>(
      linalgOp->getLoc(), resultTypes, ValueRange(all.take_front(numInputs)),
      ValueRange(all.drop_front(numInputs)), maps, linalgOp.getIteratorTypesArray());
  IRMapping mapping;
  rewriter.cloneRegionBefore(linalgOp->getRegion(0), generic.getRegion(), nullptr, mapping);
  generic->setDiscardableAttrs(linalgOp->getDiscardableAttrDictionary());

  PackTransposeResult result;
  result.transposedPackOp = newPack;
  result.transposedLinalgOp = LinalgOp(generic.getOperation());
  if (maybeUnPackOp) {
    rewriter.setInsertionPoint(maybeUnPackOp);
    // Found through the old op; the generic keeps the results in the same order, so the number is
    // valid for it as well.
    unsigned index = linalgOp.getTiedOpResult(operand).getResultNumber();
    int64_t destRank = cast<RankedTensorType>(maybeUnPackOp.getDest().getType()).getRank();
    SmallVector<OpFoldResult> unpackTiles =
        permuted<OpFoldResult>(getMixedValues(maybeUnPackOp.getStaticInnerTiles(),
                                              maybeUnPackOp.getInnerTiles(), rewriter.getContext()),
                               innerPerm);
    SmallVector<Value> unpackDynamic;
    SmallVector<int64_t> unpackStatic;
    dispatchIndexOpFoldResults(unpackTiles, unpackDynamic, unpackStatic);
    // Source layout, tiles and permutations change together, while the destination and result type
    // stay, so users of the old unpack see the same value.
    auto newUnPack = UnPackOp::create(
        rewriter, maybeUnPackOp->getLoc(), maybeUnPackOp.getResult().getType(),
        generic->getResult(index), maybeUnPackOp.getDest(), unpackDynamic,
        composedOuterPerm(rewriter, maybeUnPackOp.getOuterDimsPermAttr(), outerPerm, destRank),
        permuted<int64_t>(maybeUnPackOp.getInnerDimsPos(), innerPerm), unpackStatic);
    rewriter.replaceOp(maybeUnPackOp, newUnPack.getOperation());
    result.transposedUnPackOp = newUnPack;
  }
  // Comes after the unpack is replaced: the result tied to a packed init now has another type, and
  // by this point no use of it is left.
  rewriter.replaceOp(linalgOp, generic->getResults());
  // The structured op was the pack's one user, so the pack can go only once that op has been
  // replaced.
  rewriter.eraseOp(packOp);
  // The old destination only gave the old pack its shape.
  if (auto empty = oldDest.getDefiningOp<tensor::EmptyOp>(); empty && empty->use_empty())
    rewriter.eraseOp(empty);
  return result;
}

}  // namespace tesk::linalg
