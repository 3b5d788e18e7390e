// Recognising what a structured op computes: elementwise ops, contractions, convolutions and
// reductions, read off its indexing maps, iterator kinds and body, never off its name, so a
// generic op is classified as the named op it spells out would be.
#pragma once

#include "tesk/dialects/linalg/LinalgInterfaces.h"

namespace tesk {

/// The reduction that the init argument `args[position]` of a body takes part in: when the
/// value yielded for it is one op combining that argument with one other value, or a select
/// between the two by a comparison of them (a minimum or maximum), those ops are put in
/// `combiners` and the other value is returned. Null when there is no such reduction.
Value matchReduction(ArrayRef<BlockArgument> args, unsigned position,
                     SmallVectorImpl<Operation*>& combiners);

namespace linalg {

/// The loops of a contraction `C(batch, m, n) += A(batch, m, k) * B(batch, k, n)`, each list in
/// loop order; the inputs may name them in any order.
struct ContractionDimensions {
  SmallVector<unsigned, 2> batch, m, n, k;
};

/// The loops of a convolution, with the stride of each output image loop and the dilation of
/// each filter loop, in image-dimension order.
struct ConvolutionDimensions {
  SmallVector<unsigned, 2> batch, outputImage, outputChannel, filterLoop, inputChannel, depth;
  SmallVector<int64_t, 2> strides, dilations;
};

/// Whether every loop is parallel and every indexing map is a projected permutation, the inits'
/// maps permutations.
bool isElementwise(LinalgOp op);

namespace detail {
/// Whether `block` yields `init + f(a, b)` (or `f(a, b) + init`, `+` being any binary op) where
/// `a` and `b` are the two inputs, each possibly converted by a cast, and `isaPair(f, +)` holds.
/// Writes the reason into `errs` when it is not.
bool isContractionBody(Block& block, function_ref<bool(Operation*, Operation*)> isaPair,
                       raw_ostream& errs);
}  // namespace detail

/// Two inputs and one init, all maps projected permutations, a contraction body, and every loop
/// either a batch, m, n or k loop, with at least one k loop; else failure.
FailureOr<ContractionDimensions> inferContractionDims(LinalgOp op);

/// Two inputs (image, filter) and one init with projected-permutation filter and init maps,
/// image results that are a loop or `output_loop * stride + filter_loop * dilation`, at least
/// one output image loop, every loop classified, the window and input-channel loops reductions
/// and the others parallel; else failure.
FailureOr<ConvolutionDimensions> inferConvolutionDims(LinalgOp op);

}  // namespace linalg
}  // namespace tesk
