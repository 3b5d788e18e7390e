#include "tesk/transforms/tiling/SplitOp.h"

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/interfaces/DestinationStyleOpInterface.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/patterns/BuiltOps.h"

namespace tesk::linalg {
namespace {

struct Part {
  SmallVector<OpFoldResult> offsets;
  SmallVector<OpFoldResult> sizes;
};

/// Builds `op` over `part` and writes each tensor result into the matching value of `into`;
/// the tiled op and the values written. Buffer results need no writing: the tile writes its
/// slice of the buffer itself.
FailureOr<std::pair<TilingInterface, SmallVector<Value>>> buildPart(RewriterBase& rewriter,
                                                                    TilingInterface op,
                                                                    const Part& part,
                                                                    ValueRange into) {
  FailureOr<TilingResult> tiled = op.getTiledImplementation(rewriter, part.offsets, part.sizes);
  if (failed(tiled) || tiled->tiledOps.empty()) return failure();
  auto tiledOp = dyn_cast<TilingInterface>(tiled->tiledOps.front());
  if (!tiledOp) return failure();
  SmallVector<Value> written;
  for (unsigned i = 0; i < op->getNumResults(); ++i) {
    SmallVector<OpFoldResult> offsets, sizes;
    if (failed(op.getResultTilePosition(rewriter, i, part.offsets, part.sizes, offsets, sizes)))
      return failure();
    // A tile that is all of its destination, as over a reduction loop, needs no insertion.
    auto type = cast<ShapedType>(into[i].getType());
    bool whole = tiled->tiledValues[i].getType() == type;
    for (size_t dim = 0; whole && dim < offsets.size(); ++dim)
      whole = isConstantIntValue(offsets[dim], 0) && !type.isDynamicDim(dim) &&
              isConstantIntValue(sizes[dim], type.getDimSize(dim));
    if (whole) {
      written.push_back(tiled->tiledValues[i]);
      continue;
    }
    SmallVector<OpFoldResult> strides(offsets.size(), rewriter.getIndexAttr(1));
    written.push_back(tensor::InsertSliceOp::create(rewriter, op->getLoc(), tiled->tiledValues[i],
                                                    into[i], offsets, sizes, strides)
                          .getResult());
  }
  return std::make_pair(tiledOp, written);
}

/// The destinations of `op`, whose results it writes; none when it has none.
std::optional<SmallVector<Value>> getInits(Operation* op) {
  OperandRange inits = op->getOperands().take_front(0);
  if (auto destinations = dyn_cast<DestinationStyleOpInterface>(op))
    inits = destinations.getDpsInits();
  else if (auto structured = dyn_cast<LinalgOp>(op))
    inits = structured.getDpsInits();
  else
    return std::nullopt;
  return SmallVector<Value>(inits.begin(), inits.end());
}

}  // namespace

std::pair<TilingInterface, TilingInterface> splitOp(RewriterBase& rewriter, TilingInterface op,
                                                    unsigned dimension, OpFoldResult splitPoint) {
  auto refuse = [&](StringRef reason) {
    (void)rewriter.notifyMatchFailure(op, reason);
    return std::pair<TilingInterface, TilingInterface>();
  };
  std::optional<SmallVector<Value>> inits = getInits(op);
  std::optional<int64_t> staticPoint = getConstantIntValue(splitPoint);
  if (!inits) return refuse("the op names no destinations for its results");
  if (!staticPoint && !splitPoint.getValue()) return refuse("the split point is no integer");
  if (staticPoint && *staticPoint < 0) return refuse("the split point is negative");
  if (dimension >= op.getLoopIteratorTypes().size())
    return refuse("the op has no loop of that dimension");

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  // A part that cannot be built is found only while building: what was built goes again.
  BuiltOpsScope built(rewriter);
  Location loc = op->getLoc();
  SmallVector<Range> domain = op.getIterationDomain(rewriter);
  Part first, second;
  for (const Range& range : domain) {
    first.offsets.push_back(range.offset);
    first.sizes.push_back(range.size);
  }
  second = first;

  // The point, clamped to the loop: at most its size, and at least 0 when it is not known.
  TESKContext* context = rewriter.getContext();
  AffineExpr s0 = getAffineSymbolExpr(0, context), s1 = getAffineSymbolExpr(1, context);
  OpFoldResult size = domain[dimension].size;
  OpFoldResult point = affine::makeComposedFoldedAffineMin(
      rewriter, loc, AffineMap::get(0, 2, {s0, s1}, context), {splitPoint, size});
  if (!staticPoint)
    point = affine::makeComposedFoldedAffineMax(
        rewriter, loc, AffineMap::get(0, 1, {s0, getAffineConstantExpr(0, context)}, context),
        {point});
  if (isEqualConstantIntOrValue(point, size)) {
    built.eraseBuilt();
    return {op, TilingInterface()};
  }

  first.sizes[dimension] = point;
  second.offsets[dimension] = affine::makeComposedFoldedAffineApply(
      rewriter, loc, s0 + s1, {domain[dimension].offset, point});
  second.sizes[dimension] =
      affine::makeComposedFoldedAffineApply(rewriter, loc, s0 - s1, {size, point});

  // The second part accumulates into what the first wrote: it is built from a copy of `op`
  // whose inits are the first part's results.
  auto firstPart = buildPart(rewriter, op, first, *inits);
  if (failed(firstPart)) {
    built.eraseBuilt();
    return refuse("the op cannot compute the part before the point");
  }
  IRMapping mapping;
  for (unsigned i = 0, result = 0; i < inits->size(); ++i)
    if (isa<RankedTensorType>((*inits)[i].getType()))
      mapping.map((*inits)[i], firstPart->second[result++]);
  auto rest = cast<TilingInterface>(rewriter.clone(*op, mapping));
  auto secondPart = buildPart(rewriter, rest, second, firstPart->second);
  rewriter.eraseOp(rest);
  if (failed(secondPart)) {
    built.eraseBuilt();
    return refuse("the op cannot compute the part after the point");
  }

  if (op->getNumResults())
    rewriter.replaceOp(op, secondPart->second);
  else
    rewriter.eraseOp(op);
  // The tiles compose the bounds computed here into their own index ops; the bounds that are
  // left unused are dropped, the later ones first since they may use the earlier.
  for (OpFoldResult bound : {second.sizes[dimension], second.offsets[dimension], point})
    if (Operation* def = bound.getValue() ? bound.getValue().getDefiningOp() : nullptr;
        def && def->use_empty() && bound.getValue() != splitPoint.getValue() &&
        isa<affine::AffineApplyOp, affine::AffineMinOp, affine::AffineMaxOp>(def))
      rewriter.eraseOp(def);
  return {firstPart->first, secondPart->first};
}

}  // namespace tesk::linalg
