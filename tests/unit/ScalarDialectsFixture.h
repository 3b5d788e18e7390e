// What the tests of the arith, math, func, ub and index dialects share: reading a program,
// writing it in each form, collecting errors and folding.
#pragma once

#include <gtest/gtest.h>

#include "tesk/bytecode/Bytecode.h"
#include "tesk/dialects/Registration.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Region.h"
#include "tesk/patterns/GreedyPatternRewriteDriver.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"

namespace tesk::test {

class ScalarDialectsTest : public ::testing::Test {
 protected:
  static std::unique_ptr<TESKContext> makeContext() {
    DialectRegistry registry;
    registerPayloadDialects(registry);
    auto context = std::make_unique<TESKContext>(registry);
    for (StringRef name : {"builtin", "arith", "func", "math", "ub"})
      context->getOrLoadDialect(name);
    return context;
  }

  /// Reads `text` into a fresh block; fails with the errors in `errors_`.
  Block* parse(StringRef text) {
    errors_.clear();
    blocks_.push_back(std::make_unique<Block>());
    Block* block = blocks_.back().get();
    if (failed(parseSourceString(text, block, {context_.get()}))) return nullptr;
    return block;
  }

  static std::string print(Block& block, bool generic = false) {
    std::string text;
    quab::raw_string_ostream os(text);
    printBlock(block, os, {.generic = generic});
    return text;
  }

  /// The first error that reading and verifying `text` reports; empty when there is none.
  std::string firstError(StringRef text) {
    if (parse(text)) return "";
    return errors_.empty() ? "failed without an error" : errors_.front();
  }

  /// Checks that `text` reads back the same from its text, generic and bytecode forms; gives
  /// its text form.
  std::string expectRoundTrips(StringRef text) {
    Block* block = parse(text);
    EXPECT_TRUE(block) << (errors_.empty() ? "" : errors_.front());
    if (!block) return "";
    std::string printed = print(*block);
    Block* again = parse(printed);
    EXPECT_TRUE(again && print(*again) == printed) << printed;
    Block* generic = parse(print(*block, /*generic=*/true));
    EXPECT_TRUE(generic && print(*generic) == printed) << print(*block, true);
    std::string bytes;
    quab::raw_string_ostream os(bytes);
    EXPECT_TRUE(succeeded(writeBytecode(&block->front(), os)));
    blocks_.push_back(std::make_unique<Block>());
    Block* read = blocks_.back().get();
    EXPECT_TRUE(succeeded(readBytecode(bytes, read, context_.get(), "<bytes>")));
    EXPECT_EQ(print(*read), printed);
    return printed;
  }

  /// `text` after folding alone has run to its end, as text.
  std::string fold(StringRef text) {
    Block* block = parse(text);
    EXPECT_TRUE(block) << (errors_.empty() ? "" : errors_.front());
    if (!block) return "";
    RewritePatternSet patterns(context_.get());
    FrozenRewritePatternSet frozen(std::move(patterns));
    for (Operation& op : *block) EXPECT_TRUE(succeeded(applyPatternsGreedily(&op, frozen)));
    return print(*block);
  }

  struct FoldCase {
    const char* arguments;
    const char* body;
    const char* type;
    /// What the folded function holds: a constant, or the op that must stay.
    const char* expected;
  };

  /// A function of `arguments` whose body `body` computes `%r` of type `type`.
  static std::string function(StringRef arguments, StringRef body, StringRef type) {
    return quab::concat("func.func @f(", arguments, ") -> ", type, " {\n", body,
                        "\n  func.return %r : ", type, "\n}\n");
  }

  /// Folds the function of each case and looks for what it expects.
  void expectFolds(ArrayRef<FoldCase> cases) {
    for (const FoldCase& c : cases) {
      std::string folded = fold(function(c.arguments, c.body, c.type));
      EXPECT_NE(folded.find(c.expected), std::string::npos) << c.body << "\n" << folded;
    }
  }

  std::unique_ptr<TESKContext> context_ = makeContext();
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<std::string> errors_;
  ScopedDiagnosticHandler handler_{context_.get(),
                                   [this](Diagnostic& diag) { errors_.push_back(diag.str()); }};
};

}  // namespace tesk::test
