// Truncated and corrupted text: every input gives success, or exactly one error and no change,
// and never a crash.
#include <gtest/gtest.h>

#include "ParserTestDialect.h"
#include "tesk/text/Parser.h"

namespace tesk {
namespace {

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
  std::string valid(parsertest::kRichInput);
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
