// Rewriting tensor producers into ops that write into an explicit destination.
#pragma once

#include "tesk/dialects/tensor/TensorOps.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// `tensor.from_elements a, b, ...` -> `tensor.empty` then one `tensor.insert` per element in
/// row-major order; returns the last insert (the empty tensor itself for no element).
FailureOr<Operation*> rewriteInDestinationPassingStyle(RewriterBase& rewriter,
                                                       tensor::FromElementsOp op);
/// `tensor.generate` -> a `linalg.generic` into `tensor.empty` whose body is the generator's,
/// its indices read through `linalg.index`; returns the generic op.
FailureOr<Operation*> rewriteInDestinationPassingStyle(RewriterBase& rewriter,
                                                       tensor::GenerateOp op);
/// `tensor.pad` -> `tensor.empty` of the padded sizes, filled with the padding value
/// (`linalg.fill` for a constant one, a `linalg.generic` running the pad's body otherwise),
/// then the source put in place by `tensor.insert_slice`; returns the insert.
FailureOr<Operation*> rewriteInDestinationPassingStyle(RewriterBase& rewriter, tensor::PadOp op);

}  // namespace tesk::linalg
