// The evaluator: runs a payload function on given or seeded arguments and writes its results, so
// that a program can be compared with itself before and after a transformation.
#pragma once

#include <optional>
#include <string>

#include "tesk/dialects/builtin/BuiltinDialect.h"

namespace tesk::eval {

/// What an evaluation gives: one line per result, then one per memref argument, each as
/// `2x3xf32: 1 2 3 4 5 6` or `f32: 1.5`; or the reason it failed.
struct Outcome {
  bool ok = false;
  std::string text;
  std::string error;
  /// The evaluation stopped at its budget (`error` says so): too large to judge.
  bool tooLarge = false;
};

struct Inputs {
  /// The function to run; the first `func.func` of the module when empty.
  std::string function;
  uint64_t seed = 1;
  /// Argument lines in the form of the output, one per argument; seeded arguments when unset.
  std::optional<std::string> args;
  /// What `vector.vscale` yields: the factor of every scalable size, at least 1.
  int64_t vscale = 1;
  /// A bound on the work of the evaluation, in elements allocated or visited and steps run; past
  /// it the evaluation stops with `tooLarge`. None when 0.
  int64_t budget = 0;
};

/// Runs a function of `module`. Never aborts on bad input or a faulty program: every fault it
/// detects comes back as `error`.
Outcome evaluate(ModuleOp module, const Inputs& inputs);

/// The same, with the function and seed only.
Outcome evaluate(ModuleOp module, StringRef function, uint64_t seed);

/// Whether two outputs of `evaluate` give the same values, line by line: the same types,
/// integers alike, and floats of each line within `tolerance` of `before`'s, relative to the
/// largest magnitude of that line when above 1. A script that reorders a sum may change its
/// rounding by the size of its terms rather than of its result, and the largest element bounds
/// those terms' size better than the element itself does.
constexpr double kTolerance = 1e-5;
bool sameValues(const std::string& before, const std::string& after, double tolerance = kTolerance);

}  // namespace tesk::eval
