/*
 * Turns the argument list into an Options value in one pass from left to right, or stops at the
 * first mistake with a message in `error` and no value. Options may stand before or after the
 * input file, and a repeated option takes its last value, while a second input file is refused.
 * The check for a missing input waits until the end, because asking for help or the version needs
 * none.
 */
#include "Options.h"

#include <string_view>

namespace tesk::host {

const char* const kUsage =
    "usage: tesk-transform [OPTIONS] FILE\n"
    "\n"
    "Reads a payload and a transform script (text or bytecode; FILE '-' is standard input),\n"
    "verifies both, applies the script, verifies the payload again and writes it without the\n"
    "script.\n"
    "\n"
    "  --script FILE          take the script from another file\n"
    "  -o FILE                write there, replacing the file only on success\n"
    "  --emit=text|generic|bytecode\n"
    "                         the form to write; text by default\n"
    "  --no-apply             only read, verify and write back everything, script included\n"
    "  --expensive-checks     check handles thoroughly while the script runs\n"
    "  --help                 show this text\n"
    "  --version              show the version\n";

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
  Options options;
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the argument after the current option and moves `i` onto it, so the loop does not read
    // it again as an option. Whatever follows is taken, even if it starts with a dash; `-o` as the
    // last argument fails.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a file";
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--no-apply") {
      options.apply = false;
    } else if (arg == "--expensive-checks") {
      options.expensiveChecks = true;
    } else if (arg == "--script") {
      if (!value(options.script)) return std::nullopt;
    } else if (arg == "-o") {
      if (!value(options.output)) return std::nullopt;
    } else if (arg.starts_with("--emit=")) {
      // Drops the 7 characters of `--emit=`, leaving `text` from `--emit=text`. An empty form is
      // an error like an unknown one.
      std::string_view form = arg.substr(7);
      if (form == "text")
        options.emit = EmitForm::Text;
      else if (form == "generic")
        options.emit = EmitForm::Generic;
      else if (form == "bytecode")
        options.emit = EmitForm::Bytecode;
      else {
        error = "unknown form '" + std::string(form) + "' for --emit";
        return std::nullopt;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone `-` is too short to get here and becomes the input name.
      error = "unknown option '" + std::string(arg) + "'";
      return std::nullopt;
    } else if (haveInput) {
      error = "more than one input file";
      return std::nullopt;
    } else {
      options.input = arg;
      haveInput = true;
    }
  }
  if (!haveInput && !options.help && !options.version) {
    error = "no input file";
    return std::nullopt;
  }
  return options;
}

}  // namespace tesk::host
