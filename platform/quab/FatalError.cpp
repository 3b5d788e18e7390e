/*
 * Prints the message, bounded by its length because a StringRef need not be null-terminated, and
 * aborts.
 */
#include "quab/FatalError.h"

#include <cstdio>
#include <cstdlib>

namespace quab {

void report_fatal_error(StringRef message) {
  std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace quab
