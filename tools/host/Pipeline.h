// What the host does to a program, step by step: read, apply the script, write. The case
// runner takes the same steps.
#pragma once

#include "tesk/dialects/builtin/BuiltinDialect.h"
#include "tesk/ir/OwningOpRef.h"

namespace tesk::host {

enum class EmitForm { Text, Generic, Bytecode };

/// Every dialect a program given to the host may use.
DialectRegistry makeRegistry();

/// The program in `contents` (text or bytecode, told by content), verified. Its root is its one
/// top-level module, or a new module around its top-level ops. Null after a reported error.
OwningOpRef<ModuleOp> readProgram(TESKContext& context, StringRef contents, StringRef bufferName);

/// Moves the top-level ops of `script` to the end of `payload`.
void appendScript(ModuleOp payload, ModuleOp script);

/// Runs the script that `root` holds on the rest of it, takes the script out and verifies what is
/// left. Succeeds at once when there is no script.
LogicalResult applyScript(ModuleOp root, bool expensiveChecks);

/// `root` in the form asked for.
LogicalResult writeProgram(ModuleOp root, EmitForm form, std::string& bytes);

}  // namespace tesk::host
