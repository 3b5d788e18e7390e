// Vectorizing N matrix products of one function with transform.structured.vectorize, static
// shapes and no sizes: each target costs the same, so the time grows with N. The counter
// `clone_ratio` compares it with the time of cloning the vectorized program that comes out.
#include "Programs.h"
#include "TransformTiming.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

void vectorizeProducts(benchmark::State& run) {
  timeTransformOnTargets(run, makeProgram(run.range(0)), "linalg.matmul",
                         [](OpBuilder& builder, Location loc, Value handle) -> Operation* {
                           return transform::VectorizeOp::create(
                               builder, loc, handle, ValueRange(), ArrayRef<int64_t>(), UnitAttr(),
                               UnitAttr(), UnitAttr(), ArrayRef<bool>());
                         });
}
BENCHMARK(vectorizeProducts)->Name("vectorize_op")->Apply(overProgramSizes);

}  // namespace
}  // namespace tesk::host
