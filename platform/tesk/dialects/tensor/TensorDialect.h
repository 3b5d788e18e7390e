// The tensor dialect: immutable multi-dimensional values, their slices and their shapes.
#pragma once

#include "tesk/dialects/tensor/TensorOps.h"
#include "tesk/ir/Dialect.h"

namespace tesk::tensor {

class TensorDialect : public Dialect {
 public:
  explicit TensorDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "tensor"; }

  /// An `arith.constant` of `value`, which folds of sizes and elements give.
  Operation* materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                 Location loc) override;
};

/// The size of dimension `dim` of the ranked tensor `value`: a constant, or a `tensor.dim` made
/// at the builder's insertion point.
OpFoldResult getMixedSize(OpBuilder& builder, Location loc, Value value, int64_t dim);
/// The same for every dimension.
SmallVector<OpFoldResult> getMixedSizes(OpBuilder& builder, Location loc, Value value);

}  // namespace tesk::tensor
