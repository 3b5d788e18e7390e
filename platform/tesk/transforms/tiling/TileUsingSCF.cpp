/*
 * Tiles one op into an `scf.forall` or a nest of `scf.for` and hands back values that can stand in
 * for its results, leaving the op itself in place. The request is first checked and settled into a
 * `Plan`; then come the iteration domain, the tensors to write into, the loops, the tile of each
 * iteration and the write-back. The steps share the rewriter's insertion point: building the loops
 * leaves it inside the innermost one, where the tile must go. A partial reduction takes a side
 * path, accumulating into tensors of identities and merging them into the op's own inits after the
 * loops.
 */
#include "tesk/transforms/tiling/TileUsingSCF.h"

#include <array>

#include "quab/CheckedMath.h"
#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/interfaces/DestinationStyleOpInterface.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"

namespace tesk::scf {

// One size per loop, by loop number; a constant 0 leaves that loop untiled, and so does an entry
// missing at the end.
SCFTilingOptions& SCFTilingOptions::setTileSizes(ArrayRef<OpFoldResult> sizes) {
  // An `ArrayRef` does not own its elements and the function runs only once tiling starts, so the
  // lambda keeps its own copy.
  SmallVector<OpFoldResult> copy(sizes.begin(), sizes.end());
  tileSizeComputationFunction = [copy](OpBuilder&, Operation*) { return copy; };
  return *this;
}

// Counts win over tile sizes when both are set, since `makePlan` asks for them first, and they are
// accepted only with an `scf.forall` loop.
SCFTilingOptions& SCFTilingOptions::setNumThreads(ArrayRef<OpFoldResult> counts) {
  SmallVector<OpFoldResult> copy(counts.begin(), counts.end());
  numThreadsComputationFunction = [copy](OpBuilder&, Operation*) { return copy; };
  return *this;
}

namespace {

/// The operands that `op` writes its results into, in result order.
SmallVector<OpOperand*> getInitOperands(Operation* op) {
  // The pointers lead into the operands of `op` itself, so a caller can read both the value and
  // the operand number. An op that matches no case below gives an empty list, read as having no
  // destination of its own.
  SmallVector<OpOperand*> inits;
  auto add = [&](MutableOperandRange range) {
    for (unsigned i = 0; i < range.size(); ++i) inits.push_back(&range[i]);
  };
  if (auto structured = dyn_cast<linalg::LinalgOp>(op))
    add(structured.getDpsInitsMutable());
  else if (auto dps = dyn_cast<DestinationStyleOpInterface>(op))
    add(dps.getDpsInitsMutable());
  else if (auto pack = dyn_cast<linalg::PackOp>(op))
    add(pack.getDestMutable());
  else if (auto unpack = dyn_cast<linalg::UnPackOp>(op))
    add(unpack.getDestMutable());
  else if (auto softmax = dyn_cast<linalg::SoftmaxOp>(op))
    add(softmax.getOutputMutable());
  return inits;
}

}  // namespace

// Appends one tensor per result of `op`, in result order. Inits that are not ranked tensors are
// skipped, so an op purely on buffers succeeds with nothing appended: no results, no destinations.
// New ops go where `b` stands, which must therefore be a point that dominates the later loops.
LogicalResult getOrCreateDestinations(OpBuilder& b, Location loc, Operation* op,
                                      SmallVectorImpl<Value>& destinations) {
  SmallVector<OpOperand*> inits = getInitOperands(op);
  if (!inits.empty()) {
    for (OpOperand* init : inits)
      if (isa<RankedTensorType>(init->get().getType())) destinations.push_back(init->get());
    return success(destinations.size() == op->getNumResults());
  }
  auto pad = dyn_cast<tensor::PadOp>(op);
  // Without inits, only a pad has a destination that can be made up here; another op passes only
  // when it has no result to fill.
  if (!pad) return success(op->getNumResults() == 0);
  // The padded size of each dimension: low + source + high.
  SmallVector<OpFoldResult> low = pad.getMixedLowPad(), high = pad.getMixedHighPad();
  SmallVector<OpFoldResult> sizes;
  RankedTensorType type = pad.getResultType();
  for (int64_t dim = 0; dim < type.getRank(); ++dim) {
    if (!type.isDynamicDim(dim)) {
      sizes.push_back(b.getIndexAttr(type.getDimSize(dim)));
      continue;
    }
    // With low 1, a source of 6 and high 2, the dynamic size comes to 9. The padding amounts may
    // be constants or values; the apply folds where it can.
    AffineExpr sum = getAffineSymbolExpr(0, b.getContext()) +
                     getAffineSymbolExpr(1, b.getContext()) +
                     getAffineSymbolExpr(2, b.getContext());
    sizes.push_back(affine::makeComposedFoldedAffineApply(
        b, loc, sum, {low[dim], linalg::makeDimSize(b, loc, pad.getSource(), dim), high[dim]}));
  }
  destinations.push_back(tensor::EmptyOp::create(b, loc, sizes, type.getElementType()).getResult());
  return success();
}

namespace {

/// The loop order, outermost first: `interchange`, then the loops it leaves out. Null when it
/// repeats a loop or names one that is not there.
std::optional<SmallVector<int64_t>> completeInterchange(ArrayRef<int64_t> interchange,
                                                        size_t numLoops) {
  // With three loops, {2, 0} becomes {2, 0, 1}: the named loops go outermost and the others keep
  // their natural order. An empty interchange gives the natural order.
  SmallVector<bool> seen(numLoops, false);
  SmallVector<int64_t> order;
  for (int64_t loop : interchange) {
    // The range check must come before `seen[loop]` is read, which a negative or too large entry
    // would index out of bounds.
    if (loop < 0 || size_t(loop) >= numLoops || seen[loop]) return std::nullopt;
    seen[loop] = true;
    order.push_back(loop);
  }
  for (size_t loop = 0; loop < numLoops; ++loop)
    if (!seen[loop]) order.push_back(loop);
  return order;
}

/// Whether the whole extent of a loop fits in one tile of `size`, so that spreading it over
/// `scf.forall` iterations runs it on one of them only.
bool fitsOneTile(OpFoldResult size, OpFoldResult extent) {
  // A size or extent that is not a constant counts as not fitting, so the caller refuses rather
  // than risk two iterations on one result.
  std::optional<int64_t> tile = getConstantIntValue(size), whole = getConstantIntValue(extent);
  return tile && whole && *tile >= *whole;
}

/// What the refusals read, decided before anything is built.
struct Plan {
  bool useThreads = false;
  // One entry per loop of the op, indexed by loop number and not by nest position: thread counts
  // when `useThreads` is set, tile sizes otherwise.
  SmallVector<OpFoldResult> sizes;
  // A permutation of all the loops, untiled ones included; `tiledLoops` is this list without
  // those.
  SmallVector<int64_t> order;
  /// The tiled loops, in loop-nest order.
  SmallVector<int64_t> tiledLoops;
  /// The reduction loops a partial reduction keeps apart; empty for a full one.
  SmallVector<unsigned> reductionDims;
};

// Settles the options into a `Plan`, or refuses with a reason. The strategy and loop type are
// checked before the size functions run, because those receive the rewriter and may build ops.
FailureOr<Plan> makePlan(RewriterBase& rewriter, TilingInterface op,
                         const SCFTilingOptions& options, ArrayRef<utils::IteratorType> iterators) {
  Plan plan;
  size_t numLoops = iterators.size();
  plan.useThreads = bool(options.numThreadsComputationFunction);
  const char* what = plan.useThreads ? "thread counts" : "tile sizes";
  bool partial = options.reductionStrategy != ReductionTilingStrategy::FullReduction;
  bool outerParallel =
      options.reductionStrategy == ReductionTilingStrategy::PartialReductionOuterParallel;
  // Refuses both mismatches at once: the outer-parallel strategy without `scf.forall`, and the
  // other partial strategy with it.
  if (partial && (options.loopType == SCFTilingOptions::LoopType::ForallOp) != outerParallel)
    return rewriter.notifyMatchFailure(
        op, outerParallel ? "a partial reduction over threads needs an scf.forall loop"
                          : "a partial reduction over tiles needs scf.for loops");
  if (partial && !isa<PartialReductionOpInterface>(op.getOperation()))
    return rewriter.notifyMatchFailure(op, "the op cannot compute partial reductions");
  if (auto structured = dyn_cast<linalg::LinalgOp>(op.getOperation());
      partial && structured && !structured.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(op, "partial results are tensors: the op works on buffers");
  if (plan.useThreads && options.loopType != SCFTilingOptions::LoopType::ForallOp)
    return rewriter.notifyMatchFailure(op, "thread counts need an scf.forall loop");
  if (plan.useThreads)
    plan.sizes = options.numThreadsComputationFunction(rewriter, op);
  else if (options.tileSizeComputationFunction)
    plan.sizes = options.tileSizeComputationFunction(rewriter, op);
  if (plan.sizes.size() > numLoops)
    return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
      diag << "more " << what << " (" << plan.sizes.size() << ") than loops (" << numLoops << ")";
    });
  // Loops without an entry get 0: {8} on three loops reads as {8, 0, 0}. Everything after this can
  // index `sizes` by any loop number.
  plan.sizes.resize(numLoops, rewriter.getIndexAttr(0));
  for (OpFoldResult size : plan.sizes) {
    // Only constants can be checked here; a size known at run time passes through as it is.
    std::optional<int64_t> constant = getConstantIntValue(size);
    if (constant && *constant < 0)
      return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
        diag << what << " must not be negative, found " << *constant;
      });
  }
  std::optional<SmallVector<int64_t>> order =
      completeInterchange(options.interchangeVector, numLoops);
  if (!order)
    return rewriter.notifyMatchFailure(op, "the interchange is not a permutation of the loops");
  plan.order = std::move(*order);
  // Sizes {4, 0, 8} in the order {2, 0, 1} give the tiled loops {2, 0}. Only a constant 0 drops a
  // loop; a dynamic size counts as tiled whatever its value turns out to be.
  for (int64_t loop : plan.order)
    if (!isConstantIntValue(plan.sizes[loop], 0)) plan.tiledLoops.push_back(loop);
  if (partial) {
    // Dimensions named by the caller are taken as given and checked below; with none named, every
    // tiled reduction loop is kept apart.
    plan.reductionDims.assign(options.reductionDims.begin(), options.reductionDims.end());
    if (plan.reductionDims.empty())
      for (int64_t loop : plan.tiledLoops)
        if (iterators[loop] == utils::IteratorType::reduction) plan.reductionDims.push_back(loop);
    if (plan.reductionDims.empty())
      return rewriter.notifyMatchFailure(op, "no reduction loop is tiled");
    for (unsigned dim : plan.reductionDims) {
      if (dim >= numLoops || iterators[dim] != utils::IteratorType::reduction)
        return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
          diag << "dimension " << dim << " is not a reduction loop of the op";
        });
      if (isConstantIntValue(plan.sizes[dim], 0))
        return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
          diag << "reduction dimension " << dim << " has no tile size";
        });
    }
  }
  bool forall = options.loopType == SCFTilingOptions::LoopType::ForallOp;
  // Mapping entries pair up with the tiled loops, not with all loops of the op, so the count can
  // be checked only now.
  if (forall && !options.mappingVector.empty() &&
      options.mappingVector.size() != plan.tiledLoops.size())
    return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
      diag << "the mapping has " << options.mappingVector.size() << " entries for "
           << plan.tiledLoops.size() << " loops of scf.forall";
    });
  return plan;
}

