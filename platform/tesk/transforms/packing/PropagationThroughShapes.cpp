/*
 * Moves a pack above the pad, collapse or expand that feeds it, and an unpack below the one that
 * consumes it, so that the shape op works on packed data. Each pattern reads the layout of the
 * pack or unpack into a `Tiling`; for a reshape it carries the layout across with `toExpanded` or
 * `toCollapsed`, while for a pad it keeps the layout and converts the amounts with
 * `packedPadAmounts`. Those helpers give nothing when no exact counterpart exists, and the pattern
 * then fails before it has created any op. Only after every check do `packAs` and `unpackAs` build
 * the replacement.
 */
#include "tesk/transforms/packing/PropagationThroughShapes.h"

#include <algorithm>

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::linalg {
namespace {

using Groups = SmallVector<SmallVector<int64_t>>;

/// A pack's or unpack's layout in full: the outer order as a permutation, the tiled dimensions,
/// and the tiles as the op stores them.
struct Tiling {
  // Entry i of `innerPos` and entry i of `staticTiles` describe the same tile, so moving a tile to
  // another dimension may change the entry of `innerPos` but not its place in the list.
  // `outerPerm[i]` is the unpacked dimension that stands at outer position i of the packed shape.
  SmallVector<int64_t> outerPerm, innerPos, staticTiles;
  // One value for each dynamic entry of `staticTiles`, in the same order, so neither list can be
  // reordered alone.
  SmallVector<Value> dynamicTiles;

  // `rank` is the rank of the unpacked side: the source of a pack, the result of an unpack. It
  // matters only when the op stores no outer order.
  template <class Op>
  static Tiling of(Op op, int64_t rank) {
    Tiling tiling;
    // An absent order and an empty one both become the written-out identity, so the code below can
    // walk `outerPerm` without a special case.
    if (std::optional<ArrayRef<int64_t>> perm = op.getOuterDimsPerm(); perm && !perm->empty())
      tiling.outerPerm.assign(perm->begin(), perm->end());
    else
      for (int64_t i = 0; i < rank; ++i) tiling.outerPerm.push_back(i);
    tiling.innerPos.assign(op.getInnerDimsPos().begin(), op.getInnerDimsPos().end());
    tiling.staticTiles.assign(op.getStaticInnerTiles().begin(), op.getStaticInnerTiles().end());
    tiling.dynamicTiles.assign(op.getInnerTiles().begin(), op.getInnerTiles().end());
    return tiling;
  }
  /// Which tile `dim` has, -1 when it has none.
  int64_t tileIndex(int64_t dim) const {
    // The result indexes `innerPos` and `staticTiles` alike: with `innerPos` {2, 0}, dimension 0
    // gives 1 and dimension 1 gives -1.
    auto found = std::ranges::find(innerPos, dim);
    return found == innerPos.end() ? -1 : found - innerPos.begin();
  }
  SmallVector<OpFoldResult> tiles(TESKContext* context) const {
    return getMixedValues(staticTiles, dynamicTiles, context);
  }
  /// The outer order as the op stores it: absent when it is the identity.
  DenseI64ArrayAttr permAttr(TESKContext* context) const {
    // One entry out of place is enough to store the whole order: {1, 0} is stored, {0, 1} gives
    // the null attribute.
    for (int64_t i = 0; i < static_cast<int64_t>(outerPerm.size()); ++i)
      if (outerPerm[i] != i) return DenseI64ArrayAttr::get(context, outerPerm);
    return DenseI64ArrayAttr();
  }
  /// The packed shape of `shape`, as far as it is static.
  SmallVector<int64_t> packedShape(ArrayRef<int64_t> shape) const {
    SmallVector<int64_t> result;
    // For shape 30x64 with outer order {1, 0} and dimension 0 tiled by 8, the result is 64, 4, 8:
    // dimension 1 unchanged, then 30 / 8 rounded up, then the tile.
    for (int64_t dim : outerPerm) {
      int64_t size = shape[dim], index = tileIndex(dim);
      // A dynamic size stays dynamic whatever its tile, and a static size becomes dynamic under a
      // dynamic tile.
      if (index >= 0 && !ShapedType::isDynamic(size))
        size = ShapedType::isDynamic(staticTiles[index]) ? ShapedType::kDynamic
                                                         : quab::ceilDiv(size, staticTiles[index]);
      result.push_back(size);
    }
    // The tiles come last in the order of `innerPos`; the outer order does not touch them.
    result.append(staticTiles.begin(), staticTiles.end());
    return result;
  }
};

// A dynamic size does not count as one, even if it may turn out to be one at run time, so the
// callers stay conservative.
bool isStaticOne(int64_t size) { return size == 1; }

/// Whether tiling dimension `dim` of `group` by `tile` is tiling the whole group by it: every
/// later dimension is of size one, and either every earlier one is too, or the tile divides
/// `dim`, so that a row-major walk of the group crosses tiles exactly where `dim` does.
bool tileFollows(ArrayRef<int64_t> group, int64_t dim, int64_t tile, ArrayRef<int64_t> shape) {
  auto at = std::ranges::find(group, dim);
  if (at == group.end()) return false;
  // A later dimension of size above one would separate the elements of a tile. In a group of 8x4
  // tiled by 2 along the 8, a tile pairs elements four apart in the collapsed order, which no tile
  // of the collapsed dimension does.
  if (!std::all_of(at + 1, group.end(), [&](int64_t d) { return isStaticOne(shape[d]); }))
    return false;
  // With nothing but ones around it, `dim` is the whole group, so the tile may be dynamic or leave
  // a partial last tile: 1x30 by 8 matches 30 by 8, four tiles on both sides.
  if (std::all_of(group.begin(), at, [&](int64_t d) { return isStaticOne(shape[d]); })) return true;
  // Here `dim` is walked several times, so each walk must end on a tile boundary. A group of 4x8
  // tiled by 4 gives 4x2 tiles, the 8 tiles of the collapsed 32; a tile of 16 is refused, because
  // it would run across two rows. Both numbers must be static to prove this.
  return !ShapedType::isDynamic(tile) && !ShapedType::isDynamic(shape[dim]) &&
         shape[dim] % tile == 0;
}

/// The tiling on the expanded side of `groups` of `collapsed`, a tiling on the collapsed side;
/// none when a tile does not follow its group.
std::optional<Tiling> toExpanded(const Tiling& collapsed, const Groups& groups,
                                 ArrayRef<int64_t> expandedShape) {
  // No groups means that the collapsed side has rank zero, so dimensions on the expanded side
  // belong to no group and have nothing to be mapped from.
  if (groups.empty()) return std::nullopt;
  // The copy keeps the tile sizes, static and dynamic; only the dimension lists are rebuilt.
  Tiling expanded = collapsed;
  expanded.outerPerm.clear();
  expanded.innerPos.clear();
  // Each collapsed dimension is replaced by its whole group, kept together and in order: order {1,
  // 0} with groups {0, 1} and {2} becomes {2, 0, 1}.
  for (int64_t dim : collapsed.outerPerm)
    expanded.outerPerm.append(groups[dim].begin(), groups[dim].end());
  for (size_t i = 0; i < collapsed.innerPos.size(); ++i) {
    const SmallVector<int64_t>& group = groups[collapsed.innerPos[i]];
    // The tile goes to the innermost dimension that is not of size one.
    auto inner = std::find_if(group.rbegin(), group.rend(),
                              [&](int64_t d) { return !isStaticOne(expandedShape[d]); });
    // In a group of sizes 4x8x1 the tile goes to the 8. When all sizes are one, the last dimension
    // takes it.
    int64_t dim = inner == group.rend() ? group.back() : *inner;
    // A single tile that does not fit rejects the whole layout, since a pack cannot be moved for
    // some of its tiles only.
    if (!tileFollows(group, dim, collapsed.staticTiles[i], expandedShape)) return std::nullopt;
    expanded.innerPos.push_back(dim);
  }
  return expanded;
}

/// The tiling on the collapsed side of `groups` of `expanded`; none when a group is split by the
/// outer order, holds two tiles, or is not followed by its tile.
std::optional<Tiling> toCollapsed(const Tiling& expanded, const Groups& groups,
                                  ArrayRef<int64_t> expandedShape) {
  // As in `toExpanded`, a collapsed side of rank zero is not handled.
  if (groups.empty()) return std::nullopt;
  // Maps each expanded dimension to its group; -1 marks a dimension that no group holds.
  SmallVector<int64_t> groupOf(expandedShape.size(), -1);
  for (size_t g = 0; g < groups.size(); ++g)
    for (int64_t dim : groups[g]) groupOf[dim] = g;
  Tiling collapsed = expanded;
  collapsed.outerPerm.clear();
  collapsed.innerPos.clear();
  // Takes the outer order apart one whole group at a time. With groups {0, 1} and {2}, order {2,
  // 0, 1} becomes {1, 0}, while {0, 2, 1} fails because dimension 2 parts the first group, and {1,
  // 0, 2} because the group is reversed.
  for (size_t i = 0; i < expanded.outerPerm.size();) {
    int64_t g = groupOf[expanded.outerPerm[i]];
    if (g < 0) return std::nullopt;
    for (size_t k = 0; k < groups[g].size(); ++k)
      if (i + k >= expanded.outerPerm.size() || expanded.outerPerm[i + k] != groups[g][k])
        return std::nullopt;
    collapsed.outerPerm.push_back(g);
    // Steps over the group just matched, so that `i` stands at the start of a group on every
    // round.
    i += groups[g].size();
  }
  for (size_t i = 0; i < expanded.innerPos.size(); ++i) {
    int64_t dim = expanded.innerPos[i], g = groupOf[dim];
    // `collapsed.innerPos` is still being filled, so this lookup finds a tile that an earlier
    // round gave to the same group. A dimension of a pack can have only one tile.
    if (collapsed.tileIndex(g) >= 0 ||
        !tileFollows(groups[g], dim, expanded.staticTiles[i], expandedShape))
      return std::nullopt;
    collapsed.innerPos.push_back(g);
  }
  return collapsed;
}

/// The groups between the packed collapsed and the packed expanded shapes: each outer
/// dimension's group in the collapsed outer order, then the tiles one by one.
Groups packedGroups(const Groups& groups, const Tiling& collapsed) {
  // The indices count positions in the packed expanded shape, not dimensions of the unpacked one,
  // hence the running `next`. Groups {0, 1} and {2} in collapsed order {1, 0} with one tile give
  // {0}, {1, 2}, {3}.
  Groups result;
  int64_t next = 0;
  for (int64_t dim : collapsed.outerPerm) {
    SmallVector<int64_t> group;
    for (size_t k = 0; k < groups[dim].size(); ++k) group.push_back(next++);
    result.push_back(group);
  }
  // A tile has the same size on both sides of the reshape, so it forms a group of its own.
  for (size_t i = 0; i < collapsed.innerPos.size(); ++i) result.push_back({next++});
  return result;
}

/// Whether a reshape between the two shapes verifies: a collapsed size is dynamic exactly when
/// one of its group is.
bool reshapeAgrees(const Groups& groups, ArrayRef<int64_t> collapsed, ArrayRef<int64_t> expanded) {
  for (size_t g = 0; g < groups.size(); ++g) {
    // One dynamic member makes the product of the group unknown, so the collapsed size has to be
    // dynamic too.
    bool dynamic = std::ranges::any_of(
        groups[g], [&](int64_t dim) { return ShapedType::isDynamic(expanded[dim]); });
    if (dynamic != ShapedType::isDynamic(collapsed[g])) return false;
  }
  return true;
}

// A replacement must have the type its users expect, but types rebuilt from sizes can be more or
// less static than the old one. The cast bridges that and is left out when the types already
// agree.
Value castTo(PatternRewriter& rewriter, Location loc, Value value, Type type) {
  if (value.getType() == type) return value;
  return tensor::CastOp::create(rewriter, loc, type, value).getDest();
}

/// `value` packed as `tiling` says into a new tensor, past its end with `padding`.
Value packAs(PatternRewriter& rewriter, Location loc, Value value, const Tiling& tiling,
             Value padding) {
  SmallVector<OpFoldResult> sizes = tensor::getMixedSizes(rewriter, loc, value);
  SmallVector<OpFoldResult> tiles = tiling.tiles(rewriter.getContext());
  AffineExpr d0 = getAffineDimExpr(0, rewriter.getContext());
  AffineExpr d1 = getAffineDimExpr(1, rewriter.getContext());
  SmallVector<OpFoldResult> packedSizes;
  // Lists the outer sizes in packed order. A tiled size is rounded up so that a partial last tile
  // gets room: 30 by 8 takes 4 tiles.
  for (int64_t dim : tiling.outerPerm) {
    int64_t index = tiling.tileIndex(dim);
    packedSizes.push_back(index < 0
                              ? sizes[dim]
                              : affine::makeComposedFoldedAffineApply(rewriter, loc, d0.ceilDiv(d1),
                                                                      {sizes[dim], tiles[index]}));
  }
  // Same order as in `packedShape`: outer sizes first, then the tiles.
  packedSizes.append(tiles.begin(), tiles.end());
  Type element = cast<RankedTensorType>(value.getType()).getElementType();
  auto empty = tensor::EmptyOp::create(rewriter, loc, packedSizes, element);
  // The result type is that of the new empty tensor, so it can differ from the type of the pack
  // being replaced; `padding` is passed on as the caller gave it.
  return PackOp::create(rewriter, loc, empty.getResult().getType(), value, empty.getResult(),
                        padding, tiling.dynamicTiles, tiling.permAttr(rewriter.getContext()),
                        tiling.innerPos, tiling.staticTiles)
      .getResult();
}

// The result takes the type of `dest`, whose shape also decides how much of a partial last tile is
// kept.
Value unpackAs(PatternRewriter& rewriter, Location loc, Value packed, Value dest,
               const Tiling& tiling) {
  return UnPackOp::create(rewriter, loc, dest.getType(), packed, dest, tiling.dynamicTiles,
                          tiling.permAttr(rewriter.getContext()), tiling.innerPos,
                          tiling.staticTiles)
      .getResult();
}

// --- Pads ------------------------------------------------------------------------------------

/// The amounts of a pad of `low` and `high` on the packed side of `tiling`: whole tiles along a
/// tiled dimension, nothing along the tiles. None when a tiled dimension of `shape` is padded
/// by a part of a tile or by an amount not known, or is not known to be whole tiles itself.
std::optional<std::pair<SmallVector<OpFoldResult>, SmallVector<OpFoldResult>>> packedPadAmounts(
    OpBuilder& builder, ArrayRef<OpFoldResult> low, ArrayRef<OpFoldResult> high,
    ArrayRef<int64_t> shape, const Tiling& tiling) {
  SmallVector<OpFoldResult> packedLow, packedHigh;
  for (int64_t dim : tiling.outerPerm) {
    int64_t index = tiling.tileIndex(dim);
    // An untiled dimension has the same size packed and unpacked, so its amounts carry over as
    // they are, dynamic ones included.
    if (index < 0) {
      packedLow.push_back(low[dim]);
      packedHigh.push_back(high[dim]);
      continue;
    }
    std::optional<int64_t> l = getConstantIntValue(low[dim]), h = getConstantIntValue(high[dim]);
    int64_t tile = tiling.staticTiles[index];
    // An amount that is not a known constant compares unequal to zero, so it enters this branch
    // and is refused there. A dimension without padding skips the checks, so its size and tile may
    // be dynamic.
    if (l != 0 || h != 0) {
      // With tile 8, size 16 and high padding 8 become two tiles and one more. Size 12 is refused
      // even for padding of 8: the padding would start at element 12, in the middle of the second
      // tile, where adding whole tiles cannot put it.
      if (!l || !h || ShapedType::isDynamic(tile) || ShapedType::isDynamic(shape[dim]) ||
          *l % tile != 0 || *h % tile != 0 || shape[dim] % tile != 0)
        return std::nullopt;
    }
    // A zero amount may come with a tile that was not checked, so it is divided by 1 and stays
    // zero.
    packedLow.push_back(builder.getIndexAttr(*l / (l == 0 ? 1 : tile)));
    packedHigh.push_back(builder.getIndexAttr(*h / (h == 0 ? 1 : tile)));
  }
  // The packed tensor has one trailing dimension per tile, and the pad needs an amount for every
  // dimension.
  for (size_t i = 0; i < tiling.innerPos.size(); ++i) {
    packedLow.push_back(builder.getIndexAttr(0));
    packedHigh.push_back(builder.getIndexAttr(0));
  }
  return std::make_pair(packedLow, packedHigh);
}

/// pack(pad x) -> pad'(pack x)
class BubbleUpPackThroughPad : public OperandControlledPattern<PackOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(PackOp pack, PatternRewriter& rewriter) const override {
    auto pad = pack.getSource().getDefiningOp<tensor::PadOp>();
    // The pad is erased at the end, so the pack must be its only user.
    if (!pad || !pad.getResult().hasOneUse())
      return rewriter.notifyMatchFailure(pack, "the source is not a pad of one use");
    // Operand 0 is the source of the pack, the edge across which it would move.
    if (!allows(&pack->getOpOperand(0)))
      return rewriter.notifyMatchFailure(pack, "the control keeps the pack in place");
    // The new pad is filled with one value, so a pad whose body computes its elements cannot be
    // rebuilt from it.
    Value padding = pad.getConstantPaddingValue();
    if (!padding || pad.getNofold())
      return rewriter.notifyMatchFailure(pack, "the pad computes its padding or is nofold");
    Tiling tiling = Tiling::of(pack, pad.getSourceType().getRank());
    auto amounts = packedPadAmounts(rewriter, pad.getMixedLowPad(), pad.getMixedHighPad(),
                                    pad.getSourceType().getShape(), tiling);
    if (!amounts)
      return rewriter.notifyMatchFailure(pack, "the pad pads a tiled dimension by part of a tile");

    // From here on ops are created, so nothing below may report a match failure: a pattern that
    // fails must leave the IR as it was.
    Location loc = pack->getLoc();
    rewriter.setInsertionPoint(pack);
    // The unpadded source is packed with the layout unchanged, since a pad neither adds nor
    // reorders dimensions.
    Value packed = packAs(rewriter, loc, pad.getSource(), tiling, pack.getPaddingValue());
    // The null result type leaves it to the pad to infer its type from the packed source and the
    // amounts.
    auto padded = tensor::PadOp::create(rewriter, loc, RankedTensorType(), packed, amounts->first,
                                        amounts->second, padding, false);
    rewriter.replaceOp(pack, castTo(rewriter, loc, padded.getResult(), pack.getResult().getType()));
    // Must follow the replacement of the pack, because an op that still has users cannot be
    // erased.
    rewriter.eraseOp(pad);
    return success();
  }
};

/// pad(unpack p) -> unpack(pad' p)
class PushDownUnPackThroughPad : public OperandControlledPattern<tensor::PadOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(tensor::PadOp pad, PatternRewriter& rewriter) const override {
    auto unpack = pad.getSource().getDefiningOp<UnPackOp>();
    // The unpack may have other users: it is not erased here, and they keep reading it.
    if (!unpack) return rewriter.notifyMatchFailure(pad, "the source is not an unpack");
    if (!allows(&pad->getOpOperand(0)))
      return rewriter.notifyMatchFailure(pad, "the control keeps the unpack in place");
    Value padding = pad.getConstantPaddingValue();
    if (!padding || pad.getNofold())
      return rewriter.notifyMatchFailure(pad, "the pad computes its padding or is nofold");
    Tiling tiling = Tiling::of(unpack, pad.getSourceType().getRank());
    SmallVector<OpFoldResult> low = pad.getMixedLowPad(), high = pad.getMixedHighPad();
    // The shape checked is that of the unpacked result, so a padded tiled dimension cannot be one
    // where the unpack drops part of its last tile.
    auto amounts = packedPadAmounts(rewriter, low, high, pad.getSourceType().getShape(), tiling);
    if (!amounts)
      return rewriter.notifyMatchFailure(pad, "the pad pads a tiled dimension by part of a tile");

    Location loc = pad->getLoc();
    rewriter.setInsertionPoint(pad);
    auto padded = tensor::PadOp::create(rewriter, loc, RankedTensorType(), unpack.getSource(),
                                        amounts->first, amounts->second, padding, false);
    // The size of a padded dimension is its old size plus the low and the high amount, such as 16
    // + 0 + 8 = 24.
    AffineExpr sum = getAffineDimExpr(0, rewriter.getContext()) +
                     getAffineDimExpr(1, rewriter.getContext()) +
                     getAffineDimExpr(2, rewriter.getContext());
    // An unpack has the shape of its destination, so these are the sizes of the pad's source.
    SmallVector<OpFoldResult> sizes = tensor::getMixedSizes(rewriter, loc, unpack.getDest());
    for (size_t dim = 0; dim < sizes.size(); ++dim)
      sizes[dim] = affine::makeComposedFoldedAffineApply(rewriter, loc, sum,
                                                         {sizes[dim], low[dim], high[dim]});
    // The old destination is too small for the padded result, so the unpack writes into a new
    // tensor.
    auto dest = tensor::EmptyOp::create(rewriter, loc, sizes, pad.getResultType().getElementType());
    Value unpacked = unpackAs(rewriter, loc, padded.getResult(), dest.getResult(), tiling);
    rewriter.replaceOp(pad, castTo(rewriter, loc, unpacked, pad.getResultType()));
    return success();
  }
};

