#include "tesk/transforms/vectorization/Hoisting.h"

#include "tesk/dialects/func/FuncDialect.h"
#include "tesk/dialects/interfaces/ViewLikeInterfaces.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/ir/SideEffects.h"
#include "tesk/transforms/analysis/ValueBounds.h"

namespace tesk::linalg {
namespace {

using vector::TransferReadOp;
using vector::TransferWriteOp;

bool isInside(Value value, scf::ForOp loop) {
  return loop.getRegion().isAncestor(value.getParentRegion());
}

bool isInvariant(ValueRange values, scf::ForOp loop) {
  for (Value value : values)
    if (value && isInside(value, loop)) return false;
  return true;
}

/// Whether the loop provably runs at least once.
bool runsAtLeastOnce(scf::ForOp loop) {
  std::optional<IndexRange> lower = computeIndexRange(OpFoldResult(loop.getLowerBound()));
  std::optional<IndexRange> upper = computeIndexRange(OpFoldResult(loop.getUpperBound()));
  return lower && upper && lower->upper < upper->lower;
}

/// The buffer a view is of, seen through view-like ops.
Value bufferOf(Value value) {
  while (Operation* def = value.getDefiningOp()) {
    auto view = dyn_cast<ViewLikeOpInterface>(def);
    if (!view) break;
    value = view.getViewSource();
  }
  return value;
}

/// Whether `value` is an argument of a function.
bool isFunctionArgument(Value value) {
  auto argument = dyn_cast<BlockArgument>(value);
  if (!argument) return false;
  Operation* owner = argument.getOwner()->getParentOp();
  return owner && isa<func::FuncOp>(owner);
}

/// Whether two buffers may share memory. Views of one buffer may. Two buffers of known origin,
/// each a local allocation or an argument of the function, do not: an allocation is new memory,
/// and distinct buffer arguments are taken to be distinct buffers, as a kernel's callers
/// promise. A buffer of any other origin (a select, a loop's argument, a call's result) may be
/// any of them.
bool mayAlias(Value a, Value b) {
  Value x = bufferOf(a), y = bufferOf(b);
  if (x == y) return true;
  auto known = [](Value v) {
    Operation* def = v.getDefiningOp();
    return def ? isa<memref::AllocOp, memref::AllocaOp>(def) : isFunctionArgument(v);
  };
  return !(known(x) && known(y));
}

/// Whether some op in `loop` other than `skip` may read (when `reads`) or write `buffer`.
bool otherAccessIn(scf::ForOp loop, Value buffer, ArrayRef<Operation*> skip, bool reads) {
  auto visit = [&](Operation* op) {
    if (quab::is_contained(skip, op) || isMemoryEffectFree(op)) return WalkResult::advance();
    auto interface = dyn_cast<MemoryEffectOpInterface>(op);
    if (!interface) {
      // The nested ops speak for an op of recursive effects; any other may do anything.
      return op->hasTrait<OpTrait::RecursiveMemoryEffects>() ? WalkResult::advance()
                                                             : WalkResult::interrupt();
    }
    SmallVector<EffectInstance> effects;
    interface.getEffects(effects);
    for (const EffectInstance& effect : effects) {
      if (effect.getEffect() == MemoryEffect::Allocate) continue;
      if (effect.getEffect() == MemoryEffect::Read && !reads) continue;
      if (!effect.getValue() || mayAlias(effect.getValue(), buffer)) return WalkResult::interrupt();
    }
    return WalkResult::advance();
  };
  for (Operation& op : *loop.getBody())
    if (op.walk(visit).wasInterrupted()) return true;
  return false;
}

bool sameLanes(TransferReadOp read, TransferWriteOp write) {
  return read.getBase() == write.getBase() && read.getVectorType() == write.getVectorType() &&
         read.getPermutationMap() == write.getPermutationMap() &&
         read.getInBounds() == write.getInBounds() && !read.getMask() && !write.getMask() &&
         std::equal(read.getIndices().begin(), read.getIndices().end(), write.getIndices().begin(),
                    write.getIndices().end());
}

/// `loop` rebuilt with one more iteration argument, initialised by `init`; `body` is given
/// the new argument and returns the value to yield for it. `loop` is replaced and erased.
scf::ForOp withIterArg(RewriterBase& rewriter, scf::ForOp loop, Value init,
                       function_ref<Value(BlockArgument)> body) {
  rewriter.setInsertionPoint(loop);
  SmallVector<Value> inits(loop.getInitArgs().begin(), loop.getInitArgs().end());
  inits.push_back(init);
  auto rebuilt =
      scf::ForOp::create(rewriter, loop.getLoc(), loop.getLowerBound(), loop.getUpperBound(),
                         loop.getStep(), inits, [](OpBuilder&, Location, Value, ValueRange) {});
  Block* block = rebuilt.getBody();
  SmallVector<Value> arguments(block->getArguments().begin(), block->getArguments().end() - 1);
  rewriter.mergeBlocks(loop.getBody(), block, arguments);
  Value yielded = body(block->getArguments().back());
  scf::YieldOp yield = rebuilt.getYield();
  SmallVector<Value> values(yield->getOperands().begin(), yield->getOperands().end());
  values.push_back(yielded);
  rewriter.setInsertionPoint(yield);
  scf::YieldOp::create(rewriter, yield->getLoc(), ValueRange(values));
  rewriter.eraseOp(yield);
  // The rebuilt loop stands for the old one, though it has one result more.
  if (RewriterBase::Listener* listener = rewriter.getRewriteListener())
    listener->notifyOperationReplaced(loop, rebuilt.getOperation());
  for (unsigned i = 0; i < loop->getNumResults(); ++i)
    rewriter.replaceAllUsesWith(loop->getResult(i), rebuilt->getResult(i));
  rewriter.eraseOp(loop);
  return rebuilt;
}

/// Hoists one transfer out of `loop`; the loop, or the one that replaced it, when something
/// moved, else null.
scf::ForOp hoistOneTransfer(RewriterBase& rewriter, scf::ForOp loop, bool verifyNonZeroTrip) {
  if (verifyNonZeroTrip && !runsAtLeastOnce(loop)) return nullptr;
  for (Operation& op : *loop.getBody()) {
    auto read = dyn_cast<TransferReadOp>(&op);
    if (!read || !isa<MemRefType>(read.getBase().getType())) continue;
    if (!isInvariant(read->getOperands(), loop)) continue;
    Value buffer = read.getBase();
    // The write of the same lanes after the read, if any.
    TransferWriteOp write;
    for (Operation* next = read->getNextNode(); next; next = next->getNextNode())
      if (auto candidate = dyn_cast<TransferWriteOp>(next);
          candidate && sameLanes(read, candidate)) {
        write = candidate;
        break;
      }
    if (!write) {
      if (otherAccessIn(loop, buffer, {read}, /*reads=*/false)) continue;
      rewriter.moveOpBefore(read, loop);
      return loop;
    }
    if (otherAccessIn(loop, buffer, {read, write}, /*reads=*/true)) continue;
    rewriter.moveOpBefore(read, loop);
    Value written = write.getValue();
    scf::ForOp rebuilt = withIterArg(rewriter, loop, read.getVector(), [&](BlockArgument carried) {
      rewriter.replaceUsesWithIf(read.getVector(), carried, [&](OpOperand& use) {
        return use.getOwner()->getBlock() != read->getBlock();
      });
      return written;
    });
    rewriter.moveOpAfter(write, rebuilt);
    rewriter.modifyOpInPlace(write, [&] { write->setOperand(0, rebuilt->getResults().back()); });
    return rebuilt;
  }
  return nullptr;
}

/// Carries the broadcast value of one iteration argument instead; the loop that replaced
/// `loop` when it did, else null.
scf::ForOp hoistOneBroadcast(RewriterBase& rewriter, scf::ForOp loop) {
  if (!runsAtLeastOnce(loop)) return nullptr;
  scf::YieldOp yield = loop.getYield();
  for (unsigned i = 0; i < loop.getRegionIterArgs().size(); ++i) {
    BlockArgument argument = loop.getRegionIterArgs()[i];
    if (!argument.hasOneUse()) continue;
    auto extract = dyn_cast<vector::ExtractOp>(*argument.getUsers().begin());
    if (!extract || !extract.getDynamicPosition().empty()) continue;
    auto broadcast = yield->getOperand(i).getDefiningOp<vector::BroadcastOp>();
    if (!broadcast || !broadcast->getResult(0).hasOneUse() ||
        broadcast.getSource().getType() != extract.getResult().getType())
      continue;
    // Every leading slice of a broadcast is its source, so the extract of the next iteration
    // gives back what this one broadcast.
    auto type = cast<VectorType>(argument.getType());
    auto from = dyn_cast<VectorType>(broadcast.getSource().getType());
    int64_t sourceRank = from ? from.getRank() : 0;
    if (int64_t(extract.getStaticPosition().size()) != type.getRank() - sourceRank) continue;
    if (from && from.getShape() != type.getShape().drop_front(type.getRank() - sourceRank))
      continue;

    Location loc = loop.getLoc();
    rewriter.setInsertionPoint(loop);
    Value init = rewriter
                     .create<vector::ExtractOp>(extract->getLoc(), extract.getResult().getType(),
                                                loop.getInitArgs()[i], ValueRange(),
                                                extract.getStaticPosition())
                     .getResult();
    scf::ForOp rebuilt = withIterArg(rewriter, loop, init, [&](BlockArgument carried) {
      rewriter.replaceAllUsesWith(extract.getResult(), carried);
      // Read after the replacement: a broadcast of the extract itself now broadcasts `carried`.
      return broadcast.getSource();
    });
    rewriter.eraseOp(extract);
    rewriter.setInsertionPointAfter(rebuilt);
    Value widened =
        rewriter.create<vector::BroadcastOp>(loc, Type(type), rebuilt->getResults().back())
            ->getResult(0);
    rewriter.replaceAllUsesWith(rebuilt->getResult(i), widened);
    // The argument is now unused inside: it carries its init along, and the yield passes it on.
    scf::YieldOp newYield = rebuilt.getYield();
    rewriter.modifyOpInPlace(newYield,
                             [&] { newYield->setOperand(i, rebuilt.getRegionIterArgs()[i]); });
    rewriter.eraseOp(broadcast);
    return rebuilt;
  }
  return nullptr;
}

/// The loops under `root`, innermost first.
SmallVector<scf::ForOp> loopsUnder(Operation* root) {
  SmallVector<scf::ForOp> loops;
  root->walk([&](scf::ForOp loop) { loops.push_back(loop); });
  return loops;
}

}  // namespace

void hoistRedundantVectorTransfers(Operation* root, bool verifyNonZeroTrip,
                                   RewriterBase::Listener* listener) {
  IRRewriter rewriter(root->getContext(), listener);
  // Innermost loops first: what leaves a loop lands in its parent, which comes later. A
  // hoist rebuilds only the loop it leaves, never one still to come.
  for (scf::ForOp loop : loopsUnder(root))
    while (loop) loop = hoistOneTransfer(rewriter, loop, verifyNonZeroTrip);
}

void hoistRedundantVectorBroadcasts(RewriterBase& rewriter, Operation* root) {
  OpBuilder::InsertionGuard guard(rewriter);
  for (scf::ForOp loop : loopsUnder(root))
    while (loop) loop = hoistOneBroadcast(rewriter, loop);
}

}  // namespace tesk::linalg
