// What the evaluator's tests share: integer arrays as argument lines, a fixture that reads and
// evaluates a program, and the text of a function of one named op.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Evaluator.h"
#include "Pipeline.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"

namespace tesk::eval {

/// A row-major array of integers and its text as an argument or result line.
struct Array {
  std::vector<int64_t> shape;
  std::vector<int64_t> data;

  static Array zeros(std::vector<int64_t> shape) {
    Array array{shape, {}};
    int64_t count = 1;
    for (int64_t size : shape) count *= size;
    array.data.assign(count, 0);
    return array;
  }
  /// Small values of both signs, different for each `salt`.
  static Array seeded(std::vector<int64_t> shape, int salt) {
    Array array = zeros(shape);
    for (size_t n = 0; n < array.data.size(); ++n)
      array.data[n] = static_cast<int64_t>((n * 7 + salt * 13 + n * n * 3) % 11) - 5;
    return array;
  }
  int64_t& at(std::initializer_list<int64_t> index) {
    int64_t position = 0;
    size_t d = 0;
    for (int64_t i : index) position = position * shape[d++] + i;
    return data[position];
  }
  std::string line(const char* element = "i32") const {
    std::string text;
    for (int64_t size : shape) text += std::to_string(size) + "x";
    text += std::string(element) + ":";
    for (int64_t value : data) text += " " + std::to_string(value);
    return text + "\n";
  }
};

class EvaluatorTest : public ::testing::Test {
 protected:
  Outcome run(const std::string& text, std::optional<std::string> args = std::nullopt,
              uint64_t seed = 1) {
    messages_.clear();
    OwningOpRef<ModuleOp> module = host::readProgram(context_, text, "test.tesk");
    if (!module) return {false, "", messages_.empty() ? "cannot read" : messages_.front()};
    Inputs inputs;
    inputs.seed = seed;
    inputs.args = std::move(args);
    return evaluate(*module, inputs);
  }

  /// The result line of `text` on `args`; the error when there is one.
  std::string result(const std::string& text, const std::string& args) {
    Outcome outcome = run(text, args);
    return outcome.ok ? outcome.text : "error: " + outcome.error;
  }

  TESKContext context_{host::makeRegistry()};
  std::vector<std::string> messages_;
  ScopedDiagnosticHandler handler_{&context_,
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
};

/// A function of one named op on tensors: `ins` and `init` are the operand types.
inline std::string namedOp(const std::string& op, const std::vector<std::string>& ins,
                           const std::string& init, const std::string& attrs = "") {
  std::string params, names, types;
  for (size_t i = 0; i < ins.size(); ++i) {
    params += "%a" + std::to_string(i) + ": " + ins[i] + ", ";
    names += (i ? ", %a" : "%a") + std::to_string(i);
    types += (i ? ", " : "") + ins[i];
  }
  return "func.func @main(" + params + "%init: " + init + ") -> " + init + " {\n  %r = " + op +
         (attrs.empty() ? "" : " " + attrs) + " ins(" + names + " : " + types +
         ") outs(%init : " + init + ") -> " + init + "\n  func.return %r : " + init + "\n}\n";
}

inline std::string tensorType(const Array& array, const char* element = "i32") {
  std::string text = "tensor<";
  for (int64_t size : array.shape) text += std::to_string(size) + "x";
  return text + element + ">";
}

}  // namespace tesk::eval
