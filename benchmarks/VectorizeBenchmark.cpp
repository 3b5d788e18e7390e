// Vectorizing a function of N matrix products with
// transform.structured.vectorize_children_and_apply_patterns: each product becomes reads, one
// contraction and a write, at the same cost, so the time grows with N. The counter
// `clone_ratio` compares it with the time of cloning the vectorized program.
#include "Programs.h"
#include "TransformTiming.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

void vectorizeChildren(benchmark::State& run) {
  timeTransformOnTargets(run, makeProgram(run.range(0)), "func.func",
                         [](OpBuilder& builder, Location loc, Value handle) -> Operation* {
                           return transform::VectorizeChildrenAndApplyPatternsOp::create(
                               builder, loc, handle, false, false, false, false);
                         });
}
BENCHMARK(vectorizeChildren)
    ->Name("vectorize")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace tesk::host
