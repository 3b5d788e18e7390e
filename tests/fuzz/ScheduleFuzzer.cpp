// Random schedules: from a seed, a payload and a chain of up to six transform ops with random
// options, applied one step at a time. Each step must either refuse with a diagnostic or leave a
// payload that verifies, reads back from its text and computes the same values as the original
// (integers exactly, floats within 1e-5 relative to each value's largest magnitude). Single
// precision values that differ by more are judged again with the schedule so far replayed in
// double precision, where rounding, which exponentials of reordered sums enlarge past any
// tolerance, is far smaller than a change of meaning. A step that fails, or ends in a signal, a
// sanitizer report or a hang (a schedule that runs past a minute), writes one file with the
// payload before the step and the step's script, which `tesk-cases` and `tesk-transform`
// reproduce, and the run exits 1. A step whose output is too large to evaluate within a budget
// of work ends its schedule unjudged.
//
//   tesk-fuzz-schedule [--seed S] [--count N] [--first I] [--out DIR] [--keep-going]
//
// Schedule I of seed S is always the same. At the end, a table tells for each transform op how
// often it was tried, applied and refused, how many of those tries left a payload too large to
// judge, and how often the payload held nothing to aim it at, so that an op that always refuses
// shows. A fault found and not yet mended is kept in found/ as the smallest file that shows it,
// and the steps it needs are left out of the draw until then.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Evaluator.h"
#include "KeepFailing.h"
#include "Pipeline.h"
#include "RandomPayload.h"
#include "RandomStep.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"
#include "tesk/ir/Verifier.h"

namespace tesk::fuzz {
namespace {

struct Counts {
  uint64_t tried = 0, applied = 0, refused = 0, untargeted = 0, tooLarge = 0;
};

/// The work an evaluation may take, in elements allocated or visited and steps run: far above
/// what the random payloads take (a few hundred thousand at most), far below what takes a second;
/// a fifth of it in an unoptimised build under sanitizers, which runs some twenty times slower,
/// so that a schedule of several such steps stays well within its minute. A step whose output
/// goes past it, as padding many dimensions can, is too large to judge.
#ifdef NDEBUG
constexpr int64_t kBudget = 20'000'000;
#else
constexpr int64_t kBudget = 4'000'000;
#endif

/// The tolerance of values computed in double precision, relative to their largest magnitude:
/// far above its rounding, far below that of single precision.
constexpr double kDoubleTolerance = 1e-9;

class Fuzzer {
 public:
  Fuzzer(uint64_t seed, std::string out) : seed_(seed), out_(std::move(out)) {
    counts_.resize(stepKinds().size());
  }

