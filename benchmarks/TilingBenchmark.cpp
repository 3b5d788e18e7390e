// Tiling N matrix products of one function with transform.structured.tile_using_for: each
// target costs the same, so the time grows with N. The counter `clone_ratio` compares it with
// the time of cloning the tiled program that comes out.
#include "Programs.h"
#include "TransformTiming.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

void tileProducts(benchmark::State& run) {
  timeTransformOnTargets(
      run, makeProgram(run.range(0)), "linalg.matmul",
      [](OpBuilder& builder, Location loc, Value handle) -> Operation* {
        return transform::TileUsingForOp::create(builder, loc, handle, ArrayRef<int64_t>{4, 8});
      });
}
BENCHMARK(tileProducts)->Name("tile")->Apply(overProgramSizes);

}  // namespace
}  // namespace tesk::host
