// Running a transform script on a payload.
#pragma once

#include "tesk/interpreter/TransformDialect.h"

namespace tesk::transform {

/// The name of the named sequence where a script starts.
inline constexpr StringRef kEntryPointName = "__transform_main";

/// The entry point among the top-level ops of `module`, if there is one.
NamedSequenceOp findEntryPoint(Operation* module);

/// Runs `entry` with its argument bound to `payloadRoot`: its ops in order, each on the handles
/// the earlier ones bound. A definite failure stops at once; a silenceable one that reaches the
/// entry point is reported as an error. Fails after reporting.
LogicalResult applyTransforms(Operation* payloadRoot, NamedSequenceOp entry,
                              const TransformOptions& options = {});

}  // namespace tesk::transform