  /// Runs schedule `index`; false after a failure, whose file is written.
  bool run(uint64_t index) {
    std::mt19937_64 rng(seed_ * 0x9e3779b97f4a7c15ull + index);
    index_ = index;
    std::string payload = makeRandomPayload(rng);
    const std::string start = payload;
    // A hang or a signal before the first step keeps the payload.
    watch(payload, 0, "the payload");
    TESKContext context(host::makeRegistry());
    std::vector<std::string> errors;
    ScopedDiagnosticHandler handler(&context, [&](Diagnostic& diag) {
      // A refusal may be told as a remark, as fusion does.
      if (diag.getSeverity() != DiagnosticSeverity::Note) errors.push_back(diag.str());
    });
    OwningOpRef<ModuleOp> root = host::readProgram(context, payload, "payload");
    if (!root) return fail(payload, 0, "", "the random payload does not read: " + first(errors));
    eval::Inputs inputs;
    inputs.budget = kBudget;
    eval::Outcome original = eval::evaluate(*root, inputs);
    if (!original.ok)
      return fail(payload, 0, "", "the random payload does not evaluate: " + original.error);

    unsigned steps = 1 + rng() % 6;
    std::vector<std::string> scripts;
    for (unsigned step = 1; step <= steps; ++step) {
      size_t kind = rng() % stepKinds().size();
      std::string script = makeRandomStep(rng, kind, root->getOperation());
      if (script.empty()) {
        ++counts_[kind].untargeted;
        continue;
      }
      ++counts_[kind].tried;
      // The step's file: the payload before it, with the script in its module.
      std::string file = payload.substr(0, payload.rfind('}')) + script + "}\n";
      std::string what = stepKinds()[kind].name;
      watch(file, step, what);
      errors.clear();
      OwningOpRef<ModuleOp> stepRoot = host::readProgram(context, file, "step");
      if (!stepRoot) {
        // A script op's own check may reject the options drawn: that is a refusal too.
        if (errors.empty() || !errors.front().starts_with("'transform."))
          return fail(file, step, what, "the step does not read: " + first(errors));
        ++counts_[kind].refused;
        continue;
      }
      // What reads is replayed when the values are judged again in double precision.
      scripts.push_back(script);
      bool applied = succeeded(host::applyScript(*stepRoot, /*expensiveChecks=*/true));
      if (!applied && errors.empty())
        return fail(file, step, what, "the step failed without a diagnostic");
      ++(applied ? counts_[kind].applied : counts_[kind].refused);
      // A refused step may still have rewritten some of its targets: judge what it left.
      if (!applied) {
        std::vector<Operation*> script;
        for (Operation& op : *stepRoot->getBody())
          if (op.getName().getDialectNamespace() == "transform") script.push_back(&op);
        for (Operation* op : script) op->erase();
        std::string why = first(errors);
        errors.clear();
        if (failed(verify(*stepRoot)))
          return fail(file, step, what,
                      "the refusal (" + why + ") left invalid IR: " + first(errors));
      }
      std::string text;
      (void)host::writeProgram(*stepRoot, host::EmitForm::Text, text);
      errors.clear();
      OwningOpRef<ModuleOp> again = host::readProgram(context, text, "after");
      if (!again) return fail(file, step, what, "the output does not read back: " + first(errors));
      eval::Outcome after = eval::evaluate(*again, inputs);
      if (after.tooLarge) {
        // Neither this step nor the ones after it can be judged.
        ++counts_[kind].tooLarge;
        break;
      }
      if (!after.ok) return fail(file, step, what, "the output does not evaluate: " + after.error);
      if (!eval::sameValues(original.text, after.text) &&
          !onlyRounding(context, errors, start, scripts))
        return fail(
            file, step, what,
            "the values changed:\n--- before:\n" + original.text + "--- after:\n" + after.text);
      payload = std::move(text);
      root = std::move(again);
    }
    current.bytes = nullptr;
    return true;
  }

  /// Whether the steps of `scripts`, applied to the `start` payload in double precision, give
  /// its values, close to the rounding of that format: their change of single-precision values
  /// is rounding, such as an exponential of a reordered sum makes larger than any tolerance on
  /// its result would take.
  bool onlyRounding(TESKContext& context, std::vector<std::string>& errors,
                    const std::string& start, const std::vector<std::string>& scripts) {
    auto widen = [](std::string text) {
      for (size_t at = text.find("f32"); at != std::string::npos; at = text.find("f32", at))
        text.replace(at, 3, "f64");
      return text;
    };
    auto judge = [&]() {
      eval::Inputs inputs;
      inputs.budget = kBudget;
      std::string payload = widen(start);
      OwningOpRef<ModuleOp> before = host::readProgram(context, payload, "payload");
      if (!before || payload == start) return false;
      eval::Outcome reference = eval::evaluate(*before, inputs);
      for (const std::string& script : scripts) {
        std::string file = payload.substr(0, payload.rfind('}')) + widen(script) + "}\n";
        OwningOpRef<ModuleOp> step = host::readProgram(context, file, "step");
        if (!step) return false;
        (void)host::applyScript(*step, /*expensiveChecks=*/true);
        std::vector<Operation*> ops;
        for (Operation& op : *step->getBody())
          if (op.getName().getDialectNamespace() == "transform") ops.push_back(&op);
        for (Operation* op : ops) op->erase();
        if (failed(verify(*step))) return false;
        payload.clear();
        (void)host::writeProgram(*step, host::EmitForm::Text, payload);
      }
      OwningOpRef<ModuleOp> after = host::readProgram(context, payload, "after");
      if (!after) return false;
      eval::Outcome outcome = eval::evaluate(*after, inputs);
      return reference.ok && outcome.ok &&
             eval::sameValues(reference.text, outcome.text, kDoubleTolerance);
    };
    bool same = judge();
    errors.clear();
    if (same) ++judgedInDouble_;
    return same;
  }

