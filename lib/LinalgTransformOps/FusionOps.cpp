// Tile-and-fuse of consumers with their producers, and fusion of producers into a containing op.
#include <algorithm>

#include "quab/DenseMap.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/SizeLists.h"
#include "tesk/linalg/TransformTraits.h"
#include "tesk/transforms/tiling/FuseIntoContaining.h"
#include "tesk/transforms/tiling/SliceCleanup.h"

namespace tesk::transform {
namespace {

// Null entries in the handle's payload are dropped, so callers can count and dereference the
// result without checking. The view is copied into a list of its own, which later changes to the
// payload mapping do not disturb.
SmallVector<Operation*> livePayload(TransformState& state, Value handle) {
  SmallVector<Operation*> live;
  for (Operation* op : state.getPayloadOpsView(handle))
    if (op) live.push_back(op);
  return live;
}

}  // namespace

// --- transform.structured.fuse --------------------------------------------------------------

void FuseOp::build(OpBuilder& builder, OperationState& state, TypeRange loopTypes, Value target,
                   ArrayRef<int64_t> staticTileSizes, ArrayRef<int64_t> staticTileInterchange,
                   bool applyCleanup, bool useForall) {
  // Plain integers are wrapped as attributes so that the overload taking mixed values does the
  // real work. A size equal to kDynamicSize is not given an operand here, so dynamic sizes belong
  // in the mixed overload.
  build(builder, state, loopTypes, target,
        getAsOpFoldResult(builder.getI64ArrayAttr(staticTileSizes)),
        getAsOpFoldResult(builder.getI64ArrayAttr(staticTileInterchange)), applyCleanup, useForall);
}

// The mixed lists are split into operands and static arrays, the form the op stores. In a static
// array each dynamic entry leaves a kDynamicSize marker, and the operands follow the order of
// those markers.
void FuseOp::build(OpBuilder& builder, OperationState& state, TypeRange loopTypes, Value target,
                   ArrayRef<OpFoldResult> mixedTileSizes,
                   ArrayRef<OpFoldResult> mixedTileInterchange, bool applyCleanup, bool useForall) {
  SmallVector<Value> dynamicSizes, dynamicInterchange;
  SmallVector<int64_t> staticSizes, staticInterchange;
  dispatchIndexOpFoldResults(mixedTileSizes, dynamicSizes, staticSizes);
  dispatchIndexOpFoldResults(mixedTileInterchange, dynamicInterchange, staticInterchange);
  // One loop handle is made per size that is not 0, since 0 leaves its dimension untiled. Sizes
  // [8, 0, 4] give two loops, and a dynamic size counts as one because its marker is not 0. A
  // forall is a single loop whatever its number of dimensions. The verifier repeats this count, so
  // both must change together.
  size_t numLoops = useForall ? 1
                              : std::count_if(staticSizes.begin(), staticSizes.end(),
                                              [](int64_t size) { return size != 0; });
  // A single type stands for every loop and is repeated numLoops times, which may also be zero
  // times. A list of any other length is taken as it is, and the verifier then compares its length
  // with the expected number of loops.
  SmallVector<Type> loops = loopTypes.size() == 1
                                ? SmallVector<Type>(numLoops, loopTypes.front())
                                : SmallVector<Type>(loopTypes.begin(), loopTypes.end());
  // The empty Value is the packed size operand: these builders cannot make the packed form, which
  // is only reached by other ways of creating the op.
  build(builder, state, target.getType(), loops, target, dynamicSizes, dynamicInterchange, Value(),
        applyCleanup ? builder.getUnitAttr() : UnitAttr(),
        builder.getDenseI64ArrayAttr(staticInterchange), builder.getDenseI64ArrayAttr(staticSizes),
        useForall ? builder.getUnitAttr() : UnitAttr());
}

void FuseOp::build(OpBuilder& builder, OperationState& state, Value target,
                   ArrayRef<int64_t> staticTileSizes, ArrayRef<int64_t> staticTileInterchange,
                   bool applyCleanup, bool useForall) {
  // Passing exactly one type makes the called overload repeat it for each loop, so the caller need
  // not count the nonzero sizes.
  build(builder, state, TypeRange(AnyOpType::get(builder.getContext())), target, staticTileSizes,
        staticTileInterchange, applyCleanup, useForall);
}

void FuseOp::build(OpBuilder& builder, OperationState& state, Value target,
                   ArrayRef<OpFoldResult> mixedTileSizes,
                   ArrayRef<OpFoldResult> mixedTileInterchange, bool applyCleanup, bool useForall) {
  build(builder, state, TypeRange(AnyOpType::get(builder.getContext())), target, mixedTileSizes,
        mixedTileInterchange, applyCleanup, useForall);
}

// Merges the two stored lists back into one in source order, taking the next operand at each
// kDynamicSize marker. The result is what the builder was given before it split the list.
SmallVector<OpFoldResult> FuseOp::getMixedTileSizes() {
  return getMixedValues(getStaticTileSizes(), getTileSizes(), getContext());
}

SmallVector<OpFoldResult> FuseOp::getMixedTileInterchange() {
  return getMixedValues(getStaticTileInterchange(), getTileInterchange(), getContext());
}

// Checks what can be known before the payload exists. Interchange entries are tested one by one,
// while dynamic ones are only known in apply and pass through here.
LogicalResult FuseOp::verify() {
  bool packed = bool(getPackedTileSizes());
  if (packed && !getMixedTileSizes().empty())
    return emitOpError("tile_sizes and packed_tile_sizes are mutually exclusive");
  ArrayRef<int64_t> sizes = getStaticTileSizes(), interchange = getStaticTileInterchange();
  if (interchange.size() > sizes.size()) {
    InFlightDiagnostic diag = emitOpError("interchange length exceeds iteration space dimensions (")
                              << static_cast<uint64_t>(sizes.size()) << "), found ";
    bool first = true;
    for (Value value : getTileInterchange()) {
      if (!std::exchange(first, false)) diag << ", ";
      diag << value;
    }
    return diag;
  }
  // One flag per tile size position records which dimensions the interchange has named. With three
  // sizes, [2, 0] passes, [1, 1] fails as a duplicate and [3] fails the range test. The range test
  // has to come before the lookup, as the value is used as an index.
  SmallVector<bool> seen(sizes.size(), false);
  for (int64_t value : interchange) {
    // The marker is no dimension number, so it must be skipped before the range test, which would
    // otherwise judge it as one.
    if (value == kDynamicSize) continue;
    if (value < 0 || value >= int64_t(sizes.size()))
      return emitOpError("expects interchange values to be in range [0, ")
             << sizes.size() << "), found: " << value;
    if (seen[value]) return emitOpError("found duplicate interchange value: ") << value;
    seen[value] = true;
  }
  // The packed form has one result for all loops, because the number of sizes behind its handle is
  // not known until apply. A forall also has one. Otherwise sizes [0, 16, 32] ask for two loop
  // results, and the one subtracted below is the handle to the transformed ops.
  size_t expected =
      packed || getUseForall()
          ? 1
          : std::count_if(sizes.begin(), sizes.end(), [](int64_t size) { return size != 0; });
  if (expected != (*this)->getNumResults() - 1)
    return emitOpError("expects ") << static_cast<uint64_t>(expected) << " loop results";
  return verifyMixedSizeList(getOperation(), "static_tile_sizes", sizes, getTileSizes());
}

// The target handle is consumed because apply replaces the target op and erases it once it has no
// uses, so the handle must not be used afterwards. Size and interchange handles are only read and
// stay usable.
void FuseOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  consumesHandle(getTarget(), effects);
  onlyReadsHandle(getTileSizes(), effects);
  if (Value packed = getPackedTileSizes()) onlyReadsHandle(packed, effects);
  onlyReadsHandle(getTileInterchange(), effects);
  producesHandle((*this)->getResults(), effects);
  modifiesPayload(effects);
}