// --- Reshapes --------------------------------------------------------------------------------

/// pack(collapse x) -> collapse'(pack' x)
class BubbleUpPackThroughCollapse : public OperandControlledPattern<PackOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(PackOp pack, PatternRewriter& rewriter) const override {
    auto collapse = pack.getSource().getDefiningOp<tensor::CollapseShapeOp>();
    // The collapse is erased below, so no other op may use it.
    if (!collapse || !collapse.getResult().hasOneUse())
      return rewriter.notifyMatchFailure(pack, "the source is not a collapse of one use");
    if (!allows(&pack->getOpOperand(0)))
      return rewriter.notifyMatchFailure(pack, "the control keeps the pack in place");
    Groups groups = collapse.getReassociationIndices();
    auto expandedType = cast<RankedTensorType>(collapse.getSrc().getType());
    // The number of groups is the rank of the collapsed tensor, which is what this pack tiles.
    Tiling tiling = Tiling::of(pack, groups.size());
    // For a collapse of 4x8 to 32 packed by 4, the new pack tiles the 8 and gives 4x2x4, which is
    // then collapsed to the 8x4 of the old pack.
    std::optional<Tiling> expanded = toExpanded(tiling, groups, expandedType.getShape());
    if (!expanded)
      return rewriter.notifyMatchFailure(pack, "a tile does not follow its collapsed group");

