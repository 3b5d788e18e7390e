// Hoisting the pads of N loops of one function with transform.structured.hoist_pad: each pad
// costs the same, so the time grows with N. The counter `clone_ratio` compares it with the time
// of cloning the hoisted program that comes out.
#include "Programs.h"
#include "TransformTiming.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::host {
namespace {

/// `count` loops, each adding the padded 6-row tiles of %b to the top rows of the link before.
std::string makeLoopProgram(int64_t count) {
  return makeChain(
      count, [](raw_ostream& os, int64_t i, const std::string& last, const char* type) {
        std::string n = std::to_string(i), loop = "%r" + n;
        if (i == 0)
          os << "  %c0 = arith.constant 0 : index\n  %c6 = arith.constant 6 : index\n"
             << "  %c16 = arith.constant 16 : index\n";
        os << "  " << loop << " = scf.for %k" << n << " = %c0 to %c16 step %c6 iter_args(%acc" << n
           << " = " << last << ") -> (" << type << ") {\n"
           << "    %s" << n << " = affine.min affine_map<(d0) -> (6, 16 - d0)>(%k" << n << ")\n"
           << "    %t" << n << " = tensor.extract_slice %b[%k" << n << ", 0] [%s" << n
           << ", 16] [1, 1] : " << type << " to tensor<?x16xf32>\n"
           << "    %h" << n << " = affine.apply affine_map<(d0) -> (6 - d0)>(%s" << n << ")\n"
           << "    %pad" << n << " = tensor.pad %t" << n << " low [0, 0] high [%h" << n
           << ", 0] {\n    ^bb0(%x: index, %y: index):\n      tensor.yield %zero : f32\n"
           << "    } : tensor<?x16xf32> to tensor<6x16xf32>\n"
           << "    %top" << n << " = tensor.extract_slice %acc" << n
           << "[0, 0] [6, 16] [1, 1] : " << type << " to tensor<6x16xf32>\n"
           << "    %add" << n << " = linalg.add ins(%top" << n << ", %pad" << n
           << " : tensor<6x16xf32>, tensor<6x16xf32>) outs(%top" << n
           << " : tensor<6x16xf32>) -> tensor<6x16xf32>\n"
           << "    %next" << n << " = tensor.insert_slice %add" << n << " into %acc" << n
           << "[0, 0] [6, 16] [1, 1] : tensor<6x16xf32> into " << type << "\n"
           << "    scf.yield %next" << n << " : " << type << "\n  }\n";
        return loop;
      });
}

void hoistPads(benchmark::State& run) {
  timeTransformOnTargets(run, makeLoopProgram(run.range(0)), "tensor.pad",
                         [](OpBuilder& builder, Location loc, Value handle) -> Operation* {
                           Type any = transform::AnyOpType::get(builder.getContext());
                           return transform::HoistPadOp::create(builder, loc, any, handle,
                                                                uint64_t(1), ArrayRef<int64_t>{});
                         });
}
BENCHMARK(hoistPads)->Name("hoist_pad")->Apply(overProgramSizes);

}  // namespace
}  // namespace tesk::host
