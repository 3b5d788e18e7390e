// A host of its own: registers the extension, builds a script with the ops' `create` functions,
// applies it to a payload and checks that the addition was tiled. Exits 0 when it was.
#include <cstdio>
#include <string>

#include "tesk/dialects/Registration.h"
#include "tesk/dialects/builtin/BuiltinDialect.h"
#include "tesk/interpreter/Interpreter.h"
#include "tesk/interpreter/TransformOps.h"
#include "tesk/interpreter/TransformTypes.h"
#include "tesk/ir/Builders.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Verifier.h"
#include "tesk/linalg/DialectExtension.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"

using namespace tesk;

namespace {

// Ten elements do not divide by the tile size of 4, so the tiles hold 4, 4 and 2. The shorter last
// one calls for a computed size, the `affine.min` that main looks for.
constexpr const char* kPayload = R"(
builtin.module {
  func.func @add(%a: tensor<10xf32>, %b: tensor<10xf32>, %c: tensor<10xf32>) -> tensor<10xf32> {
    %sum = linalg.add ins(%a, %b : tensor<10xf32>, tensor<10xf32>)
                      outs(%c : tensor<10xf32>) -> tensor<10xf32>
    func.return %sum : tensor<10xf32>
  }
}
)";

/// transform.named_sequence @__transform_main(%root) { match linalg.add; tile it by 4 }
transform::NamedSequenceOp buildScript(OpBuilder& builder, Location loc) {
  auto sequence = transform::NamedSequenceOp::create(builder, loc, transform::kEntryPointName);
  Type anyOp = transform::AnyOpType::get(builder.getContext());
  Block* body = new Block();
  sequence->getRegion(0).push_back(body);
  Value root = body->addArgument(anyOp, loc);
  // Puts the builder back at the caller's insertion point on return, since the next line moves it
  // into the body.
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPointToEnd(body);
  auto match = transform::MatchOp::create(builder, loc, root, ArrayRef<StringRef>{"linalg.add"});
  // Takes the handle the match yields. The single size suits the addition's one dimension.
  transform::TileUsingForOp::create(builder, loc, match->getResult(0), ArrayRef<int64_t>{4});
  transform::YieldOp::create(builder, loc, TypeRange(), ValueRange(), ArrayRef<NamedAttribute>());
  return sequence;
}

}  // namespace

int main() {
  DialectRegistry registry;
  registerPayloadDialects(registry);
  registry.insert<transform::TransformDialect>();
  linalg::registerTransformDialectExtension(registry);
  // Built from the registry, so the registrations above come first.
  TESKContext context(registry);
  context.getOrLoadDialect<BuiltinDialect>();
  context.getOrLoadDialect<transform::TransformDialect>();

  // Declared after the context, so the parsed payload is destroyed while the context still exists.
  Block top;
  if (failed(parseSourceString(kPayload, &top, {&context, false}, "payload"))) return 1;
  auto module = cast<ModuleOp>(&top.front());
  OpBuilder builder(&context);
  // The script goes into the payload's own module, after `@add`, so the next verify covers both.
  builder.setInsertionPointToEnd(module.getBody());
  transform::NamedSequenceOp script = buildScript(builder, module->getLoc());
  if (failed(verify(module))) return 1;
  if (failed(transform::applyTransforms(module, script))) return 1;
  // Must precede printing: a script left in the module would put `transform.` in the text and fail
  // the last check below.
  script->erase();
  if (failed(verify(module))) return 1;

  std::string text;
  raw_ostream os(text);
  printOperation(module, os, PrintOptions());
  // Printed before the verdict, so a run that exits 1 for lack of tiling still shows its output.
  std::fputs(text.c_str(), stdout);
  bool tiled = text.find("scf.for") != std::string::npos &&
               text.find("affine.min") != std::string::npos &&
               text.find("transform.") == std::string::npos;
  return tiled ? 0 : 1;
}
