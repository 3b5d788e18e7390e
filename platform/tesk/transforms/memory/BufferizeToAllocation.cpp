// Moving the data of one tensor op into a new buffer, and telling which operands an op may read.
#include "tesk/transforms/memory/BufferizeToAllocation.h"

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/bufferization/BufferizationDialect.h"
#include "tesk/dialects/interfaces/DestinationStyleOpInterface.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/ir/Context.h"

namespace tesk::linalg {
namespace {

using Options = BufferizeToAllocationOptions;

/// Whether the init `operand` of `op` gets a value at every position: its map names each of
/// its dimensions by one loop, and every loop that it leaves out runs at least once.
bool whollyOverwrites(LinalgOp op, OpOperand* operand) {
  AffineMap map = op.getMatchingIndexingMap(operand);
  if (!map) return false;
  SmallVector<bool> named(op.getNumLoops(), false);
  for (AffineExpr result : map.getResults()) {
    std::optional<unsigned> dim = result.getDimPosition();
    if (!dim || named[*dim]) return false;
    named[*dim] = true;
  }
  SmallVector<int64_t> ranges = op.getStaticLoopRanges();
  for (unsigned loop = 0; loop < ranges.size(); ++loop)
    if (!named[loop] && (ShapedType::isDynamic(ranges[loop]) || ranges[loop] <= 0)) return false;
  return true;
}

/// Whether a box of `sizes` at `offsets` by `strides` statically covers all of `type`.
bool coversAll(ShapedType type, ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
               ArrayRef<OpFoldResult> strides) {
  if (!type.hasStaticShape() || sizes.size() != size_t(type.getRank())) return false;
  for (int64_t i = 0; i < type.getRank(); ++i)
    if (!isConstantIntValue(offsets[i], 0) || !isConstantIntValue(strides[i], 1) ||
        !isConstantIntValue(sizes[i], type.getDimSize(i)))
      return false;
  return true;
}

/// Whether `write` statically writes every element of its tensor.
bool coversAll(vector::TransferWriteOp write) {
  auto type = write.getShapedType();
  VectorType vectorType = write.getVectorType();
  if (write.getMask() || !type.hasStaticShape() || vectorType.isScalable() ||
      !write.getPermutationMap().isIdentity() || vectorType.getRank() != type.getRank())
    return false;
  for (Value index : write.getIndices())
    if (!isConstantIntValue(getAsOpFoldResult(index), 0)) return false;
  return vectorType.getShape() == type.getShape();
}

/// A destination of an op and the buffer that takes its place.
struct Destination {
  OpOperand* init;
  Value buffer;
};

Value allocate(RewriterBase& rewriter, Location loc, const Options& options, RankedTensorType type,
               ArrayRef<OpFoldResult> sizes, Attribute memorySpace) {
  SmallVector<int64_t> shape;
  SmallVector<Value> dynamic;
  dispatchIndexOpFoldResults(sizes, dynamic, shape);
  auto memrefType = MemRefType::get(shape, type.getElementType(), Attribute(), memorySpace);
  if (options.allocOp == Options::AllocOp::MemrefAlloca)
    return memref::AllocaOp::create(rewriter, loc, memrefType, ValueRange(dynamic))->getResult(0);
  Value buffer =
      memref::AllocOp::create(rewriter, loc, memrefType, ValueRange(dynamic))->getResult(0);
  if (options.emitDealloc) {
    // The end of the block comes after every use of the buffer, and of the tensor made of it,
    // that the block holds.
    OpBuilder::InsertionGuard guard(rewriter);
    Block* block = rewriter.getInsertionBlock();
    if (!block->empty() && block->back().hasTrait<OpTrait::IsTerminator>())
      rewriter.setInsertionPoint(&block->back());
    else
      rewriter.setInsertionPointToEnd(block);
    memref::DeallocOp::create(rewriter, loc, buffer);
  }
  return buffer;
}

/// A buffer that holds the elements of the tensor `value`, and that nobody writes.
Value readOnlyBuffer(RewriterBase& rewriter, Location loc, Value value) {
  auto type = cast<RankedTensorType>(value.getType());
  auto memrefType = MemRefType::get(type.getShape(), type.getElementType());
  return bufferization::ToBufferOp::create(rewriter, loc, Type(memrefType), value,
                                           /*read_only=*/true)
      ->getResult(0);
}

/// Copies the tensor `source` into the buffer `dest`, by the copy kind of `options`.
void copyInto(RewriterBase& rewriter, Location loc, const Options& options, Value source,
              Value dest) {
  switch (options.memcpyOp) {
    case Options::MemcpyOp::MaterializeInDestination:
      bufferization::MaterializeInDestinationOp::create(rewriter, loc, source, dest);
      return;
    case Options::MemcpyOp::MemrefCopy:
      memref::CopyOp::create(rewriter, loc, readOnlyBuffer(rewriter, loc, source), dest);
      return;
    case Options::MemcpyOp::LinalgCopy:
      CopyOp::create(rewriter, loc, ValueRange{readOnlyBuffer(rewriter, loc, source)},
                     ValueRange{dest});
      return;
  }
}

/// The tensor of what `buffer` holds, which stands for the value of type `type` from now on.
/// A buffer whose sizes folded to constants gives a tensor of its own shape, cast to `type`.
Value asTensor(RewriterBase& rewriter, Location loc, Value buffer, Type type) {
  auto bufferType = cast<MemRefType>(buffer.getType());
  auto tensorType = cast<RankedTensorType>(type);
  auto exact = RankedTensorType::get(bufferType.getShape(), tensorType.getElementType());
  Value tensor = bufferization::ToTensorOp::create(rewriter, loc, Type(exact), buffer,
                                                   /*restrict=*/true, /*writable=*/true)
                     ->getResult(0);
  if (Type(exact) == type) return tensor;
  return tensor::CastOp::create(rewriter, loc, type, tensor)->getResult(0);
}

/// A buffer for the destination `init`, holding its old contents when the op may read them.
Value bufferForDestination(RewriterBase& rewriter, const Options& options, OpOperand& init,
                           Attribute memorySpace) {
  Location loc = init.getOwner()->getLoc();
  Value value = init.get();
  auto type = cast<RankedTensorType>(value.getType());
  SmallVector<OpFoldResult> sizes = tensor::getMixedSizes(rewriter, loc, value);
  Value buffer = allocate(rewriter, loc, options, type, sizes, memorySpace);
  if (mayReadOperand(init)) copyInto(rewriter, loc, options, value, buffer);
  return buffer;
}

/// `op` again, on `operands` and without results; its regions move into the new op.
Operation* rebuildWithoutResults(RewriterBase& rewriter, Operation* op, ValueRange operands) {
  Operation* rebuilt = Operation::create(op->getLoc(), op->getName(), TypeRange{}, operands,
                                         op->getDiscardableAttrDictionary(),
                                         op->getPropertiesStorage(), op->getNumRegions());
  for (unsigned i = 0; i < op->getNumRegions(); ++i)
    rebuilt->getRegion(i).takeBody(op->getRegion(i));
  return rewriter.insert(rebuilt);
}

/// The sizes of the tensor `value`; those of the slice that makes it when it is one, so that
/// sizes computed from the slice's bounds fold with them.
SmallVector<OpFoldResult> getSizes(RewriterBase& rewriter, Location loc, Value value) {
  if (Operation* producer = value.getDefiningOp())
    if (auto slice = dyn_cast<tensor::ExtractSliceOp>(producer);
        slice && slice.getType().getRank() == slice.getSourceType().getRank())
      return slice.getMixedSizes();
  return tensor::getMixedSizes(rewriter, loc, value);
}

// --- Refusals, all decided before anything is built -------------------------------------------

LogicalResult checkPad(RewriterBase& rewriter, tensor::PadOp pad) {
  if (!pad.getConstantPaddingValue())
    return rewriter.notifyMatchFailure(pad, "the padding value is computed in the pad's body");
  return success();
}

LogicalResult checkDestinationStyle(RewriterBase& rewriter, const Options& options, Operation* op,
                                    ArrayRef<OpOperand*> inits) {
  for (OpOperand& operand : op->getOpOperands())
    if (isa<BaseMemRefType>(operand.get().getType()))
      return rewriter.notifyMatchFailure(op, "the op already works on buffers");
  bool anyTensor = false;
  for (OpOperand* init : inits) {
    if (isa<UnrankedTensorType>(init->get().getType()))
      return rewriter.notifyMatchFailure(op, "a destination is an unranked tensor");
    anyTensor |= isa<RankedTensorType>(init->get().getType());
  }
  if (!anyTensor) return rewriter.notifyMatchFailure(op, "the op has no tensor destination");
  if (options.bufferizeDestinationOnly) return success();
  if (auto insert = dyn_cast<tensor::InsertSliceOp>(op)) {
    if (insert.getSourceType().getRank() != insert.getType().getRank())
      return rewriter.notifyMatchFailure(
          op, "a rank-reducing insertion moves only its destination into a buffer");
    return success();
  }
  if (isa<LinalgOp, vector::TransferWriteOp>(op)) return success();
  return rewriter.notifyMatchFailure(op, "only the destination of this op can move into a buffer");
}

// --- The rewrites -----------------------------------------------------------------------------

Value bufferizePad(RewriterBase& rewriter, const Options& options, tensor::PadOp pad,
                   Attribute memorySpace) {
  Location loc = pad->getLoc();
  Value source = pad.getSource();
  SmallVector<OpFoldResult> low = pad.getMixedLowPad(), high = pad.getMixedHighPad();
  SmallVector<OpFoldResult> sourceSizes = getSizes(rewriter, loc, source);
  AffineExpr sum = getAffineDimExpr(0, rewriter.getContext()) +
                   getAffineDimExpr(1, rewriter.getContext()) +
                   getAffineDimExpr(2, rewriter.getContext());
  SmallVector<OpFoldResult> sizes;
  for (size_t i = 0; i < sourceSizes.size(); ++i)
    sizes.push_back(affine::makeComposedFoldedAffineApply(rewriter, loc, sum,
                                                          {sourceSizes[i], low[i], high[i]}));
  RankedTensorType type = pad.getResultType();
  Value buffer = allocate(rewriter, loc, options, type, sizes, memorySpace);

  bool padsAnything = false;
  for (size_t i = 0; i < low.size(); ++i)
    padsAnything |= !isConstantIntValue(low[i], 0) || !isConstantIntValue(high[i], 0);
  if (padsAnything)
    FillOp::create(rewriter, loc, ValueRange{pad.getConstantPaddingValue()}, ValueRange{buffer});

  SmallVector<OpFoldResult> ones(low.size(), rewriter.getIndexAttr(1));
  Value replacement;
  if (options.bufferizeDestinationOnly) {
    Value filled = asTensor(rewriter, loc, buffer, type);
    replacement =
        tensor::InsertSliceOp::create(rewriter, loc, source, filled, low, sourceSizes, ones)
            ->getResult(0);
  } else {
    Value window =
        memref::SubViewOp::create(rewriter, loc, buffer, low, sourceSizes, ones)->getResult(0);
    copyInto(rewriter, loc, options, source, window);
    replacement = asTensor(rewriter, loc, buffer, type);
  }
  rewriter.replaceOp(pad, ValueRange{replacement});
  return buffer;
}

Value bufferizeAllocation(RewriterBase& rewriter, const Options& options, Operation* op,
                          Attribute memorySpace) {
  Location loc = op->getLoc();
  auto type = cast<RankedTensorType>(op->getResult(0).getType());
  SmallVector<OpFoldResult> sizes;
  Value copied;
  if (auto empty = dyn_cast<tensor::EmptyOp>(op)) {
    sizes = empty.getMixedSizes();
  } else {
    auto alloc = cast<bufferization::AllocTensorOp>(op);
    if (!memorySpace) memorySpace = alloc.getMemorySpaceAttr();
    copied = alloc.getCopy();
    sizes = copied ? tensor::getMixedSizes(rewriter, loc, copied) : alloc.getMixedSizes();
  }
  Value buffer = allocate(rewriter, loc, options, type, sizes, memorySpace);
  if (copied) copyInto(rewriter, loc, options, copied, buffer);
  rewriter.replaceOp(op, ValueRange{asTensor(rewriter, loc, buffer, type)});
  return buffer;
}

Value bufferizeDestinations(RewriterBase& rewriter, const Options& options, Operation* op,
                            ArrayRef<OpOperand*> inits, Attribute memorySpace) {
  Location loc = op->getLoc();
  SmallVector<Destination> destinations;
  for (OpOperand* init : inits)
    if (isa<RankedTensorType>(init->get().getType()))
      destinations.push_back({init, bufferForDestination(rewriter, options, *init, memorySpace)});

  if (options.bufferizeDestinationOnly) {
    SmallVector<Value> tensors;
    for (Destination& d : destinations)
      tensors.push_back(asTensor(rewriter, loc, d.buffer, d.init->get().getType()));
    rewriter.modifyOpInPlace(op, [&] {
      for (size_t i = 0; i < destinations.size(); ++i) destinations[i].init->set(tensors[i]);
    });
    return destinations.front().buffer;
  }

  // The op works on the buffers: its tensor inputs are read through buffers, and what it
  // yielded is now in its destinations' buffers.
  SmallVector<Value> operands;
  SmallVector<std::pair<Value, Value>> readBuffers;
  for (OpOperand& operand : op->getOpOperands()) {
    Value value = operand.get();
    auto destination = std::find_if(destinations.begin(), destinations.end(),
                                    [&](const Destination& d) { return d.init == &operand; });
    if (destination != destinations.end()) {
      value = destination->buffer;
    } else if (isa<RankedTensorType>(value.getType()) && isa<LinalgOp>(op)) {
      // An input given twice is read through one buffer.
      auto read = std::find_if(readBuffers.begin(), readBuffers.end(),
                               [&](const auto& entry) { return entry.first == value; });
      if (read == readBuffers.end())
        read = readBuffers.insert(readBuffers.end(), {value, readOnlyBuffer(rewriter, loc, value)});
      value = read->second;
    }
    operands.push_back(value);
  }
  Operation* rebuilt = nullptr;
  if (auto insert = dyn_cast<tensor::InsertSliceOp>(op)) {
    Value window = memref::SubViewOp::create(rewriter, loc, operands[1], insert.getMixedOffsets(),
                                             insert.getMixedSizes(), insert.getMixedStrides())
                       ->getResult(0);
    copyInto(rewriter, loc, options, insert.getSource(), window);
  } else {
    rebuilt = rebuildWithoutResults(rewriter, op, operands);
  }
  SmallVector<Value> replacements;
  for (Destination& d : destinations)
    replacements.push_back(asTensor(rewriter, loc, d.buffer, d.init->get().getType()));
  if (!rebuilt) {
    rewriter.replaceOp(op, replacements);
    return destinations.front().buffer;
  }
  // Handles follow the op to its form on buffers, which holds no result: the results' uses
  // move to the tensors of the buffers.
  if (RewriterBase::Listener* listener = rewriter.getRewriteListener())
    listener->notifyOperationReplaced(op, rebuilt);
  for (unsigned i = 0; i < op->getNumResults(); ++i)
    rewriter.replaceAllUsesWith(op->getResult(i), replacements[i]);
  rewriter.eraseOp(op);
  return destinations.front().buffer;
}

/// The destinations of `op`, when it has any.
std::optional<SmallVector<OpOperand*>> getDestinations(Operation* op) {
  SmallVector<OpOperand*> inits;
  if (auto linalgOp = dyn_cast<LinalgOp>(op)) {
    for (OpOperand& init : linalgOp.getDpsInitsMutable()) inits.push_back(&init);
    return inits;
  }
  if (auto write = dyn_cast<vector::TransferWriteOp>(op)) {
    inits.push_back(&write.getBaseMutable()[0]);
    return inits;
  }
  if (auto dps = dyn_cast<DestinationStyleOpInterface>(op)) {
    for (OpOperand& init : dps.getDpsInitsMutable()) inits.push_back(&init);
    return inits;
  }
  return std::nullopt;
}

}  // namespace

bool mayReadOperand(OpOperand& operand) {
  Operation* owner = operand.getOwner();
  if (auto op = dyn_cast<LinalgOp>(owner)) {
    if (op.payloadUsesValueFromOperand(&operand)) return true;
    return op.isDpsInit(&operand) && !whollyOverwrites(op, &operand);
  }
  if (auto insert = dyn_cast<tensor::InsertSliceOp>(owner)) {
    if (&operand != &insert.getDestMutable()[0]) return true;
    return !coversAll(insert.getType(), insert.getMixedOffsets(), insert.getMixedSizes(),
                      insert.getMixedStrides()) ||
           insert.getSourceType().getRank() != insert.getType().getRank();
  }
  if (auto write = dyn_cast<vector::TransferWriteOp>(owner))
    return &operand != &write.getBaseMutable()[0] || !coversAll(write);
  return true;
}

Value bufferizeToAllocation(RewriterBase& rewriter, const BufferizeToAllocationOptions& options,
                            Operation* op, Attribute memorySpace, Operation* insertionPoint) {
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(insertionPoint ? insertionPoint : op);
  // Buffers and their casts may be the first of their kind that the context meets.
  rewriter.getContext()->getOrLoadDialect("memref");
  rewriter.getContext()->getOrLoadDialect("bufferization");

  // A buffer freed at the end of its block must not leave the block as the tensor made of it.
  if (options.emitDealloc && options.allocOp == Options::AllocOp::MemrefAlloc) {
    Operation* terminator =
        rewriter.getInsertionBlock()->empty() ? nullptr : &rewriter.getInsertionBlock()->back();
    if (terminator && terminator->hasTrait<OpTrait::IsTerminator>())
      for (Value result : op->getResults())
        for (OpOperand& use : result.getUses())
          // An op nested in the terminator, as `tensor.parallel_insert_slice` is in
          // `scf.forall.in_parallel`, reads the result when the terminator does.
          if (terminator->isAncestor(use.getOwner())) {
            (void)rewriter.notifyMatchFailure(
                op,
                "the block's terminator passes the result on, so its buffer cannot be freed "
                "at the end of the block");
            return Value();
          }
  }
  if (auto pad = dyn_cast<tensor::PadOp>(op)) {
    if (failed(checkPad(rewriter, pad))) return Value();
    return bufferizePad(rewriter, options, pad, memorySpace);
  }
  if (isa<tensor::EmptyOp, bufferization::AllocTensorOp>(op))
    return bufferizeAllocation(rewriter, options, op, memorySpace);
  std::optional<SmallVector<OpOperand*>> inits = getDestinations(op);
  if (!inits) {
    (void)rewriter.notifyMatchFailure(
        op, "only tensor.pad, tensor allocations and destination-style ops move into buffers");
    return Value();
  }
  if (failed(checkDestinationStyle(rewriter, options, op, *inits))) return Value();
  return bufferizeDestinations(rewriter, options, op, *inits, memorySpace);
}

}  // namespace tesk::linalg