/// Where a loop of the domain ends; its size itself when it starts at 0.
OpFoldResult getLoopEnd(OpBuilder& b, Location loc, const Range& range) {
  if (isConstantIntValue(range.offset, 0)) return range.size;
  // An offset of 2 and a size of 10 end at 12. The end, not the size, is what loop bounds and the
  // clamps in `computeTile` compare against.
  AffineExpr sum = getAffineSymbolExpr(0, b.getContext()) + getAffineSymbolExpr(1, b.getContext());
  return affine::makeComposedFoldedAffineApply(b, loc, sum, {range.offset, range.size});
}

/// Where each loop's tile starts and how long it is, given the induction variable of each
/// tiled loop; the builder is inside the innermost loop.
struct Tile {
  SmallVector<OpFoldResult> offsets, sizes;
};

// Starts from the whole domain, so that an untiled loop keeps its full range, then narrows each
// tiled loop. `ivs[i]` must belong to `plan.tiledLoops[i]`, which is how `buildLoopNest` fills it.
Tile computeTile(OpBuilder& b, Location loc, const Plan& plan, ArrayRef<Range> domain,
                 ArrayRef<OpFoldResult> tileSizes, ArrayRef<Value> ivs) {
  TESKContext* context = b.getContext();
  Tile tile;
  for (const Range& range : domain) {
    tile.offsets.push_back(range.offset);
    tile.sizes.push_back(range.size);
  }
  AffineExpr d0 = getAffineDimExpr(0, context);
  AffineExpr s0 = getAffineSymbolExpr(0, context), s1 = getAffineSymbolExpr(1, context);
  for (size_t i = 0; i < plan.tiledLoops.size(); ++i) {
    int64_t loop = plan.tiledLoops[i];
    // With tile sizes the loop itself starts at the domain's offset and steps by the size, so the
    // induction variable already is the tile's start.
    OpFoldResult offset = ivs[i];
    OpFoldResult end = getLoopEnd(b, loc, domain[loop]);
    if (plan.useThreads) {
      // Thread i starts at offset + i * size, kept within the extent when there may be more
      // threads than tiles.
      std::optional<int64_t> count = getConstantIntValue(plan.sizes[loop]),
                             size = getConstantIntValue(tileSizes[loop]),
                             first = getConstantIntValue(domain[loop].offset),
                             last = getConstantIntValue(end);
      // The start of the last thread, the furthest of all. Extent 10 over 4 threads has size 3 and
      // a last start of 9, which needs no clamp; over 8 threads it has size 2 and a last start of
      // 14, past the end. A start that cannot be worked out keeps the clamp.
      quab::CheckedInt lastStart =
          count && *count > 0
              ? quab::checkedAdd(first, quab::checkedMul(quab::CheckedInt(*count - 1), size))
              : std::nullopt;
      bool inside = lastStart && last && *lastStart <= *last;
      SmallVector<OpFoldResult> operands = {OpFoldResult(ivs[i]), tileSizes[loop],
                                            domain[loop].offset};
      if (inside) {
        offset = affine::makeComposedFoldedAffineApply(b, loc, d0 * s0 + s1, operands);
      } else {
        // In that second case thread 6 would start at 12 and is held at 10, which leaves it an
        // empty tile instead of a negative size. The operands follow the map: induction variable,
        // tile size, domain offset, end.
        operands.push_back(end);
        offset = affine::makeComposedFoldedAffineMin(
            b, loc, AffineMap::get(1, 3, {d0 * s0 + s1, getAffineSymbolExpr(2, context)}, context),
            operands);
      }
    }
    tile.offsets[loop] = offset;
    // A tile of one element is never cut short: its loop runs only where one is left.
    if (!plan.useThreads && isConstantIntValue(tileSizes[loop], 1)) {
      // Thread counts must not take this shortcut: extent 3 over 4 threads also has size 1, but
      // thread 3 starts at 3 with nothing left.
      tile.sizes[loop] = tileSizes[loop];
      continue;
    }
    // The last tile may be shorter: extent 10 in tiles of 4 gives offsets 0, 4, 8 and sizes 4, 4,
    // 2.
    tile.sizes[loop] = affine::makeComposedFoldedAffineMin(
        b, loc, AffineMap::get(1, 2, {s0, s1 - d0}, context), {offset, tileSizes[loop], end});
  }
  return tile;
}

