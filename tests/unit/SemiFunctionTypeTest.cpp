// The short type signature of one-operand ops, through the three test ops that write it with a
// required, an optional and a list of results.
#include "ExtensionTestSupport.h"

namespace tesk::exttest {
namespace {

class SemiFunctionTypeTest : public ExtensionFixture {
 protected:
  /// The first error of reading `op` inside a script, or its text printed back.
  std::string roundTrip(StringRef op) { return printOpBack("%h: !transform.any_op", op); }
};

TEST_F(SemiFunctionTypeTest, FormsReadAndPrintBack) {
  struct Case {
    const char* op;
    const char* expected;
  };
  const Case cases[] = {
      {"%r = transform.test.semi_required %h : (!transform.any_op) -> !transform.op<\"a.b\">",
       "%0 = transform.test.semi_required %arg0 : (!transform.any_op) -> !transform.op<\"a.b\">"},
      {"transform.test.semi_optional %h : !transform.any_op",
       "transform.test.semi_optional %arg0 : !transform.any_op"},
      {"%r = transform.test.semi_optional %h : (!transform.any_op) -> !transform.any_op",
       "%0 = transform.test.semi_optional %arg0 : (!transform.any_op) -> !transform.any_op"},
      {"%r:2 = transform.test.semi_list %h : (!transform.any_op) -> (!transform.any_op, "
       "!transform.any_op)",
       "%0:2 = transform.test.semi_list %arg0 : (!transform.any_op) -> (!transform.any_op, "
       "!transform.any_op)"},
      {"%r = transform.test.semi_list %h : (!transform.any_op) -> (!transform.any_op)",
       "%0 = transform.test.semi_list %arg0 : (!transform.any_op) -> !transform.any_op"},
      {"transform.test.semi_list %h : !transform.any_op",
       "transform.test.semi_list %arg0 : !transform.any_op"},
  };
  for (const Case& c : cases) EXPECT_EQ(roundTrip(c.op), c.expected) << c.op;
}

TEST_F(SemiFunctionTypeTest, MalformedSignaturesAreRefused) {
  EXPECT_EQ(roundTrip("%r = transform.test.semi_required %h : !transform.any_op"),
            "error: expected '('");
  EXPECT_EQ(
      roundTrip("%r = transform.test.semi_optional %h : (!transform.any_op) !transform.any_op"),
      "error: expected '->'");
  EXPECT_NE(
      roundTrip(
          "%r:2 = transform.test.semi_list %h : (!transform.any_op) -> (!transform.any_op, 4)"),
      "");
}

}  // namespace
}  // namespace tesk::exttest
