// Writing ops in their text form: the custom form each op declares, or the generic one.
//
// Values are named per isolated scope in the order they are printed (`%0`, `%arg0`, or a name an
// op gives its results), and affine maps are written once, as `#map = affine_map<...>` at the top,
// and referred to by name. Nothing printed depends on addresses or hash order.
#pragma once

#include "tesk/ir/Operation.h"

namespace tesk {

struct PrintOptions {
  /// Every op in the generic form, which any reader understands.
  bool generic = false;
};

/// Writes `op` and what it holds, then a newline. Values from outside `op` print as
/// `<<UNKNOWN SSA VALUE>>`.
void printOperation(Operation* op, raw_ostream& os, const PrintOptions& options = {});
/// Writes the ops of `block` one to a line, named as one scope: the top of a file.
void printBlock(Block& block, raw_ostream& os, const PrintOptions& options = {});

/// Makes diagnostics write ops (in the generic form, without their regions) and values (as the op
/// that defines them, or as the block argument they are), and `Operation::print` write ops as
/// `printOperation` does. Loading the text library does this already; calling it again changes
/// nothing.
void registerTextPrinters();

}  // namespace tesk
