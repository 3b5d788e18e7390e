// Tile-and-fuse of N additions of one function with transform.structured.fuse: each addition
// reads an exponential of the previous one and starts from a shared fill, so each target fuses
// two producers, and each costs the same. The counter `clone_ratio` compares the time with that
// of cloning the fused program that comes out.
#include <benchmark/benchmark.h>

#include <chrono>

#include "Pipeline.h"
#include "tesk/interpreter/TransformDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

using Clock = std::chrono::steady_clock;

/// `count` links of x = exp(x) + b, each addition written into one shared fill.
std::string makeFusionProgram(int64_t count) {
  std::string text;
  raw_ostream os(text);
  const char* type = "tensor<16x16xf32>";
  os << "func.func @chain(%a: " << type << ", %b: " << type << ") -> " << type << " {\n";
  os << "  %zero = arith.constant 0.0 : f32\n";
  os << "  %init = tensor.empty() : " << type << "\n";
  os << "  %fill = linalg.fill ins(%zero : f32) outs(%init : " << type << ") -> " << type << "\n";
  std::string last = "%a";
  for (int64_t i = 0; i < count; ++i) {
    std::string exp = "%e" + std::to_string(i), sum = "%s" + std::to_string(i);
    os << "  " << exp << " = linalg.exp ins(" << last << " : " << type << ") outs(%init : " << type
       << ") -> " << type << "\n";
    os << "  " << sum << " = linalg.add ins(" << exp << ", %b : " << type << ", " << type
       << ") outs(%fill : " << type << ") -> " << type << "\n";
    last = sum;
  }
  os << "  func.return " << last << " : " << type << "\n}\n";
  return text;
}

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

void fuseChains(benchmark::State& run) {
  TESKContext context(makeRegistry());
  OwningOpRef<ModuleOp> pristine = readProgram(context, makeFusionProgram(run.range(0)), "bench");
  if (!pristine) return run.SkipWithError("the program does not read");
  context.getOrLoadDialect<transform::TransformDialect>();
  OpBuilder builder(&context);
  Location loc = UnknownLoc::get(&context);
  Block script;
  Value handle = script.addArgument(transform::AnyOpType::get(&context), loc);
  builder.setInsertionPointToEnd(&script);
  auto fuse = transform::FuseOp::create(builder, loc, handle, ArrayRef<int64_t>{4, 8},
                                        ArrayRef<int64_t>{}, false, false);
  double fusing = 0;
  OwningOpRef<> last;
  for (auto _ : run) {
    run.PauseTiming();
    IRMapping mapping;
    OwningOpRef<> root = pristine->getOperation()->clone(mapping);
    std::vector<transform::MappedValue> sums;
    root->walk([&](Operation* op) {
      if (op->getName().getStringRef() == "linalg.add") sums.emplace_back(op);
    });
    transform::TransformState state(root.get(), fuse, {});
    (void)state.setMappedValues(handle, sums, loc);
    transform::TransformResults results(fuse->getNumResults());
    transform::TrackingListener listener(state, fuse);
    transform::TransformRewriter rewriter(&context, &listener);
    run.ResumeTiming();
    Clock::time_point start = Clock::now();
    if (!fuse.apply(rewriter, results, state).succeeded())
      return run.SkipWithError("the fusion failed");
    fusing += std::chrono::duration<double>(Clock::now() - start).count();
    run.PauseTiming();
    last = std::move(root);
    run.ResumeTiming();
  }
  run.counters["clone_ratio"] = fusing / double(run.iterations()) / secondsToClone(last.get());
  run.SetComplexityN(run.range(0));
}
BENCHMARK(fuseChains)
    ->Name("fuse")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace tesk::host
