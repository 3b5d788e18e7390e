// Tiling payload ops into `scf.for` nests and into one `scf.forall`.
#include <algorithm>

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/SizeLists.h"
#include "tesk/linalg/TransformTraits.h"

namespace tesk::transform {
namespace {

// Tiles payload ops into loops for two transform ops, one making nested `scf.for` loops, the other
// a single `scf.forall`. Both keep their sizes as a static list in which a marker stands for an
// operand, and their verifiers check that list against the operands. The first resolves its
// dynamic sizes to one value per target and tiles through a callback that assembles them. The
// second unpacks thread counts or tile sizes once for all targets and hands each live target to
// tileToForallOpImpl(), which also normalizes a loop made from tile sizes. Both replace a target
// by the results of its tiling, then set the loops and tiled ops on the result handles.
bool isParam(Value value) { return isa<TransformParamTypeInterface>(value.getType()); }

/// The loop result types: one type repeated `count` times, or the given ones as they are.
SmallVector<Type> loopResultTypes(TypeRange given, size_t count) {
  // A single type is repeated even when `count` is 0, which gives an empty list. A list of any
  // other length is not compared with `count` here; a mismatch shows up in verify(), which counts
  // the op's results.
  if (given.size() == 1) return SmallVector<Type>(count, given.front());
  return SmallVector<Type>(given.begin(), given.end());
}

// Gives the number of loops a size list asks for: a size of 0 leaves its dimension untiled, while
// the dynamic marker is not 0 and counts as a loop. For [8, 0, dynamic] the answer is 2.
size_t countNonZero(ArrayRef<int64_t> sizes) {
  return std::count_if(sizes.begin(), sizes.end(), [](int64_t size) { return size != 0; });
}

}  // namespace

// --- transform.structured.tile_using_for ----------------------------------------------------

void TileUsingForOp::build(OpBuilder& builder, OperationState& state, TypeRange loopTypes,
                           Value target, ArrayRef<int64_t> staticTileSizes,
                           ArrayRef<int64_t> interchange, std::optional<ArrayRef<bool>> scalable) {
  // Wrapping the numbers as attributes lets the overload for mixed sizes do all the work, so the
  // result types and the default flags are derived in one place.
  build(builder, state, loopTypes, target,
        getAsOpFoldResult(builder.getI64ArrayAttr(staticTileSizes)), interchange, scalable);
}

// Splits the mixed sizes into operands and a static list, then derives the rest from the static
// list. It has one entry per size, with a marker where the size is an operand, so it can be
// counted and checked without looking at the operands.
void TileUsingForOp::build(OpBuilder& builder, OperationState& state, TypeRange loopTypes,
                           Value target, ArrayRef<OpFoldResult> mixedTileSizes,
                           ArrayRef<int64_t> interchange, std::optional<ArrayRef<bool>> scalable) {
  SmallVector<Value> dynamicSizes;
  SmallVector<int64_t> staticSizes;
  dispatchIndexOpFoldResults(mixedTileSizes, dynamicSizes, staticSizes);
  // Has to follow the split above, since the loop count is taken from the static list. Sizes [8,
  // %s, 0] become [8, marker, 0], which asks for two loop results.
  SmallVector<Type> loops = loopResultTypes(loopTypes, countNonZero(staticSizes));
  // Without flags from the caller, each size gets a false one. The list cannot be left empty,
  // because verify() wants as many flags as sizes.
  SmallVector<bool> flags = scalable ? SmallVector<bool>(scalable->begin(), scalable->end())
                                     : SmallVector<bool>(mixedTileSizes.size(), false);
  build(builder, state, target.getType(), loops, target, dynamicSizes, interchange, flags,
        staticSizes);
}

void TileUsingForOp::build(OpBuilder& builder, OperationState& state, Value target,
                           ArrayRef<int64_t> staticTileSizes, ArrayRef<int64_t> interchange,
                           std::optional<ArrayRef<bool>> scalable) {
  // One loop type is enough here: loopResultTypes() repeats it for each loop, so the caller need
  // not know how many sizes are nonzero.
  build(builder, state, TypeRange(AnyOpType::get(builder.getContext())), target, staticTileSizes,
        interchange, scalable);
}

void TileUsingForOp::build(OpBuilder& builder, OperationState& state, Value target,
                           ArrayRef<OpFoldResult> mixedTileSizes, ArrayRef<int64_t> interchange,
                           std::optional<ArrayRef<bool>> scalable) {
  build(builder, state, TypeRange(AnyOpType::get(builder.getContext())), target, mixedTileSizes,
        interchange, scalable);
}

// Merges the static list and the operands back into one list in size order. Each marker takes the
// next operand, so static [8, marker, 0] with the operand %s gives [8, %s, 0]. Zeros stay in,
// which keeps position j tied to loop j of the target and to flag j of the scalable list.
SmallVector<OpFoldResult> TileUsingForOp::getMixedSizes() {
  SmallVector<OpFoldResult> sizes;
  OperandRange dynamic = getDynamicSizes();
  size_t next = 0;
  OpBuilder builder(getContext());
  for (int64_t size : getStaticSizes()) {
    // The bound on `next` keeps a list with too many markers from reading past the operands; such
    // a marker is passed on as a plain number, and verify() is where the two lists are compared.
    if (size == kDynamicSize && next < dynamic.size())
      sizes.push_back(dynamic[next++]);
    else
      sizes.push_back(builder.getIndexAttr(size));
  }
  return sizes;
}

// Checks what apply() relies on: one scalable flag per size, one loop result per nonzero size, and
// dynamic operands that agree with the markers.
LogicalResult TileUsingForOp::verify() {
  size_t numSizes = getStaticSizes().size(), numFlags = getScalableSizes().size();
  if (numSizes != numFlags)
    return emitOpError("expected same number of sizes (")
           << numSizes << ") and scalable sizes (" << numFlags << ")";
  size_t numLoops = countNonZero(getStaticSizes());
  // The op has one result for the tiled ops besides those for the loops, hence the subtraction.
  // Sizes [8, 0, 4] need two loop results, three results in all.
  if (numLoops != (*this)->getNumResults() - 1)
    return emitOpError("expected number of loops to tile (")
           << numLoops << ") to match number of `loops` results (" << (*this)->getNumResults() - 1
           << ")";
  return verifyMixedSizeList(getOperation(), "static_sizes", getStaticSizes(), getDynamicSizes());
}

// The target handle is consumed because apply() replaces the ops it points to. The handles and
// parameters that give sizes are only read, so a later transform op can use them again.
void TileUsingForOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  consumesHandle(getTarget(), effects);
  onlyReadsHandle(getDynamicSizes(), effects);
  producesHandle((*this)->getResults(), effects);
  modifiesPayload(effects);
}

