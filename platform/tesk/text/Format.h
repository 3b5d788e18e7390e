// The assembly-format engine: ops written and read element by element, as their descriptions
// list them.
#pragma once

#include "tesk/ir/OpDescription.h"

namespace tesk {

/// Writes what follows the name of `op`, whose invariants hold (see `hasPrintableInvariants`), by
/// its format. Fails, having written part of the form, when the op lacks a value that the format
/// must write; the caller then writes the generic form instead.
LogicalResult printWithFormat(OpAsmPrinter& printer, Operation* op);

}  // namespace tesk
