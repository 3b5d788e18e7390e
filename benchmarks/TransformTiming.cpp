/*
 * Parses the program once and builds one transform op in a detached block, then on each iteration
 * clones the parsed program, maps the ops of the given name to the handle and applies the op.
 * Context, handle and op outlive the loop, while payload, state, results and listener are made
 * anew. The last transformed payload is kept and cloned afterwards, which gives the ratio its
 * denominator.
 */
#include "TransformTiming.h"

#include <chrono>

#include "Pipeline.h"
#include "tesk/interpreter/TransformDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/IRMapping.h"

namespace tesk::host {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Averages three clones. Each copy dies inside the loop, before the clock is read, so destroying
// it counts too.
double secondsToClone(Operation* root) {
  constexpr int kRepeats = 3;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kRepeats; ++i) {
    IRMapping mapping;
    OwningOpRef<> copy = root->clone(mapping);
    benchmark::DoNotOptimize(copy.get());
  }
  return secondsSince(start) / kRepeats;
}

}  // namespace

void timeTransformOnTargets(benchmark::State& run, const std::string& programText,
                            StringRef targetName, BuildTransform build) {
  TESKContext context(makeRegistry());
  OwningOpRef<ModuleOp> pristine = readProgram(context, programText, "bench");
  if (!pristine) return run.SkipWithError("the program does not read");
  context.getOrLoadDialect<transform::TransformDialect>();
  OpBuilder builder(&context);
  Location loc = UnknownLoc::get(&context);
  Block script;
  Value handle = script.addArgument(transform::AnyOpType::get(&context), loc);
  builder.setInsertionPointToEnd(&script);
  auto transformOp = cast<transform::TransformOpInterface>(build(builder, loc, handle));

  double applying = 0;
  OwningOpRef<> last;
  for (auto _ : run) {
    run.PauseTiming();
    IRMapping mapping;
    OwningOpRef<> root = pristine->getOperation()->clone(mapping);
    std::vector<transform::MappedValue> targets;
    root->walk([&](Operation* op) {
      if (op->getName().getStringRef() == targetName) targets.emplace_back(op);
    });
    transform::TransformState state(root.get(), transformOp, {});
    (void)state.setMappedValues(handle, targets, loc);
    transform::TransformResults results(transformOp->getNumResults());
    transform::TrackingListener listener(state, transformOp);
    transform::TransformRewriter rewriter(&context, &listener);
    run.ResumeTiming();
    // A separate clock gathers the seconds for the ratio, without the pause and resume calls.
    Clock::time_point start = Clock::now();
    if (!transformOp.apply(rewriter, results, state).succeeded())
      return run.SkipWithError("the transform failed");
    applying += secondsSince(start);
    run.PauseTiming();
    // The assignment destroys the program of the iteration before, hence the paused timer.
    last = std::move(root);
    run.ResumeTiming();
  }
  // With 2 s applied over 10 iterations and 0.05 s per clone, the counter reads 4.
  run.counters["clone_ratio"] = applying / double(run.iterations()) / secondsToClone(last.get());
  run.SetComplexityN(run.range(0));
}

}  // namespace tesk::host
