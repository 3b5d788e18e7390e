// Moving N matrix products of one function onto buffers with
// transform.structured.bufferize_to_allocation: each target costs the same, and the record of
// the ops it builds grows by a constant per target, so the time grows with N.
#include "Programs.h"
#include "TransformTiming.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

void bufferizeProducts(benchmark::State& run) {
  timeTransformOnTargets(run, makeProgram(run.range(0)), "linalg.matmul",
                         [](OpBuilder& builder, Location loc, Value handle) -> Operation* {
                           return transform::BufferizeToAllocationOp::create(
                               builder, loc, handle, Attribute(), "memref.copy", "memref.alloc",
                               /*bufferize_destination_only=*/false, /*emit_dealloc=*/false);
                         });
}
BENCHMARK(bufferizeProducts)->Name("bufferize_to_allocation")->Apply(overProgramSizes);

}  // namespace
}  // namespace tesk::host
