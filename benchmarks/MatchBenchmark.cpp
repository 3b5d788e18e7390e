// Selecting payload ops with transform.structured.match over N matrix products: one walk, so
// the time grows with N and stays below that of cloning the same program (`clone`).
#include <benchmark/benchmark.h>

#include "Pipeline.h"
#include "Programs.h"
#include "TransformTiming.h"
#include "tesk/interpreter/TransformDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

// The match leaves the program as it is, so one parsed copy serves every iteration and the timer
// is not paused; building the state, results and listener therefore counts towards the time as
// well.
void matchProducts(benchmark::State& run) {
  TESKContext context(makeRegistry());
  OwningOpRef<ModuleOp> root = readProgram(context, makeProgram(run.range(0)), "bench");
  if (!root) return run.SkipWithError("the program does not read");
  // The program text holds no transform ops, so the dialect is loaded here, before its types and
  // ops are created.
  context.getOrLoadDialect<transform::TransformDialect>();
  OpBuilder builder(&context);
  Location loc = UnknownLoc::get(&context);
  Block script;
  Value handle = script.addArgument(transform::AnyOpType::get(&context), loc);
  builder.setInsertionPointToEnd(&script);
  // Selecting by name leaves out the shared linalg.fill: for N = 1000 the result holds the 1000
  // products.
  auto match =
      transform::MatchOp::create(builder, loc, handle, ArrayRef<StringRef>{"linalg.matmul"});
  match.setInterface(transform::MatchInterfaceEnum::LinalgOp);
  for (auto _ : run) {
    transform::TransformState state(*root, match, {});
    (void)state.setMappedValues(handle, {root->getOperation()}, loc);
    // One slot, for the single result of the match, read back below.
    transform::TransformResults results(1);
    transform::TrackingListener listener(state, match);
    transform::TransformRewriter rewriter(&context, &listener);
    if (!match.apply(rewriter, results, state).succeeded())
      return run.SkipWithError("the match failed");
    benchmark::DoNotOptimize(results.get(0).data());
  }
  run.SetComplexityN(run.range(0));
}
BENCHMARK(matchProducts)->Name("match")->Apply(overProgramSizes);

}  // namespace
}  // namespace tesk::host
