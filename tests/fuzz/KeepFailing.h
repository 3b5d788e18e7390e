// What the fuzzers share: their run options, a bound on memory, and what they keep of the input
// they are running when the process ends under it (a signal, a hang through SIGALRM, or a
// sanitizer report writes the input to `current.path` and names it).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

/// Present under the sanitizers: a report ends the process through the callback it is given.
extern "C" [[gnu::weak]] void __sanitizer_set_death_callback(void (*callback)());

namespace tesk::fuzz {

/// What is being run: the bytes, where they go, and how to run them again.
struct Current {
  const std::string* bytes = nullptr;
  char path[512] = {};
  char what[256] = {};
};
inline Current current;

/// Writes the current input out, with calls that are safe in a signal handler.
inline void writeCurrent() {
  if (!current.bytes) return;
  int fd = ::open(current.path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < current.bytes->size()) {
    ssize_t n = ::write(fd, current.bytes->data() + done, current.bytes->size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
}

inline void onFatal(int signal) {
  writeCurrent();
  const char* kind = signal == SIGALRM ? "hang: " : "signal: ";
  (void)!::write(2, kind, std::strlen(kind));
  (void)!::write(2, current.what, std::strlen(current.what));
  (void)!::write(2, " -> ", 4);
  (void)!::write(2, current.path, std::strlen(current.path));
  (void)!::write(2, "\n", 1);
  std::_Exit(128 + signal);
}

/// Whether the sanitizers run with this process.
inline bool underSanitizers() { return __sanitizer_set_death_callback != nullptr; }

/// Installs `onFatal` for the fatal signals and `writeCurrent` for sanitizer reports.
inline void keepFailingInputs() {
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM})
    std::signal(signal, onFatal);
  if (underSanitizers()) __sanitizer_set_death_callback(writeCurrent);
}

/// `--seed S --count N --first I --out DIR`: input I of seed S is always the same, so a failure
/// names what it takes to see it again.
struct RunOptions {
  uint64_t seed = 1, count = 0, first = 0;
  std::string out = ".";

  /// Takes `arg`, and the value `next` gives, when it is one of the four options.
  bool take(const std::string& arg, const std::function<const char*()>& next) {
    uint64_t* number = arg == "--seed"    ? &seed
                       : arg == "--count" ? &count
                       : arg == "--first" ? &first
                                          : nullptr;
    if (!number && arg != "--out") return false;
    const char* value = next();
    if (!value) return false;
    if (number)
      *number = std::strtoull(value, nullptr, 10);
    else
      out = value;
    return true;
  }
};

/// A runaway allocation fails instead of taking the machine (the sanitizers keep their own
/// bound, and need more address space than any program uses).
inline void limitMemory() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  rlimit limit{4ull << 30, 4ull << 30};
  setrlimit(RLIMIT_AS, &limit);
#endif
}

}  // namespace tesk::fuzz
