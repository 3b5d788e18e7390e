// Packed-or-mixed size lists, through a test op with two of them in clauses of either order.
#include "ExtensionTestSupport.h"

namespace tesk::exttest {
namespace {

class PackedOrDynamicIndexListTest : public ExtensionFixture {
 protected:
  /// The first error of reading `op` inside a function of three handles and a parameter, or
  /// its text printed back.
  std::string roundTrip(StringRef op) {
    return printOpBack(
        "%arg0: !transform.any_op, %arg1: !transform.any_op, %arg2: !transform.any_op, "
        "%arg3: !transform.param<i64>",
        op);
  }
};

TEST_F(PackedOrDynamicIndexListTest, FormsReadAndPrintBack) {
  struct Case {
    const char* op;
    /// Null when the op prints back as written.
    const char* expected;
  };
  const Case cases[] = {
      // Mixed lists in both clauses, written in the other order: printed in declared order.
      {"transform.test.packed_sizes %arg0 sizes [%arg1, 4] counts [2, %arg2, 8] : "
       "(!transform.any_op, !transform.any_op, !transform.any_op) -> ()",
       "transform.test.packed_sizes %arg0 counts [2, %arg2, 8] sizes [%arg1, 4] : "
       "(!transform.any_op, !transform.any_op, !transform.any_op) -> ()"},
      // A packed handle and a packed parameter; one packed and one mixed, both ways.
      {"transform.test.packed_sizes %arg0 counts %arg1 sizes %arg3 : (!transform.any_op, "
       "!transform.any_op, !transform.param<i64>) -> ()",
       nullptr},
      {"transform.test.packed_sizes %arg0 counts [%arg3] sizes %arg2 : (!transform.any_op, "
       "!transform.param<i64>, !transform.any_op) -> ()",
       nullptr},
      {"transform.test.packed_sizes %arg0 counts %arg1 sizes [%arg2, 1] : (!transform.any_op, "
       "!transform.any_op, !transform.any_op) -> ()",
       nullptr},
      // An absent clause is left out; an empty list is the default and is not written back.
      {"transform.test.packed_sizes %arg0 sizes %arg1 : (!transform.any_op, !transform.any_op) "
       "-> ()",
       nullptr},
      {"transform.test.packed_sizes %arg0 counts [] : (!transform.any_op) -> ()",
       "transform.test.packed_sizes %arg0 : (!transform.any_op) -> ()"},
  };
  for (const Case& c : cases) {
    std::string printed = roundTrip(c.op);
    EXPECT_EQ(printed, c.expected ? c.expected : c.op);
    EXPECT_EQ(roundTrip(printed), printed) << c.op;
  }
}

TEST_F(PackedOrDynamicIndexListTest, OperandsLandInTheirSegments) {
  Block& program = parse(
      "func.func @f(%h: !transform.any_op, %a: !transform.any_op, %p: !transform.param<i64>) {\n"
      "  transform.test.packed_sizes %h counts [%a, 3, %a] sizes %p : (!transform.any_op, "
      "!transform.any_op, !transform.any_op, !transform.param<i64>) -> ()\n"
      "  func.return\n}\n");
  auto op = cast<PackedSizesOp>(find("transform.test.packed_sizes"));
  Block& body = program.front().getRegion(0).front();
  EXPECT_EQ(op.getCounts().size(), 2u);
  EXPECT_EQ(op.getCounts()[1], body.getArgument(1));
  EXPECT_EQ(SmallVector<int64_t>(op.getStaticCounts()),
            (SmallVector<int64_t>{ShapedType::kDynamic, 3, ShapedType::kDynamic}));
  EXPECT_EQ(op.getPackedSizes(), body.getArgument(2));
  EXPECT_FALSE(op.getPackedCounts());
  EXPECT_TRUE(op.getSizes().empty());
  EXPECT_TRUE(op.getStaticSizes().empty());
}

TEST_F(PackedOrDynamicIndexListTest, MalformedListsAreRefused) {
  struct Case {
    const char* op;
    const char* error;
  };
  const Case cases[] = {
      {"transform.test.packed_sizes %arg0 counts [1] counts [2] : (!transform.any_op) -> ()",
       "error: `counts` clause can appear at most once in the expansion of the oilist directive"},
      {"transform.test.packed_sizes %arg0 counts : (!transform.any_op) -> ()",
       "error: expected '['"},
      {"transform.test.packed_sizes %arg0 counts [1, ] : (!transform.any_op) -> ()",
       "error: expected integer value"},
      {"transform.test.packed_sizes %arg0 counts [-9223372036854775808] : (!transform.any_op) -> "
       "()",
       "error: integer value is out of range"},
      // The signature gives every operand's type, the packed ones included.
      {"transform.test.packed_sizes %arg0 counts %arg1 : (!transform.any_op) -> ()",
       "error: number of operands and types do not match: got 2 operands and 1 types"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip(c.op), c.error) << c.op;
}

}  // namespace
}  // namespace tesk::exttest