  void report(uint64_t schedules) const {
    std::printf("%-42s %8s %8s %8s %9s %10s\n", "op", "tried", "applied", "refused", "too large",
                "no target");
    uint64_t tried = 0, applied = 0;
    for (size_t i = 0; i < counts_.size(); ++i) {
      const Counts& c = counts_[i];
      std::printf("%-42s %8llu %8llu %8llu %9llu %10llu%s\n", stepKinds()[i].name,
                  (unsigned long long)c.tried, (unsigned long long)c.applied,
                  (unsigned long long)c.refused, (unsigned long long)c.tooLarge,
                  (unsigned long long)c.untargeted,
                  c.tried && !c.applied ? "   never applied" : "");
      tried += c.tried;
      applied += c.applied;
    }
    std::printf(
        "%llu schedules, %llu steps tried, %llu applied, %llu judged in double precision, %llu "
        "failures\n",
        (unsigned long long)schedules, (unsigned long long)tried, (unsigned long long)applied,
        (unsigned long long)judgedInDouble_, (unsigned long long)failures_);
  }

  uint64_t failures() const { return failures_; }

 private:
  static std::string first(const std::vector<std::string>& errors) {
    return errors.empty() ? "(no diagnostic)" : errors.front();
  }

  /// Makes `file` what the signal handler writes out.
  void watch(const std::string& file, unsigned step, const std::string& what) {
    held_ = file;
    current.bytes = &held_;
    std::snprintf(current.path, sizeof current.path, "%s/schedule-%llu-%llu.tesk", out_.c_str(),
                  (unsigned long long)seed_, (unsigned long long)index_);
    std::snprintf(current.what, sizeof current.what, "--seed %llu --first %llu, step %u (%s)",
                  (unsigned long long)seed_, (unsigned long long)index_, step, what.c_str());
  }

  bool fail(const std::string& file, unsigned step, const std::string& what,
            const std::string& why) {
    watch(file, step, what);
    std::string header = "// tesk-fuzz-schedule " + std::string(current.what) + ": " +
                         why.substr(0, why.find('\n')) + "\n";
    std::ofstream(current.path, std::ios::binary) << header << file;
    std::fprintf(stderr, "failure: %s: %s\n  -> %s\n", current.what, why.c_str(), current.path);
    current.bytes = nullptr;
    ++failures_;
    return false;
  }

  uint64_t seed_;
  std::string out_;
  uint64_t index_ = 0;
  std::string held_;
  std::vector<Counts> counts_;
  uint64_t failures_ = 0;
  uint64_t judgedInDouble_ = 0;
};

int usage() {
  std::fprintf(stderr,
               "usage: tesk-fuzz-schedule [--seed S] [--count N] [--first I] [--out DIR] "
               "[--keep-going]\n");
  return 2;
}

}  // namespace
}  // namespace tesk::fuzz

int main(int argc, char** argv) {
  using namespace tesk::fuzz;
  RunOptions options;
  options.count = 100;
  bool keepGoing = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (options.take(arg, next)) {
      continue;
    } else if (arg == "--keep-going") {
      keepGoing = true;
    } else {
      return usage();
    }
  }

  limitMemory();
  keepFailingInputs();

  Fuzzer fuzzer(options.seed, options.out);
  uint64_t done = 0;
  for (uint64_t index = options.first; index < options.first + options.count; ++index) {
    alarm(60);
    bool passed = fuzzer.run(index);
    alarm(0);
    ++done;
    if (!passed && !keepGoing) break;
  }
  fuzzer.report(done);
  return fuzzer.failures() ? 1 : 0;
}
