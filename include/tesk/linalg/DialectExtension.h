// The one entry point of the library: it makes the library's ops part of the transform dialect.
#pragma once

#include "tesk/ir/Dialect.h"

namespace tesk::linalg {

/// Adds the library's extension to `registry`, unless it holds it already. When a context of
/// the registry loads the transform dialect, the extension loads the dialects the ops use and
/// create, and registers the ops.
void registerTransformDialectExtension(DialectRegistry& registry);

}  // namespace tesk::linalg
