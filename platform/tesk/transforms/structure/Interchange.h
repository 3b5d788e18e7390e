// Permuting the loops of a generic op.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// Permutes the loops of `op` in place: new loop i is old loop `permutation[i]`.
///
///   generic {maps (i, j) -> m(i, j), kinds [p, r]}  -> [1, 0] ->  generic {(j, i) -> m(i, j), [r,
///   p]}
///
/// Each `linalg.index` of the body follows its loop. Refuses a list that is not a permutation
/// of the loops.
FailureOr<GenericOp> interchangeGenericOp(RewriterBase& rewriter, GenericOp op,
                                          ArrayRef<unsigned> permutation);

}  // namespace tesk::linalg
