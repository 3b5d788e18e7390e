// Splitting a reduction loop into partial results and their combination.
#include "tesk/transforms/structure/SplitReduction.h"

#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/bufferization/BufferizationDialect.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/IRMapping.h"

namespace tesk::linalg {
namespace {

/// The op of the body that folds the init's element into the value yielded for it.
Operation* findCombiner(LinalgOp op) {
  // Looks for the shape yield(combine(out, value)) with the operands in either order. For a body
  // yielding add(out, mul(a, b)) the add is returned; a body where the init's element reaches the
  // yielded op only through another op, such as a cast, gives null.
  Block* body = op.getBlock();
  Value yielded = body->getTerminator()->getOperand(0);
  Operation* combiner = yielded.getDefiningOp();
  // A yielded block argument has no defining op, and a value captured from outside the body has
  // one in another block; neither can be cloned as the combiner.
  if (!combiner || combiner->getBlock() != body || combiner->getNumOperands() != 2) return nullptr;
  BlockArgument out = op.getRegionOutputArgs()[0];
  if (combiner->getOperand(0) != out && combiner->getOperand(1) != out) return nullptr;
  return combiner;
}

/// What the split is, once checked.
struct Plan {
  SplitReductionOptions options;
  unsigned reductionLoop;
  // Static and a multiple of the ratio once checkSplit has succeeded, so dividing it by the ratio
  // is exact.
  int64_t extent;
  TypedAttr identity;
  // Points into the body of the original op, so it may only be used until that op is erased or
  // replaced.
  Operation* combiner;
};

/// The groups of the input's dimensions once the one at `position` is split in two.
SmallVector<SmallVector<int64_t>> expandedGroups(int64_t rank, unsigned position) {
  // With rank 3 and position 1 the groups are {0}, {1, 2}, {3}: dimensions after the split one
  // shift up by one.
  SmallVector<SmallVector<int64_t>> groups;
  for (int64_t dim = 0, next = 0; dim < rank; ++dim) {
    if (dim != static_cast<int64_t>(position)) {
      groups.push_back({next++});
      continue;
    }
    groups.push_back({next, next + 1});
    next += 2;
  }
  return groups;
}

/// The two extents the dimension at the split splits into, in their order.
std::pair<int64_t, int64_t> splitExtents(const SplitReductionOptions& options, int64_t chunk) {
  // For extent 12 and ratio 4 the chunk is 3. Outer gives 4 x 3, where [j, i] is old element 3j +
  // i, so part 0 reads 0, 1, 2. Inner gives 3 x 4, where [i, j] is 4i + j, so part 0 reads 0, 4,
  // 8.
  return options.innerParallel ? std::pair{chunk, options.ratio} : std::pair{options.ratio, chunk};
}

/// The type of an input buffer once its dimension at `position` is split, keeping the strides
/// and offset of its layout; null where the layout cannot say it.
MemRefType expandedInputType(const Plan& plan, MemRefType type, unsigned position) {
  SmallVector<int64_t> shape(type.getShape());
  auto [first, second] = splitExtents(plan.options, plan.extent / plan.options.ratio);
  shape[position] = first;
  shape.insert(shape.begin() + position + 1, second);
  return memref::ExpandShapeOp::inferExpandedType(type, shape,
                                                  expandedGroups(type.getRank(), position));
}

// Gathers what the split needs and creates no op, so each refusal leaves the program unchanged.
// The order matters: ratio and extent are settled before the inputs are looked at, because the
// buffer layout test divides by the one and relies on the other.
FailureOr<Plan> checkSplit(RewriterBase& rewriter, LinalgOp op,
                           const ControlSplitReductionFn& control) {
  Plan plan;
  plan.options = control(op);
  // Also keeps a zero ratio, the default of the options, away from the remainder and the divisions
  // below.
  if (plan.options.ratio < 2)
    return rewriter.notifyMatchFailure(op, "the split ratio must be at least 2");
  SmallVector<unsigned> reductions = op.getReductionDims();
  if (reductions.size() != 1 || op.getNumDpsInits() != 1)
    return rewriter.notifyMatchFailure(op, "expected one reduction loop and one init");
  // The body is cloned under one more loop than it was written for, so the number held by an index
  // op could name a different loop afterwards.
  if (op.hasIndexSemantics()) return rewriter.notifyMatchFailure(op, "the body reads loop indices");
  if (!op.hasPureTensorSemantics() && !op.hasPureBufferSemantics())
    return rewriter.notifyMatchFailure(op, "expected only tensors or only buffers");
  plan.reductionLoop = reductions[0];
  plan.extent = op.getStaticLoopRanges()[plan.reductionLoop];
  // The expanded shape needs the quotient before run time, and nothing proves that the ratio
  // divides an extent known only then.
  if (ShapedType::isDynamic(plan.extent))
    return rewriter.notifyMatchFailure(
        op, "the reduction loop's extent is dynamic: the split ratio cannot be shown to divide it");
  // An extent of 12 passes with ratio 4, while 10 is refused because the parts would have unequal
  // lengths.
  if (plan.extent % plan.options.ratio != 0)
    return rewriter.notifyMatchFailure(op, "the split ratio does not divide the reduction loop");
  OpOperand* init = op.getDpsInitOperand(0);
  // An index equal to the rank is allowed and puts the new dimension last. For a full reduction
  // into a rank 0 init, 0 is the only index accepted.
  if (plan.options.index > static_cast<unsigned>(op.getRank(init)))
    return rewriter.notifyMatchFailure(op, "the insertion index is past the init's rank");
  for (OpOperand* input : op.getDpsInputOperands()) {
    AffineMap map = op.getMatchingIndexingMap(input);
    // An input that does not read the reduction loop needs no reshaping, so no condition is put on
    // it.
    if (!map.isFunctionOfDim(plan.reductionLoop)) continue;
    std::optional<unsigned> position = map.findDim(plan.reductionLoop);
    unsigned uses = 0;
    for (AffineExpr expr : map.getResults()) uses += expr.isFunctionOfDim(plan.reductionLoop);
    // The loop must appear as a bare dimension in exactly one result. A map such as (i, k) -> (i +
    // k) has no dimension that could be expanded, and (k) -> (k, k) would need two expanded
    // together.
    if (!position || uses != 1)
      return rewriter.notifyMatchFailure(op, "an input reads the reduction loop in an expression");
    // The type is worked out here only to learn whether it exists; split derives it again when it
    // creates the expansion.
    if (auto buffer = dyn_cast<MemRefType>(input->get().getType()))
      if (!expandedInputType(plan, buffer, *position))
        return rewriter.notifyMatchFailure(
            op, "an input buffer's layout cannot express the split of its reduction dimension");
  }
  plan.identity = getReductionIdentity(op, 0);
  plan.combiner = findCombiner(op);
  if (!plan.identity || !plan.combiner)
    return rewriter.notifyMatchFailure(op, "the init is not folded by one known combiner");
  return plan;
}

FailureOr<SplitReductionResult> split(RewriterBase& rewriter, LinalgOp op,
                                      const ControlSplitReductionFn& control, bool useAlloc,
                                      bool appendLoop) {
  // All refusals happen in this call. From here on ops are created and there is no failure path,
  // so a new condition belongs in checkSplit.
  FailureOr<Plan> checked = checkSplit(rewriter, op, control);
  if (failed(checked)) return failure();
  const Plan& plan = *checked;
  TESKContext* context = rewriter.getContext();
  Location loc = op->getLoc();
  int64_t ratio = plan.options.ratio;
  unsigned index = plan.options.index;
  unsigned numLoops = op.getNumLoops();
  OpOperand* init = op.getDpsInitOperand(0);
  Value initValue = init->get();
  auto initType = cast<ShapedType>(initValue.getType());
  Type elementType = initType.getElementType();
  // The payload may hold buffers without any op of their dialect yet.
  if (!op.hasPureTensorSemantics()) context->getOrLoadDialect<memref::MemRefDialect>();
  if (useAlloc && op.hasPureTensorSemantics())
    context->getOrLoadDialect<bufferization::BufferizationDialect>();

  // The loops of the split op: the reduction loop becomes a remaining reduction `R` at its own
  // position and a parallel loop `P`, right before it or after all loops.
  unsigned parallelLoop = appendLoop ? numLoops : plan.reductionLoop;
  // Renumbers the old loops around the new one. For loops (i, k) reducing k, the default form maps
  // i to d0 and k to d2 with the parallel loop at d1; the appended form keeps i at d0 and k at d1
  // and puts the parallel loop at d2.
  SmallVector<AffineExpr> oldToNew;
  for (unsigned loop = 0; loop < numLoops; ++loop)
    oldToNew.push_back(
        getAffineDimExpr(appendLoop || loop < plan.reductionLoop ? loop : loop + 1, context));
  AffineExpr remaining = oldToNew[plan.reductionLoop];
  AffineExpr part = getAffineDimExpr(parallelLoop, context);
  int64_t chunk = plan.extent / ratio;
  SmallVector<IteratorType> iterators = op.getIteratorTypesArray();
  // Inserted at the same position as the new loop's number, so kinds and dimensions agree:
  // [parallel, parallel, reduction] for the default form of (i, k), [parallel, reduction,
  // parallel] for the appended one.
  iterators.insert(iterators.begin() + parallelLoop, IteratorType::parallel);
  // Each input that the reduction loop indexes gets that dimension expanded in two, so that
  // every loop's extent stays a dimension of some operand.
  SmallVector<Value> inputs;
  SmallVector<AffineMap> maps;
  for (OpOperand* input : op.getDpsInputOperands()) {
    AffineMap map = op.getMatchingIndexingMap(input);
    std::optional<unsigned> position = map.findDim(plan.reductionLoop);
    SmallVector<AffineExpr> results;
    for (AffineExpr expr : map.getResults())
      results.push_back(expr.replaceDimsAndSymbols(oldToNew, {}));
    // The operand is passed on as it is, but its map must still be declared over the enlarged loop
    // count, as all maps of one op share their dimensions.
    if (!position) {
      inputs.push_back(input->get());
      maps.push_back(AffineMap::get(numLoops + 1, 0, results, context));
      continue;
    }
    Value source = input->get();
    auto type = cast<ShapedType>(source.getType());
    SmallVector<SmallVector<int64_t>> groups = expandedGroups(type.getRank(), *position);
    SmallVector<OpFoldResult> shape;
    SmallVector<int64_t> staticShape;
    for (int64_t dim = 0; dim < type.getRank(); ++dim) {
      if (dim != static_cast<int64_t>(*position)) {
        shape.push_back(makeDimSize(rewriter, loc, source, dim));
        continue;
      }
      // Both extents are static even if other dimensions are dynamic, since the ratio and the
      // chunk are known constants.
      auto [first, second] = splitExtents(plan.options, chunk);
      shape.push_back(rewriter.getIndexAttr(first));
      shape.push_back(rewriter.getIndexAttr(second));
    }
    SmallVector<Value> dynamic;
    dispatchIndexOpFoldResults(shape, dynamic, staticShape);
    Value expanded;
    if (isa<RankedTensorType>(type))
      expanded = tensor::ExpandShapeOp::create(
                     rewriter, loc, RankedTensorType::get(staticShape, type.getElementType()),
                     source, groups, shape)
                     ->getResult(0);
    else
      expanded = memref::ExpandShapeOp::create(
                     rewriter, loc, expandedInputType(plan, cast<MemRefType>(type), *position),
                     source, groups, shape)
                     ->getResult(0);
    inputs.push_back(expanded);
    // The order must match splitExtents, or the loops would run over the wrong extents. For x[i,
    // k] of 8 x 12 with ratio 4, outer reads 8 x 4 x 3 as (i, part, remaining) and inner reads 8 x
    // 3 x 4 as (i, remaining, part).
    results[*position] = plan.options.innerParallel ? remaining : part;
    results.insert(results.begin() + *position + 1, plan.options.innerParallel ? part : remaining);
    maps.push_back(AffineMap::get(numLoops + 1, 0, results, context));
  }
  AffineMap initMap =
      op.getMatchingIndexingMap(init).replaceDimsAndSymbols(oldToNew, {}, numLoops + 1, 0);
  SmallVector<AffineExpr> partialResults(initMap.getResults().begin(), initMap.getResults().end());
  // The extra result gives each iteration of the parallel loop its own slice of the partial
  // results, so no two parts write the same element.
  partialResults.insert(partialResults.begin() + index, part);
  maps.push_back(AffineMap::get(numLoops + 1, 0, partialResults, context));

  // The partial results: the init's shape with `ratio` at the insertion index.
  SmallVector<OpFoldResult> sizes;
  for (int64_t dim = 0; dim < initType.getRank(); ++dim)
    sizes.push_back(makeDimSize(rewriter, loc, initValue, dim));
  // An 8 x 5 init with ratio 4 and index 1 gives partial results of 8 x 4 x 5.
  sizes.insert(sizes.begin() + index, rewriter.getIndexAttr(ratio));
  SplitReductionResult result;
  Value partial;
  SmallVector<int64_t> shape;
  SmallVector<Value> dynamic;
  dispatchIndexOpFoldResults(sizes, dynamic, shape);
  if (op.hasPureTensorSemantics() && useAlloc) {
    // A tensor allocation, which bufferizes to a buffer of its own.
    result.initOrAlloc = bufferization::AllocTensorOp::create(
        rewriter, loc, RankedTensorType::get(shape, elementType), dynamic);
    partial = result.initOrAlloc->getResult(0);
  } else if (op.hasPureTensorSemantics()) {
    result.initOrAlloc = tensor::EmptyOp::create(rewriter, loc, sizes, elementType);
    partial = result.initOrAlloc->getResult(0);
  } else {
    result.initOrAlloc = memref::AllocOp::create(rewriter, loc, MemRefType::get(shape, elementType),
                                                 dynamic, IntegerAttr());
    partial = result.initOrAlloc->getResult(0);
  }
  // The partial results start from the identity, not from the init, whose value enters once in the
  // combining op. Starting a sum with ratio 4 from an init of 5 would add 20 too much.
  Value identity = arith::makeConstant(rewriter, plan.identity, elementType, loc)->getResult(0);
  result.fillOp = FillOp::create(rewriter, loc, ValueRange{identity}, ValueRange{partial});
  // On tensors the filled value is a new result that the split op has to consume; on buffers the
  // fill writes into the allocation and the name keeps standing for it.
  if (op.hasPureTensorSemantics()) partial = result.fillOp->getResult(0);

  // The split op computes the original body into the partial results.
  SmallVector<Type> partialTypes;
  if (op.hasPureTensorSemantics()) partialTypes.push_back(partial.getType());
  Block* body = op.getBlock();
  auto splitOp = GenericOp::create(rewriter, loc, partialTypes, inputs, ValueRange{partial}, maps,
                                   iterators, [&](OpBuilder& b, Location, ValueRange args) {
                                     IRMapping mapping;
                                     // Inputs were expanded one for one and in order, so old and
                                     // new block arguments correspond by number. The last one,
                                     // formerly the init's element, now stands for an element of
                                     // the partial results.
                                     for (unsigned i = 0; i < body->getNumArguments(); ++i)
                                       mapping.map(body->getArgument(i), args[i]);
                                     // The terminator is among the cloned ops, so no separate
                                     // yield is created.
                                     for (Operation& inner : *body) b.clone(inner, mapping);
                                   });
  if (op.hasPureTensorSemantics()) partial = splitOp->getResult(0);

  // The combining op folds the new dimension into the original init.
  unsigned rank = initType.getRank();
  // The dimensions of the partial results without the inserted one, in order, which are those of
  // the init. With rank 2 and index 1 this is {0, 2}, so the init is read through (d0, d1, d2) ->
  // (d0, d2) and d1 is the reduction.
  SmallVector<int64_t> kept;
  for (unsigned dim = 0; dim <= rank; ++dim)
    if (dim != index) kept.push_back(dim);
  SmallVector<AffineMap> combineMaps{AffineMap::getIdentity(rank + 1, context),
                                     AffineMap::getProjection(rank + 1, kept, context)};
  SmallVector<IteratorType> combineIterators(rank + 1, IteratorType::parallel);
  combineIterators[index] = IteratorType::reduction;
  BlockArgument out = op.getRegionOutputArgs()[0];
  Operation* combiner = plan.combiner;
  // The operand that carried the new contribution; in the combining op a partial result takes its
  // place.
  Value folded = combiner->getOperand(0) == out ? combiner->getOperand(1) : combiner->getOperand(0);
  auto combineOp = GenericOp::create(rewriter, loc, op->getResultTypes(), ValueRange{partial},
                                     ValueRange{initValue}, combineMaps, combineIterators,
                                     [&](OpBuilder& b, Location innerLoc, ValueRange args) {
                                       IRMapping mapping;
                                       mapping.map(folded, args[0]);
                                       mapping.map(out, args[1]);
                                       // Only the combiner is cloned, not the rest of the body,
                                       // which has already been applied to the inputs in the split
                                       // op. Mapping both operands keeps each on its original
                                       // side.
                                       Operation* combined = b.clone(*combiner, mapping);
                                       YieldOp::create(b, innerLoc, combined->getResults());
                                     });
  // Here the name still refers to the allocation, as neither the fill nor the split op rebinds it
  // on buffers. The combining op is its last reader, so the release has to follow it.
  if (!op.hasPureTensorSemantics()) memref::DeallocOp::create(rewriter, loc, partial);

  result.splitLinalgOp = LinalgOp(splitOp.getOperation());
  result.resultCombiningLinalgOp = LinalgOp(combineOp.getOperation());
  // Must stay last: the body, its output argument and the combiner used above all belong to the op
  // that goes away here.
  if (op->getNumResults() == 0)
    rewriter.eraseOp(op);
  else
    rewriter.replaceOp(op, combineOp->getResults());
  return result;
}

}  // namespace

// Loops (k, i) reducing k become (part, k, i), so i moves from position 0 + 1 to 2.
FailureOr<SplitReductionResult> splitReduction(RewriterBase& rewriter, LinalgOp op,
                                               const ControlSplitReductionFn& control,
                                               bool useAlloc) {
  return split(rewriter, op, control, useAlloc, /*appendLoop=*/false);
}

// Loops (k, i) reducing k become (k, i, part), so loop numbers a caller already holds stay valid.
FailureOr<SplitReductionResult> splitReductionByScaling(RewriterBase& rewriter, LinalgOp op,
                                                        const ControlSplitReductionFn& control,
                                                        bool useAlloc) {
  return split(rewriter, op, control, useAlloc, /*appendLoop=*/true);
}

}  // namespace tesk::linalg
