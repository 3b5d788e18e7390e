// Handles following replaced payload: each replacement costs only the handles of its op, so the
// time per op stays flat as the handle grows.
#include <benchmark/benchmark.h>

#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/builtin/BuiltinDialect.h"
#include "tesk/interpreter/TransformDialect.h"
#include "tesk/ir/OwningOpRef.h"

namespace tesk::transform {
namespace {

// Maps N index constants to one handle, then replaces them one by one. Each iteration uses up its
// payload, so a new module, handle and state are built while the timer is paused.
void BM_ReplaceEachOpOfOneHandle(benchmark::State& run) {
  DialectRegistry registry;
  registry.insert<BuiltinDialect, arith::ArithDialect, TransformDialect>();
  TESKContext context(registry);
  context.getOrLoadDialect<arith::ArithDialect>();
  Location loc = UnknownLoc::get(&context);
  auto count = static_cast<unsigned>(run.range(0));
  for (auto _ : run) {
    run.PauseTiming();
    OwningOpRef<ModuleOp> module = ModuleOp::create(loc);
    OpBuilder builder(&context);
    builder.setInsertionPointToEnd(module->getBody());
    std::vector<MappedValue> ops;
    for (unsigned i = 0; i < count; ++i)
      ops.emplace_back(arith::ConstantOp::createIndex(builder, loc, i).getDefiningOp());
    Block script;
    Value handle = script.addArgument(AnyOpType::get(&context), loc);
    // No transform op runs here, so the module also stands in for the op that the state and the
    // listener are given.
    TransformState state(*module, *module, {});
    (void)state.setMappedValues(handle, ops, loc);
    // The rewriter reports each replacement to this listener, which moves the handle's entry to
    // the new op.
    TrackingListener listener(state, *module);
    IRRewriter rewriter(&context, &listener);
    run.ResumeTiming();
    for (MappedValue& entry : ops) {
      auto* op = std::get<Operation*>(entry);
      rewriter.setInsertionPoint(op);
      Value replacement = arith::ConstantOp::createIndex(rewriter, loc, 0);
      rewriter.replaceOp(op, replacement.getDefiningOp());
    }
    benchmark::DoNotOptimize(state.getPayloadOpsView(handle).data());
  }
  run.SetComplexityN(run.range(0));
}
// Runs at 1000, 10000 and 100000 ops; with no curve named, the library picks the best fit itself.
BENCHMARK(BM_ReplaceEachOpOfOneHandle)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();

}  // namespace
}  // namespace tesk::transform
