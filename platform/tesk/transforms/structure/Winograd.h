// Rewriting a 2-D convolution into the Winograd form, and the transform ops of that form into
// ordinary structured ops.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// Rewrites a convolution of FHWC filter with configuration `fmr`:
///
///   o = conv(x, g) into init   ->
///     u = winograd_filter_transform(g);  v = winograd_input_transform(x)
///     m = batch_matmul(collapse(v), collapse(u)) into fill(0)
///     o = winograd_output_transform(expand(m)) into init
///
/// Filters of r x r, r x 1 and 1 x r taps (r of the configuration) are handled; outputs need not
/// be a multiple of the tile, and any extent but the filter window may be dynamic (batches,
/// channels and filters come from an operand where they are static; the tile counts are
/// ceildivs of the output's extents). Returns the output transform. Refuses, changing nothing,
/// strides or dilations other than 1, elements that are not floats of one type, buffers, a
/// dynamic filter window and other filter sizes.
FailureOr<Operation*> winogradConv2D(RewriterBase& rewriter, Conv2DNhwcFhwcOp op,
                                     WinogradConv2DFmr fmr);

/// u[a, b, c, f] = sum G_h[a, kh] G_w[b, kw] g[f, kh, kw, c]: one `linalg.generic` over
/// constant matrices into a zero-filled tensor. Returns it.
FailureOr<Operation*> decomposeWinogradFilterTransformOp(RewriterBase& rewriter,
                                                         WinogradFilterTransformOp op);
/// The image goes into a zero-filled tensor that every tile fits in, then one `linalg.generic`
/// reads each tile through (th * m + i, tw * m + j) and multiplies it by the constant B^T on
/// both sides. Returns the generic op.
FailureOr<Operation*> decomposeWinogradInputTransformOp(RewriterBase& rewriter,
                                                        WinogradInputTransformOp op);
/// One `linalg.generic` computes all tiles of outputs, which are collapsed, cut to the init's
/// extents and added to the init by `linalg.add`. Returns the add.
FailureOr<Operation*> decomposeWinogradOutputTransformOp(RewriterBase& rewriter,
                                                         WinogradOutputTransformOp op);

}  // namespace tesk::linalg