namespace {

/// Moves the uses of `op`'s results to their replacements, and erases `op` when none is left.
/// Returns whether it was erased.
bool replaceAndErase(RewriterBase& rewriter, Operation* op,
                     const scf::SCFTileAndFuseResult& fused) {
  // A result without a replacement keeps its uses, and then the op survives the check below.
  // Erasing it regardless would leave those users with a dangling operand.
  for (Value result : op->getResults())
    if (Value replacement = fused.getReplacement(result))
      rewriter.replaceAllUsesWith(result, replacement);
  if (!op->use_empty()) return false;
  rewriter.eraseOp(op);
  return true;
}

}  // namespace

// Resolves sizes and interchange once, then tiles each live target with the same options and
// collects tiled ops and loops for the result handles. Failures while resolving are passed on
// before any payload is changed. A later failure inside the loop returns at once, with earlier
// targets already rewritten.
DiagnosedSilenceableFailure FuseOp::apply(TransformRewriter& rewriter, TransformResults& results,
                                          TransformState& state) {
  auto transform = cast<TransformOpInterface>(getOperation());
  SmallVector<OpFoldResult, 6> tileSizes;
  DiagnosedSilenceableFailure resolved =
      getPackedTileSizes() ? unpackSingleIndexResultPayloadOperations(state, transform, tileSizes,
                                                                      getPackedTileSizes())
                           : unpackSingleIndexResultPayloadOperations(state, transform, tileSizes,
                                                                      getMixedTileSizes());
  if (!resolved.succeeded()) return resolved;
  SmallVector<long> interchange;
  resolved =
      reifyMixedParamAndHandleResults(state, transform, getMixedTileInterchange(), interchange);
  if (!resolved.succeeded()) return resolved;

  scf::SCFTileAndFuseOptions options;
  options.tilingOptions.setLoopType(getUseForall() ? scf::SCFTilingOptions::LoopType::ForallOp
                                                   : scf::SCFTilingOptions::LoopType::ForOp);
  options.tilingOptions.setInterchange(
      SmallVector<int64_t>(interchange.begin(), interchange.end()));
  options.tilingOptions.setTileSizes(tileSizes);
  // Cleanup merges and moves the slices that tiling leaves between the fused ops. The patterns are
  // frozen into the options, so the tiling driver applies them and this method does not run them
  // itself.
  if (getApplyCleanup()) {
    RewritePatternSet patterns(getContext());
    tensor::ExtractSliceOp::getCanonicalizationPatterns(patterns, getContext());
    tensor::populateMergeConsecutiveInsertExtractSlicePatterns(patterns);
    tensor::populateBubbleUpExtractSliceOpPatterns(patterns);
    options.cleanupPatterns = FrozenRewritePatternSet(std::move(patterns));
  }
  // Counted again on the resolved sizes, since a parameter may have turned out to be 0. A size
  // that is still an SSA value counts even if it is a constant 0, so [8, 0, %v] gives two loops.
  size_t numLoops =
      getUseForall() ? 1 : std::count_if(tileSizes.begin(), tileSizes.end(), [](OpFoldResult size) {
        return !isConstantIntValue(size, 0) || size.isValue();
      });

  // Indexed by loop depth first and target second: loops[0] gathers the first loop made for each
  // target. This fits the unpacked results, where each handle covers one depth across all targets.
  std::vector<SmallVector<Operation*>> loops(numLoops);
  SmallVector<Operation*> tiled;
  PayloadTargets targets(state, getTarget());
  for (size_t t = 0; t < targets.size(); ++t) {
    // Fusing one target may erase another that was its producer, so liveness is asked again on
    // each turn, before the pointer is used.
    if (!targets.isLive(t)) continue;
    Operation* target = targets.ops()[t];
    auto tileable = dyn_cast<TilingInterface>(target);
    if (!tileable) {
      tesk::emitError(getLoc()) << "only TilingInterface ops are supported";
      return DiagnosedSilenceableFailure::definiteFailure();
    }
    rewriter.setInsertionPoint(target);
    FailureOr<scf::SCFTileAndFuseResult> fused =
        scf::tileConsumerAndFuseProducersUsingSCF(rewriter, tileable, options);
    if (failed(fused)) return DiagnosedSilenceableFailure::definiteFailure();
    // The target goes first because it is a user of its producers. While it stands, its operands
    // keep them from being erased.
    replaceAndErase(rewriter, target, *fused);
    // A producer may still feed another that is erased later in the list: sweep until none
    // goes.
    SmallVector<Operation*> remaining;
    for (Operation* producer : fused->fusedProducers)
      if (!replaceAndErase(rewriter, producer, *fused)) remaining.push_back(producer);
    // Say A feeds B and both are left. If A comes first in the list, the first pass erases only B,
    // and the second finds A unused. A pass that erases nothing ends the loop, so producers still
    // used elsewhere stay in place.
    for (bool erased = true; erased && !remaining.empty();) {
      erased = false;
      for (size_t i = 0; i < remaining.size(); ++i)
        if (remaining[i]->use_empty()) {
          rewriter.eraseOp(remaining[i]);
          // Stepping back makes the next turn look at the element that moved into this slot. At
          // index 0 the unsigned counter wraps round and the loop increment brings it back to 0.
          remaining.erase(remaining.begin() + i--);
          erased = true;
        }
    }
    tiled.push_back(fused->tiledAndFusedOps.front());
    // A tiling may make fewer loops than sizes that are not 0: those that exist are recorded.
    for (size_t i = 0; i < numLoops && i < fused->loops.size(); ++i)
      loops[i].push_back(fused->loops[i].getOperation());
  }
  results.set(getTransformed(), tiled);
  // Packed sizes have only one loop result, so the loops of all depths are joined into a single
  // list for it.
  if (getPackedTileSizes()) {
    SmallVector<Operation*> all;
    size_t numTargets = tiled.size();
    // Target-major: every loop of the first target, then of the next.
    std::vector<size_t> next(numLoops, 0);
    for (size_t t = 0; t < numTargets; ++t)
      for (size_t i = 0; i < numLoops; ++i)
        if (next[i] < loops[i].size() && t < loops[i].size()) all.push_back(loops[i][next[i]++]);
    results.set(getLoops()[0], all);
    return DiagnosedSilenceableFailure::success();
  }
  // Loop results past the loops made (a parameter gave 0 for a dynamic size) hold nothing.
  for (size_t i = 0; i < getLoops().size(); ++i)
    results.set(getLoops()[i], i < numLoops ? loops[i] : SmallVector<Operation*>());
  return DiagnosedSilenceableFailure::success();
}