namespace {

/// What one dynamic size operand gives per target: numbers from a parameter, or payload ops
/// with one index result from a handle.
struct DynamicSizes {
  // Exactly one of the two lists is filled for an operand, depending on its type. Entry i belongs
  // to target i.
  SmallVector<int64_t> params;
  SmallVector<Operation*> producers;
};

// Turns each dynamic operand into one entry of `resolved`, in operand order, which is the order in
// which the size callback in apply() takes them. An operand must supply one value for each of the
// `numTargets` targets; it is not spread over them. All checks run before the first target is
// tiled, so a bad operand leaves the payload untouched.
DiagnosedSilenceableFailure resolveDynamicSizes(TileUsingForOp op, TransformState& state,
                                                size_t numTargets,
                                                SmallVectorImpl<DynamicSizes>& resolved) {
  for (Value operand : op.getDynamicSizes()) {
    // The entry is added before its checks, so on failure `resolved` holds a partly filled one;
    // the caller returns at once and does not read it.
    DynamicSizes& sizes = resolved.emplace_back();
    if (isParam(operand)) {
      ArrayRef<Attribute> params = state.getParams(operand);
      for (Attribute param : params) {
        auto integer = dyn_cast<IntegerAttr>(param);
        if (!integer)
          return emitSilenceableFailure(op.getLoc(),
                                        "expected the parameter to hold integer attributes");
        sizes.params.push_back(integer.getValue().getSExtValue());
      }
      // Three targets need three parameter values, even if all are equal. Without this check,
      // indexing by target in the size callback could run past the list.
      if (sizes.params.size() != numTargets) {
        DiagnosedSilenceableFailure failure = emitSilenceableFailure(op.getLoc())
                                              << "expected as many parameter values ("
                                              << sizes.params.size() << ") as target ops ("
                                              << numTargets << ")";
        failure.attachNote(operand.getLoc()) << "for this parameter";
        return failure;
      }
      continue;
    }
    sizes.producers = state.getPayloadOps(operand);
    if (sizes.producers.size() != numTargets) {
      DiagnosedSilenceableFailure failure =
          emitSilenceableFailure(op.getLoc())
          << "expected as many dynamic size-producing operations (" << sizes.producers.size()
          << ") as target ops (" << numTargets << ")";
      failure.attachNote(operand.getLoc()) << "for this handle";
      return failure;
    }
    // The callback takes result 0 of each producer as a loop step, so an op with several results,
    // or with one of another type, has to be refused here.
    for (Operation* producer : sizes.producers) {
      if (producer->getNumResults() == 1 && isa<IndexType>(producer->getResult(0).getType()))
        continue;
      DiagnosedSilenceableFailure failure = emitSilenceableFailure(
          op.getLoc(), "expected sizes to be produced by ops with a single index-type result");
      failure.attachNote(producer->getLoc()) << "size producer op";
      failure.attachNote(operand.getLoc()) << "for this handle";
      return failure;
    }
  }
  return DiagnosedSilenceableFailure::success();
}

}  // namespace

