// Random steps for the schedule fuzzer: each draws one transform op of the library that rewrites
// payload, aims it at a payload op it may apply to, and writes a script of that one step.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "tesk/ir/Operation.h"

namespace tesk::fuzz {

/// A transform op the fuzzer draws, by the name of its table row.
struct StepKind {
  const char* name;
};

/// The rows, in the order of the report.
const std::vector<StepKind>& stepKinds();

/// The entry sequence of a script that applies step `kind` to a payload op inside `root`, with
/// random options; empty when the payload holds no op the step could be aimed at.
std::string makeRandomStep(std::mt19937_64& rng, size_t kind, Operation* root);

}  // namespace tesk::fuzz
