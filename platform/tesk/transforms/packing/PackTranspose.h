// Changing the blocked layout that packing chose: the outer and inner tile dimensions of one
// `linalg.pack` permuted, together with the structured op that reads it and, when the pack
// feeds an init, the `linalg.unpack` of the matching result.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

struct PackTransposeResult {
  PackOp transposedPackOp;
  LinalgOp transposedLinalgOp;
  UnPackOp transposedUnPackOp;
};

/// Permutes the packed layout of `packOp`, whose one use is `linalgOp`:
///
///   p = pack x to AxBxaxb;  r = op(p)   ->   p' = pack x to BxAxbxa;  r = op'(p')
///
/// with `outerPerm` over the outer dimensions and `innerPerm` over the inner ones (either empty
/// for none); `op'` reads `p'` through its map with the same results permuted, and is a
/// `linalg.generic`. When the pack feeds init `i`, `maybeUnPackOp` must be the one use of result
/// `i`, and is permuted the same way. Refuses, changing nothing, buffers, a pack used otherwise,
/// permutations of the wrong length or that are not permutations, and a result of a packed init
/// that has uses other than the unpack.
FailureOr<PackTransposeResult> packTranspose(RewriterBase& rewriter, PackOp packOp,
                                             LinalgOp linalgOp, UnPackOp maybeUnPackOp,
                                             ArrayRef<int64_t> outerPerm,
                                             ArrayRef<int64_t> innerPerm);

}  // namespace tesk::linalg
