/*
 * Merges groups of adjacent loops of a structured op into one loop each, giving a generic op of
 * fewer dimensions. A checking phase settles whether the rewrite is possible and records how each
 * operand's dimensions group, which index ops there are and where loop extents can be read. The
 * building phase uses these records to reshape the operands, clone the body, recompute the old
 * loop positions and expand the tensor results. The old op is left in place, and the values to
 * replace it with are returned.
 */
#include "tesk/transforms/structure/CollapseDimensions.h"

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/ArithOps.h"
#include "tesk/dialects/memref/MemRefOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/tensor/TensorOps.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/IRMapping.h"

namespace tesk::linalg {
namespace {

/// The operand's dimensions grouped as the loops are, and the group of each of its results;
/// empty when the map splits a group or reorders it.
std::optional<std::pair<SmallVector<SmallVector<int64_t>>, SmallVector<unsigned>>> groupResults(
    AffineMap map, ArrayRef<SmallVector<int64_t, 2>> groups, ArrayRef<unsigned> groupOfLoop) {
  // Walks the map's results from left to right; each must open a group at its first loop and the
  // group's other loops must follow in order. With groups {0, 1} and {2}, the map (d0, d1, d2) ->
  // (d2, d0, d1) gives the dimensions {0}, {1, 2} and the groups 1, 0, while (d0, d2) is refused
  // because d1 is missing. A group may be absent altogether, as in a broadcast.
  SmallVector<SmallVector<int64_t>> dims;
  SmallVector<unsigned> resultGroups;
  unsigned r = 0, numResults = map.getNumResults();
  while (r < numResults) {
    std::optional<unsigned> loop = map.getResult(r).getDimPosition();
    // A result that is not a plain loop, such as a sum or a constant, belongs to no group.
    if (!loop) return std::nullopt;
    unsigned group = groupOfLoop[*loop];
    if (groups[group].front() != int64_t(*loop)) return std::nullopt;
    SmallVector<int64_t> dimGroup;
    for (int64_t member : groups[group]) {
      if (r >= numResults || map.getResult(r).getDimPosition() != unsigned(member))
        return std::nullopt;
      dimGroup.push_back(r++);
    }
    dims.push_back(std::move(dimGroup));
    resultGroups.push_back(group);
  }
  // A map without results, as a scalar has, succeeds with two empty lists.
  return std::pair{std::move(dims), std::move(resultGroups)};
}

}  // namespace

FailureOr<CollapseResult> collapseOpIterationDims(LinalgOp op,
                                                  ArrayRef<SmallVector<int64_t, 2>> groups,
                                                  RewriterBase& rewriter) {
  // Check: groups, maps, kinds, buffers and index ops, before building anything.
  unsigned numLoops = op.getNumLoops();
  SmallVector<unsigned> groupOfLoop(numLoops, ~0u);
  // The loop expected next: {0, 1}, {2} passes, while {0, 2}, {1} fails on meeting 2 where 1 is
  // due.
  int64_t next = 0;
  for (unsigned g = 0; g < groups.size(); ++g) {
    if (groups[g].empty()) return rewriter.notifyMatchFailure(op, "an empty group");
    for (int64_t loop : groups[g]) {
      if (loop != next++)
        return rewriter.notifyMatchFailure(op, "groups must cover the loops in order");
      groupOfLoop[loop] = g;
    }
  }
  if (next != int64_t(numLoops))
    return rewriter.notifyMatchFailure(op, "groups must cover the loops");
  SmallVector<IteratorType> kinds = op.getIteratorTypesArray();
  // The merged loop has a single kind, taken later from the first loop of its group.
  for (const SmallVector<int64_t, 2>& group : groups)
    for (int64_t loop : group)
      if (kinds[loop] != kinds[group.front()])
        return rewriter.notifyMatchFailure(op, "a group mixes parallel and reduction loops");
  if (!op->getRegion(0).hasOneBlock()) return rewriter.notifyMatchFailure(op, "expected a body");

  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  SmallVector<SmallVector<SmallVector<int64_t>>> operandGroups;
  SmallVector<SmallVector<unsigned>> operandResultGroups;
  for (OpOperand& operand : op->getOpOperands()) {
    auto grouped = groupResults(maps[operand.getOperandNumber()], groups, groupOfLoop);
    if (!grouped) return rewriter.notifyMatchFailure(op, "a map splits or reorders a group");
    // Collapsing a buffer makes a view of the same memory, so its layout has to allow joining the
    // dimensions. Tensors have no such condition.
    if (auto memref = dyn_cast<MemRefType>(operand.get().getType()))
      if (!memref::CollapseShapeOp::inferCollapsedType(memref, grouped->first))
        return rewriter.notifyMatchFailure(op, "a buffer is not contiguous over a group");
    if (!isa<ShapedType>(operand.get().getType()) && !grouped->first.empty())
      return rewriter.notifyMatchFailure(op, "a scalar operand with a map");
    if (isa<ShapedType>(operand.get().getType()) &&
        !isa<RankedTensorType, MemRefType>(operand.get().getType()))
      return rewriter.notifyMatchFailure(op, "expected tensors or buffers");
    operandGroups.push_back(std::move(grouped->first));
    operandResultGroups.push_back(std::move(grouped->second));
  }
  SmallVector<int64_t> loopRanges = op.getStaticLoopRanges();
  SmallVector<IndexOp> indices;
  // Index ops may sit deeper, inside other ops of the body. Those whose nearest enclosing
  // structured op is another one count that op's loops and are left out.
  op->walk([&](IndexOp index) {
    Operation* owner = index->getParentOp();
    while (owner && !isa<LinalgOp>(owner)) owner = owner->getParentOp();
    if (owner == op.getOperation()) indices.push_back(index);
  });
  // Where the extent of each loop an index op needs can be read: an operand and one of its
  // dimensions that is just that loop.
  SmallVector<std::pair<int64_t, int64_t>> extentSource(numLoops, {-1, -1});
  for (OpOperand& operand : op->getOpOperands()) {
    AffineMap map = maps[operand.getOperandNumber()];
    for (unsigned r = 0; r < map.getNumResults(); ++r)
      if (std::optional<unsigned> loop = map.getResult(r).getDimPosition())
        if (extentSource[*loop].first < 0) extentSource[*loop] = {operand.getOperandNumber(), r};
  }
  SmallVector<bool> extentNeeded(numLoops, false);
  // To split a merged position, a loop needs the extents of the loops inside it to divide by, and
  // its own for the remainder. In a group {0, 1, 2}, loop 1 needs the extents of 1 and 2. The
  // first loop of a group needs no remainder, as its quotient is already in range.
  for (IndexOp index : indices) {
    unsigned loop = index.getDim();
    const SmallVector<int64_t, 2>& group = groups[groupOfLoop[loop]];
    for (int64_t member : group)
      if (member > int64_t(loop) || (member == int64_t(loop) && loop != group.front()))
        extentNeeded[member] = true;
  }
  for (unsigned loop = 0; loop < numLoops; ++loop)
    if (extentNeeded[loop] && ShapedType::isDynamic(loopRanges[loop]) &&
        extentSource[loop].first < 0)
      return rewriter.notifyMatchFailure(op, "an index op needs a loop extent no operand gives");

  // Rewrite: collapse the operands, build the op over them, expand the results.
  // Views of buffers may be the first memref ops the context meets.
  if (op.hasPureBufferSemantics()) rewriter.getContext()->getOrLoadDialect("memref");
  // The insertion point moves several times below; the guard gives the caller's back on return.
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  Location loc = op->getLoc();
  TESKContext* context = rewriter.getContext();
  SmallVector<OpFoldResult> extents(numLoops);
  for (unsigned loop = 0; loop < numLoops; ++loop) {
    // Extents that no index op needs stay null and are not read later.
    if (!extentNeeded[loop]) continue;
    if (!ShapedType::isDynamic(loopRanges[loop])) {
      extents[loop] = rewriter.getIndexAttr(loopRanges[loop]);
      continue;
    }
    // The extent is read from the old operand, whose dimensions are still separate.
    auto [number, dim] = extentSource[loop];
    Value source = op->getOperand(number);
    extents[loop] =
        isa<RankedTensorType>(source.getType())
            ? tensor::getMixedSize(rewriter, loc, source, dim)
            : OpFoldResult(rewriter.create<memref::DimOp>(loc, source, dim).getResult());
  }
  SmallVector<Value> operands;
  SmallVector<AffineMap> newMaps;
  for (OpOperand& operand : op->getOpOperands()) {
    unsigned number = operand.getOperandNumber();
    Value value = operand.get();
    SmallVector<AffineExpr> results;
    // The new loops are numbered by group. With groups {0, 1} and {2}, the map (d0, d1, d2) ->
    // (d2, d0, d1) becomes (d0, d1) -> (d1, d0).
    for (unsigned g : operandResultGroups[number]) results.push_back(getAffineDimExpr(g, context));
    newMaps.push_back(AffineMap::get(groups.size(), 0, results, context));
    const auto& dims = operandGroups[number];
    // An operand with no dimensions to join is used as it is; this includes scalars, whose list of
    // groups is empty.
    bool trivial = std::ranges::all_of(dims, [](const auto& d) { return d.size() == 1; });
    if (!trivial && isa<RankedTensorType>(value.getType()))
      value = rewriter.create<tensor::CollapseShapeOp>(loc, value, dims).getResult();
    else if (!trivial && isa<MemRefType>(value.getType()))
      value = rewriter.create<memref::CollapseShapeOp>(loc, value, dims).getResult();
    operands.push_back(value);
  }
  SmallVector<IteratorType> newKinds;
  for (const SmallVector<int64_t, 2>& group : groups) newKinds.push_back(kinds[group.front()]);
  unsigned numInputs = op.getNumDpsInputs();
  ValueRange inputs = ValueRange(operands).take_front(numInputs);
  ValueRange inits = ValueRange(operands).drop_front(numInputs);
  SmallVector<Type> resultTypes;
  for (Value init : inits)
    if (isa<RankedTensorType>(init.getType())) resultTypes.push_back(init.getType());
  auto collapsed = rewriter.create<GenericOp>(loc, resultTypes, inputs, inits, newMaps, newKinds);
  IRMapping mapping;
  // The cloned index ops still carry the old loop numbers until the loop below replaces them.
  rewriter.cloneRegionBefore(op->getRegion(0), collapsed.getRegion(), nullptr, mapping);

  // Each old loop's position: (group position floordiv inner extent) mod own extent.
  SmallVector<IndexOp> newIndices;
  // The index ops are gathered before any is replaced, because the replacements create new ones
  // that carry group numbers and must not be taken for old loops.
  collapsed->walk([&](IndexOp index) {
    Operation* owner = index->getParentOp();
    while (owner && !isa<LinalgOp>(owner)) owner = owner->getParentOp();
    if (owner == collapsed.getOperation()) newIndices.push_back(index);
  });
  for (IndexOp index : newIndices) {
    unsigned loop = index.getDim();
    const SmallVector<int64_t, 2>& group = groups[groupOfLoop[loop]];
    Location at = index->getLoc();
    rewriter.setInsertionPoint(index);
    // The position in the merged loop. For extents 4x3x5 and position 37, loop 2 is at 37 mod 5 =
    // 2, loop 1 at (37 div 5) mod 3 = 1, and loop 0 at 37 div 15 = 2.
    Value position =
        rewriter.create<IndexOp>(at, rewriter.getIndexType(), uint64_t(groupOfLoop[loop]))
            .getResult();
    SmallVector<OpFoldResult> inner;
    for (int64_t member : group)
      if (member > int64_t(loop)) inner.push_back(extents[member]);
    bool outermost = loop == unsigned(group.front());
    // The loop's own extent goes last, so that `known->back()` is the modulus and the entries
    // before it are the divisors. In a group of one loop the list is empty and the position is
    // used unchanged.
    SmallVector<OpFoldResult> used(inner);
    if (!outermost) used.push_back(extents[loop]);
    Value value;
    if (std::optional<SmallVector<int64_t>> known = getConstantIntValues(used)) {
      // Static extents: one folded affine expression.
      int64_t product = 1;
      for (size_t i = 0; i < inner.size(); ++i) product *= (*known)[i];
      AffineExpr expr = getAffineDimExpr(0, context);
      if (product != 1) expr = expr.floorDiv(product);
      if (!outermost) expr = expr % known->back();
      value = getValueOrCreateConstantIndexOp(
          rewriter, at,
          affine::makeComposedFoldedAffineApply(rewriter, at, expr, {OpFoldResult(position)}));
    } else {
      // Dividing by the inner extents one after another equals dividing by their product: 37 div 5
      // = 7, then 7 div 3 = 2. Unsigned ops fit, since positions and extents are not negative.
      value = position;
      for (OpFoldResult extent : inner)
        value = rewriter
                    .create<arith::DivUIOp>(at, value,
                                            getValueOrCreateConstantIndexOp(rewriter, at, extent))
                    .getResult();
      if (!outermost)
        value = rewriter
                    .create<arith::RemUIOp>(
                        at, value, getValueOrCreateConstantIndexOp(rewriter, at, extents[loop]))
                    .getResult();
    }
    rewriter.replaceOp(index, ValueRange(value));
  }

  rewriter.setInsertionPointAfter(collapsed);
  CollapseResult result{{}, LinalgOp(collapsed.getOperation())};
  // Counted apart from `i`, because buffer inits have no result.
  unsigned resultIndex = 0;
  for (unsigned i = 0; i < op.getNumDpsInits(); ++i) {
    OpOperand* init = op.getDpsInitOperand(i);
    if (!isa<RankedTensorType>(init->get().getType())) continue;
    Value value = collapsed->getResult(resultIndex++);
    const auto& dims = operandGroups[init->getOperandNumber()];
    bool trivial = std::ranges::all_of(dims, [](const auto& d) { return d.size() == 1; });
    if (!trivial) {
      auto type = cast<RankedTensorType>(init->get().getType());
      rewriter.setInsertionPoint(collapsed);
      // The sizes come from the old init, which has the shape of the old result. The collapsed
      // value cannot supply them: an extent of 12 may be 3x4 or 2x6.
      SmallVector<OpFoldResult> shape = tensor::getMixedSizes(rewriter, loc, init->get());
      rewriter.setInsertionPointAfter(collapsed);
      value = rewriter.create<tensor::ExpandShapeOp>(loc, type, value, dims, shape).getResult();
    }
    result.results.push_back(value);
  }
  return result;
}

}  // namespace tesk::linalg
