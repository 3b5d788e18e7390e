#include "tesk/transforms/tiling/FuseIntoContaining.h"

#include "quab/DenseMap.h"
#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/LoopLikeInterface.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Dominance.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/ir/SideEffects.h"
#include "tesk/transforms/analysis/Dependence.h"
#include "tesk/transforms/tiling/TileUsingSCF.h"

namespace tesk::linalg {
namespace {

/// The first use of a result of `producer`, results in order, that `accept` takes.
template <class Accept>
OpOperand* findFirstUse(Operation* producer, Accept accept) {
  for (OpResult result : producer->getResults())
    for (OpOperand& use : result.getUses())
      if (accept(use)) return &use;
  return nullptr;
}

/// Whether `op` is a `tensor.extract_slice` inside `containing` that reads a contiguous tile: a
/// tile of the producer holds consecutive elements, not the ones a stride would pick.
bool isFusableSlice(Operation* op, Operation* containing) {
  auto slice = dyn_cast<tensor::ExtractSliceOp>(op);
  return slice && containing->isProperAncestor(op) &&
         quab::all_of(slice.getMixedStrides(),
                      [](OpFoldResult stride) { return isConstantIntValue(stride, 1); });
}

/// Whether `v` is the value that `w` starts from, through the inits of the loops `w` is an
/// iteration argument of, outwards.
bool isTiedThroughLoopInits(Value v, Value w) {
  SmallVector<Value> stack = {w};
  while (!stack.empty()) {
    Value x = stack.pop_back_val();
    if (x == v) return true;
    auto arg = x ? dyn_cast<BlockArgument>(x) : BlockArgument();
    if (!arg) continue;
    auto loop = dyn_cast<LoopLikeOpInterface>(arg.getOwner()->getParentOp());
    if (!loop) continue;
    for (OpOperand& init : loop.getInitsMutable()) stack.push_back(init.get());
  }
  return false;
}

/// Makes each init of `copy` that only receives results, and that is what an iteration
/// argument of `loop` starts from, that iteration argument. An init whose values the op reads
/// stays: the loop may have overwritten them by then.
void tieInitsToIterArgs(RewriterBase& rewriter, Operation* copy, LoopLikeOpInterface loop) {
  rewriter.startOpModification(copy);
  if (auto structured = dyn_cast<LinalgOp>(copy)) {
    ArrayRef<BlockArgument> iterArgs = loop.getRegionIterArgs();
    MutableArrayRef<OpOperand> loopInits = loop.getInitsMutable();
    for (unsigned i = 0; i < structured.getNumDpsInits(); ++i) {
      OpOperand* init = structured.getDpsInitOperand(i);
      if (structured.payloadUsesValueFromOperand(init)) continue;
      Value v = init->get();
      for (size_t k = 0; k < iterArgs.size(); ++k)
        if (isTiedThroughLoopInits(v, loopInits[k].get())) init->set(iterArgs[k]);
    }
  }
  rewriter.finalizeOpModification(copy);
}

/// `value` in the shape of `type`: itself, or a slice that drops its unit dimensions. Null
/// when the shapes do not match.
Value rankReduceIfNeeded(OpBuilder& b, Location loc, Value value, RankedTensorType type) {
  auto have = cast<RankedTensorType>(value.getType());
  if (have.getShape() == type.getShape()) return value;
  SmallVector<int64_t> kept;
  for (int64_t size : have.getShape())
    if (size != 1) kept.push_back(size);
  SmallVector<int64_t> wanted;
  for (int64_t size : type.getShape())
    if (size != 1) wanted.push_back(size);
  if (kept != wanted || have.getRank() < type.getRank()) return nullptr;
  SmallVector<OpFoldResult> offsets(have.getRank(), b.getIndexAttr(0)), sizes,
      strides(have.getRank(), b.getIndexAttr(1));
  for (int64_t size : have.getShape()) sizes.push_back(b.getIndexAttr(size));
  if (!have.hasStaticShape()) return nullptr;
  return tensor::ExtractSliceOp::create(b, loc, type, value, offsets, sizes, strides).getResult();
}

void noteShapeMismatch(Diagnostic& report, Operation* producer, Value tile,
                       tensor::ExtractSliceOp slice) {
  report.attachNote(producer->getLoc())
      << "shape types don't match (missing canonicalization?):\nTiledOp: " << tile
      << "\nSliceOp: " << slice.getOperation() << "\n";
}

/// Makes each `tensor.dim` of a result of the structured op `producer` read the result's init
/// instead, which has its shape: a producer read for nothing but its sizes can then go.
void readShapesFromInits(RewriterBase& rewriter, Operation* producer) {
  auto structured = dyn_cast<linalg::LinalgOp>(producer);
  if (!structured || !structured.hasPureTensorSemantics()) return;
  for (OpResult result : producer->getResults()) {
    Value init = structured.getDpsInitOperand(result.getResultNumber())->get();
    if (init.getType() != result.getType()) continue;
    SmallVector<Operation*> dims;
    for (OpOperand& use : result.getUses())
      if (isa<tensor::DimOp>(use.getOwner())) dims.push_back(use.getOwner());
    for (Operation* dim : dims) rewriter.modifyOpInPlace(dim, [&] { dim->setOperand(0, init); });
  }
}

void eraseUnused(RewriterBase& rewriter, ArrayRef<Operation*> ops) {
  for (size_t i = ops.size(); i-- > 0;)
    if (ops[i]->use_empty()) rewriter.eraseOp(ops[i]);
}

/// Whether `loop` is known to run along each of its dimensions that does not move the tiles at
/// `offsets`. A loop that tiles a result with one tile along such a dimension, as tiling a
/// reduction over an empty extent makes, may run no iteration and write nothing of it; along a
/// dimension that moves the tiles, no iteration means that the result is empty there.
bool runsWhereTilesStay(scf::ForallOp loop, ArrayRef<OpFoldResult> offsets) {
  SmallVector<OpFoldResult> lower = loop.getMixedLowerBound(), upper = loop.getMixedUpperBound();
  for (int64_t d = 0; d < loop.getRank(); ++d) {
    std::optional<int64_t> from = getConstantIntValue(lower[d]), to = getConstantIntValue(upper[d]);
    if (from && to && *from < *to) continue;
    Value iv = loop.getInductionVars()[d];
    bool moves = quab::any_of(offsets, [&](OpFoldResult offset) {
      return offset.isValue() && isComputedFrom(offset.getValue(), iv, [&](Operation* op) {
               return loop->isProperAncestor(op);
             });
    });
    if (!moves) return false;
  }
  return true;
}

/// Whether the tiles at `offsets` and `sizes`, over the iterations of `loop`, are known to
/// cover a result of type `type`: the loop runs wherever they do not move, and they are where
/// the loop writes one of its shared outputs of that shape, or they are the whole of it.
bool tilesCover(scf::ForallOp loop, ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                RankedTensorType type) {
  if (!runsWhereTilesStay(loop, offsets)) return false;
  bool whole = type.hasStaticShape() && offsets.size() == size_t(type.getRank());
  for (size_t i = 0; whole && i < offsets.size(); ++i)
    whole = isConstantIntValue(offsets[i], 0) && isConstantIntValue(sizes[i], type.getDimSize(i));
  if (whole) return true;
  auto same = [](ArrayRef<OpFoldResult> lhs, ArrayRef<OpFoldResult> rhs) {
    if (lhs.size() != rhs.size()) return false;
    for (size_t i = 0; i < lhs.size(); ++i)
      if (!isEqualConstantIntOrValue(lhs[i], rhs[i])) return false;
    return true;
  };
  for (Operation* yielding : loop.getTerminator().getYieldingOps()) {
    auto insert = dyn_cast<tensor::ParallelInsertSliceOp>(yielding);
    if (!insert || cast<RankedTensorType>(insert.getDest().getType()).getShape() != type.getShape())
      continue;
    if (same(insert.getMixedOffsets(), offsets) && same(insert.getMixedSizes(), sizes) &&
        quab::all_of(insert.getMixedStrides(),
                     [](OpFoldResult stride) { return isConstantIntValue(stride, 1); }))
      return true;
  }
  return false;
}

/// Rebuilds `containing` with one more shared output, started from the init of `producer`'s
/// result `resultNumber` and filled with `tile`, and makes the uses of that result after the
/// loop read the new result. Null, and nothing changed, when no such use is dominated by the
/// loop, the loop is no `scf.forall`, the producer is no `linalg.generic`, or the tiles are not
/// known to cover the result.
Operation* replaceForAllWithNewSignature(RewriterBase& rewriter, Operation* producer,
                                         Operation* containing, Value tile, unsigned resultNumber,
                                         ArrayRef<OpFoldResult> offsets,
                                         ArrayRef<OpFoldResult> sizes) {
  Value fusedResult = producer->getResult(resultNumber);
  SetVector<Operation*> dominatedUsers;
  for (OpOperand& use : fusedResult.getUses()) {
    Operation* user = use.getOwner();
    if (user != containing && !containing->isProperAncestor(user) &&
        properlyDominates(containing, user))
      dominatedUsers.insert(user);
  }
  if (dominatedUsers.empty()) return nullptr;
  auto loop = dyn_cast<scf::ForallOp>(containing);
  auto generic = dyn_cast<GenericOp>(producer);
  if (!loop || !generic) return nullptr;
  auto type = cast<RankedTensorType>(fusedResult.getType());
  SmallVector<Operation*> yielding = loop.getTerminator().getYieldingOps();
  if (yielding.empty() || !tilesCover(loop, offsets, sizes, type)) return nullptr;

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(loop);
  Value init = LinalgOp(producer).getDpsInitOperand(resultNumber)->get();
  SmallVector<Value> outputs(loop.getOutputs().begin(), loop.getOutputs().end());
  outputs.push_back(init);
  std::optional<ArrayAttr> mapping;
  if (loop.getMappingAttr()) mapping = loop.getMappingAttr();
  auto rebuilt = scf::ForallOp::create(rewriter, loop.getLoc(), loop.getLoopLowerBounds(),
                                       loop.getLoopUpperBounds(), loop.getLoopSteps(), outputs,
                                       mapping, [](OpBuilder&, Location, ValueRange) {});
  Block* body = rebuilt.getBody();
  SmallVector<Value> arguments(body->getArguments().begin(), body->getArguments().end() - 1);
  // The slice may be taken at an induction variable itself, which goes with the old body.
  auto moved = [&](ArrayRef<OpFoldResult> list) {
    SmallVector<OpFoldResult> result(list.begin(), list.end());
    for (OpFoldResult& entry : result)
      if (auto argument =
              entry.isValue() ? dyn_cast<BlockArgument>(entry.getValue()) : BlockArgument();
          argument && argument.getOwner() == loop.getBody())
        entry = arguments[argument.getArgNumber()];
    return result;
  };
  SmallVector<OpFoldResult> tileOffsets = moved(offsets), tileSizes = moved(sizes);
  rewriter.mergeBlocks(loop.getBody(), body, arguments);
  BlockArgument extra = rebuilt.getRegionIterArgs().back();
  rewriter.replaceUsesWithIf(
      init, extra, [&](OpOperand& use) { return rebuilt->isProperAncestor(use.getOwner()); });
  rewriter.setInsertionPoint(yielding.front());
  SmallVector<OpFoldResult> strides(offsets.size(), rewriter.getIndexAttr(1));
  tensor::ParallelInsertSliceOp::create(rewriter, yielding.front()->getLoc(), tile, extra,
                                        tileOffsets, tileSizes, strides);
  for (unsigned i = 0; i < loop->getNumResults(); ++i)
    rewriter.replaceAllUsesWith(loop->getResult(i), rebuilt->getResult(i));
  rewriter.replaceUsesWithIf(fusedResult, rebuilt->getResults().back(), [&](OpOperand& use) {
    return dominatedUsers.contains(use.getOwner());
  });
  return rebuilt.getOperation();
}

/// Whether a copy of `op` placed later computes what `op` does: it touches no memory, or it only
/// allocates its own tensor results, whose contents are undefined either way. A copy of a read
/// would see what was written since, and a copy of a write or of a buffer would repeat it.
bool copyComputesTheSame(Operation* op) {
  if (isMemoryEffectFree(op)) return true;
  auto effectOp = dyn_cast<MemoryEffectOpInterface>(op);
  if (!effectOp || op->getNumRegions() != 0) return false;
  SmallVector<EffectInstance> effects;
  effectOp.getEffects(effects);
  return quab::all_of(effects, [&](const EffectInstance& effect) {
    Value value = effect.getValue();
    auto result = value ? dyn_cast<OpResult>(value) : OpResult();
    return effect.is(MemoryEffect::Allocate) && result && result.getOwner() == op &&
           isa<TensorType>(result.getType());
  });
}

}  // namespace

SliceUseFusion fuseByTilingSliceUse(RewriterBase& rewriter, Diagnostic& report, Operation* producer,
                                    Operation* containing) {
  if (!isa<TilingInterface>(producer)) {
    report.attachNote(producer->getLoc()) << "producer is not a TileableInterface: " << producer;
    return {};
  }
  OpOperand* use = findFirstUse(
      producer, [&](OpOperand& use) { return isFusableSlice(use.getOwner(), containing); });
  if (!use) {
    report.attachNote(producer->getLoc()) << "could not find fusion opportunity for: " << producer;
    return {};
  }
  auto slice = cast<tensor::ExtractSliceOp>(use->getOwner());
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(slice);
  // Read now: the slice is replaced before the loop may be rebuilt with them.
  SmallVector<OpFoldResult> offsets = slice.getMixedOffsets(), sizes = slice.getMixedSizes();
  unsigned resultNumber = cast<OpResult>(slice.getSource()).getResultNumber();

  Operation* tiledFrom = producer;
  if (auto loop = dyn_cast<LoopLikeOpInterface>(slice->getBlock()->getParentOp())) {
    tiledFrom = rewriter.clone(*producer);
    tieInitsToIterArgs(rewriter, tiledFrom, loop);
  }
  auto dropCopy = [&] {
    if (tiledFrom != producer && tiledFrom->use_empty()) rewriter.eraseOp(tiledFrom);
  };
  FailureOr<TilingResult> tiled = cast<TilingInterface>(tiledFrom).generateResultTileValue(
      rewriter, resultNumber, offsets, sizes);
  if (failed(tiled)) {
    report.attachNote(tiledFrom->getLoc()) << "failed to tile producer op: " << tiledFrom;
    dropCopy();
    return {};
  }
  Value tile =
      rankReduceIfNeeded(rewriter, slice.getLoc(), tiled->tiledValues.front(), slice.getType());
  if (!tile) {
    noteShapeMismatch(report, producer, tiled->tiledValues.front(), slice);
    eraseUnused(rewriter, tiled->tiledOps);
    dropCopy();
    return {};
  }
  rewriter.replaceOp(slice, tile);
  // A rebuilt loop takes the body this insertion point is in.
  rewriter.setInsertionPoint(containing);
  SliceUseFusion fusion;
  fusion.newContainingOp = replaceForAllWithNewSignature(
      rewriter, producer, containing, tiled->tiledValues.front(), resultNumber, offsets, sizes);
  dropCopy();
  // The producer goes only once nothing reads it.
  readShapesFromInits(rewriter, producer);
  if (isa<LoopLikeOpInterface>(containing) && producer->use_empty()) rewriter.eraseOp(producer);
  fusion.tiledOps = tiled->tiledOps;
  return fusion;
}

SmallVector<Operation*> tileAndFuseFirstExtractUseThroughContainingOpBlockArgument(
    RewriterBase& rewriter, Diagnostic& report, Operation* producer, Operation* containing) {
  if (!isa<TilingInterface>(producer)) {
    report.attachNote(producer->getLoc()) << "producer is not a TileableInterface: " << producer;
    return {};
  }
  OpOperand* use =
      findFirstUse(producer, [](OpOperand& use) { return isa<scf::ForallOp>(use.getOwner()); });
  auto loop = dyn_cast<scf::ForallOp>(containing);
  BlockArgument shared;
  if (use && use->getOwner() == containing && loop)
    for (BlockArgument arg : loop.getRegionIterArgs())
      if (loop.getTiedOpOperand(arg) == use) shared = arg;
  if (!shared) {
    report.attachNote(producer->getLoc())
        << "could not find a use by the containing op: " << producer;
    return {};
  }
  tensor::ExtractSliceOp slice;
  for (OpOperand& argUse : shared.getUses())
    if (!slice && isFusableSlice(argUse.getOwner(), containing))
      slice = cast<tensor::ExtractSliceOp>(argUse.getOwner());
  if (!slice) {
    report.attachNote(containing->getLoc())
        << "could not find fusion opportunity for bbArg: " << Value(shared);
    return {};
  }
  // The loop will start from the producer's destination: what else reads the block argument
  // would see that instead of the producer's values.
  for (OpOperand& argUse : shared.getUses()) {
    Operation* user = argUse.getOwner();
    auto insert = dyn_cast<tensor::ParallelInsertSliceOp>(user);
    if (user == slice.getOperation() || (insert && insert.getDest() == Value(shared))) continue;
    report.attachNote(containing->getLoc())
        << "the loop reads the shared output elsewhere than at the slice: " << Value(shared);
    return {};
  }
  if (!runsWhereTilesStay(loop, slice.getMixedOffsets())) {
    report.attachNote(containing->getLoc())
        << "the loop may run no iteration and leave the shared output as its destination: "
        << Value(shared);
    return {};
  }
  OpBuilder::InsertionGuard guard(rewriter);
  unsigned resultNumber = cast<OpResult>(use->get()).getResultNumber();
  // The loop will start from the destination: one made for a producer without destination
  // operands, such as a pad, goes before the loop.
  rewriter.setInsertionPoint(containing);
  Operation* before = containing->getPrevNode();
  SmallVector<Value> destinations;
  LogicalResult found =
      scf::getOrCreateDestinations(rewriter, producer->getLoc(), producer, destinations);
  SmallVector<Operation*> made;
  for (Operation* op = before ? before->getNextNode() : &containing->getBlock()->front();
       op != containing; op = op->getNextNode())
    made.push_back(op);
  if (failed(found)) {
    eraseUnused(rewriter, made);
    report.attachNote(producer->getLoc()) << "failed to get destination tensors for: " << producer;
    return {};
  }
  rewriter.setInsertionPoint(slice);
  IRMapping mapping;
  mapping.map(destinations[resultNumber], Value(shared));
  Operation* copy = rewriter.clone(*producer, mapping);
  SmallVector<Operation*> fused;
  FailureOr<TilingResult> tiled = cast<TilingInterface>(copy).generateResultTileValue(
      rewriter, resultNumber, slice.getMixedOffsets(), slice.getMixedSizes());
  if (failed(tiled)) {
    report.attachNote(producer->getLoc()) << "failed to tile producer op: " << producer;
  } else if (Value tile = rankReduceIfNeeded(rewriter, slice.getLoc(), tiled->tiledValues.front(),
                                             slice.getType())) {
    rewriter.replaceOp(slice, tile);
    unsigned operand = use->getOperandNumber();
    rewriter.modifyOpInPlace(containing,
                             [&] { containing->setOperand(operand, destinations[resultNumber]); });
    fused = tiled->tiledOps;
    rewriter.eraseOp(copy);
    // The producer goes only once nothing reads it.
    if (producer->use_empty()) rewriter.eraseOp(producer);
    return fused;
  } else {
    noteShapeMismatch(report, producer, tiled->tiledValues.front(), slice);
  }
  rewriter.eraseOp(copy);
  eraseUnused(rewriter, made);
  return fused;
}

Operation* fuseByCloningIntoUse(RewriterBase& rewriter, Diagnostic& report, Operation* producer,
                                Operation* containing) {
  // A copy beside a use inside the containing op would only duplicate it there, and inside the
  // body of a named op it would change what the op computes.
  if (containing->isProperAncestor(producer)) {
    report.attachNote(producer->getLoc()) << "producer is already inside the containing op";
    return nullptr;
  }
  OpOperand* first = nullptr;
  for (OpResult result : producer->getResults())
    for (OpOperand& use : result.getUses()) {
      if (use.getOwner() == containing) {
        report.attachNote(producer->getLoc())
            << "producer op use by containing op cannot be fused by cloning";
        return nullptr;
      }
      if (!first && containing->isProperAncestor(use.getOwner())) first = &use;
    }
  if (!first) {
    report.attachNote(producer->getLoc()) << "no fusion opportunity by cloning";
    return nullptr;
  }
  if (!copyComputesTheSame(producer)) {
    report.attachNote(producer->getLoc())
        << "producer op with memory effects cannot be fused by cloning";
    return nullptr;
  }
  // Nothing but combining ops may stand in a loop's terminator: the copy goes before it.
  Operation* before = first->getOwner();
  for (Operation* op = before; op && op != containing; op = op->getParentOp())
    if (isa<scf::InParallelOp>(op)) before = op;
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(before);
  Operation* copy = rewriter.clone(*producer);
  unsigned resultNumber = cast<OpResult>(first->get()).getResultNumber();
  rewriter.modifyOpInPlace(first->getOwner(), [&] { first->set(copy->getResult(resultNumber)); });
  return copy;
}

}  // namespace tesk::linalg
