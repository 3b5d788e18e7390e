/*
 * Carries a program from bytes to a verified module, through its script, and back to bytes.
 * Reading collects the parsed ops in a temporary block and settles them under one root module. The
 * script is then found among the root's top-level ops by dialect, so a script from another file
 * has to be appended before it is applied. Verification runs after reading and again after the
 * script is gone, while writing does not verify.
 */
#include "Pipeline.h"

#include "tesk/bytecode/Bytecode.h"
#include "tesk/dialects/Registration.h"
#include "tesk/interpreter/Interpreter.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Verifier.h"
#include "tesk/linalg/DialectExtension.h"
#include "tesk/text/Parser.h"
#include "tesk/text/Printer.h"

namespace tesk::host {
namespace {

// The first and last op being the same means there is exactly one. A lone module becomes the root
// itself; anything else, including no ops at all, is wrapped in a new module. Ops are detached
// before they move, since an op sits in one block at a time.
OwningOpRef<ModuleOp> takeRoot(Block& block, Location loc) {
  if (!block.empty() && &block.front() == &block.back() && isa<ModuleOp>(&block.front())) {
    ModuleOp module = cast<ModuleOp>(&block.front());
    module->remove();
    return module;
  }
  ModuleOp module = ModuleOp::create(loc);
  while (!block.empty()) {
    Operation* op = &block.front();
    op->remove();
    module.getBody()->push_back(op);
  }
  return module;
}

}  // namespace

DialectRegistry makeRegistry() {
  DialectRegistry registry;
  registerPayloadDialects(registry);
  registry.insert<transform::TransformDialect>();
  linalg::registerTransformDialectExtension(registry);
  return registry;
}

OwningOpRef<ModuleOp> readProgram(TESKContext& context, StringRef contents, StringRef bufferName) {
  // Loaded first because takeRoot may create a module even when the input names none.
  context.getOrLoadDialect<BuiltinDialect>();
  Block block;
  LogicalResult read = isBytecode(contents)
                           ? readBytecode(contents, &block, &context, bufferName)
                           : parseSourceString(contents, &block, {&context, false}, bufferName);
  if (failed(read)) return nullptr;
  OwningOpRef<ModuleOp> root = takeRoot(block, FileLineColLoc::get(&context, bufferName, 1, 1));
  if (failed(verify(*root))) return nullptr;
  return root;
}

void appendScript(ModuleOp payload, ModuleOp script) {
  Block* body = script.getBody();
  // Taking the front op each time keeps the script's order.
  while (!body->empty()) {
    Operation* op = &body->front();
    op->remove();
    payload.getBody()->push_back(op);
  }
}

LogicalResult applyScript(ModuleOp root, bool expensiveChecks) {
  // Gathered before the run, so that the erasing below does not disturb a walk over the body.
  std::vector<Operation*> script;
  for (Operation& op : *root.getBody())
    if (op.getName().getDialectNamespace() == transform::TransformDialect::getDialectNamespace())
      script.push_back(&op);
  if (script.empty()) return success();
  transform::NamedSequenceOp entry = transform::findEntryPoint(root);
  if (!entry)
    return emitError(script.front()->getLoc())
           << "the script has no entry point: expected 'transform.named_sequence @"
           << transform::kEntryPointName << "' at the top level";
  transform::TransformOptions options;
  options.expensiveChecks = expensiveChecks;
  if (failed(transform::applyTransforms(root, entry, options))) return failure();
  // Reached only when the script succeeded; after a failure its ops remain in `root`.
  for (Operation* op : script) op->erase();
  return verify(root);
}

LogicalResult writeProgram(ModuleOp root, EmitForm form, std::string& bytes) {
  raw_ostream os(bytes);
  if (form == EmitForm::Bytecode) return writeBytecode(root, os);
  PrintOptions options;
  // Text and generic output share one printer and differ only in this flag.
  options.generic = form == EmitForm::Generic;
  printOperation(root, os, options);
  return success();
}

}  // namespace tesk::host
