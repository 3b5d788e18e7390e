// Truncated and corrupted text: every input gives success, or exactly one error and no change,
// and never a crash.
#include <gtest/gtest.h>

#include "ParserTestDialect.h"
#include "tesk/text/Parser.h"

namespace tesk {
namespace {

constexpr StringRef kValidInput =
    R"(#map = affine_map<(d0, d1)[s0] -> (d0 + s0, d1 floordiv 2, d0 mod 3)>
!h = !test.handle
%t = "test.op"() <{count = 7 : i32}> {m = #map, d = dense<[[1, 2], [3, 4]]> : tensor<2x2xi8>,
    s = "a\"b\0A", f = [1.5 : f32, -0.0, inf : f16], x = array<i64: 1, -2>, y = @sym,
    z = strided<[?, 1], offset: 4>, w = memref<4x?xf32, strided<[?, 1]>, 1 : i32>,
    v = vector<[4]x8xbf16>, u = #test.mode<fast>, k = (i32, index) -> (ui8, si16)} : () -> !h
%i:2 = "test.op"(%t) : (!h) -> (i32, i64)
"test.graph"(%i#0) ({
  "test.op"(%late) : (i32) -> ()
  %late = "test.op"() : () -> i32
}) : (i32) -> ()
%m = test.match ops{["a.b"]} interface{"TilingInterface"} sizes = [1, 2] use_all in %t {n} : (!h) -> !h
test.seg %i#0 opt %i#0 [%i#0] : (i32, i32, i32) -> ()
%s = test.semi %i#0 : (i32) -> f32
%r = test.infer %i#1 : i64
test.hooked (%a: i32) {
  "test.op"(%a, %r) : (i32, i64) -> ()
}
)";

class TextParserFuzzTest : public ::testing::Test {
 protected:
  TextParserFuzzTest() {
    DialectRegistry registry;
    registry.insert<parsertest::TestDialect>();
    context_ = std::make_unique<TESKContext>(registry);
  }

  /// Parses `text` and checks the promise of the parser about it.
  void check(const std::string& text) {
    Block block;
    int errors = 0;
    ScopedDiagnosticHandler handler(context_.get(), [&](Diagnostic& diag) {
      errors += diag.getSeverity() == DiagnosticSeverity::Error;
    });
    bool parsed = succeeded(parseSourceString(text, &block, {context_.get()}));
    ASSERT_EQ(errors, parsed ? 0 : 1) << text;
    if (!parsed) {
      ASSERT_TRUE(block.empty()) << text;
    }
  }

  std::unique_ptr<TESKContext> context_;
};

TEST_F(TextParserFuzzTest, TruncationsAndMutationsGiveOneError) {
  std::string valid(kValidInput);
  {
    Block block;
    ASSERT_TRUE(succeeded(parseSourceString(valid, &block, {context_.get()})));
  }
  for (size_t length = 0; length < valid.size(); ++length) check(valid.substr(0, length));

  // A fixed generator, so that a failure can be replayed.
  uint64_t seed = 0x9E3779B97F4A7C15;
  auto next = [&](uint64_t bound) {
    seed = seed * 6364136223846793005 + 1442695040888963407;
    return (seed >> 33) % bound;
  };
  static constexpr StringRef kBytes = "%#!^@\"(){}[]<>,:=-?*x0129ae.\\ \n\x80\xff";
  for (int round = 0; round < 4000; ++round) {
    std::string text = valid;
    for (int edits = 1 + next(3); edits--;) {
      size_t at = next(text.size());
      switch (next(4)) {
        case 0:
          text[at] = kBytes[next(kBytes.size())];
          break;
        case 1:
          text.erase(at, 1 + next(8));
          break;
        case 2:
          text.insert(at, text.substr(next(text.size()), 1 + next(16)));
          break;
        default:
          text.insert(at, 1, kBytes[next(kBytes.size())]);
          break;
      }
      if (text.empty()) text = "x";
    }
    check(text);
  }
}

}  // namespace
}  // namespace tesk
