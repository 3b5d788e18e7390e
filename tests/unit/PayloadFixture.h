// A fixture for tests of payload dialects: it reads a program into a module, prints it in each
// form, reads it back, and canonicalizes it, collecting the diagnostics.
#pragma once

#include <gtest/gtest.h>

#include "tesk/bytecode/Bytecode.h"
#include "tesk/dialects/Registration.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Dialect.h"
#include "tesk/patterns/Canonicalization.h"
#include "tesk/patterns/FrozenRewritePatternSet.h"
#include "tesk/patterns/GreedyPatternRewriteDriver.h"
#include "tesk/test/PayloadTestOps.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"

namespace tesk::test {

class PayloadTestDialect : public Dialect {
 public:
  explicit PayloadTestDialect(TESKContext* context)
      : Dialect("test", context, TypeID::get<PayloadTestDialect>()) {
    addOperations<SourceOp, SinkOp>();
  }
  static StringRef getDialectNamespace() { return "test"; }
};

/// `body` in a module that first makes `values` of `types` with `test.source`.
inline std::string inModuleWith(StringRef values, StringRef types, StringRef body) {
  return quab::concat("builtin.module {\n  ", values, " = test.source : ", types, "\n", body,
                      "\n}\n");
}

class PayloadFixture : public ::testing::Test {
 protected:
  static std::unique_ptr<TESKContext> makeContext() {
    DialectRegistry registry;
    registerPayloadDialects(registry);
    registry.insert<PayloadTestDialect>();
    return std::make_unique<TESKContext>(registry);
  }

  /// Reads `text` into the fixture's block, replacing what it held.
  LogicalResult parse(StringRef text) {
    block_ = std::make_unique<Block>();
    messages_.clear();
    return parseSourceString(text, block_.get(), ParserConfig{context_.get()});
  }

  /// The first error reported when reading and verifying `text`; empty when there is none.
  std::string firstError(StringRef text) {
    if (succeeded(parse(text))) return "";
    return messages_.empty() ? "<no message>" : messages_.front();
  }

  static std::string print(Block& block, PrintOptions options = {}) {
    std::string text;
    quab::raw_string_ostream os(text);
    printBlock(block, os, options);
    return text;
  }
  std::string print(PrintOptions options = {}) { return print(*block_, options); }

  /// Checks that the program reads back to the same text from its text, generic and bytecode
  /// forms.
  void expectRoundTrips() {
    std::string text = print();
    for (bool generic : {false, true}) {
      Block copy;
      ASSERT_TRUE(succeeded(parseSourceString(print(PrintOptions{.generic = generic}), &copy,
                                              ParserConfig{context_.get()})))
          << (messages_.empty() ? "" : messages_.back());
      EXPECT_EQ(print(copy), text);
    }
    for (Operation& op : *block_) {
      std::string bytes;
      quab::raw_string_ostream os(bytes);
      ASSERT_TRUE(succeeded(writeBytecode(&op, os)));
      Block copy;
      ASSERT_TRUE(succeeded(readBytecode(bytes, &copy, context_.get(), "<bytecode>")));
      std::string expected;
      quab::raw_string_ostream expectedOs(expected);
      printOperation(&op, expectedOs);
      EXPECT_EQ(print(copy), expected);
    }
  }

  /// Checks that `program` reads, prints back as written and survives the round trips.
  void expectPrintsBackAndRoundTrips(const std::string& program) {
    ASSERT_TRUE(succeeded(parse(program))) << (messages_.empty() ? "" : messages_.front());
    EXPECT_EQ(print(), program);
    expectRoundTrips();
  }

  /// Runs the canonicalization patterns and folds of every loaded dialect over the block's ops.
  void canonicalize() {
    RewritePatternSet patterns(context_.get());
    populateCanonicalizationPatterns(context_.get(), patterns);
    FrozenRewritePatternSet frozen(std::move(patterns));
    for (Operation& op : *block_) ASSERT_TRUE(succeeded(applyPatternsGreedily(&op, frozen)));
  }

  std::unique_ptr<TESKContext> context_ = makeContext();
  std::unique_ptr<Block> block_ = std::make_unique<Block>();
  std::vector<std::string> messages_;
  ScopedDiagnosticHandler handler_{context_.get(),
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
};

}  // namespace tesk::test
