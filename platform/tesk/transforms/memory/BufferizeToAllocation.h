// Moving the data of one tensor op into a new buffer, and telling which operands an op may read.
#pragma once

#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// How `bufferizeToAllocation` allocates and copies.
struct BufferizeToAllocationOptions {
  enum class AllocOp : int32_t { MemrefAlloc = 0, MemrefAlloca = 1 };
  enum class MemcpyOp : int32_t { MaterializeInDestination = 0, MemrefCopy = 1, LinalgCopy = 2 };
  AllocOp allocOp = AllocOp::MemrefAlloc;
  MemcpyOp memcpyOp = MemcpyOp::MaterializeInDestination;
  /// Only the destinations move into buffers; the op itself stays on tensors.
  bool bufferizeDestinationOnly = false;
  /// A `memref.dealloc` of each heap buffer at the end of its block, after its last use.
  bool emitDealloc = false;
};

/// Whether the op that owns `operand` may read what the operand holds: a structured op reads
/// an operand whose body argument it uses, and an init it does not wholly overwrite; a slice
/// insertion or a vector write reads its destination unless it statically covers all of it;
/// any other op may read every operand.
bool mayReadOperand(OpOperand& operand);

/// Moves the data of `op` into a new buffer of `memorySpace` (the default space when null),
/// allocated before `insertionPoint` (before `op` when null), and returns the buffer:
///
///   r = tensor.pad x low l high h            ->  m = alloc; fill(v, m);
///                                                copy(x, subview(m)[l]); r = to_tensor m
///   r = tensor.empty / alloc_tensor [copy c] ->  m = alloc; [copy(c, m)]; r = to_tensor m
///   r = op(ins, outs d)                      ->  m = alloc; [copy(d, m)]; op(ins, outs m);
///                                                r = to_tensor m
///
/// The old contents of a destination are copied only where the op may read them. A structured
/// op, a slice insertion or a vector write is rewritten to work on the buffer, its tensor
/// inputs read through `to_buffer`; with `bufferizeDestinationOnly` it stays on tensors and
/// takes `to_tensor m` as its destination, and a pad becomes an insertion of its source into
/// the filled buffer. Each init of a structured op gets its buffer; the first is returned.
/// Refuses (a null value, with the reason told to the rewriter's listener) an op of another
/// kind, one on buffers or of unranked tensors, a pad whose padding value is computed in its
/// body, and a rank-reducing insertion or an op other than these three unless only its
/// destinations move.
Value bufferizeToAllocation(RewriterBase& rewriter, const BufferizeToAllocationOptions& options,
                            Operation* op, Attribute memorySpace,
                            Operation* insertionPoint = nullptr);

}  // namespace tesk::linalg
