// Timing one transform op over many targets of one function, against cloning what it leaves.
#pragma once

#include <benchmark/benchmark.h>

#include "tesk/ir/Builders.h"

namespace tesk::host {

/// Makes the transform op to time, given the handle that holds its targets.
using BuildTransform = function_ref<Operation*(OpBuilder&, Location, Value handle)>;

/// On each iteration applies the op that `build` makes to the ops named `targetName` of a fresh
/// copy of `programText`; only the application is timed. Sets the counter `clone_ratio`, the
/// time of one application over that of cloning the program it leaves, and N for the
/// complexity fit to the benchmark's argument.
void timeTransformOnTargets(benchmark::State& run, const std::string& programText,
                            StringRef targetName, BuildTransform build);

/// The sizes a transform benchmark runs at, `WHAT/1000` and `WHAT/10000` structured ops, in
/// milliseconds and with a linear fit: `BENCHMARK(fn)->Name("what")->Apply(overProgramSizes)`.
inline void overProgramSizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

}  // namespace tesk::host
