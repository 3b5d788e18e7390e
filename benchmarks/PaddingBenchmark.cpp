// Padding N matrix products of one function with transform.structured.pad: each target costs
// the same, so the time grows with N. The counter `clone_ratio` compares it with the time of
// cloning the padded program that comes out.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Pipeline.h"
#include "Programs.h"
#include "tesk/interpreter/TransformDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

using Clock = std::chrono::steady_clock;

double secondsToClone(Operation* root) {
  constexpr int kRepeats = 3;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < kRepeats; ++i) {
    IRMapping mapping;
    OwningOpRef<> copy = root->clone(mapping);
    benchmark::DoNotOptimize(copy.get());
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / kRepeats;
}

void padProducts(benchmark::State& run) {
  TESKContext context(makeRegistry());
  OwningOpRef<ModuleOp> pristine = readProgram(context, makeProgram(run.range(0)), "bench");
  if (!pristine) return run.SkipWithError("the program does not read");
  context.getOrLoadDialect<transform::TransformDialect>();
  OpBuilder builder(&context);
  Location loc = UnknownLoc::get(&context);
  Block script;
  Value handle = script.addArgument(transform::AnyOpType::get(&context), loc);
  builder.setInsertionPointToEnd(&script);
  // 16 grows to 24 along every loop.
  auto pad = transform::PadOp::create(builder, loc, handle, ArrayRef<int64_t>{0, 1, 2},
                                      ArrayRef<int64_t>{12, 12, 12}, ArrayRef<int64_t>{},
                                      ArrayRef<Attribute>{}, "linalg.copy", false);
  double padding = 0;
  OwningOpRef<> last;
  for (auto _ : run) {
    run.PauseTiming();
    IRMapping mapping;
    OwningOpRef<> root = pristine->getOperation()->clone(mapping);
    std::vector<transform::MappedValue> products;
    root->walk([&](Operation* op) {
      if (op->getName().getStringRef() == "linalg.matmul") products.emplace_back(op);
    });
    transform::TransformState state(root.get(), pad, {});
    (void)state.setMappedValues(handle, products, loc);
    transform::TransformResults results(pad->getNumResults());
    transform::TrackingListener listener(state, pad);
    transform::TransformRewriter rewriter(&context, &listener);
    run.ResumeTiming();
    Clock::time_point start = Clock::now();
    if (!pad.apply(rewriter, results, state).succeeded())
      return run.SkipWithError("the padding failed");
    padding += std::chrono::duration<double>(Clock::now() - start).count();
    run.PauseTiming();
    last = std::move(root);
    run.ResumeTiming();
  }
  double perPadding = padding / double(run.iterations());
  run.counters["clone_ratio"] = perPadding / secondsToClone(last.get());
  run.SetComplexityN(run.range(0));
}
BENCHMARK(padProducts)
    ->Name("pad")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace tesk::host
