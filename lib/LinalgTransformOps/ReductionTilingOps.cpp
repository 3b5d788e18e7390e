// Tiling the reduction loops of payload ops into partial results: over `scf.for` loops, one
// slot per element of a tile, and over one `scf.forall`, one slot per iteration.
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/TransformTraits.h"
#include "tesk/transforms/tiling/TileUsingSCF.h"

namespace tesk::transform {
namespace {

/// `reduction_dims` as dimension indices, each narrowed to 32 bits; when empty, every loop of
/// the reduction kind, in order.
SmallVector<unsigned> getReductionDimList(ArrayAttr reductionDims,
                                          PartialReductionOpInterface target) {
  SmallVector<unsigned> dims;
  // A missing attribute skips this loop and an empty array adds nothing, so both lead to the
  // default below.
  if (reductionDims)
    for (Attribute dim : reductionDims) dims.push_back(unsigned(cast<IntegerAttr>(dim).getInt()));
  // Listed dimensions are taken as they stand, without a check that they are reductions. For loops
  // of kinds parallel, reduction, reduction, an absent list gives 1 and 2, while a list holding 2
  // gives just 2.
  if (!dims.empty()) return dims;
  SmallVector<utils::IteratorType> kinds = target.getLoopIteratorTypes();
  for (unsigned loop = 0; loop < kinds.size(); ++loop)
    if (kinds[loop] == utils::IteratorType::reduction) dims.push_back(loop);
  return dims;
}

/// Keeps the platform's reasons for refusing, so that the op's own failure shows them.
struct ReasonListener : public RewriterBase::ForwardingListener {
  // The earlier listener is kept here as well as in the base, so that `tileReduction` can put it
  // back.
  explicit ReasonListener(OpBuilder::Listener* forwarded)
      : ForwardingListener(forwarded), forwarded_(forwarded) {}
  // The callback runs once to fill the stored note and is then passed on, so the earlier listener
  // still hears of each refusal.
  void notifyMatchFailure(Location loc, function_ref<void(Diagnostic&)> reason) override {
    reasons.emplace_back(loc, DiagnosticSeverity::Note);
    reason(reasons.back());
    ForwardingListener::notifyMatchFailure(loc, reason);
  }
  OpBuilder::Listener* getForwarded() const { return forwarded_; }

  // Notes in the order the refusals were reported; empty if the tiling gave no reason.
  std::vector<Diagnostic> reasons;