// Tiles the targets one at a time and collects the loops by depth: loop result 0 gets the
// outermost loop of every tiled target, result 1 the next one, and so on. The results are set only
// after all targets are done, so an early return leaves them unset.
DiagnosedSilenceableFailure TileUsingForOp::apply(TransformRewriter& rewriter,
                                                  TransformResults& results,
                                                  TransformState& state) {
  ArrayRef<int64_t> staticSizes = getStaticSizes();
  PayloadTargets targets(state, getTarget());
  SmallVector<DynamicSizes> dynamic;
  DiagnosedSilenceableFailure resolved = resolveDynamicSizes(*this, state, targets.size(), dynamic);
  if (!resolved.succeeded()) return resolved;

  // One list per loop result; the first result of the op holds the tiled ops and is not counted.
  std::vector<SmallVector<Operation*>> loops((*this)->getNumResults() - 1);
  ArrayRef<bool> scalable = getScalableSizes();
  SmallVector<Operation*> tiled;
  Location loc = getLoc();
  for (size_t i = 0; i < targets.size(); ++i) {
    // Entries that are no longer live are skipped but not removed, so i keeps matching the
    // parameter values and producers, which were resolved for the full list.
    if (!targets.isLive(i)) continue;
    Operation* target = targets.ops()[i];
    auto tileable = dyn_cast<TilingInterface>(target);
    if (!tileable) {
      DiagnosedSilenceableFailure failure =
          emitSilenceableFailure(loc, "only ops implementing TilingInterface are supported");
      failure.attachNote(target->getLoc()) << "target op";
      return failure;
    }
    size_t numLoops = tileable.getLoopIteratorTypes().size();
    // Fewer sizes than loops are accepted, more are not: an op with three loops takes two sizes
    // but refuses four, since the fourth would have no loop to apply to.
    if (numLoops < staticSizes.size()) {
      DiagnosedSilenceableFailure failure = emitSilenceableFailure(loc)
                                            << "too many tiles provided, expected at most "
                                            << numLoops << " found " << staticSizes.size();
      failure.attachNote(target->getLoc()) << "target op";
      return failure;
    }
    scf::SCFTilingOptions options;
    options.setInterchange(getInterchange());
    // The tiling routine calls this function while it runs, within the same turn of the loop, so
    // the captured reference to `dynamic` and the index i are still valid. Constants and
    // multiplications for the sizes are created through the builder it passes in.
    options.setTileSizeComputationFunction(
        [this, i, &dynamic, scalable, loc](OpBuilder& b, Operation*) {
          SmallVector<OpFoldResult> sizes;
          // Counts dynamic sizes only, while j below counts all sizes. For [8, %a, 0, %b], j = 3
          // goes with entry 1 of `dynamic`. Being local, it starts again at 0 on every call.
          size_t next = 0;
          SmallVector<OpFoldResult> mixed = getMixedSizes();
          for (size_t j = 0; j < mixed.size(); ++j) {
            if (mixed[j].isValue()) {
              const DynamicSizes& operand = dynamic[next++];
              // An empty list can only mean a handle here: a parameter with no values would have
              // failed the count check, since there is at least one target when this runs.
              if (!operand.params.empty())
                sizes.push_back(b.getIndexAttr(operand.params[i]));
              else
                sizes.push_back(operand.producers[i]->getResult(0));
              continue;
            }
            // Flags apply to static sizes only; a dynamic size has already been dealt with above
            // and is used as given.
            if (j >= scalable.size() || !scalable[j]) {
              sizes.push_back(mixed[j]);
              continue;
            }
            // A scalable size: the number times the vector scale.
            Value number = getValueOrCreateConstantIndexOp(b, loc, mixed[j]);
            // The scale is known only at run time, so the size becomes a computed value. A flagged
            // 4 gives 8 where the scale is 2 and 16 where it is 4.
            Value scale = vector::VectorScaleOp::create(b, loc, b.getIndexType()).getResult();
            sizes.push_back(arith::MulIOp::create(b, loc, number, scale).getResult());
          }
          return sizes;
        });
    FailureOr<scf::SCFTilingResult> result = scf::tileUsingSCF(rewriter, tileable, options);
    if (failed(result)) return DiagnosedSilenceableFailure::definiteFailure();
    // The target can go only now, as the tiled ops are made from it. Going through the rewriter
    // also redirects the users of its results.
    rewriter.replaceOp(target, result->replacements);
    tiled.append(result->tiledOps.begin(), result->tiledOps.end());
    // Both bounds are needed because the number of loops made comes from the tiling routine, while
    // the number of lists comes from the op's results.
    for (size_t depth = 0; depth < result->loops.size() && depth < loops.size(); ++depth)
      loops[depth].push_back(result->loops[depth].getOperation());
  }
  results.set(getTiledLinalgOp(), tiled);
  for (size_t depth = 0; depth < loops.size(); ++depth)
    results.set(getLoops()[depth], loops[depth]);
  return DiagnosedSilenceableFailure::success();
}

