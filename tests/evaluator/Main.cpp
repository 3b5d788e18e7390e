// tesk-eval FILE [--function NAME] [--seed N | --args FILE]: runs a payload function and prints
// its results, then its memref arguments.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Evaluator.h"
#include "Pipeline.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"
#include "tesk/text/SourceMgr.h"

namespace {

constexpr const char* kUsage = "usage: tesk-eval FILE [--function NAME] [--seed N | --args FILE]\n";

bool readFile(const std::string& path, std::string& contents) {
  // Binary mode keeps the bytes as they are, without newline translation.
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream buffer;
  buffer << file.rdbuf();
  contents = buffer.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path, argsPath;
  tesk::eval::Inputs inputs;
  // Remembers that a seed was given, whatever its value, so that it can be refused together with
  // --args.
  bool seeded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that lacks its value matches none of the value branches and ends up reported as an
    // unexpected argument.
    bool hasValue = i + 1 < argc;
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--function" && hasValue) {
      inputs.function = argv[++i];
    } else if (arg == "--seed" && hasValue) {
      char* end = nullptr;
      inputs.seed = std::strtoull(argv[++i], &end, 10);
      // The first test catches trailing characters, as in "12x"; the second catches an empty
      // string, which strtoull turns into 0 while leaving `end` at the terminator.
      if (*end || !*argv[i]) {
        std::cerr << "tesk-eval: the seed must be a number\n" << kUsage;
        return 2;
      }
      seeded = true;
    } else if (arg == "--args" && hasValue) {
      // A lone "-" passes as the path and stands for standard input. A second path is an error.
      argsPath = argv[++i];
    } else if (arg.empty() || (arg[0] == '-' && arg != "-") || !path.empty()) {
      std::cerr << "tesk-eval: unexpected argument '" << arg << "'\n" << kUsage;
      return 2;
    } else {
      path = arg;
    }
  }
  // Bad usage exits with 2; failures to read, parse or evaluate exit with 1.
  if (path.empty() || (seeded && !argsPath.empty())) {
    std::cerr << kUsage;
    return 2;
  }
  std::string contents;
  if (path == "-") {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    contents = buffer.str();
  } else if (!readFile(path, contents)) {
    std::cerr << "tesk-eval: cannot read '" << path << "'\n";
    return 1;
  }
  if (!argsPath.empty()) {
    std::string args;
    if (!readFile(argsPath, args)) {
      std::cerr << "tesk-eval: cannot read '" << argsPath << "'\n";
      return 1;
    }
    inputs.args = std::move(args);
  }
  tesk::TESKContext context(tesk::host::makeRegistry());
  tesk::SourceMgr sources;
  std::string diagnostics;
  tesk::raw_ostream diagnosticStream(diagnostics);
  // Must exist before the program is read, so that what the reader reports is collected in
  // `diagnostics`.
  tesk::SourceMgrDiagnosticHandler handler(sources, &context, diagnosticStream);
  tesk::OwningOpRef<tesk::ModuleOp> module =
      tesk::host::readProgram(context, sources.addBuffer(std::move(contents), path), path);
  // Printed before the module is tested, so messages appear whether or not reading succeeded.
  std::cerr << diagnostics;
  if (!module) return 1;
  tesk::eval::Outcome outcome = tesk::eval::evaluate(*module, inputs);
  if (!outcome.ok) {
    std::cerr << path << ": error: " << outcome.error << "\n";
    return 1;
  }
  std::cout << outcome.text;
  return 0;
}
