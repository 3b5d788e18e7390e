/*
 * Runs one function of a module on a `Machine` and prints what it leaves behind, then compares two
 * such printouts. `evaluate` sets the work budget, builds the arguments from text or a seed, calls
 * the function, and formats the results followed by the memref arguments, which the call may have
 * changed. Faults raised on the way are caught there and become the error of the `Outcome`.
 * `sameValues` works on the printed text alone, so it depends on the line form that `formatValue`
 * writes.
 */
#include "Evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "Machine.h"
#include "tesk/ir/Attributes.h"

namespace tesk::eval {
namespace {

// Arguments come from the seed when no text is given, otherwise from one non-blank line each, in
// the order of the function's inputs.
std::vector<RValue> makeArguments(FunctionType type, const Inputs& inputs) {
  std::vector<RValue> args;
  if (!inputs.args) {
    // One state runs through all the arguments, so a value can depend on the arguments before it.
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
      // The parser's fault is raised again with the argument's position, which is the number of
      // arguments parsed so far.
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
  // Elements are looked up through `locate`, so only those the value's own shape reaches are
  // checked, not its whole store.
  forEachIndex(value.shape, [&](const int64_t* index, int64_t n) {
    if (!value.store->defined[value.locate(index)])
      fail("an undefined element (number " + std::to_string(n) + ") reaches " + what);
  });
}

}  // namespace

Outcome evaluate(ModuleOp module, const Inputs& inputs) {
  Outcome outcome;
  // Clears the budget on every way out, including a fault, so that it does not carry over into
  // later work.
  struct Bound {
    explicit Bound(int64_t units) { setBudget(units); }
    ~Bound() { setBudget(0); }
  } bound(inputs.budget);
  try {
    if (inputs.vscale < 1) fail("the vector scale must be at least 1");
    Machine machine(module.getOperation());
    machine.vscale = inputs.vscale;
    Operation* function = machine.findFunction(inputs.function);
    if (!function)
      fail(inputs.function.empty() ? "no function to evaluate" : "no function @" + inputs.function);
    auto type = cast<FunctionType>(function->getAttrOfType<TypeAttr>("function_type").getValue());
    std::vector<RValue> args = makeArguments(type, inputs);
    // `args` outlives the call because its memrefs are printed afterwards.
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
    // Set only once every value has been checked and formatted, so a failed evaluation leaves `ok`
    // false and `text` empty.
    outcome.ok = true;
    outcome.text = std::move(text);
  } catch (const OverBudget& fault) {
    outcome.error = fault.what();
    outcome.tooLarge = true;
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

namespace {

/// Lines `2x3xf32: 1 2 ...` agree: the same type, integers alike, floats close to `before`'s
/// relative to its largest magnitude, and NaNs and infinities where `before` has them.
bool sameLine(const std::string& before, const std::string& after, double tolerance) {
  // The texts before the colon, shape and element type, must be equal. Lines without a colon must
  // match exactly.
  size_t colon = before.find(':');
  if (colon == std::string::npos || before.compare(0, colon, after, 0, after.find(':')) != 0)
    return before == after;
  std::string type = before.substr(0, colon);
  bool isFloat = type.find("f16") != std::string::npos || type.find("f32") != std::string::npos ||
                 type.find("f64") != std::string::npos;
  if (!isFloat) return before == after;
  std::istringstream left(before.substr(colon + 1)), right(after.substr(after.find(':') + 1));
  std::string x, y;
  // Starting at 1 makes the tolerance absolute for small values. With a largest magnitude of 200
  // and a tolerance of 1e-5, differences up to 0.002 pass.
  double scale = 1, error = 0;
  while (true) {
    // Both sides are read before either is tested, so a line with more values than the other is
    // noticed.
    bool moreX = bool(left >> x), moreY = bool(right >> y);
    if (!moreX || !moreY) {
      if (moreX != moreY) return false;
      break;
    }
    double dx = std::strtod(x.c_str(), nullptr), dy = std::strtod(y.c_str(), nullptr);
    // NaNs and infinities are compared as text and kept out of `scale` and `error`, which they
    // would spoil.
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
      if (x != y) return false;
      continue;
    }
    scale = std::max(scale, std::abs(dx));
    error = std::max(error, std::abs(dx - dy));
  }
  return error <= tolerance * scale;
}

}  // namespace

bool sameValues(const std::string& before, const std::string& after, double tolerance) {
  std::istringstream a(before), b(after);
  std::string x, y;
  while (true) {
    // Outputs with different numbers of lines differ, even when the shared lines agree.
    bool moreA = bool(std::getline(a, x)), moreB = bool(std::getline(b, y));
    if (!moreA || !moreB) return moreA == moreB;
    if (!sameLine(x, y, tolerance)) return false;
  }
}

}  // namespace tesk::eval
