// Whether one value is computed from another, following the ops between them backwards.
#pragma once

#include "tesk/ir/Operation.h"

namespace tesk {

/// Whether `value` is `source` or is computed from it: the walk goes from a value to the
/// operands of its defining op, however long the chain, through the ops that `within` admits
/// only. With `throughRegions` an op also depends on the values that ops nested in its regions
/// read.
bool isComputedFrom(Value value, Value source, function_ref<bool(Operation*)> within,
                    bool throughRegions = false);

}  // namespace tesk
