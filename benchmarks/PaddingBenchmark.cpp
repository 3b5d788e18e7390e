// Padding N matrix products of one function with transform.structured.pad: each target costs
// the same, so the time grows with N. The counter `clone_ratio` compares it with the time of
// cloning the padded program that comes out.
#include "Programs.h"
#include "TransformTiming.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

void padProducts(benchmark::State& run) {
  timeTransformOnTargets(run, makeProgram(run.range(0)), "linalg.matmul",
                         [](OpBuilder& builder, Location loc, Value handle) -> Operation* {
                           // 16 grows to 24 along every loop.
                           return transform::PadOp::create(
                               builder, loc, handle, ArrayRef<int64_t>{0, 1, 2},
                               ArrayRef<int64_t>{12, 12, 12}, ArrayRef<int64_t>{},
                               ArrayRef<Attribute>{}, "linalg.copy", false);
                         });
}
BENCHMARK(padProducts)->Name("pad")->Apply(overProgramSizes);

}  // namespace
}  // namespace tesk::host
