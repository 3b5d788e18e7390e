// Rewriting a 2-D convolution into image-to-column form: every window of the image copied into
// a row of a matrix, and a matrix product of that matrix with the filter.
#pragma once

#include <utility>

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// Rewrites the convolution, on tensors:
///
///   o = conv(x, f) into init   ->
///     cols = generic copy of x into a tensor of one element per output position and filter tap
///     o = expand(product(collapse(cols), collapse(f)) into collapse(init))
///
/// The copy reads the image through the window maps (strides and dilations included), and the
/// product computes the convolution's own body, so mixed element types keep their casts.
/// Extents that are dynamic come from `tensor.dim` of an operand that holds them. Returns the
/// copy and the op that replaces the convolution. Refuses buffers, changing nothing.
FailureOr<std::pair<Operation*, Operation*>> rewriteInIm2Col(RewriterBase& rewriter,
                                                             Conv2DNhwcHwcfOp op);
FailureOr<std::pair<Operation*, Operation*>> rewriteInIm2Col(RewriterBase& rewriter,
                                                             Conv2DNhwcFhwcOp op);
FailureOr<std::pair<Operation*, Operation*>> rewriteInIm2Col(RewriterBase& rewriter,
                                                             DepthwiseConv2DNhwcHwcOp op);
FailureOr<std::pair<Operation*, Operation*>> rewriteInIm2Col(RewriterBase& rewriter,
                                                             Conv2DNchwFchwOp op);

}  // namespace tesk::linalg
