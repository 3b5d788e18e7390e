// Tile-and-fuse of N additions of one function with transform.structured.fuse: each addition
// reads an exponential of the previous one and starts from a shared fill, so each target fuses
// two producers, and each costs the same. The counter `clone_ratio` compares the time with that
// of cloning the fused program that comes out.
#include "Programs.h"
#include "TransformTiming.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

void fuseChains(benchmark::State& run) {
  timeTransformOnTargets(run, makeFusionProgram(run.range(0)), "linalg.add",
                         [](OpBuilder& builder, Location loc, Value handle) -> Operation* {
                           return transform::FuseOp::create(builder, loc, handle,
                                                            ArrayRef<int64_t>{4, 8},
                                                            ArrayRef<int64_t>{}, false, false);
                         });
}
BENCHMARK(fuseChains)->Name("fuse")->Apply(overProgramSizes);

}  // namespace
}  // namespace tesk::host
