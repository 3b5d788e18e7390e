// Generalizing N matrix products of one function with transform.structured.generalize: each
// product is rewritten once, so the time grows with N. `clone_ratio` compares it with copying
// the whole program, which every rewrite must stay within a small multiple of.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Pipeline.h"
#include "Programs.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/interpreter/TransformDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

void generalizeProducts(benchmark::State& run) {
  using Clock = std::chrono::steady_clock;
  TESKContext context(makeRegistry());
  OwningOpRef<ModuleOp> program = readProgram(context, makeProgram(run.range(0)), "bench");
  if (!program) return run.SkipWithError("the program does not read");
  context.getOrLoadDialect<transform::TransformDialect>();
  OpBuilder builder(&context);
  Location loc = UnknownLoc::get(&context);
  Block script;
  Type handleType = transform::AnyOpType::get(&context);
  Value handle = script.addArgument(handleType, loc);
  builder.setInsertionPointToEnd(&script);
  auto generalize = transform::GeneralizeOp::create(builder, loc, handleType, handle);
  double generalizeSeconds = 0, cloneSeconds = 0;
  for (auto _ : run) {
    run.PauseTiming();
    Clock::time_point cloneStart = Clock::now();
    IRMapping mapping;
    OwningOpRef<> copy = program->getOperation()->clone(mapping);
    cloneSeconds += std::chrono::duration<double>(Clock::now() - cloneStart).count();
    std::vector<transform::MappedValue> products;
    copy->walk([&](linalg::MatmulOp op) { products.push_back(op.getOperation()); });
    transform::TransformState state(copy.get(), generalize, {});
    (void)state.setMappedValues(handle, products, loc);
    transform::TransformResults results(1);
    transform::TrackingListener listener(state, generalize);
    transform::TransformRewriter rewriter(&context, &listener);
    run.ResumeTiming();
    Clock::time_point start = Clock::now();
    if (!transform::TransformOpInterface(generalize.getOperation())
             .apply(rewriter, results, state)
             .succeeded())
      return run.SkipWithError("generalize failed");
    generalizeSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(results.get(0).data());
  }
  run.counters["clone_ratio"] = cloneSeconds > 0 ? generalizeSeconds / cloneSeconds : 0;
  run.SetComplexityN(run.range(0));
}
BENCHMARK(generalizeProducts)
    ->Name("generalize")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace tesk::host
