#include "Evaluator.h"

#include <sstream>
#include <stdexcept>

#include "Machine.h"
#include "tesk/ir/Attributes.h"

namespace tesk::eval {
namespace {

std::vector<RValue> makeArguments(FunctionType type, const Inputs& inputs) {
  std::vector<RValue> args;
  if (!inputs.args) {
    uint64_t state = inputs.seed;
    for (Type input : type.getInputs()) args.push_back(seededValue(input, state));
    return args;
  }
  std::istringstream lines(*inputs.args);
  std::string line;
  for (Type input : type.getInputs()) {
    do {
      if (!std::getline(lines, line))
        fail("fewer argument lines than the function's " + std::to_string(type.getInputs().size()) +
             " arguments");
    } while (line.find_first_not_of(" \t\r") == std::string::npos);
    try {
      args.push_back(parseValue(line, input));
    } catch (const Fault& fault) {
      fail("argument #" + std::to_string(args.size()) + ": " + fault.what());
    }
  }
  while (std::getline(lines, line))
    if (line.find_first_not_of(" \t\r") != std::string::npos)
      fail("more argument lines than the function's arguments");
  return args;
}

/// A fault unless every element of `value` is defined.
void checkDefined(const RValue& value, const std::string& what) {
  if (!value.defined) fail("an undefined value reaches " + what);
  if (!value.isShaped()) return;
  forEachIndex(value.shape, [&](const int64_t* index, int64_t n) {
    if (!value.store->defined[value.locate(index)])
      fail("an undefined element (number " + std::to_string(n) + ") reaches " + what);
  });
}

}  // namespace

Outcome evaluate(ModuleOp module, const Inputs& inputs) {
  Outcome outcome;
  try {
    if (inputs.vscale < 1) fail("the vector scale must be at least 1");
    Machine machine(module.getOperation());
    machine.vscale = inputs.vscale;
    Operation* function = machine.findFunction(inputs.function);
    if (!function)
      fail(inputs.function.empty() ? "no function to evaluate" : "no function @" + inputs.function);
    auto type = cast<FunctionType>(function->getAttrOfType<TypeAttr>("function_type").getValue());
    std::vector<RValue> args = makeArguments(type, inputs);
    std::vector<RValue> results =
        machine.call(function->getAttrOfType<StringAttr>("sym_name").getValue(), args);
    std::string text;
    for (size_t i = 0; i < results.size(); ++i) {
      checkDefined(results[i], "result #" + std::to_string(i));
      text += formatValue(results[i]) + "\n";
    }
    for (size_t i = 0; i < args.size(); ++i) {
      if (!isa<BaseMemRefType>(args[i].type)) continue;
      checkDefined(args[i], "memref argument #" + std::to_string(i));
      text += formatValue(args[i]) + "\n";
    }
    outcome.ok = true;
    outcome.text = std::move(text);
  } catch (const Fault& fault) {
    outcome.error = fault.what();
  } catch (const std::out_of_range&) {
    // A dimension named by an op lies outside its operand's rank.
    outcome.error = "a dimension out of range";
  }
  return outcome;
}

Outcome evaluate(ModuleOp module, StringRef function, uint64_t seed) {
  Inputs inputs;
  inputs.function = std::string(function);
  inputs.seed = seed;
  return evaluate(module, inputs);
}

}  // namespace tesk::eval