// --- transform.structured.fuse_into_containing_op -------------------------------------------

void FuseIntoContainingOp::build(OpBuilder& builder, OperationState& state, Value producerOp,
                                 Value containingOp) {
  Type any = AnyOpType::get(builder.getContext());
  build(builder, state, any, any, producerOp, containingOp);
}

// The producer handle is consumed, while the containing handle is only read. If the container is
// rebuilt, apply reports the replacement to the rewriter.
void FuseIntoContainingOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  consumesHandle(getProducerOp(), effects);
  onlyReadsHandle(getContainingOp(), effects);
  producesHandle((*this)->getResults(), effects);
  modifiesPayload(effects);
}

namespace {

/// How many uses of `producer`'s results `containing` or the ops inside it hold.
size_t countUsesIn(Operation* producer, Operation* containing) {
  // Counts operands, not users: an op that takes the same result twice adds 2. Uses outside the
  // container add nothing, so a producer used only there counts 0.
  size_t count = 0;
  for (OpResult result : producer->getResults())
    for (OpOperand& use : result.getUses())
      if (containing->isAncestor(use.getOwner())) ++count;
  return count;
}

}  // namespace

DiagnosedSilenceableFailure FuseIntoContainingOp::apply(TransformRewriter& rewriter,
                                                        TransformResults& results,
                                                        TransformState& state) {
  PayloadTargets producers(state, getProducerOp());
  SmallVector<Operation*> containers = livePayload(state, getContainingOp());
  // Tested before the empty producer case, so a missing or second container is a definite failure
  // even when there is nothing to fuse.
  if (containers.size() != 1) {
    tesk::emitError(getLoc()) << "requires exactly one containing_op handle (got "
                              << containers.size() << ")";
    return DiagnosedSilenceableFailure::definiteFailure();
  }
  Operation* containing = containers.front();
  if (producers.size() == 0) {
    results.set(getFusedOp(), SmallVector<Operation*>());
    results.set(getNewContainingOp(), {containing});
    return DiagnosedSilenceableFailure::success();
  }

  // The producers in handle order, each once at its first place; fused ones leave the list,
  // and so do those that a fusion erased, such as a slice it replaced or the loop it rebuilt.
  SmallVector<size_t> worklist;
  {
    // Without this, a producer listed twice would be entered twice, and the second entry could
    // find no use left and fail the whole op.
    DenseSet<Operation*> seen;
    for (size_t i = 0; i < producers.size(); ++i)
      if (seen.insert(producers.ops()[i])) worklist.push_back(i);
  }
  SmallVector<Operation*> fusedOps;
  while (!worklist.empty()) {
    // The first producer with a use inside; the scan starts at the front each time, so a
    // producer whose only use is by another producer comes up once that one is fused.
    Operation* producer = nullptr;
    for (size_t i = 0; i < worklist.size() && !producer; ++i) {
      if (!producers.isLive(worklist[i])) {
        worklist.erase(worklist.begin() + i--);
        continue;
      }
      size_t uses = countUsesIn(producers.ops()[worklist[i]], containing);
      if (uses == 0) continue;
      producer = producers.ops()[worklist[i]];
      // Each round handles one use. A producer with its last use inside leaves the list now, while
      // one with two uses stays and is picked again, with a fresh count, in a later round.
      if (uses == 1) worklist.erase(worklist.begin() + i);
    }
    // Reached when the scan dropped the last entries because their ops are gone. That is a normal
    // end, unlike entries that are live but have no use inside, which fail below.
    if (!producer && worklist.empty()) break;
    if (!producer) {
      DiagnosedSilenceableFailure failure =
          emitSilenceableFailure(getLoc(), "could not find next producer to fuse into container");
      failure.attachNote(containing->getLoc()) << "containing op";
      return failure;
    }

    // One report is passed to all three attempts, so that it can gather their reasons. It is only
    // returned if none of them succeeds.
    Diagnostic report(producer->getLoc(), DiagnosticSeverity::Remark);
    report << "could not fuse " << producer << " into " << containing;

    // The three ways are tried in a fixed order: tile at a slice of the producer inside the
    // container, then go through a block argument of the container, and last clone the whole
    // producer at its use. The first that yields an op ends the round.
    linalg::SliceUseFusion bySlice =
        linalg::fuseByTilingSliceUse(rewriter, report, producer, containing);
    if (!bySlice.tiledOps.empty()) {
      fusedOps.append(bySlice.tiledOps.begin(), bySlice.tiledOps.end());
      // The replacement is reported while the old container still exists, and only then is it
      // erased. The local pointer must move too, because the next round counts uses inside it and
      // the final result returns it.
      if (bySlice.newContainingOp) {
        (void)rewriter.notifyPayloadOperationReplaced(containing, bySlice.newContainingOp);
        rewriter.eraseOp(containing);
        containing = bySlice.newContainingOp;
      }
      continue;
    }
    SmallVector<Operation*> byArgument =
        linalg::tileAndFuseFirstExtractUseThroughContainingOpBlockArgument(rewriter, report,
                                                                           producer, containing);
    if (!byArgument.empty()) {
      fusedOps.append(byArgument.begin(), byArgument.end());
      continue;
    }
    if (Operation* copy = linalg::fuseByCloningIntoUse(rewriter, report, producer, containing)) {
      fusedOps.push_back(copy);
      continue;
    }
    return DiagnosedSilenceableFailure::silenceableFailure(std::move(report));
  }
  results.set(getFusedOp(), fusedOps);
  results.set(getNewContainingOp(), {containing});
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