// --- the forall tiling routine -------------------------------------------------------------

namespace {

/// Rebuilds `loop` to start at 0 by steps of 1, its body seeing the former induction
/// variables, `iv * step + lb`:
///
///   forall (i) = (lb) to (ub) step (s)   ->   forall (j) in ((ub - lb) ceildiv s), i = j * s + lb
scf::ForallOp normalizeForallLoopOp(RewriterBase& rewriter, scf::ForallOp loop) {
  // The guard puts the caller's insertion point back on return, since this routine moves it twice:
  // before the loop for the new bounds, then into the new body for the former induction variables.
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(loop);
  SmallVector<OpFoldResult> lbs = loop.getLoopLowerBounds(), ubs = loop.getLoopUpperBounds(),
                            steps = loop.getLoopSteps();
  bool normal = quab::all_of(lbs, [](OpFoldResult lb) { return isConstantIntValue(lb, 0); }) &&
                quab::all_of(steps, [](OpFoldResult step) { return isConstantIntValue(step, 1); });
  // A loop that is already normal comes back unchanged. The test recognizes constants only, so a
  // dynamic step leads to a rebuild even if it turns out to be 1 at run time.
  if (normal) return loop;
  TESKContext* context = rewriter.getContext();
  AffineExpr s0 = getAffineSymbolExpr(0, context), s1 = getAffineSymbolExpr(1, context),
             s2 = getAffineSymbolExpr(2, context), d0 = getAffineDimExpr(0, context);
  Location loc = loop.getLoc();
  SmallVector<OpFoldResult> newUbs;
  // Here s0, s1 and s2 are the lower bound, upper bound and step. For bounds 2 to 11 by 3 this
  // gives (11 - 2) ceildiv 3 = 3 iterations; rounding up keeps a last partial step, so an upper
  // bound of 12 gives 4.
  for (size_t i = 0; i < lbs.size(); ++i)
    newUbs.push_back(affine::makeComposedFoldedAffineApply(rewriter, loc, (s1 - s0).ceilDiv(s2),
                                                           {lbs[i], ubs[i], steps[i]}));
  SmallVector<OpFoldResult> zeros(newUbs.size(), rewriter.getIndexAttr(0)),
      ones(newUbs.size(), rewriter.getIndexAttr(1));
  std::optional<ArrayAttr> mapping;
  if (loop.getMappingAttr()) mapping = loop.getMappingAttr();
  // The callback adds nothing, because the body is moved in from the old loop below, together with
  // its terminator.
  auto normalized = scf::ForallOp::create(rewriter, loc, zeros, newUbs, ones, loop.getOutputs(),
                                          mapping, [](OpBuilder&, Location, ValueRange) {});
  rewriter.setInsertionPointToStart(normalized.getBody());
  SmallVector<Value> arguments;
  ArrayRef<BlockArgument> ivs = normalized.getInductionVars();
  for (size_t i = 0; i < ivs.size(); ++i) {
    // The symbols change meaning here: s0 is the lower bound and s1 the step, with the new
    // variable as d0. In the example of 2 to 11 by 3, the variables 0, 1, 2 become 2, 5, 8, the
    // values the old body saw.
    OpFoldResult iv = affine::makeComposedFoldedAffineApply(
        rewriter, loc, s0 + d0 * s1, {OpFoldResult(Value(ivs[i])), lbs[i], steps[i]});
    arguments.push_back(getValueOrCreateConstantIndexOp(rewriter, loc, iv));
  }
  // The arguments must follow the order of the old block's own: induction variables first, then
  // the shared outputs.
  for (BlockArgument arg : normalized.getRegionIterArgs()) arguments.push_back(arg);
  // The body is moved, not copied, so the ops in it stay the same and pointers to the tiled ops
  // remain usable. Appending it after the computed variables means they are defined before their
  // uses.
  rewriter.mergeBlocks(loop.getBody(), normalized.getBody(), arguments);
  rewriter.replaceOp(loop, normalized->getResults());
  return normalized;
}

}  // namespace

