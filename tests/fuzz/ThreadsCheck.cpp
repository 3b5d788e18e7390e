// Contexts on separate threads share nothing: each thread reads every program into a context of
// its own, applies its script and writes the result as text and as bytecode, and reads that
// bytecode back. All threads must write the same bytes for each program. Built with the thread
// sanitizer, a data race between the threads ends the run with a report.
//
//   tesk-threads [--threads N] [--rounds R] FILE...
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Pipeline.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"

namespace tesk::fuzz {
namespace {

/// What one thread makes of one program: the text after its script, or the reason it stopped.
std::string process(const std::string& input, const std::string& name) {
  TESKContext context(host::makeRegistry());
  std::string errors;
  ScopedDiagnosticHandler collect(&context, [&](Diagnostic& diagnostic) {
    errors += diagnostic.str();
    errors += '\n';
  });
  OwningOpRef<ModuleOp> root = host::readProgram(context, input, name);
  if (!root) return "unreadable: " + errors;
  if (failed(host::applyScript(*root, /*expensiveChecks=*/true))) return "refused: " + errors;
  std::string text, bytecode, again;
  if (failed(host::writeProgram(*root, host::EmitForm::Text, text)) ||
      failed(host::writeProgram(*root, host::EmitForm::Bytecode, bytecode)))
    return "unwritable: " + errors;
  OwningOpRef<ModuleOp> reread = host::readProgram(context, bytecode, name);
  if (!reread || failed(host::writeProgram(*reread, host::EmitForm::Text, again)))
    return "bytecode unreadable: " + errors;
  if (again != text) return "bytecode reads back differently";
  return text;
}

}  // namespace
}  // namespace tesk::fuzz

int main(int argc, char** argv) {
  unsigned numThreads = 8, rounds = 2;
  std::vector<std::string> names, inputs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      numThreads = unsigned(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = unsigned(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::ifstream stream(arg, std::ios::binary);
      std::stringstream text;
      text << stream.rdbuf();
      names.push_back(arg);
      inputs.push_back(text.str());
    }
  }
  if (inputs.empty() || numThreads == 0) {
    std::fprintf(stderr, "usage: tesk-threads [--threads N] [--rounds R] FILE...\n");
    return 2;
  }

  // Each thread starts at another program, so that different programs run at the same time.
  std::vector<std::vector<std::string>> results(numThreads,
                                                std::vector<std::string>(inputs.size()));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < numThreads; ++t)
    threads.emplace_back([&, t] {
      for (unsigned round = 0; round < rounds; ++round)
        for (size_t k = 0; k < inputs.size(); ++k) {
          size_t i = (k + t * 7) % inputs.size();
          results[t][i] = tesk::fuzz::process(inputs[i], names[i]);
        }
    });
  for (std::thread& thread : threads) thread.join();

  int failures = 0;
  for (size_t i = 0; i < inputs.size(); ++i)
    for (unsigned t = 1; t < numThreads; ++t)
      if (results[t][i] != results[0][i]) {
        std::fprintf(stderr, "%s: thread %u wrote other bytes than thread 0\n", names[i].c_str(),
                     t);
        ++failures;
        break;
      }
  std::printf("%zu programs on %u threads, %u rounds: %s\n", inputs.size(), numThreads, rounds,
              failures ? "threads disagree" : "the same everywhere");
  return failures ? 1 : 0;
}
