// A context with the payload dialects and the bytecode tests' dialect, whose `bt.op` makes
// values of any type; parsing keeps the diagnostics, printing gives the text back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "BytecodeTestDialect.h"
#include "tesk/dialects/Registration.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/ir/Verifier.h"
#include "tesk/patterns/Canonicalization.h"
#include "tesk/patterns/GreedyPatternRewriteDriver.h"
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

  /// Parses `op` on fresh values of `types`, named %0#0, %0#1, ... in order; returns the op
  /// when it is structured.
  linalg::LinalgOp parseOn(StringRef types, StringRef op) {
    std::string text = quab::concat("%0:", std::ranges::count(types, ',') + 1,
                                    " = \"bt.op\"() : () -> (", types, ")\n", op, "\n");
    if (failed(parse(text))) {
      ADD_FAILURE() << text << errors_;
      return nullptr;
    }
    return dyn_cast<linalg::LinalgOp>(&this->op(1));
  }

  /// The first op's text after canonicalization, which must still verify; or what went wrong.
  std::string canonicalize(StringRef text) {
    if (failed(parse(text))) return "error: " + errors_;
    RewritePatternSet patterns(context_.get());
    populateCanonicalizationPatterns(context_.get(), patterns);
    if (failed(applyPatternsGreedily(&op(0), FrozenRewritePatternSet(std::move(patterns)))))
      return "did not converge";
    if (failed(verify(&op(0)))) return "does not verify";
    return print();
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
