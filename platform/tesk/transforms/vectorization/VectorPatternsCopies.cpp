#include "tesk/transforms/vectorization/VectorPatternsCopies.h"

#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/interfaces/ViewLikeInterfaces.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/SideEffects.h"

namespace tesk::linalg {
namespace {

using vector::TransferReadOp;
using vector::TransferWriteOp;

/// The source and the target of a copy between buffers.
std::optional<std::pair<Value, Value>> copyEnds(Operation* op) {
  if (auto copy = dyn_cast<memref::CopyOp>(op))
    return std::make_pair(copy.getSource(), copy.getTarget());
  if (auto copy = dyn_cast<CopyOp>(op))
    if (LinalgOp(op).hasPureBufferSemantics() && copy->getNumOperands() == 2)
      return std::make_pair(copy->getOperand(0), copy->getOperand(1));
  return std::nullopt;
}

bool mayWrite(Operation* op) {
  if (isMemoryEffectFree(op)) return false;
  auto effects = dyn_cast<MemoryEffectOpInterface>(op);
  return !effects || effects.hasEffect(MemoryEffect::Write) ||
         effects.hasEffect(MemoryEffect::Free);
}

/// The nearest op before `op` in its block that may write memory; null if none.
Operation* previousWriter(Operation* op) {
  for (Operation* at = op->getPrevNode(); at; at = at->getPrevNode())
    if (mayWrite(at)) return at;
  return nullptr;
}

/// The nearest op after `op` in its block that touches memory; null if none.
Operation* nextMemoryUser(Operation* op) {
  for (Operation* at = op->getNextNode(); at; at = at->getNextNode())
    if (!isMemoryEffectFree(at)) return at;
  return nullptr;
}

/// The local allocation that `value` views, seen through view-like ops; null if none.
Operation* localAllocation(Value value) {
  while (Operation* def = value.getDefiningOp()) {
    if (isa<memref::AllocOp, memref::AllocaOp>(def)) return def;
    auto view = dyn_cast<ViewLikeOpInterface>(def);
    if (!view) return nullptr;
    value = view.getViewSource();
  }
  return nullptr;
}

/// Collects, in `writers`, the ops that only write the buffer of `value` or its views, and in
/// `others` the views and deallocations; false when something else uses it (reads it, or lets
/// it escape).
bool collectWriteOnlyUses(Value value, SmallVectorImpl<Operation*>& writers,
                          SmallVectorImpl<Operation*>& others) {
  for (Operation* user : value.getUsers()) {
    if (isa<memref::DeallocOp>(user)) {
      others.push_back(user);
      continue;
    }
    if (auto view = dyn_cast<ViewLikeOpInterface>(user);
        view && view.getViewSource() == value && user->getNumResults() == 1) {
      others.push_back(user);
      if (!collectWriteOnlyUses(user->getResult(0), writers, others)) return false;
      continue;
    }
    if (std::optional<std::pair<Value, Value>> ends = copyEnds(user);
        ends && ends->second == value && ends->first != value) {
      writers.push_back(user);
      continue;
    }
    if (auto fill = dyn_cast<FillOp>(user);
        fill && LinalgOp(user).hasPureBufferSemantics() && user->getOperand(1) == value) {
      writers.push_back(user);
      continue;
    }
    if (auto write = dyn_cast<TransferWriteOp>(user); write && write.getBase() == value) {
      writers.push_back(user);
      continue;
    }
    return false;
  }
  return true;
}

/// Erases a local temporary that no one reads any more, with what fills it; leaves it when it
/// still has a reader.
void eraseIfWriteOnly(PatternRewriter& rewriter, Operation* allocation) {
  if (!allocation) return;
  SmallVector<Operation*> writers, others;
  if (!collectWriteOnlyUses(allocation->getResult(0), writers, others)) return;
  for (Operation* op : writers) rewriter.eraseOp(op);
  // Views come before their own views and deallocations; erase users first.
  for (auto it = others.rbegin(); it != others.rend(); ++it) rewriter.eraseOp(*it);
  rewriter.eraseOp(allocation);
}

/// Whether `write` writes every element of its buffer: indices 0, static shape, no mask, and
/// each dimension walked whole by a fixed vector dimension or of size 1.
bool coversWholeBuffer(TransferWriteOp write) {
  auto type = dyn_cast<MemRefType>(write.getBase().getType());
  if (!type || write.getMask() || !type.hasStaticShape()) return false;
  AffineMap map = write.getPermutationMap();
  VectorType vector = write.getVectorType();
  for (int64_t d = 0; d < type.getRank(); ++d) {
    std::optional<int64_t> index = getConstantIntValue(OpFoldResult(write.getIndices()[d]));
    if (!index || *index != 0) return false;
    std::optional<unsigned> result = map.findDim(d);
    if (result && vector.getScalableDims()[*result]) return false;
    if ((result ? vector.getShape()[*result] : 1) != type.getDimSize(d)) return false;
  }
  return true;
}

}  // namespace

LogicalResult LinalgCopyVTRForwardingPattern::matchAndRewrite(TransferReadOp op,
                                                              PatternRewriter& rewriter) const {
  if (!isa<MemRefType>(op.getBase().getType()))
    return rewriter.notifyMatchFailure(op, "a read of a tensor");
  // The last write before the read must be the copy that fills the buffer read.
  Operation* copy = previousWriter(op);
  std::optional<std::pair<Value, Value>> ends = copy ? copyEnds(copy) : std::nullopt;
  if (!ends || ends->second != op.getBase() || ends->first == op.getBase())
    return rewriter.notifyMatchFailure(op, "the last write before the read is no copy into it");
  Operation* allocation = localAllocation(op.getBase());
  rewriter.replaceOpWithNewOp<TransferReadOp>(op, Type(op.getVectorType()), ends->first,
                                              op.getIndices(), op.getPadding(), op.getMask(),
                                              op.getPermutationMap(), op.getInBounds());
  eraseIfWriteOnly(rewriter, allocation);
  return success();
}

LogicalResult LinalgCopyVTWForwardingPattern::matchAndRewrite(TransferWriteOp op,
                                                              PatternRewriter& rewriter) const {
  if (!coversWholeBuffer(op))
    return rewriter.notifyMatchFailure(op, "a write that leaves part of its buffer");
  // The next op to touch memory must be the copy that empties the buffer written.
  Operation* copy = nextMemoryUser(op);
  std::optional<std::pair<Value, Value>> ends = copy ? copyEnds(copy) : std::nullopt;
  if (!ends || ends->first != op.getBase() || ends->second == op.getBase())
    return rewriter.notifyMatchFailure(op, "the next use of memory is no copy out of the buffer");
  Value target = ends->second;
  Operation* allocation = localAllocation(op.getBase());
  rewriter.setInsertionPoint(copy);
  SmallVector<bool> inBounds(op.getVectorType().getRank(), true);
  rewriter.create<TransferWriteOp>(op->getLoc(), op.getValue(), target, op.getIndices(), Value(),
                                   op.getPermutationMap(), ArrayRef<bool>(inBounds));
  rewriter.eraseOp(copy);
  eraseIfWriteOnly(rewriter, allocation);
  return success();
}

LogicalResult CopyVectorizationPattern::matchAndRewrite(memref::CopyOp op,
                                                        PatternRewriter& rewriter) const {
  auto source = cast<MemRefType>(op.getSource().getType());
  auto target = cast<MemRefType>(op.getTarget().getType());
  if (!source.hasStaticShape() || !target.hasStaticShape() || source.getRank() == 0)
    return rewriter.notifyMatchFailure(op, "a copy of dynamic shape or rank 0");
  for (int64_t size : source.getShape())
    if (size == 0) return rewriter.notifyMatchFailure(op, "a copy of no elements");
  Type element = source.getElementType();
  if (!element.isIntOrIndexOrFloat() || isa<IndexType>(element))
    return rewriter.notifyMatchFailure(op, "elements that are not integers or floats");
  Location loc = op->getLoc();
  auto vector = VectorType::get(source.getShape(), element);
  Value zero = arith::ConstantIndexOp::create(rewriter, loc, 0)->getResult(0);
  SmallVector<Value> indices(source.getRank(), zero);
  Attribute zeroElement = element.isFloat() ? Attribute(FloatAttr::get(element, 0.0))
                                            : Attribute(IntegerAttr::get(element, 0));
  Value padding = arith::makeConstant(rewriter, zeroElement, element, loc)->getResult(0);
  AffineMap identity = AffineMap::getIdentity(source.getRank(), rewriter.getContext());
  SmallVector<bool> inBounds(source.getRank(), true);
  Value read = rewriter
                   .create<TransferReadOp>(loc, Type(vector), op.getSource(), ValueRange(indices),
                                           padding, Value(), identity, ArrayRef<bool>(inBounds))
                   ->getResult(0);
  rewriter.create<TransferWriteOp>(loc, read, op.getTarget(), ValueRange(indices), Value(),
                                   identity, ArrayRef<bool>(inBounds));
  rewriter.eraseOp(op);
  return success();
}

}  // namespace tesk::linalg
