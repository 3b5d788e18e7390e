// Computing an elementwise generic op on whole tensors and slicing its results afterwards.
#pragma once

#include "tesk/patterns/OperandControl.h"

namespace tesk::linalg {

/// Decides, for an operand of a generic op that reads a slice, whether the slice may sink.
using ControlSliceSinkingFn = OperandControlFn;

/// Sinks the slices an elementwise generic op reads below it:
///
///   r = generic(extract_slice x[o][s], extract_slice y[o][s]) into (extract_slice z[o][s])
///     ->   R = generic(x, y) into z;   r = extract_slice R[o][s]
///
/// Every operand must be a slice of the same place of a tensor of one shape (an empty init
/// becomes an empty tensor of that shape), the op all parallel loops under identity maps and
/// without index ops, and `control` must accept each sliced operand. Slices that drop unit
/// dimensions sink too: the op then runs at the rank of the whole tensors.
void populateExtractSliceSinkingPatterns(RewritePatternSet& patterns,
                                         const ControlSliceSinkingFn& control);

}  // namespace tesk::linalg
