// Tile-and-fuse of N additions of one function with transform.structured.fuse: each addition
// reads an exponential of the previous one and starts from a shared fill, so each target fuses
// two producers, and each costs the same. The counter `clone_ratio` compares the time with that
// of cloning the fused program that comes out.
#include "TransformTiming.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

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

void fuseChains(benchmark::State& run) {
  timeTransformOnTargets(run, makeFusionProgram(run.range(0)), "linalg.add",
                         [](OpBuilder& builder, Location loc, Value handle) -> Operation* {
                           return transform::FuseOp::create(builder, loc, handle,
                                                            ArrayRef<int64_t>{4, 8},
                                                            ArrayRef<int64_t>{}, false, false);
                         });
}
BENCHMARK(fuseChains)
    ->Name("fuse")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace tesk::host