    Location loc = pack->getLoc();
    rewriter.setInsertionPoint(pack);
    Value packed = packAs(rewriter, loc, collapse.getSrc(), *expanded, pack.getPaddingValue());
    // The type is inferred from the packed source, so no check of static against dynamic sizes is
    // needed first; the cast below settles any difference.
    auto collapsed =
        tensor::CollapseShapeOp::create(rewriter, loc, packed, packedGroups(groups, tiling));
    rewriter.replaceOp(pack,
                       castTo(rewriter, loc, collapsed.getResult(), pack.getResult().getType()));
    rewriter.eraseOp(collapse);
    return success();
  }
};

/// pack(expand x) -> expand'(pack' x)
class BubbleUpPackThroughExpand : public OperandControlledPattern<PackOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(PackOp pack, PatternRewriter& rewriter) const override {
    auto expand = pack.getSource().getDefiningOp<tensor::ExpandShapeOp>();
    // The expand is erased below, so no other op may use it.
    if (!expand || !expand.getResult().hasOneUse())
      return rewriter.notifyMatchFailure(pack, "the source is not an expand of one use");
    if (!allows(&pack->getOpOperand(0)))
      return rewriter.notifyMatchFailure(pack, "the control keeps the pack in place");
    Groups groups = expand.getReassociationIndices();
    auto expandedType = cast<RankedTensorType>(expand.getResult().getType());
    auto sourceType = cast<RankedTensorType>(expand.getSrc().getType());
    auto packedType = cast<RankedTensorType>(pack.getResult().getType());
    // The pack tiles the expanded side here, so its layout may have no counterpart on the
    // collapsed side, for instance with tiles on two dimensions of one group.
    std::optional<Tiling> collapsed =
        toCollapsed(Tiling::of(pack, expandedType.getRank()), groups, expandedType.getShape());
    if (!collapsed)
      return rewriter.notifyMatchFailure(pack, "a tile does not follow its expanded group");
    Groups packed = packedGroups(groups, *collapsed);
    // The expand is created with the type of the old pack, and that type has to fit the new pack's
    // shape. If the source has a static 30 tiled by 8, the new pack has a static 4, and a dynamic
    // size in the old type would not verify.
    if (!reshapeAgrees(packed, collapsed->packedShape(sourceType.getShape()),
                       packedType.getShape()))
      return rewriter.notifyMatchFailure(pack, "the packed shapes disagree on what is static");

