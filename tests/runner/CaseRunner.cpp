// tesk-cases: runs case files and examples, and checks what they state about themselves.
//
// A case is a program, usually with a script, whose comments say what to expect:
//
//   // expect-error@+1: text      a diagnostic of that severity (error, warning, remark, note)
//                                 and text, N lines below (@+N) or above (@-N) the comment, or
//                                 on the comment's own line without @
//   // check: text                a line of the output holds text, after the previous check
//   // check-not: text            no line of the output holds text
//   // meaning-changes            the script changes what the program computes, on purpose
//
// Every diagnostic must be expected, notes only when the case expects some. Beyond what a case
// states, the runner checks that the output verifies and reads back to the same text from its
// text, generic and bytecode forms, and that the program's first function computes the same
// values before and after the script: integers exactly, floats within a relative tolerance, and
// at two vector scales when the program holds scalable vectors.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Evaluator.h"
#include "Pipeline.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/ir/Context.h"

namespace tesk::host {
namespace {

struct Expected {
  std::string severity;
  int line;
  std::string text;
  bool met = false;
};

struct Check {
  bool negated;
  std::string text;
};

struct Seen {
  std::string severity;
  int line;
  std::string text;
};

std::string trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string_view::npos ? "" : std::string(text.substr(begin, end - begin + 1));
}

class CaseRunner {
 public:
  CaseRunner(std::string path, std::string contents)
      : path_(std::move(path)), contents_(std::move(contents)) {}

  /// Runs the case; the reasons it failed, none when it passed.
  std::vector<std::string> run() {
    if (!readExpectations()) return failures_;
    TESKContext context(makeRegistry());
    ScopedDiagnosticHandler handler(&context, [&](Diagnostic& diag) { record(diag); });
    std::string output;
    OwningOpRef<ModuleOp> root = readProgram(context, contents_, path_);
    std::optional<eval::Outcome> before, beforeScaled;
    if (root && hasFunction(*root)) {
      before = eval::evaluate(*root, "", 1);
      beforeScaled = holdsScalableVectors(contents_) ? evaluateScaled(*root) : before;
    }
    bool produced = root && succeeded(applyScript(*root, /*expensiveChecks=*/true)) &&
                    succeeded(writeProgram(*root, EmitForm::Text, output));
    compareDiagnostics();
    if (produced) {
      checkOutput(output);
      checkRoundTrips(context, *root, output);
      if (before) checkValues(*before, eval::evaluate(*root, "", 1));
      // A scalable vector holds more lanes at a larger scale: the values must not depend on it.
      if (before && failures_.empty() && holdsScalableVectors(output))
        checkValues(*beforeScaled, evaluateScaled(*root));
    } else if (!checks_.empty()) {
      failures_.push_back("the case expects output, but there is none");
    }
    return failures_;
  }

 private:
  bool readExpectations() {
    std::istringstream lines(contents_);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
      ++number;
      size_t comment = line.find("//");
      if (comment == std::string::npos) continue;
      std::string_view rest = std::string_view(line).substr(comment + 2);
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      if (rest.starts_with("meaning-changes")) {
        meaningChanges_ = true;
      } else if (rest.starts_with("check-not:")) {
        checks_.push_back({true, trim(rest.substr(10))});
      } else if (rest.starts_with("check:")) {
        checks_.push_back({false, trim(rest.substr(6))});
      } else if (rest.starts_with("expect-")) {
        rest.remove_prefix(7);
        size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return fail(number, "an expectation needs ': text'");
        std::string_view head = rest.substr(0, colon);
        size_t at = head.find('@');
        std::string severity(head.substr(0, at));
        if (severity != "error" && severity != "warning" && severity != "remark" &&
            severity != "note")
          return fail(number, "unknown severity '" + severity + "'");
        int line = number;
        if (at != std::string_view::npos) {
          std::string offset(head.substr(at + 1));
          if (offset.size() < 2 || (offset[0] != '+' && offset[0] != '-'))
            return fail(number, "write the place as @+N or @-N");
          line += std::stoi(offset);
        }
        expected_.push_back({severity, line, trim(rest.substr(colon + 1))});
        expectsNotes_ |= severity == "note";
      }
    }
    return true;
  }

  bool fail(int line, const std::string& message) {
    failures_.push_back(path_ + ":" + std::to_string(line) + ": " + message);
    return false;
  }

  static int lineOf(Location loc) {
    auto file = dyn_cast<FileLineColLoc>(loc);
    return file ? int(file.getLine()) : 0;
  }

  void record(const Diagnostic& diag) {
    seen_.push_back(
        {std::string(getSeverityName(diag.getSeverity())), lineOf(diag.getLocation()), diag.str()});
    if (expectsNotes_)
      for (const auto& note : diag.getNotes())
        seen_.push_back({"note", lineOf(note->getLocation()), note->str()});
  }