/// The loops built around the tile: one `scf.forall`, or a nest of `scf.for` outermost first;
/// the induction variable of each tiled loop in nest order; and the values the tile writes into.
struct LoopNest {
  // Null when the nest is made of `scf.for`; `loops` and `writeBack` choose their form by it.
  scf::ForallOp forall;
  SmallVector<scf::ForOp> fors;
  SmallVector<Value> ivs;
  // The arguments of the innermost loop, one per destination and in the same order, so that index
  // i is result i throughout.
  SmallVector<Value> iterArgs;

  SmallVector<Operation*> loops() const {
    if (forall) return {forall.getOperation()};
    SmallVector<Operation*> nest;
    for (scf::ForOp loop : fors) nest.push_back(loop.getOperation());
    return nest;
  }
};

/// Builds the loops over the tiled loops of `plan` with `destinations` as their iteration
/// arguments or shared outputs, and leaves the rewriter where the tile goes.
LoopNest buildLoopNest(RewriterBase& rewriter, Location loc, const Plan& plan,
                       ArrayRef<Range> domain, const SCFTilingOptions& options,
                       ArrayRef<Value> destinations) {
  LoopNest nest;
  if (options.loopType == SCFTilingOptions::LoopType::ForallOp) {
    SmallVector<OpFoldResult> lbs, ubs, steps;
    for (int64_t loop : plan.tiledLoops) {
      // The loop counts threads from 0 in steps of 1; `computeTile` turns the thread number into
      // an offset.
      if (plan.useThreads) {
        lbs.push_back(rewriter.getIndexAttr(0));
        ubs.push_back(plan.sizes[loop]);
        steps.push_back(rewriter.getIndexAttr(1));
        continue;
      }
      lbs.push_back(domain[loop].offset);
      ubs.push_back(getLoopEnd(rewriter, loc, domain[loop]));
      steps.push_back(plan.sizes[loop]);
    }
    std::optional<ArrayAttr> mapping;
    if (!options.mappingVector.empty()) mapping = rewriter.getArrayAttr(options.mappingVector);
    nest.forall = scf::ForallOp::create(rewriter, loc, lbs, ubs, steps, destinations, mapping);
    rewriter.setInsertionPoint(nest.forall.getTerminator());
    for (BlockArgument iv : nest.forall.getInductionVars()) nest.ivs.push_back(iv);
    for (BlockArgument arg : nest.forall.getRegionIterArgs()) nest.iterArgs.push_back(arg);
    return nest;
  }
  // The bounds of every loop come before the outermost one.
  SmallVector<std::array<Value, 3>> bounds;
  for (int64_t loop : plan.tiledLoops) {
    OpFoldResult ub = getLoopEnd(rewriter, loc, domain[loop]);
    // `scf.for` takes its bounds as values, so constant attributes are materialized as index
    // constants.
    bounds.push_back({getValueOrCreateConstantIndexOp(rewriter, loc, domain[loop].offset),
                      getValueOrCreateConstantIndexOp(rewriter, loc, ub),
                      getValueOrCreateConstantIndexOp(rewriter, loc, plan.sizes[loop])});
  }
  nest.iterArgs.assign(destinations.begin(), destinations.end());
  for (const std::array<Value, 3>& bound : bounds) {
    // Each loop starts from the arguments of the loop around it, which threads the destinations
    // inwards; `writeBack` later threads the results outwards.
    auto forOp = scf::ForOp::create(rewriter, loc, bound[0], bound[1], bound[2], nest.iterArgs);
    // A loop without iteration arguments is created with its `scf.yield`, and the tile must go
    // before it. With arguments the body has no terminator until `writeBack` adds one, so the end
    // of the body is the right place.
    if (nest.iterArgs.empty())
      rewriter.setInsertionPoint(forOp.getBody()->getTerminator());
    else
      rewriter.setInsertionPointToEnd(forOp.getBody());
    nest.ivs.push_back(forOp.getInductionVar());
    nest.iterArgs.assign(forOp.getRegionIterArgs().begin(), forOp.getRegionIterArgs().end());
    nest.fors.push_back(forOp);
  }
  return nest;
}

