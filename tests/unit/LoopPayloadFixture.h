// What the tests of payload dialects share: a context with every payload dialect and the loop
// test dialect, programs read from text, their printed form, and the check that a program
// survives its text, generic and bytecode forms.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "LoopTestDialect.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/ir/OwningOpRef.h"
#include "tesk/ir/Verifier.h"
#include "tesk/patterns/Canonicalization.h"
#include "tesk/patterns/GreedyPatternRewriteDriver.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"

namespace tesk::looptest {

class PayloadTest : public ::testing::Test {
 protected:
  /// The one top-level op of `text`, verified; null after a failure, whose message is `errors()`.
  Operation* parse(StringRef text) {
    messages_.clear();
    Block* block = &blocks_.emplace_back();
    if (failed(parseSourceString(text, block, {context_.get()})) || block->empty()) return nullptr;
    return &block->front();
  }

  /// The first error that reading and verifying `text` reports.
  std::string firstError(StringRef text) {
    if (parse(text)) return "";
    return messages_.empty() ? "(no message)" : messages_.front();
  }

  static std::string print(Operation* op, PrintOptions options = {}) {
    std::string text;
    raw_ostream os(text);
    printOperation(op, os, options);
    return text;
  }

  /// Whether `op` reads back from its text, its generic text and its bytecode as it prints.
  void expectRoundTrips(Operation* op) {
    std::string text = print(op);
    Operation* fromText = parse(text);
    ASSERT_TRUE(fromText) << text << messages();
    EXPECT_EQ(print(fromText), text);
    Operation* fromGeneric = parse(print(op, {.generic = true}));
    ASSERT_TRUE(fromGeneric) << messages();
    EXPECT_EQ(print(fromGeneric), text);
    std::string bytes;
    raw_ostream os(bytes);
    ASSERT_TRUE(succeeded(writeBytecode(op, os)));
    Block* block = &blocks_.emplace_back();
    ASSERT_TRUE(succeeded(readBytecode(bytes, block, context_.get(), "test.teskbc"))) << messages();
    EXPECT_TRUE(succeeded(verify(&block->front()))) << messages();
    EXPECT_EQ(print(&block->front()), text);
  }

  /// Folds and canonicalizes `op` until nothing changes, and prints it.
  std::string canonicalize(Operation* op) {
    RewritePatternSet patterns(context_.get());
    populateCanonicalizationPatterns(context_.get(), patterns);
    EXPECT_TRUE(succeeded(applyPatternsGreedily(op, FrozenRewritePatternSet(std::move(patterns)))));
    EXPECT_TRUE(succeeded(verify(op))) << messages();
    return print(op);
  }

  std::string messages() const {
    std::string all;
    for (const std::string& message : messages_) all += message + "\n";
    return all;
  }

  std::unique_ptr<TESKContext> context_ = makeLoopTestContext();
  std::vector<std::string> messages_;
  ScopedDiagnosticHandler handler_{context_.get(),
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
  /// Holds what the test reads; ops in one block may use each other.
  std::deque<Block> blocks_;
};

}  // namespace tesk::looptest
