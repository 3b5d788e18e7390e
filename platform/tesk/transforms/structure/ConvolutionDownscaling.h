// Rewriting 2-D windowed ops that are 1 wide along an image dimension into 1-D ones.
#pragma once

#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// Rewrites a 2-D convolution, depthwise convolution or pooling whose window and output are
/// both 1 along one image dimension into the 1-D op over the other:
///
///   o = conv_2d_nhwc_hwcf(x : 1x1x8x3, f : 1x3x3x4) into 1x1x6x4
///     ->  o = insert(conv_1d_nwc_wcf(x[:, 0] : 1x8x3, f[0] : 3x3x4) into o[:, 0] : 1x6x4)
///
/// The other dimension keeps its stride and dilation. Works on tensors and on buffers. Refuses
/// other ops, and sizes that are not 1 or known only at run time.
FailureOr<LinalgOp> downscaleSizeOneWindowedConvolution(RewriterBase& rewriter, LinalgOp op);

}  // namespace tesk::linalg
