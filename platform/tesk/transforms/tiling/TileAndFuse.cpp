#include "tesk/transforms/tiling/TileAndFuse.h"

#include <deque>

#include "quab/DenseMap.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/SideEffects.h"
#include "tesk/patterns/GreedyPatternRewriteDriver.h"
#include "tesk/transforms/analysis/Dependence.h"

namespace tesk::scf {

Value SCFTileAndFuseResult::getReplacement(Value value) const {
  for (const auto& [original, replacement] : replacements)
    if (original == value) return replacement;
  return nullptr;
}

namespace {

/// The slices still to look at, first come first served. A slice erased on the way (by the
/// cleanup patterns) is dropped, and slices that the patterns make join the queue.
class CandidateQueue : public RewriterBase::ForwardingListener {
 public:
  CandidateQueue(OpBuilder::Listener* next, Operation* outerLoop)
      : ForwardingListener(next), outerLoop_(outerLoop) {}

  void push(Operation* op) {
    if (!isa<tensor::ExtractSliceOp>(op) || !outerLoop_->isProperAncestor(op)) return;
    if (pending_.insert(op)) queue_.push_back(op);
  }
  /// The next slice still alive; null when none is left.
  tensor::ExtractSliceOp pop() {
    while (!queue_.empty()) {
      Operation* op = queue_.front();
      queue_.pop_front();
      if (pending_.erase(op)) return cast<tensor::ExtractSliceOp>(op);
    }
    return nullptr;
  }

  /// Notes whether `op` is erased from now on.
  void watch(Operation* op) {
    watched_ = op;
    watchedErased_ = false;
  }
  bool watchedErased() const { return watchedErased_; }

  void notifyOperationInserted(Operation* op, Block* previousBlock) override {
    ForwardingListener::notifyOperationInserted(op, previousBlock);
    push(op);
  }
  void notifyOperationErased(Operation* op) override {
    pending_.erase(op);
    if (op == watched_) watchedErased_ = true;
    ForwardingListener::notifyOperationErased(op);
  }

