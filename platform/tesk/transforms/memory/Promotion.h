// Promoting the views that a structured op on buffers works on into new local buffers.
#pragma once

#include <functional>
#include <optional>
#include <set>

#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/ir/Builders.h"

namespace tesk {

/// The sizes of types on the target, as the allocation callbacks of promotion see them. Element
/// types are their bit width rounded up to whole bytes.
class DataLayout {
 public:
  /// The size of `type` in bits: its bit width for integers and floats, 64 for indices.
  std::optional<int64_t> getTypeSizeInBits(Type type) const;
};

}  // namespace tesk

namespace tesk::linalg {

/// Makes the local buffer for `view`, whose dimensions have the `boundingSizes`; nothing when
/// it cannot.
using AllocBufferCallbackFn = std::function<std::optional<Value>(
    OpBuilder& b, memref::SubViewOp view, ArrayRef<Value> boundingSizes, DataLayout& layout)>;
/// Releases a buffer that the allocation callback made.
using DeallocBufferCallbackFn = std::function<LogicalResult(OpBuilder& b, Value buffer)>;
/// Copies `src` into `dst`, two views of the same shape.
using CopyCallbackFn = std::function<LogicalResult(OpBuilder& b, Value src, Value dst)>;

/// How `promoteSubViews` promotes; every option starts unset.
struct LinalgPromotionOptions {
  /// The operand positions to promote; every operand that is a `memref.subview` when unset.
  std::optional<std::set<int64_t>> operandsToPromote;
  /// Whether the buffer of operand i holds a whole tile of the bounding size, zero outside the
  /// view; operands past the list take `useFullTileBuffersDefault`.
  std::optional<SmallVector<bool>> useFullTileBuffers;
  bool useFullTileBuffersDefault = false;
  /// Buffers of the view's own (possibly dynamic) size in place of the bounding size.
  bool useOriginalSubviewSize = false;
  /// `memref.alloca` in place of `memref.alloc` for the default allocation.
  bool useAlloca = false;
  std::optional<unsigned> alignment;
  Attribute memorySpace;
  std::optional<AllocBufferCallbackFn> allocationFn;
  std::optional<DeallocBufferCallbackFn> deallocationFn;
  std::optional<CopyCallbackFn> copyInFn;
  std::optional<CopyCallbackFn> copyOutFn;

  LinalgPromotionOptions& setOperandsToPromote(ArrayRef<int64_t> operands);
  LinalgPromotionOptions& setUseFullTileBuffers(ArrayRef<bool> flags);
  LinalgPromotionOptions& setUseFullTileBuffersByDefault(bool value);
  LinalgPromotionOptions& setUseOriginalSubviewSize(bool value);
  LinalgPromotionOptions& setUseAlloca(bool value);
  LinalgPromotionOptions& setAlignment(unsigned value);
  LinalgPromotionOptions& setMemorySpace(Attribute value);
  LinalgPromotionOptions& setAllocationDeallocationFns(AllocBufferCallbackFn alloc,
                                                       DeallocBufferCallbackFn dealloc);
  LinalgPromotionOptions& setCopyInOutFns(CopyCallbackFn copyIn, CopyCallbackFn copyOut);
};

/// Whether `op` can be promoted with `options`: a structured op on buffers with at least one
/// operand to promote that is a `memref.subview`.
LogicalResult promoteSubviewsPrecondition(Operation* op, LinalgPromotionOptions options);

/// Promotes the chosen operands of `op` that are views into new buffers, at `b`'s insertion
/// point:
///
///   op(subview(A), subview(C))  ->  a = alloc; copy(subview(A), view(a));
///                                   c = alloc; copy(subview(C), view(c));
///                                   op(view(a), view(c)); copy(view(c), subview(C));
///                                   dealloc a, c
///
/// A buffer has the bounding size of its view (the upper bound of each dynamic size, where the
/// bounds analysis finds one), and the op works on the part of it that the view covers, so the
/// result never depends on what the rest holds. A full-tile buffer is filled with zeros before
/// the copy. Old contents are copied in only where the op may read them, and only inits are
/// copied out.
FailureOr<LinalgOp> promoteSubViews(OpBuilder& b, LinalgOp op,
                                    const LinalgPromotionOptions& options);

/// GPU workgroup memory: a buffer in the workgroup address space, released with the workgroup,
/// and copies between barriers.
std::optional<Value> allocateWorkgroupMemory(OpBuilder& b, memref::SubViewOp view,
                                             ArrayRef<Value> sizes, DataLayout& layout);
LogicalResult deallocateWorkgroupMemory(OpBuilder& b, Value buffer);
LogicalResult copyToWorkgroupMemory(OpBuilder& b, Value src, Value dst);

/// GPU private memory: a stack buffer in the private address space, copied plainly.
std::optional<Value> allocateGPUPrivateMemory(OpBuilder& b, memref::SubViewOp view,
                                              ArrayRef<Value> sizes, DataLayout& layout);
LogicalResult deallocateGPUPrivateMemory(OpBuilder& b, Value buffer);
LogicalResult copyToGPUPrivateMemory(OpBuilder& b, Value src, Value dst);

}  // namespace tesk::linalg