    Location loc = pack->getLoc();
    rewriter.setInsertionPoint(pack);
    Value inner = packAs(rewriter, loc, expand.getSrc(), *collapsed, pack.getPaddingValue());
    // The old destination already has the packed expanded shape, so its sizes serve as the output
    // shape of the new expand.
    SmallVector<OpFoldResult> sizes = tensor::getMixedSizes(rewriter, loc, pack.getDest());
    // No cast is needed, because the expand is given the type of the old pack.
    rewriter.replaceOpWithNewOp<tensor::ExpandShapeOp>(pack, packedType, inner, packed, sizes);
    rewriter.eraseOp(expand);
    return success();
  }
};

/// expand(unpack p) -> unpack'(expand' p)
class PushDownUnPackThroughExpand : public OperandControlledPattern<tensor::ExpandShapeOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(tensor::ExpandShapeOp expand,
                                PatternRewriter& rewriter) const override {
    auto unpack = expand.getSrc().getDefiningOp<UnPackOp>();
    if (!unpack) return rewriter.notifyMatchFailure(expand, "the source is not an unpack");
    if (!allows(&expand->getOpOperand(0)))
      return rewriter.notifyMatchFailure(expand, "the control keeps the unpack in place");
    Groups groups = expand.getReassociationIndices();
    auto expandedType = cast<RankedTensorType>(expand.getResult().getType());
    auto sourceType = cast<RankedTensorType>(unpack.getSource().getType());
    // The unpack writes the collapsed side, so its rank is the number of groups, and `toExpanded`
    // finds where its tiles go in the result.
    Tiling tiling = Tiling::of(unpack, groups.size());
    std::optional<Tiling> expanded = toExpanded(tiling, groups, expandedType.getShape());
    if (!expanded)
      return rewriter.notifyMatchFailure(expand, "a tile does not follow its expanded group");
    Groups packed = packedGroups(groups, tiling);
    // The packed expanded shape: the expand's sizes, a tiled one divided by its tile, or, where
    // the tile spans the whole group, the packed outer size itself.
    SmallVector<int64_t> shape;
    for (size_t i = 0; i < tiling.outerPerm.size(); ++i) {
      int64_t group = tiling.outerPerm[i], index = tiling.tileIndex(group);
      for (int64_t dim : groups[group]) {
        int64_t size = expandedType.getDimSize(dim);
        // `toExpanded` keeps the order of the tiles, so `index` is valid in both layouts.
        if (index >= 0 && dim == expanded->innerPos[index]) {
          int64_t tile = tiling.staticTiles[index];
          bool whole = std::ranges::all_of(groups[group], [&](int64_t d) {
            return d == dim || isStaticOne(expandedType.getDimSize(d));
          });
          // The division is exact when the tile does not span the group, since `tileFollows` then
          // required it to divide the size. For 1x30 by 8 the packed size 4 is taken, as 30 / 8
          // would cut off to 3.
          size = whole ? sourceType.getDimSize(i) : size / tile;
        }
        shape.push_back(size);
      }
    }
    shape.append(tiling.staticTiles.begin(), tiling.staticTiles.end());
    // The expand is created with an explicit type, so a mismatch must be caught here. Expanded
    // sizes 4x8 by 4 give a static 4x2, which cannot come from a packed source whose outer size is
    // dynamic.
    if (!reshapeAgrees(packed, sourceType.getShape(), shape))
      return rewriter.notifyMatchFailure(expand, "the packed shapes disagree on what is static");

    Location loc = expand->getLoc();
    rewriter.setInsertionPoint(expand);
    SmallVector<OpFoldResult> outputShape = expand.getMixedOutputShape();
    SmallVector<OpFoldResult> sourceSizes =
        tensor::getMixedSizes(rewriter, loc, unpack.getSource());
    SmallVector<OpFoldResult> sizes;
    // `at` walks `shape` in the nested order in which it was filled, so each size meets its own
    // dimension.
    for (size_t i = 0, at = 0; i < tiling.outerPerm.size(); ++i)
      for (int64_t dim : groups[tiling.outerPerm[i]]) {
        int64_t size = shape[at++];
        int64_t index = tiling.tileIndex(tiling.outerPerm[i]);
        if (!ShapedType::isDynamic(size))
          sizes.push_back(rewriter.getIndexAttr(size));
        else if (index >= 0 && dim == expanded->innerPos[index])
          sizes.push_back(sourceSizes[i]);  // dynamic only where the tile spans the group
        else
          sizes.push_back(outputShape[dim]);
      }
    // The last entries of `shape` are the tiles; a dynamic one is read from the packed source,
    // where the tiles follow the outer dimensions.
    for (size_t j = 0, tiles = tiling.innerPos.size(); j < tiles; ++j) {
      int64_t size = shape[shape.size() - tiles + j];
      sizes.push_back(ShapedType::isDynamic(size) ? sourceSizes[tiling.outerPerm.size() + j]
                                                  : OpFoldResult(rewriter.getIndexAttr(size)));
    }
    auto inner = tensor::ExpandShapeOp::create(
        rewriter, loc, RankedTensorType::get(shape, expandedType.getElementType()),
        unpack.getSource(), packed, sizes);
    // The new unpack writes the expanded shape, so it gets a new tensor with the sizes the old
    // expand was given.
    auto dest = tensor::EmptyOp::create(rewriter, loc, outputShape, expandedType.getElementType());
    Value unpacked = unpackAs(rewriter, loc, inner.getResult(), dest.getResult(), *expanded);
    rewriter.replaceOp(expand, castTo(rewriter, loc, unpacked, expandedType));
    return success();
  }
};