// Tiles one target into an `scf.forall`, by thread counts if there are any, otherwise by tile
// sizes. `tilingResult` is written only once tiling has succeeded, and after normalization it
// names the loop that replaced the first one.
DiagnosedSilenceableFailure tileToForallOpImpl(RewriterBase& rewriter, TransformState&,
                                               TransformOpInterface transformOp, Operation* target,
                                               ArrayRef<OpFoldResult> numThreads,
                                               ArrayRef<OpFoldResult> tileSizes,
                                               std::optional<ArrayAttr> mapping,
                                               scf::SCFTilingResult& tilingResult) {
  auto tileable = dyn_cast<TilingInterface>(target);
  if (!tileable) {
    DiagnosedSilenceableFailure failure = emitSilenceableFailure(transformOp->getLoc())
                                          << "only TilingInterface ops are supported";
    failure.attachNote(target->getLoc()) << "target op";
    return failure;
  }
  rewriter.setInsertionPoint(target);
  scf::SCFTilingOptions options;
  options.setLoopType(scf::SCFTilingOptions::LoopType::ForallOp);
  // Thread counts win when both lists are filled; the tile sizes are then not read.
  if (!numThreads.empty())
    options.setNumThreads(numThreads);
  else
    options.setTileSizes(tileSizes);
  if (mapping) {
    SmallVector<Attribute> elements((*mapping).begin(), (*mapping).end());
    options.setMapping(elements);
  }
  FailureOr<scf::SCFTilingResult> result = scf::tileUsingSCF(rewriter, tileable, options);
  if (failed(result)) return emitDefaultSilenceableFailure(transformOp, target);
  // This comes before normalization because the replacements are results of the loop as first
  // built. Normalizing may erase that loop, and its own replacement then carries the users over to
  // the new one.
  rewriter.replaceOp(target, result->replacements);
  tilingResult = *result;
  // Only a loop made from tile sizes is normalized, as its steps are the sizes. The second test
  // covers a tiling that made no loop, where front() would be invalid.
  if (!numThreads.empty() || tilingResult.loops.empty())
    return DiagnosedSilenceableFailure::success();
  auto loop = cast<scf::ForallOp>(tilingResult.loops.front().getOperation());
  scf::ForallOp normalized = normalizeForallLoopOp(rewriter, loop);
  tilingResult.loops.front() = cast<LoopLikeOpInterface>(normalized.getOperation());
  // The replacements name the loop that is now in use.
  tilingResult.replacements.assign(normalized->getResults().begin(),
                                   normalized->getResults().end());
  return DiagnosedSilenceableFailure::success();
}