 private:
  OpBuilder::Listener* forwarded_;
};

/// Tiles `target` with `options`, replaces it and appends the initial values' producers, the
/// tiled ops, the merging ops and the first loop. A tiling that yields no loop is undone and
/// refused: there is no loop to hand back.
DiagnosedSilenceableFailure tileReduction(TransformRewriter& rewriter, Operation* transform,
                                          Operation* target, const scf::SCFTilingOptions& options,
                                          StringRef failureMessage,
                                          ApplyToEachResultList& results) {
  // Lives on this stack frame, so the rewriter may point at it only for the length of the tiling
  // call.
  ReasonListener reasons(rewriter.getListener());
  rewriter.setListener(&reasons);
  FailureOr<scf::SCFTilingResult> result =
      scf::tileUsingSCF(rewriter, cast<TilingInterface>(target), options);
  // Restored before the result is looked at, so that no return path leaves the rewriter pointing
  // at a dead local.
  rewriter.setListener(reasons.getForwarded());
  if (failed(result)) {
    DiagnosedSilenceableFailure failure = emitSilenceableFailure(transform->getLoc())
                                          << failureMessage;
    // Each reason becomes a note at its own location, beneath the caller's general message.
    for (Diagnostic& reason : reasons.reasons)
      failure.attachNote(reason.getLocation()) << reason.str();
    return failure;
  }
  if (result->loops.empty()) {
    // Users go before producers: merging ops read the tiled ops' results, and those read the
    // initial values. Reversing each list applies the same rule inside it, so that an op's uses
    // are gone by the time its turn comes.
    SmallVector<Operation*> built(result->mergeOps.rbegin(), result->mergeOps.rend());
    built.append(result->tiledOps.rbegin(), result->tiledOps.rend());
    for (Value initial : result->initialValues)
      if (Operation* producer = initial.getDefiningOp()) built.push_back(producer);
    // Anything that still has a use is left in place. The target itself has not been replaced yet,
    // so the payload keeps its original op.
    for (Operation* op : built)
      if (op->use_empty()) rewriter.eraseOp(op);
    return emitSilenceableFailure(transform->getLoc())
           << failureMessage << ": the tiling yields no loop";
  }
  // Happens only once a loop is known to exist; the target must not be read after this.
  rewriter.replaceOp(target, result->replacements);
  // The push order is the order of the op's results: producers of the initial values, tiled ops,
  // merging ops, loop. The first group grows with the number of initial values.
  for (Value initial : result->initialValues) results.push_back(initial.getDefiningOp());
  for (Operation* op : result->tiledOps) results.push_back(op);
  for (Operation* op : result->mergeOps) results.push_back(op);
  // Just the first loop is handed back, however many were made. The check for an empty list above
  // is what makes `front` valid.
  results.push_back(result->loops.front().getOperation());
  return DiagnosedSilenceableFailure::success();
}

// Located at the payload op rather than the transform, since it is the payload that lacks the
// interface.
DiagnosedSilenceableFailure refuseWithoutInterface(Operation* target) {
  return emitSilenceableFailure(target->getLoc())
         << "Operation should implement PartialReductionOpInterface";
}

}  // namespace

// --- transform.structured.tile_reduction_using_for -------------------------------------------

void TileReductionUsingForOp::build(OpBuilder& builder, OperationState& state, Value target,
                                    ArrayRef<int64_t> staticTileSizes) {
  Type any = AnyOpType::get(builder.getContext());
  // The null `ArrayAttr` leaves the reduction dimensions unset, so `getReductionDimList` later
  // picks every reduction loop. The single type in the range gives one handle for the initial
  // values.
  build(builder, state, TypeRange{any}, any, any, any, target, ArrayAttr(),
        builder.getI64ArrayAttr(staticTileSizes));
}

DiagnosedSilenceableFailure TileReductionUsingForOp::applyToOne(TransformRewriter& rewriter,
                                                                Operation* target,
                                                                ApplyToEachResultList& results,
                                                                TransformState&) {
  rewriter.setInsertionPoint(target);
  auto reducible = dyn_cast<PartialReductionOpInterface>(target);
  // Refused before anything is built, so the payload is unchanged.
  if (!reducible) return refuseWithoutInterface(target);
  scf::SCFTilingOptions options;
  // The loop steps over the reduction and each iteration updates a whole tile of partial results.
  // Summing 100 elements with tile size 5 takes 20 iterations over 5 slots, and the merge then
  // adds up those 5.
  options.setReductionTilingStrategy(ReductionTilingStrategy::PartialReductionOuterReduction);
  // With no tile sizes given, an empty list is passed instead of reading a null attribute.
  options.setTileSizes(getTileSizes() ? getAsOpFoldResult(getTileSizes())
                                      : SmallVector<OpFoldResult>());
  options.setReductionDims(getReductionDimList(getReductionDims(), reducible));
  return tileReduction(rewriter, getOperation(), target, options,
                       "failed to tile using partial reduction", results);
}

// --- transform.structured.tile_reduction_using_forall ----------------------------------------

void TileReductionUsingForallOp::build(OpBuilder& builder, OperationState& state, Value target,
                                       ArrayRef<int64_t> staticNumThreads,
                                       ArrayRef<int64_t> staticTileSizes, ArrayAttr mapping) {
  Type any = AnyOpType::get(builder.getContext());
  // The null attribute again means every reduction loop. Thread counts come before tile sizes, and
  // both are integer arrays, so swapped arguments would still compile.
  build(builder, state, TypeRange{any}, any, any, any, target, ArrayAttr(),
        builder.getDenseI64ArrayAttr(staticNumThreads),
        builder.getDenseI64ArrayAttr(staticTileSizes), mapping);
}

DiagnosedSilenceableFailure TileReductionUsingForallOp::applyToOne(TransformRewriter& rewriter,
                                                                   Operation* target,
                                                                   ApplyToEachResultList& results,
                                                                   TransformState&) {
  rewriter.setInsertionPoint(target);
  auto reducible = dyn_cast<PartialReductionOpInterface>(target);
  if (!reducible) return refuseWithoutInterface(target);
  // Both lists are static integers, wrapped as attributes because the tiling options take fold
  // results.
  SmallVector<OpFoldResult> numThreads =
      getAsOpFoldResult(rewriter.getI64ArrayAttr(getNumThreads()));
  SmallVector<OpFoldResult> tileSizes = getAsOpFoldResult(rewriter.getI64ArrayAttr(getTileSizes()));
  scf::SCFTilingOptions options;
  // Here the iterations run in parallel and each owns a slot. Summing 100 elements with 4 threads
  // gives 4 partial sums of 25 elements each, which are then merged.
  options.setLoopType(scf::SCFTilingOptions::LoopType::ForallOp)
      .setReductionTilingStrategy(ReductionTilingStrategy::PartialReductionOuterParallel);
  // Thread counts win: if any are given, the tile sizes are not passed on at all.
  if (!numThreads.empty())
    options.setNumThreads(numThreads);
  else
    options.setTileSizes(tileSizes);
  // Without a mapping the options keep their default; with one, its attributes are passed in their
  // given order.
  if (std::optional<ArrayAttr> mapping = getMapping()) {
    SmallVector<Attribute> elements((*mapping).begin(), (*mapping).end());
    options.setMapping(elements);
  }
  options.setReductionDims(getReductionDimList(getReductionDims(), reducible));
  return tileReduction(rewriter, getOperation(), target, options, "could not tile reduction",
                       results);
}

}  // namespace tesk::transform
