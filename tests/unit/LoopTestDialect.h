// A dialect for the tests of loops: the ops of LoopTestOps.ops, and `#looptest.thread<x|y|z>`, a
// device mapping attribute whose id is the position of its keyword.
#pragma once

#include <memory>

#include "tesk/ir/Context.h"
#include "tesk/test/LoopTestOps.h"

namespace tesk::looptest {

/// A context that knows the payload dialects and this one.
std::unique_ptr<TESKContext> makeLoopTestContext();

}  // namespace tesk::looptest