/// Puts each tile back into its destination at the given place: a `tensor.parallel_insert_slice`
/// in the forall's terminator, or a `tensor.insert_slice` that every `scf.for` yields outwards.
void writeBack(RewriterBase& rewriter, Location loc, LoopNest& nest, ArrayRef<Value> tiles,
               ArrayRef<SmallVector<OpFoldResult>> offsets,
               ArrayRef<SmallVector<OpFoldResult>> sizes) {
  SmallVector<Value> yielded;
  for (size_t i = 0; i < tiles.size(); ++i) {
    SmallVector<OpFoldResult> strides(sizes[i].size(), rewriter.getIndexAttr(1));
    if (nest.forall) {
      // Only the insertion is moved into the terminator's region; the guard brings the rewriter
      // back to the loop body afterwards.
      OpBuilder::InsertionGuard inner(rewriter);
      rewriter.setInsertionPointToEnd(nest.forall.getTerminator().getBody());
      tensor::ParallelInsertSliceOp::create(rewriter, loc, tiles[i], nest.iterArgs[i], offsets[i],
                                            sizes[i], strides);
      continue;
    }
    yielded.push_back(tensor::InsertSliceOp::create(rewriter, loc, tiles[i], nest.iterArgs[i],
                                                    offsets[i], sizes[i], strides)
                          .getResult());
  }
  // Without tiles the loops carry no values and already have their terminators, so a second yield
  // must not be added.
  if (nest.forall || tiles.empty()) return;
  // Works from the innermost loop out: that one yields the inserted tensors, and each loop around
  // it yields the results of the loop just finished.
  for (size_t depth = nest.fors.size(); depth-- > 0;) {
    rewriter.setInsertionPointToEnd(nest.fors[depth].getBody());
    scf::YieldOp::create(rewriter, loc, yielded);
    yielded.assign(nest.fors[depth].getResults().begin(), nest.fors[depth].getResults().end());
  }
}

