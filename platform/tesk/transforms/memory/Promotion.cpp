// Promoting the views that a structured op on buffers works on into new local buffers.
#include "tesk/transforms/memory/Promotion.h"

#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/gpu/GPUDialect.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/transforms/analysis/ValueBounds.h"

namespace tesk {

// An index counts with its fixed storage width; a type that is neither index, integer nor float,
// such as a vector, has no answer here.
std::optional<int64_t> DataLayout::getTypeSizeInBits(Type type) const {
  if (type.isIndex()) return IndexType::kWidth;
  if (type.isIntOrFloat()) return type.getIntOrFloatBitWidth();
  return std::nullopt;
}

}  // namespace tesk

namespace tesk::linalg {

LinalgPromotionOptions& LinalgPromotionOptions::setOperandsToPromote(ArrayRef<int64_t> operands) {
  // Replaces an earlier choice. An empty list promotes nothing, while leaving the option unset
  // lets every operand be considered.
  operandsToPromote.emplace(operands.begin(), operands.end());
  return *this;
}
LinalgPromotionOptions& LinalgPromotionOptions::setUseFullTileBuffers(ArrayRef<bool> flags) {
  useFullTileBuffers.emplace(flags.begin(), flags.end());
  return *this;
}
LinalgPromotionOptions& LinalgPromotionOptions::setUseFullTileBuffersByDefault(bool value) {
  useFullTileBuffersDefault = value;
  return *this;
}
LinalgPromotionOptions& LinalgPromotionOptions::setUseOriginalSubviewSize(bool value) {
  useOriginalSubviewSize = value;
  return *this;
}
LinalgPromotionOptions& LinalgPromotionOptions::setUseAlloca(bool value) {
  useAlloca = value;
  return *this;
}
LinalgPromotionOptions& LinalgPromotionOptions::setAlignment(unsigned value) {
  alignment = value;
  return *this;
}
LinalgPromotionOptions& LinalgPromotionOptions::setMemorySpace(Attribute value) {
  memorySpace = value;
  return *this;
}
LinalgPromotionOptions& LinalgPromotionOptions::setAllocationDeallocationFns(
    AllocBufferCallbackFn alloc, DeallocBufferCallbackFn dealloc) {
  // Allocation and release belong together: `promoteSubViews` emits no release of its own for a
  // buffer that came from a callback.
  allocationFn = std::move(alloc);
  deallocationFn = std::move(dealloc);
  return *this;
}
LinalgPromotionOptions& LinalgPromotionOptions::setCopyInOutFns(CopyCallbackFn copyIn,
                                                                CopyCallbackFn copyOut) {
  // Both callbacks are called with the source first: copy-in goes from the original view to the
  // buffer's view, copy-out the other way.
  copyInFn = std::move(copyIn);
  copyOutFn = std::move(copyOut);
  return *this;
}

namespace {

bool isChosen(const LinalgPromotionOptions& options, int64_t position) {
  return !options.operandsToPromote || options.operandsToPromote->count(position);
}

bool isFullTile(const LinalgPromotionOptions& options, unsigned position) {
  // The flags are indexed by operand position, and positions past their end take the default. With
  // flags {true}, operand 0 is a full tile and operand 1 follows `useFullTileBuffersDefault`.
  if (options.useFullTileBuffers && position < options.useFullTileBuffers->size())
    return (*options.useFullTileBuffers)[position];
  return options.useFullTileBuffersDefault;
}

/// The sizes of the dimensions that `view` keeps.
SmallVector<OpFoldResult> getKeptSizes(memref::SubViewOp view) {
  SmallVector<OpFoldResult> sizes;
  SmallVector<bool> dropped = view.getDroppedDims();
  SmallVector<OpFoldResult> mixed = view.getMixedSizes();
  // A rank-reducing view still lists the sizes of its dropped dimensions. Sizes [1, 8, 16] with
  // the first dropped give [8, 16], which matches the rank the op sees.
  for (unsigned i = 0; i < mixed.size(); ++i)
    if (!dropped[i]) sizes.push_back(mixed[i]);
  return sizes;
}

/// A buffer of the `sizes` (static where they are constants) in `memorySpace`.
Value allocateBuffer(OpBuilder& b, Location loc, Type elementType, ArrayRef<OpFoldResult> sizes,
                     Attribute memorySpace, bool onStack, std::optional<unsigned> alignment) {
  SmallVector<int64_t> shape;
  SmallVector<Value> dynamic;
  // Splits the sizes into a shape and the values for its dynamic dimensions: [4, %n] gives the
  // shape 4x? and the single value %n.
  dispatchIndexOpFoldResults(sizes, dynamic, shape);
  auto type = MemRefType::get(shape, elementType, Attribute(), memorySpace);
  IntegerAttr alignAttr;
  if (alignment) alignAttr = b.getI64IntegerAttr(*alignment);
  if (onStack) return memref::AllocaOp::create(b, loc, type, dynamic, alignAttr)->getResult(0);
  return memref::AllocOp::create(b, loc, type, dynamic, alignAttr)->getResult(0);
}

/// One operand's promotion: the original view, the new buffer and the op's view of it.
struct PromotedOperand {
  // The operand's index in the op. It stays valid when the operand is replaced, so the later steps
  // find the operand through it.
  unsigned position;
  memref::SubViewOp view;
  Value buffer;
  // The part of the buffer that has the original view's sizes, starting at offset 0 with stride 1.
  // It takes the view's place as the operand.
  Value partial;
};

Attribute getZeroAttr(Type type) {
  if (type.isFloat()) return FloatAttr::get(type, 0.0);
  if (type.isIntOrIndex()) return IntegerAttr::get(type, 0);
  // The null attribute makes the caller skip the fill for element types without a zero here, such
  // as vectors.
  return Attribute();
}

}  // namespace

LogicalResult promoteSubviewsPrecondition(Operation* op, LinalgPromotionOptions options) {
  auto linalgOp = dyn_cast<LinalgOp>(op);
  if (!linalgOp || !linalgOp.hasPureBufferSemantics()) return failure();
  // One chosen operand defined by a subview is enough; the others may be anything. Block arguments
  // have no defining op, hence the null test before the `isa`.
  for (OpOperand& operand : op->getOpOperands())
    if (isChosen(options, operand.getOperandNumber()) && operand.get().getDefiningOp() &&
        isa<memref::SubViewOp>(operand.get().getDefiningOp()))
      return success();
  return failure();
}

FailureOr<LinalgOp> promoteSubViews(OpBuilder& b, LinalgOp op,
                                    const LinalgPromotionOptions& options) {
  // Works in phases: allocate, fill and copy in, swap the operands, copy back, release. The caller
  // must place `b` before the op and after the views and their sizes, because everything up to the
  // swap is created at the builder's current point.
  Operation* target = op;
  Location loc = target->getLoc();
  DataLayout layout;
  bool defaultAllocation = !options.allocationFn;

  // Allocate every buffer first, so that a refused allocation leaves the op as it was.
  SmallVector<PromotedOperand> promoted;
  for (OpOperand& operand : target->getOpOperands()) {
    unsigned position = operand.getOperandNumber();
    Operation* producer = operand.get().getDefiningOp();
    if (!producer || !isChosen(options, position)) continue;
    auto view = dyn_cast<memref::SubViewOp>(producer);
    if (!view) continue;
    SmallVector<OpFoldResult> viewSizes = getKeptSizes(view);
    SmallVector<OpFoldResult> bounding;
    for (OpFoldResult size : viewSizes) {
      // Static sizes stay as they are. A dynamic size with a known constant upper bound of 16
      // gives a buffer dimension of 16, while the op's view keeps the dynamic size; with no known
      // bound the dimension stays dynamic.
      OpFoldResult bound = size;
      if (!options.useOriginalSubviewSize && !getConstantIntValue(size))
        if (std::optional<int64_t> upper = computeConstantUpperBound(size))
          bound = b.getIndexAttr(std::max<int64_t>(*upper, 0));
      bounding.push_back(bound);
    }
    Type elementType = view.getType().getElementType();
    std::optional<Value> buffer;
    if (defaultAllocation) {
      buffer = allocateBuffer(b, loc, elementType, bounding, options.memorySpace, options.useAlloca,
                              options.alignment);
    } else {
      SmallVector<Value> sizes = getValueOrCreateConstantIndexOp(b, loc, bounding);
      buffer = (*options.allocationFn)(b, view, sizes, layout);
    }
    // A callback can refuse by returning either no value or a null one.
    if (!buffer || !*buffer) return failure();
    SmallVector<OpFoldResult> zeros(viewSizes.size(), b.getIndexAttr(0));
    SmallVector<OpFoldResult> ones(viewSizes.size(), b.getIndexAttr(1));
    Value partial =
        memref::SubViewOp::create(b, loc, *buffer, zeros, viewSizes, ones)->getResult(0);
    promoted.push_back({position, view, *buffer, partial});
  }

  // Fill full tiles, then copy in what the op may read.
  for (PromotedOperand& p : promoted) {
    OpOperand& operand = target->getOpOperand(p.position);
    // The fill covers the whole buffer, not just the op's view, so it must come before the copy-in
    // or it would wipe the copied data. With a buffer of 16 and a view of 10, elements 10 to 15
    // keep the zeros.
    if (isFullTile(options, p.position)) {
      Type elementType = p.view.getType().getElementType();
      if (Attribute zero = getZeroAttr(elementType)) {
        Value value = arith::makeConstant(b, zero, elementType, loc)->getResult(0);
        FillOp::create(b, loc, ValueRange{value}, ValueRange{p.buffer});
      }
    }
    // Inputs always count as read; an init counts only when the body uses its old value, as an
    // accumulation does.
    bool mayBeRead = op.isDpsInput(&operand) || op.payloadUsesValueFromOperand(&operand);
    if (!mayBeRead) continue;
    if (options.copyInFn) {
      if (failed((*options.copyInFn)(b, p.view.getResult(), p.partial))) return failure();
    } else {
      memref::CopyOp::create(b, loc, p.view.getResult(), p.partial);
    }
  }
  for (PromotedOperand& p : promoted) target->setOperand(p.position, p.partial);

  // Copy the inits back, then release the buffers.
  OpBuilder::InsertionGuard guard(b);
  // What follows must run after the op has written its results. The guard puts the caller's
  // insertion point back on return.
  b.setInsertionPointAfter(target);
  for (PromotedOperand& p : promoted) {
    // Operands that are only inputs are not written by the op, so their original views are already
    // up to date.
    if (!op.isDpsInit(&target->getOpOperand(p.position))) continue;
    if (options.copyOutFn) {
      if (failed((*options.copyOutFn)(b, p.partial, p.view.getResult()))) return failure();
    } else {
      memref::CopyOp::create(b, loc, p.partial, p.view.getResult());
    }
  }
  for (PromotedOperand& p : promoted) {
    // A release callback is used even for default allocations. Without one, only default heap
    // buffers are freed here: stack buffers end with their scope, and buffers from an allocation
    // callback are left to the caller.
    if (options.deallocationFn) {
      if (failed((*options.deallocationFn)(b, p.buffer))) return failure();
    } else if (defaultAllocation && !options.useAlloca) {
      memref::DeallocOp::create(b, loc, p.buffer);
    }
  }
  // The same op, changed in place, so handles to it remain valid.
  return op;
}

namespace {

Value allocateInSpace(OpBuilder& b, memref::SubViewOp view, ArrayRef<Value> sizes,
                      gpu::AddressSpace space, bool onStack) {
  // The address space becomes the buffer's memory space, and the element type is taken from the
  // view being promoted. No alignment is requested.
  Attribute memorySpace = gpu::AddressSpaceAttr::get(b.getContext(), space);
  return allocateBuffer(b, view->getLoc(), view.getType().getElementType(),
                        getAsOpFoldResult(ValueRange(sizes)), memorySpace, onStack, std::nullopt);
}

}  // namespace

std::optional<Value> allocateWorkgroupMemory(OpBuilder& b, memref::SubViewOp view,
                                             ArrayRef<Value> sizes, DataLayout&) {
  // A heap-style allocation, unlike the private variant, which goes on the stack.
  return allocateInSpace(b, view, sizes, gpu::AddressSpace::Workgroup, /*onStack=*/false);
}

// Workgroup memory lives as long as the workgroup: there is nothing to release.
LogicalResult deallocateWorkgroupMemory(OpBuilder&, Value) { return success(); }

// Every thread of the workgroup sees the copy only after the barrier behind it, and the
// barrier before it keeps the copy from overwriting what others still read.
LogicalResult copyToWorkgroupMemory(OpBuilder& b, Value src, Value dst) {
  Location loc = src.getLoc();
  gpu::BarrierOp::create(b, loc);
  memref::CopyOp::create(b, loc, src, dst);
  gpu::BarrierOp::create(b, loc);
  return success();
}

std::optional<Value> allocateGPUPrivateMemory(OpBuilder& b, memref::SubViewOp view,
                                              ArrayRef<Value> sizes, DataLayout&) {
  return allocateInSpace(b, view, sizes, gpu::AddressSpace::Private, /*onStack=*/true);
}

// The private buffer is a stack allocation that ends with its scope, so no op is emitted, and
// success lets the promotion go on.
LogicalResult deallocateGPUPrivateMemory(OpBuilder&, Value) { return success(); }

LogicalResult copyToGPUPrivateMemory(OpBuilder& b, Value src, Value dst) {
  // Needs no barriers around it for the buffer's sake, since private memory is seen by one thread
  // alone.
  memref::CopyOp::create(b, src.getLoc(), src, dst);
  return success();
}

}  // namespace tesk::linalg