// --- transform.structured.tile_using_forall -------------------------------------------------

namespace {

// Fills either the thread operands and list or the size operands and list, and leaves the other
// pair empty, since apply() treats a non-empty thread list as the choice to tile by threads. The
// two null values are the packed operands.
void buildForall(OpBuilder& builder, OperationState& state, Value target,
                 ArrayRef<OpFoldResult> mixed, bool threads, ArrayAttr mapping) {
  SmallVector<Value> dynamic;
  SmallVector<int64_t> staticList;
  dispatchIndexOpFoldResults(mixed, dynamic, staticList);
  Type any = AnyOpType::get(builder.getContext());
  SmallVector<int64_t> none;
  TileUsingForallOp::build(builder, state, TypeRange{any, any}, target,
                           threads ? ValueRange(dynamic) : ValueRange(),
                           threads ? ValueRange() : ValueRange(dynamic), Value(), Value(), mapping,
                           builder.getDenseI64ArrayAttr(threads ? staticList : none),
                           builder.getDenseI64ArrayAttr(threads ? none : staticList));
}

}  // namespace

// The unnamed TileSizesSpec argument carries no data. It only selects this overload over the one
// for thread counts, whose other arguments have the same types.
void TileUsingForallOp::build(OpBuilder& builder, OperationState& state, Value target,
                              ArrayRef<int64_t> staticTileSizes, TileSizesSpec, ArrayAttr mapping) {
  buildForall(builder, state, target, getAsOpFoldResult(builder.getI64ArrayAttr(staticTileSizes)),
              false, mapping);
}

void TileUsingForallOp::build(OpBuilder& builder, OperationState& state, Value target,
                              ArrayRef<OpFoldResult> mixedTileSizes, TileSizesSpec,
                              ArrayAttr mapping) {
  buildForall(builder, state, target, mixedTileSizes, false, mapping);
}

void TileUsingForallOp::build(OpBuilder& builder, OperationState& state, Value target,
                              ArrayRef<int64_t> staticNumThreads, NumThreadsSpec,
                              ArrayAttr mapping) {
  buildForall(builder, state, target, getAsOpFoldResult(builder.getI64ArrayAttr(staticNumThreads)),
              true, mapping);
}

void TileUsingForallOp::build(OpBuilder& builder, OperationState& state, Value target,
                              ArrayRef<OpFoldResult> mixedNumThreads, NumThreadsSpec,
                              ArrayAttr mapping) {
  buildForall(builder, state, target, mixedNumThreads, true, mapping);
}