/// collapse(unpack p) -> unpack'(collapse' p)
class PushDownUnPackThroughCollapse : public OperandControlledPattern<tensor::CollapseShapeOp> {
 public:
  using OperandControlledPattern::OperandControlledPattern;

  LogicalResult matchAndRewrite(tensor::CollapseShapeOp collapse,
                                PatternRewriter& rewriter) const override {
    auto unpack = collapse.getSrc().getDefiningOp<UnPackOp>();
    // Other users of the unpack do not prevent the rewrite, since the unpack itself is left in
    // place.
    if (!unpack) return rewriter.notifyMatchFailure(collapse, "the source is not an unpack");
    if (!allows(&collapse->getOpOperand(0)))
      return rewriter.notifyMatchFailure(collapse, "the control keeps the unpack in place");
    Groups groups = collapse.getReassociationIndices();
    auto expandedType = cast<RankedTensorType>(unpack.getResult().getType());
    // Refuses, among others, an unpack whose outer order separates the dimensions that the
    // collapse joins, as they are then not adjacent in the packed tensor.
    std::optional<Tiling> collapsed =
        toCollapsed(Tiling::of(unpack, expandedType.getRank()), groups, expandedType.getShape());
    if (!collapsed)
      return rewriter.notifyMatchFailure(collapse, "a tile does not follow its collapsed group");

    Location loc = collapse->getLoc();
    rewriter.setInsertionPoint(collapse);
    // The packed source needs the groups of the packed shape, while the destination below is
    // unpacked and takes the groups of the collapse itself. Both result types are inferred, so no
    // shape check comes first.
    auto inner = tensor::CollapseShapeOp::create(rewriter, loc, unpack.getSource(),
                                                 packedGroups(groups, *collapsed));
    auto dest = tensor::CollapseShapeOp::create(rewriter, loc, unpack.getDest(), groups);
    Value unpacked = unpackAs(rewriter, loc, inner.getResult(), dest.getResult(), *collapsed);
    rewriter.replaceOp(collapse, castTo(rewriter, loc, unpacked, collapse.getResult().getType()));
    return success();
  }
};

}  // namespace

// Every pattern receives the same `control`, which is asked about the source operand of the op at
// the root: the pack when packs move up, the pad or reshape when unpacks move down.
void populatePropagationThroughShapesPatterns(RewritePatternSet& patterns,
                                              const ControlPropagationFn& control) {
  patterns
      .add<BubbleUpPackThroughPad, PushDownUnPackThroughPad, BubbleUpPackThroughCollapse,
           BubbleUpPackThroughExpand, PushDownUnPackThroughExpand, PushDownUnPackThroughCollapse>(
          patterns.getContext(), control);
}

}  // namespace tesk::linalg
