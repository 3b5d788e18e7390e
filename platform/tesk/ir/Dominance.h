// Which definitions reach which uses. Regions here have no branches between blocks, so a value
// dominates the ops after it in its block and everything nested in those.
#pragma once

#include "tesk/ir/Operation.h"

namespace tesk {

/// The op in `block` that is or holds `op`; null when there is none.
Operation* findAncestorOpInBlock(Block* block, Operation* op);

/// Whether `value` may be used by `user`.
bool dominates(Value value, Operation* user);
/// Whether `a` comes before `b`, or holds it. Ops in graph regions are never ordered.
bool properlyDominates(Operation* a, Operation* b);

/// Whether the region of `block` orders its ops; graph regions do not.
bool hasSSADominance(Region* region);

}  // namespace tesk
