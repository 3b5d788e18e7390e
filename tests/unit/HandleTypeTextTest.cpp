// Script ops whose text writes their target's type read only a type of the handle kind the
// target takes; another kind is refused while reading, before any verification.
#include "ExtensionTestSupport.h"

namespace tesk::exttest {
namespace {

using HandleTypeTextTest = ExtensionFixture;

TEST_F(HandleTypeTextTest, AWrittenTypeOfAnotherKindIsRefusedWhileReading) {
  const char* arguments =
      "%h: !transform.any_op, %v: !transform.any_value, %p: !transform.param<i64>";
  struct Case {
    const char* op;
    const char* expected;
  };
  const Case cases[] = {
      {"transform.structured.eliminate_empty_tensors %p : !transform.param<i64>",
       "error: invalid kind of type specified"},
      {"%b, %n = transform.structured.bufferize_to_allocation %v : !transform.any_value",
       "error: invalid kind of type specified"},
      {"transform.structured.vectorize %p : !transform.param<i64>",
       "error: invalid kind of type specified"},
      {"%t = transform.structured.promote_tensor %h : !transform.any_op",
       "error: invalid kind of type specified"},
      {"transform.match.structured.body %v {elementwise} : !transform.any_value",
       "error: invalid kind of type specified"},
      // The sizes' types are a list of handles or parameters, read as any type.
      {"transform.structured.vectorize %h vector_sizes [%p, 4] : !transform.any_op, "
       "!transform.param<i64>",
       "transform.structured.vectorize %arg0 vector_sizes [%arg2, 4] : !transform.any_op, "
       "!transform.param<i64>"},
  };
  for (const Case& c : cases) EXPECT_EQ(printOpBack(arguments, c.op), c.expected) << c.op;
}

}  // namespace
}  // namespace tesk::exttest
