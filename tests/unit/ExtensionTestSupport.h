// A context with the payload dialects, the transform dialect, the library's extension and the
// ops of ExtensionTestOps.ops, and the means to apply one transform op directly to payload.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "PayloadFixture.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/dialects/Registration.h"
#include "tesk/dialects/builtin/BuiltinDialect.h"
#include "tesk/interpreter/TransformDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Verifier.h"
#include "tesk/linalg/DialectExtension.h"
#include "tesk/test/ExtensionTestOps.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"

namespace tesk::exttest {

struct TestOpsExtension : public transform::TransformDialectExtension<TestOpsExtension> {
  TestOpsExtension() {
    registerTransformOps<EachAnyOp, EachLinalgOp, SizesOp, SemiRequiredOp, SemiOptionalOp,
                         SemiListOp, PackedSizesOp>();
  }
};

/// `op` in its text form, or its generic form.
inline std::string print(Operation* op, PrintOptions options = {}) {
  std::string text;
  raw_ostream os(text);
  printOperation(op, os, options);
  return text;
}

class ExtensionFixture : public ::testing::Test {
 protected:
  ExtensionFixture() {
    DialectRegistry registry;
    registerPayloadDialects(registry);
    registry.insert<transform::TransformDialect, test::PayloadTestDialect>();
    linalg::registerTransformDialectExtension(registry);
    registry.addExtension(std::make_unique<TestOpsExtension>());
    context = std::make_unique<TESKContext>(registry);
    context->getOrLoadDialect<BuiltinDialect>();
    context->getOrLoadDialect<transform::TransformDialect>();
  }

  /// Parses `text` into the fixture's block; fails the test when it does not read.
  Block& parse(StringRef text) {
    block = std::make_unique<Block>();
    std::string errors;
    ScopedDiagnosticHandler handler(context.get(),
                                    [&](Diagnostic& diag) { errors += diag.str() + "\n"; });
    EXPECT_TRUE(succeeded(parseSourceString(text, block.get(), {context.get()}, "input")))
        << errors;
    return *block;
  }

  /// A builder before the yield of an empty named sequence, whose one argument is `root` (its
  /// type `!transform.any_op`): where a test builds script ops through their `create` functions.
  OpBuilder buildIntoEmptyScript() {
    Block& parsed = parse(R"(
transform.named_sequence @s(%root: !transform.any_op) {
  transform.yield
}
)");
    Block& body = parsed.front().getRegion(0).front();
    OpBuilder builder(context.get());
    builder.setInsertionPoint(&body.back());
    return builder;
  }

  /// The `index`th op named `name` in the parsed block, nested ops included.
  Operation* find(StringRef name, unsigned index = 0) {
    Operation* found = nullptr;
    for (Operation& op : *block)
      op.walk([&](Operation* nested) {
        if (!found && nested->getName().getStringRef() == name && index-- == 0) found = nested;
      });
    EXPECT_TRUE(found) << name.data();
    return found;
  }

  /// The first error of reading and verifying `op` as the only op of a function with
  /// `arguments`, or the op printed back on its own line.
  std::string printOpBack(StringRef arguments, StringRef op) {
    std::string text = "func.func @f(" + std::string(arguments) + ") {\n  " + std::string(op) +
                       "\n  func.return\n}\n";
    std::string error;
    ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) {
      if (error.empty()) error = "error: " + diag.str();
    });
    Block program;
    if (failed(parseSourceString(text, &program, {context.get()}))) return error;
    if (failed(verify(&program.front()))) return error;
    std::string printed;
    raw_ostream os(printed);
    program.front().print(os);
    // The op's line, without its indentation.
    size_t start = printed.find("\n  ") + 3;
    return printed.substr(start, printed.find('\n', start) - start);
  }

  /// The state over the parsed block's first op, with the script at `script`.
  std::unique_ptr<transform::TransformState> makeState(Operation* script,
                                                       bool expensiveChecks = false) {
    transform::TransformOptions options;
    options.expensiveChecks = expensiveChecks;
    return std::make_unique<transform::TransformState>(&block->front(), script, options);
  }

  /// Applies `transform` on the state, through a rewriter that tracks the handles; reported
  /// diagnostics go to `reported`.
  DiagnosedSilenceableFailure apply(Operation* transform, transform::TransformState& state,
                                    transform::TransformResults& results) {
    ScopedDiagnosticHandler handler(context.get(),
                                    [&](Diagnostic& diag) { reported.push_back(diag.str()); });
    transform::TrackingListener listener(state, transform);
    transform::TransformRewriter rewriter(context.get(), &listener);
    rewriter.setInsertionPointToEnd(&block->front().getRegion(0).front());
    insertionBefore = rewriter.saveInsertionPoint();
    DiagnosedSilenceableFailure outcome =
        transform::TransformOpInterface(transform).apply(rewriter, results, state);
    insertionAfter = rewriter.saveInsertionPoint();
    return outcome;
  }

  /// Checks that each script op of `forms`, alone in a sequence of `arguments`, prints back as
  /// written and reads back to the same text from its text, generic and bytecode forms.
  template <class Forms>
  void expectFormsRoundTrip(const Forms& forms, StringRef arguments) {
    for (const auto& form : forms) {
      SCOPED_TRACE(form);
      std::string text = "transform.named_sequence @s(" + std::string(arguments) + ") {\n  " +
                         std::string(form) + "\n  transform.yield\n}\n";
      Operation* sequence = &parse(text).front();
      EXPECT_EQ(print(sequence), text);
      for (bool generic : {false, true}) {
        Block copy;
        PrintOptions options;
        options.generic = generic;
        ASSERT_TRUE(succeeded(parseSourceString(print(sequence, options), &copy, {context.get()})));
        EXPECT_EQ(print(&copy.front()), text) << generic;
      }
      std::string bytes;
      raw_ostream os(bytes);
      ASSERT_TRUE(succeeded(writeBytecode(sequence, os)));
      Block copy;
      ASSERT_TRUE(succeeded(readBytecode(bytes, &copy, context.get(), "<bytecode>")));
      EXPECT_EQ(print(&copy.front()), text);
    }
  }

  std::unique_ptr<TESKContext> context;
  std::unique_ptr<Block> block;
  std::vector<std::string> reported;
  OpBuilder::InsertPoint insertionBefore, insertionAfter;
};

/// The texts of the diagnostics of `outcome`, each followed by its notes.
inline std::vector<std::string> texts(const DiagnosedSilenceableFailure& outcome) {
  std::vector<std::string> all;
  for (const Diagnostic& diag : outcome.getDiagnostics()) {
    all.push_back(diag.str());
    for (const auto& note : diag.getNotes()) all.push_back("note: " + note->str());
  }
  return all;
}

}  // namespace tesk::exttest
