// Checking that IR is well formed.
//
// For each op, in this order: its traits as its description lists them (the generated checks
// run at the place of `OpInvariants`), then its own `verify`; then its regions, op by op; then
// its region checks and inferred result types. Last, every use is checked against dominance and
// isolation.
#pragma once

#include "tesk/ir/Operation.h"

namespace tesk {

/// Reports every problem it finds through the context's diagnostics.
LogicalResult verify(Operation* op, bool verifyRecursively = true);

}  // namespace tesk
