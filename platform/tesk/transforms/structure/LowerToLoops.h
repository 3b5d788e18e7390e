// Lowering an op of the tiling interface on buffers to a nest of scalar `scf.for` loops.
#pragma once

#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::scf {

/// Builds, at the rewriter's insertion point, one `scf.for` per loop of the iteration domain,
/// outermost first, around the op's scalar body:
///
///   linalg.op ins(a) outs(b)   ->   for i { for j { b[i, j] = body(a[i, j], b[i, j]) } }
///
/// Leaves `op` in place for the caller to erase. Refuses, changing nothing, an op with a result
/// (on tensors: its results could not be replaced) and one that has no scalar implementation.
FailureOr<SmallVector<ForOp>> lowerToLoopsUsingSCFForOp(RewriterBase& rewriter, TilingInterface op);

}  // namespace tesk::scf