  void compareDiagnostics() {
    for (const Seen& diag : seen_) {
      auto match = std::find_if(expected_.begin(), expected_.end(), [&](const Expected& e) {
        return !e.met && e.severity == diag.severity && e.line == diag.line && e.text == diag.text;
      });
      if (match != expected_.end()) {
        match->met = true;
        continue;
      }
      failures_.push_back(path_ + ":" + std::to_string(diag.line) + ": unexpected " +
                          diag.severity + ": " + diag.text);
    }
    for (const Expected& e : expected_)
      if (!e.met)
        failures_.push_back(path_ + ":" + std::to_string(e.line) + ": expected " + e.severity +
                            " did not come: " + e.text);
  }

  void checkOutput(const std::string& output) {
    size_t from = 0;
    for (const Check& check : checks_) {
      size_t found = output.find(check.text, check.negated ? 0 : from);
      if (check.negated && found != std::string::npos)
        failures_.push_back("the output holds what it must not: " + check.text);
      if (check.negated) continue;
      if (found == std::string::npos) {
        failures_.push_back("the output lacks, in order: " + check.text + "\n--- output:\n" +
                            output);
        return;
      }
      from = output.find('\n', found);
      if (from == std::string::npos) from = output.size();
    }
  }

  /// Whether `text` names a vector type with a scalable dimension, as `<[4]x` or `3x[4]x`.
  static bool holdsScalableVectors(std::string_view text) {
    for (size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1))
      if (at >= 2 && (text[at - 1] == '<' ||
                      (text[at - 1] == 'x' && text[at - 2] >= '0' && text[at - 2] <= '9')))
        return true;
    return false;
  }

  static eval::Outcome evaluateScaled(ModuleOp root) {
    eval::Inputs inputs;
    inputs.vscale = 2;
    return eval::evaluate(root, inputs);
  }

  static bool hasFunction(ModuleOp root) {
    for (Operation& op : *root.getBody())
      if (op.getName().getStringRef() == "func.func") return true;
    return false;
  }

  /// The program must compute after the script what it computed before.
  void checkValues(const eval::Outcome& before, const eval::Outcome& after) {
    if (!before.ok) {
      failures_.push_back("the program does not evaluate: " + before.error);
      return;
    }
    if (meaningChanges_) return;
    if (!after.ok) {
      failures_.push_back("the program does not evaluate after the script: " + after.error);
      return;
    }
    if (!eval::sameValues(before.text, after.text))
      failures_.push_back("the script changed the values:\n--- before:\n" + before.text +
                          "--- after:\n" + after.text);
  }

  /// The output read back from each form must print as the output itself.
  void checkRoundTrips(TESKContext& context, ModuleOp root, const std::string& output) {
    struct Form {
      const char* name;
      std::string bytes;
    };
    std::vector<Form> forms = {
        {"text", output}, {"generic form", ""}, {"bytecode 6", ""}, {"bytecode 5", ""}};
    (void)writeProgram(root, EmitForm::Generic, forms[1].bytes);
    for (int version : {6, 5}) {
      std::string& bytes = forms[version == 6 ? 2 : 3].bytes;
      raw_ostream os(bytes);
      if (failed(writeBytecode(root, os, version)))
        failures_.push_back("the output cannot be written as bytecode " + std::to_string(version));
    }
    for (const Form& form : forms) {
      size_t before = seen_.size();
      OwningOpRef<ModuleOp> again = readProgram(context, form.bytes, form.name);
      std::string text;
      if (!again || failed(writeProgram(*again, EmitForm::Text, text)) || text != output) {
        std::string why = seen_.size() > before ? ": " + seen_[before].text : "";
        failures_.push_back(std::string("the output does not read back from its ") + form.name +
                            why + (again ? "\n--- read back:\n" + text : ""));
      }
      seen_.resize(before);
    }
  }

  std::string path_;
  std::string contents_;
  std::vector<Expected> expected_;
  std::vector<Check> checks_;
  std::vector<Seen> seen_;
  std::vector<std::string> failures_;
  bool expectsNotes_ = false;
  bool meaningChanges_ = false;
};

}  // namespace
}  // namespace tesk::host

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tesk-cases FILE...\n";
    return 2;
  }
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    if (!in) {
      std::cerr << argv[i] << ": cannot read the file\n";
      ++failed;
      continue;
    }
    std::vector<std::string> failures = tesk::host::CaseRunner(argv[i], contents.str()).run();
    std::cout << (failures.empty() ? "PASS " : "FAIL ") << argv[i] << "\n";
    for (const std::string& failure : failures) std::cout << "  " << failure << "\n";
    failed += !failures.empty();
  }
  return failed ? 1 : 0;
}
