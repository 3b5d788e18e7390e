// The memref dialect: buffers in memory, their elements and their strided views.
#pragma once

#include "tesk/dialects/memref/MemRefOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk::memref {

class MemRefDialect : public Dialect {
 public:
  explicit MemRefDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "memref"; }

  /// An `arith.constant` of `value`, which folds of sizes give.
  Operation* materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                 Location loc) override;
};

/// `type` with a strided layout of `layout`, or none when `layout` is the contiguous one.
MemRefType getMemRefType(ArrayRef<int64_t> shape, Type elementType, const StridedLayout& layout,
                         Attribute memorySpace);

}  // namespace tesk::memref
