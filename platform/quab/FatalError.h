// Ending the process on a mistake of the calling program. Bad input never leads here.
#pragma once

#include "quab/ArrayRef.h"

namespace quab {

[[noreturn]] void report_fatal_error(StringRef message);

}  // namespace quab
