// Packing a structured op into a blocked layout: chosen loops split into tiles, each operand
// that those loops index packed by `linalg.pack` into tiles of the matching shape, the op
// computed on the packed operands with one inner loop per tile dimension, and its results
// unpacked back. Two forms: by one size per loop, and greedily for matrix products.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

struct PackResult {
  SmallVector<PackOp> packOps;
  LinalgOp packedLinalgOp;
  SmallVector<UnPackOp> unPackOps;
};

/// Packs the loops of `op` whose entry of `packedSizes` is not 0 (one entry per loop, each a
/// number or an index value defined before `op`):
///
///   c = matmul(a: MxK, b: KxN, c: MxN)  sizes [m, n, k]
///     ->  pa = pack a to (M/m)x(K/k)xmxk;  pb = pack b to (N/n)x(K/k)xnxk;  pc = ...
///         pr = generic(pa, pb, pc) over 6 loops;  c' = unpack pr into c
///
/// An operand gets one inner dimension per packed loop that it is indexed by, in loop order.
/// Where a size may not divide its loop, the packs pad: with any value where the padded
/// elements land only in results that the unpack drops, and otherwise (a reduction loop) with
/// a value that cannot change the result; the body's `linalg.index` of a packed loop becomes
/// `outer * size + inner`. Returns a `linalg.generic` even when no loop is
/// packed. Refuses, changing nothing: buffers, a count of sizes other than the loops, a negative
/// size, a packed loop that indexes an operand other than directly, a dynamic size not defined
/// before `op`, and a reduction that no padding value leaves unchanged.
FailureOr<PackResult> pack(RewriterBase& rewriter, LinalgOp op, ArrayRef<OpFoldResult> packedSizes);

/// Packs a contraction as a matrix product: finds its m, n and k loops (the innermost of each
/// kind when there are several), packs those three by `mnkPackedSizes` (m, n, k; 0 leaves one
/// alone) and lays the inner tile dimensions out in the order `mnkOrder`, a permutation of
/// 0 (m), 1 (n), 2 (k). An entry of `mnkPaddedSizesNextMultipleOf` (empty, or one per m, n,
/// k) that is not 0 packs its loop whole, into one tile of the next multiple of it above the
/// loop's constant upper bound; its packed size must then be 0. Refuses, changing nothing, an
/// op that is not a contraction, and lists of the wrong length, negative entries, a packed size
/// beside a multiple, a loop without a constant upper bound, and what `pack` refuses.
FailureOr<PackResult> packMatmulGreedily(RewriterBase& rewriter, LinalgOp op,
                                         ArrayRef<OpFoldResult> mnkPackedSizes,
                                         ArrayRef<int64_t> mnkPaddedSizesNextMultipleOf,
                                         ArrayRef<int64_t> mnkOrder);

}  // namespace tesk::linalg
