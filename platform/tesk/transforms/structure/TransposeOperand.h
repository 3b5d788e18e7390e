// Rewriting a matrix product or an FHWC convolution into the variant that reads one operand
// transposed, after an explicit `linalg.transpose` of that operand.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// Transposes the left input (`transposeLHS`) or the right one of a matrix product:
///
///   matmul(a, b)   ->   matmul_transpose_a(transpose(a), b)   or   matmul_transpose_b(a,
///   transpose(b))
///
/// The transposed copy goes to a new empty tensor, or on buffers to a new allocation that is
/// freed after the product.
FailureOr<Operation*> transposeMatmul(RewriterBase& rewriter, MatmulOp op, bool transposeLHS);
/// The same for a batched product; the batch dimension stays first.
FailureOr<Operation*> transposeBatchMatmul(RewriterBase& rewriter, BatchMatmulOp op,
                                           bool transposeLHS);
/// Turns an FHWC filter into HWCF: conv_2d_nhwc_fhwc[_q](x, f) -> conv_2d_nhwc_hwcf[_q](x, f'),
/// strides and dilations kept.
FailureOr<Operation*> transposeConv2D(RewriterBase& rewriter, Conv2DNhwcFhwcOp op);
FailureOr<Operation*> transposeConv2D(RewriterBase& rewriter, Conv2DNhwcFhwcQOp op);

}  // namespace tesk::linalg