/// The op to tile inside the loops: a copy of `op` that writes into the loops' iteration
/// arguments, or `op` itself when it has no inits.
Operation* cloneIntoDestinations(RewriterBase& rewriter, Operation* op, ValueRange iterArgs) {
  // The clone makes the op's tiling read its destination slices from the loop arguments, so that
  // each iteration sees what earlier ones wrote. It is scaffolding: `tileUsingSCF` erases it once
  // the tile exists.
  SmallVector<OpOperand*> inits = getInitOperands(op);
  if (inits.empty() || iterArgs.empty()) return op;
  Operation* clone = rewriter.clone(*op);
  size_t next = 0;
  for (OpOperand* init : inits) {
    // Skips the same inits as `getOrCreateDestinations`, which keeps `next` in step with the
    // iteration arguments.
    if (!isa<RankedTensorType>(init->get().getType())) continue;
    clone->setOperand(init->getOperandNumber(), iterArgs[next++]);
  }
  return clone;
}

}  // namespace

FailureOr<SCFTilingResult> tileUsingSCF(RewriterBase& rewriter, TilingInterface op,
                                        const SCFTilingOptions& options) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  Location loc = op->getLoc();
  SmallVector<utils::IteratorType> iterators = op.getLoopIteratorTypes();
  FailureOr<Plan> planned = makePlan(rewriter, op, options, iterators);
  if (failed(planned)) return failure();
  Plan& plan = *planned;
  bool forall = options.loopType == SCFTilingOptions::LoopType::ForallOp;

  SCFTilingResult result;
  // Nothing to tile still succeeds: the result is a plain copy of the op, with an empty list of
  // loops that callers must expect.
  if (plan.tiledLoops.empty()) {
    Operation* copy = rewriter.clone(*op);
    result.tiledOps.push_back(copy);
    for (Value value : copy->getResults()) result.replacements.push_back(value);
    return result;
  }

  SmallVector<Range> domain = op.getIterationDomain(rewriter);
  auto undoDomain = [&]() {
    for (const Range& range : domain)
      if (Value size = range.size.getValue())
        if (Operation* producer = size.getDefiningOp(); producer && producer->use_empty())
          rewriter.eraseOp(producer);
  };
  // The loop bounds and the clamping of tiles both need every extent, so a missing one is refused
  // before any loop is built.
  if (quab::any_of(domain, [](const Range& range) { return !range.size; })) {
    undoDomain();
    return rewriter.notifyMatchFailure(op, "a loop has an extent that the op cannot tell");
  }
  // Iterations of `scf.for` run in turn and pass the running value on, so only `scf.forall` needs
  // this check. A reduction of extent 16 passes with tile size 16, a single iteration, but not
  // with 8, where two iterations would write the same result elements.
  if (forall) {
    for (int64_t loop : plan.tiledLoops) {
      if (iterators[loop] != utils::IteratorType::reduction) continue;
      // A partial reduction gives each iteration its own slot.
      if (quab::is_contained(plan.reductionDims, unsigned(loop))) continue;
      bool oneTile = plan.useThreads ? isConstantIntValue(plan.sizes[loop], 1)
                                     : fitsOneTile(plan.sizes[loop], domain[loop].size);
      if (oneTile) continue;
      undoDomain();
      return rewriter.notifyMatchFailure(op, [&](Diagnostic& diag) {
        diag << "loop " << loop
             << " is a reduction: spreading it over scf.forall iterations would race";
      });
    }
  }
  bool partial = !plan.reductionDims.empty();
  SmallVector<Value> destinations;
  if (!partial && failed(getOrCreateDestinations(rewriter, loc, op, destinations))) {
    undoDomain();
    return rewriter.notifyMatchFailure(op, "cannot tell the tensors that the results fill");
  }

  // With thread counts, each loop's tile size is its extent divided among the threads.
  SmallVector<OpFoldResult> tileSizes = plan.sizes;
  bool outerParallel =
      options.reductionStrategy == ReductionTilingStrategy::PartialReductionOuterParallel;
  if (partial) {
    // The partial results start at the combiners' identities: over scf.for one slot per
    // element of a reduction tile, over scf.forall one per iteration.
    SmallVector<OpFoldResult> slots = plan.sizes;
    // Extent 10 in tiles of 4 runs 3 iterations and needs 3 slots. With thread counts `plan.sizes`
    // already holds the number of iterations.
    if (outerParallel && !plan.useThreads)
      for (unsigned dim : plan.reductionDims)
        slots[dim] = affine::makeComposedFoldedAffineApply(
            rewriter, loc,
            getAffineSymbolExpr(0, rewriter.getContext())
                .ceilDiv(getAffineSymbolExpr(1, rewriter.getContext())),
            {domain[dim].size, plan.sizes[dim]});
    auto reducible = cast<PartialReductionOpInterface>(op.getOperation());
    FailureOr<SmallVector<Value>> initial = reducible.generateInitialTensorForPartialReduction(
        rewriter, loc, slots, plan.reductionDims);
    if (failed(initial)) {
      undoDomain();
      return rewriter.notifyMatchFailure(op, "a combiner of the op is not one that is known");
    }
    destinations = *initial;
    // Handed out as well, so the caller can reach the tensors of identities that the loops start
    // from.
    result.initialValues = *initial;
  }
  if (plan.useThreads) {
    AffineExpr s0 = getAffineSymbolExpr(0, rewriter.getContext()),
               s1 = getAffineSymbolExpr(1, rewriter.getContext());
    // Rounds up, so that the threads cover the whole extent: 10 over 4 gives 3, cut into 3, 3, 3
    // and 1. Untiled loops are left out, as their count of 0 cannot divide.
    for (int64_t loop : plan.tiledLoops)
      tileSizes[loop] = affine::makeComposedFoldedAffineApply(
          rewriter, loc, s0.ceilDiv(s1), {domain[loop].size, plan.sizes[loop]});
  }

  // The tile sizes of thread counts come before the loop; those that the tile composed away go.
  auto dropUnusedSizes = [&]() {
    if (!plan.useThreads) return;
    for (int64_t loop : plan.tiledLoops)
      if (Value size = tileSizes[loop].getValue())
        if (Operation* producer = size.getDefiningOp(); producer && producer->use_empty())
          rewriter.eraseOp(producer);
  };

  // The loops, outermost first, and the iteration arguments the tile writes into.
  LoopNest nest = buildLoopNest(rewriter, loc, plan, domain, options, destinations);
  for (Operation* loop : nest.loops()) result.loops.push_back(cast<LoopLikeOpInterface>(loop));
  ArrayRef<Value> ivs = nest.ivs;
  ArrayRef<Value> iterArgs = nest.iterArgs;

  // The tile, computed by a copy of the op that writes into the iteration arguments.
  Tile tile = computeTile(rewriter, loc, plan, domain, tileSizes, ivs);
  // A partial reduction writes into the identity tensors instead of the op's inits, so it needs no
  // clone.
  Operation* source = partial ? op.getOperation() : cloneIntoDestinations(rewriter, op, iterArgs);
  auto sourceTiling = cast<TilingInterface>(source);
  auto reducible = dyn_cast<PartialReductionOpInterface>(source);
  // Over threads, the slot of an iteration is its position along each reduction loop.
  Tile slot = tile;
  if (outerParallel) {
    AffineExpr d0 = getAffineDimExpr(0, rewriter.getContext()),
               s0 = getAffineSymbolExpr(0, rewriter.getContext()),
               s1 = getAffineSymbolExpr(1, rewriter.getContext());
    for (size_t i = 0; i < plan.tiledLoops.size(); ++i) {
      int64_t loop = plan.tiledLoops[i];
      if (!quab::is_contained(plan.reductionDims, unsigned(loop))) continue;
      // With tiles of 4 from offset 0, the iteration at 8 takes slot 2. Only `slot` changes;
      // `tile` keeps the offsets in the domain, which the inputs are read at.
      slot.offsets[loop] = plan.useThreads
                               ? OpFoldResult(ivs[i])
                               : affine::makeComposedFoldedAffineApply(
                                     rewriter, loc, (d0 - s0).floorDiv(s1),
                                     {OpFoldResult(ivs[i]), domain[loop].offset, plan.sizes[loop]});
    }
  }
  SmallVector<SmallVector<OpFoldResult>> resultOffsets, resultSizes;
  bool placed = true;
  // Stops at the first result that cannot be placed. The positions come before the tile because a
  // partial reduction slices its slots by them, and `writeBack` puts the tiles at the same places.
  for (unsigned i = 0; placed && i < op->getNumResults(); ++i) {
    resultOffsets.emplace_back();
    resultSizes.emplace_back();
    placed = succeeded(
        partial ? reducible.getPartialResultTilePosition(
                      rewriter, i, options.reductionStrategy, slot.offsets, slot.sizes,
                      plan.reductionDims, resultOffsets.back(), resultSizes.back())
                : sourceTiling.getResultTilePosition(rewriter, i, tile.offsets, tile.sizes,
                                                     resultOffsets.back(), resultSizes.back()));
  }
  FailureOr<TilingResult> tiled = failure();
  if (placed && partial) {
    SmallVector<Value> partialTiles;
    for (unsigned i = 0; i < op->getNumResults(); ++i)
      partialTiles.push_back(
          linalg::makeTileSlice(rewriter, loc, iterArgs[i], resultOffsets[i], resultSizes[i]));
    tiled = reducible.tileToPartialReduction(rewriter, loc, options.reductionStrategy, partialTiles,
                                             tile.offsets, tile.sizes, plan.reductionDims);
  } else if (placed) {
    tiled = sourceTiling.getTiledImplementation(rewriter, tile.offsets, tile.sizes);
  }
  placed = placed && succeeded(tiled);
  // Comes before the failure check so that the clone goes on both paths; the op itself is never
  // erased here.
  if (source != op.getOperation()) rewriter.eraseOp(source);
  if (!placed) {
    // What is built cannot be taken back piecemeal; the loops go whole.
    rewriter.eraseOp(nest.loops().front());
    // Must follow the erasure of the loops, whose ops may have been the last users of these sizes.
    dropUnusedSizes();
    return rewriter.notifyMatchFailure(op, "the op could not compute a tile");
  }
  result.tiledOps = tiled->tiledOps;
  // The slices through which the tile reads its operands, from which
  // `tileConsumerAndFuseProducersUsingSCF` starts looking for producers.
  result.generatedSlices = tiled->generatedSlices;

  writeBack(rewriter, loc, nest, tiled->tiledValues, resultOffsets, resultSizes);
  dropUnusedSizes();
  Operation* outer = nest.loops().front();
  if (!partial) {
    // The outermost loop has one result per destination, and those are in the order of the op's
    // results.
    for (Value value : outer->getResults()) result.replacements.push_back(value);
    return result;
  }
  // The partial results fold into the op's own inits after the loops.
  rewriter.setInsertionPointAfter(outer);
  // Merging must come after the loops, since it reads their final results, where each slot holds
  // only its own share of the reduction.
  FailureOr<MergeResult> merged =
      cast<PartialReductionOpInterface>(op.getOperation())
          .mergeReductions(rewriter, loc, outer->getResults(), plan.reductionDims);
  if (failed(merged)) return rewriter.notifyMatchFailure(op, "the partial results do not merge");
  result.mergeOps = merged->mergeOps;
  result.replacements = merged->replacements;
  return result;
}

}  // namespace tesk::scf
