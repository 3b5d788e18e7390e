// tesk-transform: reads a payload and a transform script, applies the script, writes the payload.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Options.h"
#include "tesk/ir/Context.h"
#include "tesk/text/SourceMgr.h"

namespace tesk::host {
namespace {

// Status 1 covers input that cannot be read, transformed or written; status 2 means the command
// line was wrong.
constexpr int kBadInput = 1;
constexpr int kBadUsage = 2;

// Sets `contents` only on success. An empty file counts as success and gives an empty string.
bool readInput(const std::string& path, std::string& contents) {
  std::ostringstream buffer;
  if (path == "-") {
    buffer << std::cin.rdbuf();
  } else {
    // Binary mode keeps bytecode bytes as they are.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    buffer << in.rdbuf();
    if (in.bad()) return false;
  }
  contents = buffer.str();
  return true;
}

/// Writes `bytes` to `path`, or to standard output for an empty path. A file is replaced only
/// once all of it is written.
bool writeOutput(const std::string& path, const std::string& bytes) {
  if (path.empty()) {
    std::cout.write(bytes.data(), std::streamsize(bytes.size()));
    std::cout.flush();
    return bool(std::cout);
  }
  // The temporary file sits beside the target, so the rename stays on one file system and swaps
  // the file in one step. mkstemp overwrites the six X's in place, after which `temp` holds the
  // real name.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  size_t written = 0;
  // A write may take fewer bytes than asked, so the loop goes on from where it stopped. After an
  // error `written` stays short, and the check below sees it.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  bool ok = written == bytes.size() && ::fsync(fd) == 0;
  // The close comes first in the condition so that it runs even when an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

class Host {
 public:
  explicit Host(const Options& options)
      : options_(options),
        context_(makeRegistry()),
        diagnosticStream_(diagnosticText_),
        diagnostics_(sources_, &context_, diagnosticStream_) {}

  /// Writes the diagnostics gathered so far to standard error.
  void flushDiagnostics() {
    // Called after run() on success and failure alike, so the gathered text is shown whatever the
    // status.
    std::cerr << diagnosticText_;
    diagnosticText_.clear();
  }

  // Output comes last: a failure in reading, applying or printing returns before the output file
  // is touched.
  int run() {
    OwningOpRef<ModuleOp> payload = read(options_.input);
    if (!payload) return kBadInput;
    if (!options_.script.empty()) {
      OwningOpRef<ModuleOp> script = read(options_.script);
      if (!script) return kBadInput;
      // The script's ops join the payload's module, where the interpreter looks for them.
      appendScript(*payload, *script);
    }
    // Without `apply` the step is skipped and the script's ops stay in what is written.
    if (options_.apply && failed(applyScript(*payload, options_.expensiveChecks))) return kBadInput;
    std::string bytes;
    if (failed(writeProgram(*payload, options_.emit, bytes))) return kBadInput;
    if (!writeOutput(options_.output, bytes)) {
      std::cerr << "tesk-transform: error: cannot write "
                << (options_.output.empty() ? "standard output" : options_.output) << "\n";
      return kBadInput;
    }
    return 0;
  }

 private:
  // Both kinds of failure come back as null. An unreadable file is reported here, directly to
  // standard error; errors in the text go through the diagnostics handler.
  OwningOpRef<ModuleOp> read(const std::string& path) {
    std::string name = path == "-" ? "<stdin>" : path;
    std::string contents;
    if (!readInput(path, contents)) {
      std::cerr << name << ": error: cannot read the file\n";
      return nullptr;
    }
    return readProgram(context_, sources_.addBuffer(std::move(contents), name), name);
  }

  // Held by reference, so the options must outlive the host. The members below are built in this
  // order: the stream needs the text, and the handler needs the sources, the context and the
  // stream.
  const Options& options_;
  TESKContext context_;
  SourceMgr sources_;
  std::string diagnosticText_;
  raw_ostream diagnosticStream_;
  SourceMgrDiagnosticHandler diagnostics_;
};

}  // namespace
}  // namespace tesk::host

int main(int argc, char** argv) {
  using namespace tesk::host;
  std::string error;
  std::optional<Options> options = parseOptions(argc, argv, error);
  if (!options) {
    std::cerr << "tesk-transform: " << error << "\n" << kUsage;
    return kBadUsage;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  if (options->version) {
    std::cout << "tesk-transform " TESK_VERSION "\n";
    return 0;
  }
  Host host(*options);
  int status = host.run();
  host.flushDiagnostics();
  return status;
}
