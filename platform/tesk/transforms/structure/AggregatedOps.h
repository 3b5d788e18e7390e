// Ops that stand for several simpler ones, and how they break up.
#pragma once

#include "tesk/ir/Dialect.h"
#include "tesk/ir/OpDefinition.h"

namespace tesk::linalg {

struct AggregatedOpInterfaceMethods {
  FailureOr<SmallVector<Value>> (*decomposeOperation)(Operation* op, OpBuilder& builder) = nullptr;
};

/// An op that is a sequence of simpler ops.
class AggregatedOpInterface
    : public OpInterface<AggregatedOpInterface, AggregatedOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;

  /// Builds the simpler ops at the builder's insertion point and returns the values that stand
  /// for the op's results, in order. The op itself stays; the caller replaces it.
  FailureOr<SmallVector<Value>> decomposeOperation(OpBuilder& builder) const {
    return getMethods()->decomposeOperation(getOperation(), builder);
  }
};

/// Decomposes `linalg.softmax` along its dimension d, in the numerically stable form:
///
///   m = max_d(x);  e = exp(x - m);  s = sum_d(e);  r = e / s
///
/// e and r are written into the op's init. On buffers m and s live in allocations freed after r,
/// and no value stands for the op, which has no results. Refuses a tensor and a buffer mixed.
FailureOr<SmallVector<Value>> decomposeSoftmax(Operation* softmax, OpBuilder& builder);

/// Makes `linalg.softmax` an aggregated op of `context`, once its dialect is loaded; calling it
/// again changes nothing.
void attachAggregatedOpModels(TESKContext* context);

}  // namespace tesk::linalg
