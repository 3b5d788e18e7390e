// The memref dialect: buffers in memory, their elements and their strided views.
#pragma once

#include "tesk/dialects/memref/MemRefOps.h"

namespace tesk::memref {

/// `type` with a strided layout of `layout`, or none when `layout` is the contiguous one.
MemRefType getMemRefType(ArrayRef<int64_t> shape, Type elementType, const StridedLayout& layout,
                         Attribute memorySpace);

}  // namespace tesk::memref