 private:
  Operation* outerLoop_;
  Operation* watched_ = nullptr;
  bool watchedErased_ = false;
  std::deque<Operation*> queue_;
  DenseSet<Operation*> pending_;
};

/// What a slice inside the loops reads: `value`, outside the loops. When the slice reads an
/// iteration argument, `value` is what the outermost loop starts that argument from, and
/// `outerInit` that operand of the outermost loop.
struct SliceSource {
  Value value;
  OpOperand* outerInit = nullptr;
};

SliceSource traceThroughIterArgs(Value source, ArrayRef<LoopLikeOpInterface> loops) {
  SliceSource found{source};
  while (auto arg = dyn_cast<BlockArgument>(found.value)) {
    auto loop = dyn_cast<LoopLikeOpInterface>(arg.getOwner()->getParentOp());
    if (!loop || !quab::is_contained(loops, loop)) break;
    ArrayRef<BlockArgument> iterArgs = loop.getRegionIterArgs();
    auto position = std::find(iterArgs.begin(), iterArgs.end(), arg);
    if (position == iterArgs.end()) break;
    found.outerInit = &loop.getInitsMutable()[position - iterArgs.begin()];
    found.value = found.outerInit->get();
  }
  return found;
}

/// Whether every iteration of every loop reads the slice at another place, so that no loop
/// comes back to a tile it has written: only then may a destination be computed tile by tile.
bool visitsEachTileOnce(tensor::ExtractSliceOp slice, ArrayRef<LoopLikeOpInterface> loops) {
  SmallVector<OpFoldResult> offsets = slice.getMixedOffsets();
  Operation* outer = loops.front().getOperation();
  for (LoopLikeOpInterface loop : loops)
    for (Value iv : loop.getLoopInductionVars()) {
      bool moves = quab::any_of(offsets, [&](OpFoldResult offset) {
        return offset.isValue() && isComputedFrom(offset.getValue(), iv, [&](Operation* op) {
                 return outer->isProperAncestor(op);
               });
      });
      if (!moves) return false;
    }
  return true;
}

/// `value` in the type `type`: itself, a cast, or a slice that drops unit dimensions. Null
/// when the shapes do not match.
Value matchType(OpBuilder& b, Location loc, Value value, RankedTensorType type) {
  auto have = cast<RankedTensorType>(value.getType());
  if (have == type) return value;
  if (have.getRank() == type.getRank())
    return tensor::CastOp::areCastCompatible(have, type)
               ? tensor::CastOp::create(b, loc, type, value).getDest()
               : Value();
  if (have.getRank() < type.getRank()) return nullptr;
  SmallVector<OpFoldResult> offsets(have.getRank(), b.getIndexAttr(0)), sizes,
      strides(have.getRank(), b.getIndexAttr(1));
  for (int64_t dim = 0; dim < have.getRank(); ++dim)
    sizes.push_back(have.isDynamicDim(dim)
                        ? OpFoldResult(tensor::DimOp::create(b, loc, value, dim).getResult())
                        : OpFoldResult(b.getIndexAttr(have.getDimSize(dim))));
  // The kept dimensions must be the wanted ones, in order.
  int64_t kept = 0;
  for (int64_t dim = 0; dim < have.getRank() && kept < type.getRank(); ++dim)
    if (have.getDimSize(dim) == type.getDimSize(kept)) ++kept;
  if (kept != type.getRank()) return nullptr;
  return tensor::ExtractSliceOp::create(b, loc, type, value, offsets, sizes, strides).getResult();
}

/// Replaces `slice` by the tile of its producer, when there is one to fuse. Returns the tiling
/// of the producer, or failure when the slice stays.
FailureOr<TilingResult> fuseSlice(RewriterBase& rewriter, tensor::ExtractSliceOp slice,
                                  ArrayRef<LoopLikeOpInterface> loops, Operation*& producer) {
  SliceSource source = traceThroughIterArgs(slice.getSource(), loops);
  auto result = dyn_cast<OpResult>(source.value);
  if (!result) return failure();
  producer = result.getOwner();
  auto tileable = dyn_cast<TilingInterface>(producer);
  Operation* outer = loops.front().getOperation();
  if (!tileable || outer->isAncestor(producer)) return failure();
  if (!quab::all_of(slice.getMixedStrides(),
                    [](OpFoldResult stride) { return isConstantIntValue(stride, 1); }))
    return failure();
  // A destination that a loop accumulates into holds partial values between iterations.
  bool destination = source.outerInit != nullptr;
  if (destination && !visitsEachTileOnce(slice, loops)) return failure();
  SmallVector<Value> destinations;
  if (destination) {
    rewriter.setInsertionPoint(outer);
    if (failed(getOrCreateDestinations(rewriter, producer->getLoc(), producer, destinations)))
      return failure();
  }

  rewriter.setInsertionPoint(slice);
  FailureOr<TilingResult> tiled = tileable.generateResultTileValue(
      rewriter, result.getResultNumber(), slice.getMixedOffsets(), slice.getMixedSizes());
  if (failed(tiled)) return failure();
  Value tile = matchType(rewriter, slice.getLoc(), tiled->tiledValues.front(), slice.getType());
  if (!tile) {
    for (size_t i = tiled->tiledOps.size(); i-- > 0;)
      if (tiled->tiledOps[i]->use_empty()) rewriter.eraseOp(tiled->tiledOps[i]);
    return failure();
  }
  rewriter.replaceOp(slice, tile);
  // The loop now starts from the producer's own destination, which each tile overwrites.
  if (destination)
    rewriter.modifyOpInPlace(
        outer, [&] { source.outerInit->set(destinations[result.getResultNumber()]); });
  return tiled;
}

/// Makes the sizes read from `producer`'s results read its inits instead, so that the producer
/// is not kept for its shape alone.
void readShapesFromInits(RewriterBase& rewriter, Operation* producer) {
  auto structured = dyn_cast<linalg::LinalgOp>(producer);
  if (!structured) return;
  for (OpResult result : producer->getResults()) {
    // Only a dynamic size is read through `tensor.dim`; a static one leaves the uses unread.
    if (cast<ShapedType>(result.getType()).hasStaticShape()) continue;
    Value init = structured.getDpsInitOperand(result.getResultNumber())->get();
    SmallVector<Operation*> dims;
    for (OpOperand& use : result.getUses())
      if (isa<tensor::DimOp>(use.getOwner())) dims.push_back(use.getOwner());
    for (Operation* dim : dims) rewriter.modifyOpInPlace(dim, [&] { dim->setOperand(0, init); });
  }
}

/// Erases the ops inside `loop` that nothing uses and that have no effect: the sizes that
/// tiling computed and did not need.
void eraseDeadOps(RewriterBase& rewriter, Operation* loop) {
  SmallVector<Operation*> ops;
  loop->walk([&](Operation* op) {
    if (op != loop) ops.push_back(op);
  });
  // Users come after what they use; walking back frees what they held.
  for (size_t i = ops.size(); i-- > 0;)
    if (isOpTriviallyDead(ops[i])) rewriter.eraseOp(ops[i]);
}

}  // namespace

FailureOr<SCFTileAndFuseResult> tileConsumerAndFuseProducersUsingSCF(
    RewriterBase& rewriter, TilingInterface consumer, const SCFTileAndFuseOptions& options) {
  OpBuilder::InsertionGuard guard(rewriter);
  FailureOr<SCFTilingResult> tiling = tileUsingSCF(rewriter, consumer, options.tilingOptions);
  if (failed(tiling)) return failure();
  SCFTileAndFuseResult result;
  result.loops = tiling->loops;
  result.tiledAndFusedOps = tiling->tiledOps;
  for (unsigned i = 0; i < consumer->getNumResults(); ++i)
    result.replacements.push_back({consumer->getResult(i), tiling->replacements[i]});
  if (result.loops.empty()) return result;

  CandidateQueue queue(rewriter.getListener(), result.loops.front().getOperation());
  for (Operation* slice : tiling->generatedSlices) queue.push(slice);
  SetVector<Operation*> fused;
  while (tensor::ExtractSliceOp slice = queue.pop()) {
    if (options.cleanupPatterns) {
      GreedyRewriteConfig config;
      config.strictMode = GreedyRewriteStrictness::ExistingAndNewOps;
      config.listener = &queue;
      queue.watch(slice);
      (void)applyOpPatternsGreedily({slice.getOperation()}, *options.cleanupPatterns, config);
      // What the patterns made of a slice they replaced is in the queue already.
      if (queue.watchedErased()) continue;
    }
    Operation* producer = nullptr;
    FailureOr<TilingResult> tiled = fuseSlice(rewriter, slice, result.loops, producer);
    if (failed(tiled)) continue;
    fused.insert(producer);
    result.tiledAndFusedOps.append(tiled->tiledOps.begin(), tiled->tiledOps.end());
    for (Operation* next : tiled->generatedSlices) queue.push(next);
  }
  result.fusedProducers.assign(fused.begin(), fused.end());
  for (Operation* producer : result.fusedProducers) readShapesFromInits(rewriter, producer);
  eraseDeadOps(rewriter, result.loops.front().getOperation());
  return result;
}

}  // namespace tesk::scf
