// A context with the payload dialects and the bytecode tests' dialect, whose `bt.op` makes
// values of any type; parsing keeps the diagnostics, printing gives the text back.
#pragma once

#include <gtest/gtest.h>

#include "BytecodeTestDialect.h"
#include "tesk/dialects/Registration.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"

namespace tesk {

class LinalgTestBase : public ::testing::Test {
 protected:
  LinalgTestBase() {
    DialectRegistry registry;
    registerPayloadDialects(registry);
    registry.insert<bytecode_test::TestDialect>();
    context_ = std::make_unique<TESKContext>(registry);
  }

  /// Parses and verifies `text` into a fresh block; the errors are kept without their place.
  LogicalResult parse(StringRef text) {
    block_ = std::make_unique<Block>();
    errors_.clear();
    ScopedDiagnosticHandler handler(context_.get(), [&](Diagnostic& diag) {
      errors_ += errors_.empty() ? "" : "\n";
      errors_ += diag.str();
    });
    return parseSourceString(text, block_.get(), {context_.get(), true});
  }

  std::string print(const PrintOptions& options = {}) {
    std::string text;
    raw_ostream os(text);
    printBlock(*block_, os, options);
    return text;
  }

  /// The `index`th op of the block.
  Operation& op(size_t index) {
    auto it = block_->begin();
    while (index--) ++it;
    return *it;
  }

  std::unique_ptr<TESKContext> context_;
  std::unique_ptr<Block> block_;
  std::string errors_;
};

}  // namespace tesk
