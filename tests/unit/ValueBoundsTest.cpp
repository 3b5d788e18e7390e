// Constant bounds of index values through affine ops and loop ranges.
#include <gtest/gtest.h>

#include <optional>

#include "Pipeline.h"
#include "tesk/ir/Context.h"
#include "tesk/transforms/analysis/ValueBounds.h"

namespace tesk {
namespace {

// Each `affine.*` result, in order of appearance, is one row of the table below.
const char* kProgram = R"(
#tile = affine_map<(d0) -> (8, 100 - d0)>
func.func @f(%n: index, %t: tensor<100xf32>) -> tensor<100xf32> {
  %c0 = arith.constant 0 : index
  %c8 = arith.constant 8 : index
  %c100 = arith.constant 100 : index
  %r = scf.for %i = %c0 to %c100 step %c8 iter_args(%acc = %t) -> (tensor<100xf32>) {
    %size = affine.min #tile(%i)
    %a = affine.apply affine_map<(d0) -> (d0 floordiv 8 + 1)>(%i)
    %b = affine.apply affine_map<(d0) -> (d0 * -2 + 3)>(%i)
    %c = affine.max affine_map<(d0) -> (d0 - 50, 0)>(%i)
    %d = affine.apply affine_map<(d0) -> (d0 mod 7)>(%i)
    %e = affine.min affine_map<(d0)[s0] -> (s0, 16)>(%i)[%n]
    %f = affine.apply affine_map<(d0)[s0] -> (d0 + s0)>(%i)[%n]
    %g = affine.apply affine_map<(d0) -> (d0 * d0)>(%size)
    %h = affine.apply affine_map<()[s0] -> (s0 * 4611686018427387904)>()[%n]
    scf.yield %acc : tensor<100xf32>
  }
  %s = scf.forall (%j) in (5) shared_outs(%o = %r) -> (tensor<100xf32>) {
    %k = affine.apply affine_map<(d0) -> (d0 * 3)>(%j)
    scf.forall.in_parallel {
    }
  }
  func.return %s : tensor<100xf32>
}
)";

TEST(ValueBoundsTest, RangesThroughAffineOpsAndLoops) {
  TESKContext context(host::makeRegistry());
  OwningOpRef<ModuleOp> module = host::readProgram(context, kProgram, "bounds.tesk");
  ASSERT_TRUE(module);
  SmallVector<Value> values;
  module->getOperation()->walk([&](Operation* op) {
    if (op->getName().getStringRef().starts_with("affine.")) values.push_back(op->getResult(0));
  });
  struct Row {
    std::optional<IndexRange> range;
    std::optional<int64_t> upper;
  } rows[] = {
      {IndexRange{4, 8}, 8},         // min(8, 100 - i), i in [0, 96]
      {IndexRange{1, 13}, 13},       // i floordiv 8 + 1
      {IndexRange{-189, 3}, 3},      // -2i + 3
      {IndexRange{0, 46}, 46},       // max(i - 50, 0)
      {IndexRange{0, 6}, 6},         // i mod 7
      {std::nullopt, 16},            // min(n, 16): bounded above only
      {std::nullopt, std::nullopt},  // i + n
      {IndexRange{16, 64}, 64},      // size * size
      {std::nullopt, std::nullopt},  // n times 2^62 saturates, no overflow
      {IndexRange{0, 12}, 12},       // 3j, j in [0, 4]
  };
  ASSERT_EQ(values.size(), std::size(rows));
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    std::optional<IndexRange> range = computeIndexRange(values[i]);
    ASSERT_EQ(range.has_value(), rows[i].range.has_value());
    if (range) {
      EXPECT_EQ(range->lower, rows[i].range->lower);
      EXPECT_EQ(range->upper, rows[i].range->upper);
    }
    EXPECT_EQ(computeConstantUpperBound(values[i]), rows[i].upper);
  }
}

}  // namespace
}  // namespace tesk
