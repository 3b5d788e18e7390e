// The command line of tesk-transform.
#pragma once

#include <optional>
#include <string>

#include "Pipeline.h"

namespace tesk::host {

struct Options {
  std::string input;
  std::string script;
  std::string output;
  EmitForm emit = EmitForm::Text;
  bool apply = true;
  bool expensiveChecks = false;
  bool help = false;
  bool version = false;
};

/// The options of `argv`, or the reason they are wrong.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

extern const char* const kUsage;

}  // namespace tesk::host
