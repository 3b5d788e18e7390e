// The constant bounds of the sizes that tiling leaves: through `affine.min` and `affine.max`,
// affine applications, loop induction variables, slices and `tensor.dim`, and the values that
// nothing bounds.
#include "LinalgTestSupport.h"
#include "tesk/ir/Context.h"
#include "tesk/transforms/analysis/ValueBounds.h"

namespace tesk {
namespace {

class ValueBoundsTest : public LinalgTestBase {};

TEST_F(ValueBoundsTest, BoundsTheSizesOfPartialTiles) {
  ASSERT_TRUE(succeeded(parse(R"(
func.func @f(%n: index, %t: tensor<?xf32>) {
  %c0 = arith.constant 0 : index
  %c100 = arith.constant 100 : index
  %c32 = arith.constant 32 : index
  scf.for %i = %c0 to %c100 step %c32 {
    %m = affine.min affine_map<(d0) -> (32, -d0 + 100)>(%i)
    %a = affine.apply affine_map<(d0) -> (d0 * 2 + 1)>(%m)
    %x = affine.max affine_map<(d0) -> (0, d0 - 90)>(%i)
    %s = tensor.extract_slice %t[%i] [%m] [1] : tensor<?xf32> to tensor<?xf32>
    %d = tensor.dim %s, %c0 : tensor<?xf32>
    %r = affine.apply affine_map<(d0) -> (d0 mod 8)>(%n)
    %q = affine.apply affine_map<(d0) -> (d0 floordiv 4)>(%m)
    %u = affine.min affine_map<(d0) -> (d0, 64)>(%n)
    %v = affine.apply affine_map<(d0) -> (-d0)>(%m)
    %w = tensor.dim %t, %c0 : tensor<?xf32>
    scf.yield
  }
  func.return
}
)"))) << errors_;
  std::vector<Value> values;
  block_->front().walk([&](Operation* op) {
    StringRef name = op->getName().getStringRef();
    if (name.starts_with("affine.") || name == "tensor.dim") values.push_back(op->getResult(0));
  });
  struct Case {
    const char* name;
    std::optional<int64_t> upper, lower;
  };
  const Case cases[] = {
      {"min", 32, 1},
      {"apply", 65, 3},
      {"max", 9, 0},
      {"dim of slice", 32, 1},
      {"mod", 7, 0},
      {"floordiv", 8, 0},
      {"min with an unbounded value", 64, {}},
      {"negation", -1, -32},
      {"dim of an argument", {}, 0},
  };
  ASSERT_EQ(values.size(), std::size(cases));
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    FailureOr<int64_t> upper = computeConstantUpperBound(values[i]);
    FailureOr<int64_t> lower = computeConstantLowerBound(values[i]);
    EXPECT_EQ(succeeded(upper) ? std::optional(*upper) : std::nullopt, cases[i].upper);
    EXPECT_EQ(succeeded(lower) ? std::optional(*lower) : std::nullopt, cases[i].lower);
  }
}

}  // namespace
}  // namespace tesk