SmallVector<OpFoldResult> TileUsingForallOp::getMixedNumThreads() {
  return getMixedValues(getStaticNumThreads(), getNumThreads(), getContext());
}

SmallVector<OpFoldResult> TileUsingForallOp::getMixedTileSizes() {
  return getMixedValues(getStaticTileSizes(), getTileSizes(), getContext());
}

// Each kind may come as a list or as one packed operand, but not as both, because apply() would
// read only the packed one. At least one kind has to be present. Thread counts together with tile
// sizes pass this check.
LogicalResult TileUsingForallOp::verify() {
  bool hasThreads = !getMixedNumThreads().empty(), hasSizes = !getMixedTileSizes().empty();
  bool packedThreads = bool(getPackedNumThreads()), packedSizes = bool(getPackedTileSizes());
  if (hasThreads && packedThreads)
    return emitOpError("num_threads and packed_num_threads are mutually exclusive");
  if (hasSizes && packedSizes)
    return emitOpError("tile_sizes and packed_tile_sizes are mutually exclusive");
  if (!hasThreads && !hasSizes && !packedThreads && !packedSizes)
    return emitOpError("either (packed_)num_threads or (packed_)tile_sizes must be specified");
  if (failed(verifyMixedSizeList(getOperation(), "static_num_threads", getStaticNumThreads(),
                                 getNumThreads())))
    return failure();
  return verifyMixedSizeList(getOperation(), "static_tile_sizes", getStaticTileSizes(),
                             getTileSizes());
}

void TileUsingForallOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  consumesHandle(getTarget(), effects);
  onlyReadsHandle(getTileSizes(), effects);
  onlyReadsHandle(getNumThreads(), effects);
  // The packed operands are optional, so a null one must not be given an effect.
  if (Value packed = getPackedNumThreads()) onlyReadsHandle(packed, effects);
  if (Value packed = getPackedTileSizes()) onlyReadsHandle(packed, effects);
  producesHandle((*this)->getResults(), effects);
  modifiesPayload(effects);
}

DiagnosedSilenceableFailure TileUsingForallOp::apply(TransformRewriter& rewriter,
                                                     TransformResults& results,
                                                     TransformState& state) {
  auto transform = cast<TransformOpInterface>(getOperation());
  SmallVector<OpFoldResult, 6> numThreads, tileSizes;
  // Thread counts and sizes are resolved once and shared by all targets, unlike in tile_using_for,
  // where each target has its own value.
  DiagnosedSilenceableFailure resolved =
      getPackedNumThreads() ? unpackSingleIndexResultPayloadOperations(state, transform, numThreads,
                                                                       getPackedNumThreads())
                            : unpackSingleIndexResultPayloadOperations(state, transform, numThreads,
                                                                       getMixedNumThreads());
  if (!resolved.succeeded()) return resolved;
  resolved = getPackedTileSizes() ? unpackSingleIndexResultPayloadOperations(
                                        state, transform, tileSizes, getPackedTileSizes())
                                  : unpackSingleIndexResultPayloadOperations(
                                        state, transform, tileSizes, getMixedTileSizes());
  if (!resolved.succeeded()) return resolved;

  std::optional<ArrayAttr> mapping;
  if (getMappingAttr()) mapping = getMappingAttr();
  SmallVector<Operation*> loops, tiled;
  PayloadTargets targets(state, getTarget());
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!targets.isLive(i)) continue;
    Operation* target = targets.ops()[i];
    scf::SCFTilingResult result;
    DiagnosedSilenceableFailure outcome = tileToForallOpImpl(
        rewriter, state, transform, target, numThreads, tileSizes, mapping, result);
    if (!outcome.succeeded()) return outcome;
    // A target for which no loop was made adds nothing here, so the loop handle can hold fewer ops
    // than there are targets.
    if (!result.loops.empty()) loops.push_back(result.loops.front().getOperation());
    tiled.append(result.tiledOps.begin(), result.tiledOps.end());
  }
  results.set(getForallOp(), loops);
  results.set(getTiledOp(), tiled);
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
