// Whole programs in our binary form: writing an op with everything nested in it, and reading
// such ops back. The form is described at the top of the writer.
#pragma once

#include "tesk/ir/Operation.h"

namespace tesk {

/// The version written unless another is asked for.
constexpr int64_t kCurrentBytecodeVersion = 6;
/// The oldest version that can be read and written.
constexpr int64_t kOldestBytecodeVersion = 5;

/// Whether `bytes` start like bytecode rather than text.
bool isBytecode(StringRef bytes);

/// Appends the bytecode of `op` to `os`. The bytes depend only on the IR. Fails, with an error at
/// the op, on a version it cannot write, and on an operand that is null or defined outside `op`.
LogicalResult writeBytecode(Operation* op, raw_ostream& os,
                            int64_t version = kCurrentBytecodeVersion);

/// Reads the top-level ops of `bytes` and appends them to `into`; does not verify them. Loads the
/// dialects the ops need from the context's registry. On failure `into` is left as it was and
/// one error is reported at `bufferName:0:N`, where N is the byte offset of the fault.
LogicalResult readBytecode(StringRef bytes, Block* into, TESKContext* context,
                           StringRef bufferName);

}  // namespace tesk
