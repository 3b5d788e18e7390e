// Copies and transfers: forwarding a transfer through a temporary buffer that a copy fills or
// empties, and turning a copy of static buffers into one read and one write.
#pragma once

#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/patterns/PatternMatch.h"

namespace tesk::linalg {

/// Reads from the source of the copy that filled the buffer it reads:
///
///   copy(in, tmp);  v = transfer_read tmp[i]   ->   v = transfer_read in[i]
///
/// `tmp` is the copy's target itself, and the copy the last op before the read that may write
/// memory. When no one reads the temporary any more (its buffer is a local allocation), the
/// ops that only fill it, the copy among them, go too. The copy is `memref.copy` or
/// `linalg.copy` on buffers.
struct LinalgCopyVTRForwardingPattern : OpRewritePattern<vector::TransferReadOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(vector::TransferReadOp op,
                                PatternRewriter& rewriter) const override;
};

/// Writes into the target of the copy that empties the buffer it writes:
///
///   transfer_write v, tmp[0];  copy(tmp, out)   ->   transfer_write v, out[0]
///
/// The write must cover all of `tmp`, unmasked and of static shape, and the copy be the next op
/// after it that touches memory. When no one reads the temporary any more, the ops that only fill
/// it go too.
struct LinalgCopyVTWForwardingPattern : OpRewritePattern<vector::TransferWriteOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(vector::TransferWriteOp op,
                                PatternRewriter& rewriter) const override;
};

/// A copy between buffers of one static shape, of integer or float elements, becomes one
/// in-bounds read of the whole source and one write of it into the target.
struct CopyVectorizationPattern : OpRewritePattern<memref::CopyOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(memref::CopyOp op, PatternRewriter& rewriter) const override;
};

}  // namespace tesk::linalg
