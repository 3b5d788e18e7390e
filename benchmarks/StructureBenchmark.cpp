// Generalizing N matrix products of one function with transform.structured.generalize: each
// product is rewritten once, so the time grows with N. `clone_ratio` compares it with copying
// the program that comes out, which every rewrite must stay within a small multiple of.
#include "Programs.h"
#include "TransformTiming.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

void generalizeProducts(benchmark::State& run) {
  timeTransformOnTargets(run, makeProgram(run.range(0)), "linalg.matmul",
                         [](OpBuilder& builder, Location loc, Value handle) -> Operation* {
                           return transform::GeneralizeOp::create(builder, loc, handle.getType(),
                                                                  handle);
                         });
}
BENCHMARK(generalizeProducts)->Name("generalize")->Apply(overProgramSizes);

}  // namespace
}  // namespace tesk::host
