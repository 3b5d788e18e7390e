// Packing N matrix products of one function with transform.structured.pack_greedily: each
// target costs the same, so the time grows with N. The counter `clone_ratio` compares it with
// the time of cloning the packed program that comes out.
#include "Programs.h"
#include "TransformTiming.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

void packProductsGreedily(benchmark::State& run) {
  timeTransformOnTargets(run, makeProgram(run.range(0)), "linalg.matmul",
                         [](OpBuilder& builder, Location loc, Value handle) -> Operation* {
                           // 16x16x16 into 8x8x4 blocks: m, n, k in that order.
                           return transform::PackGreedilyOp::create(
                               builder, loc, transform::AnyOpType::get(builder.getContext()),
                               handle, ValueRange(), ArrayRef<int64_t>{8, 8, 4},
                               ArrayRef<int64_t>{}, ArrayRef<int64_t>{0, 1, 2});
                         });
}
BENCHMARK(packProductsGreedily)->Name("pack_greedily")->Apply(overProgramSizes);

}  // namespace
}  // namespace tesk::host
