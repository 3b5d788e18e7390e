// Functions, calls and returns; loops, parallel loops and conditionals; affine index arithmetic.
#include <algorithm>

#include "Machine.h"
#include "tesk/ir/Attributes.h"

namespace tesk::eval {

namespace {

// The op around a terminator collects the yielded values itself, as runFor and runIf do from the
// body block after it has run, so the step has no work of its own.
void runNothing(Machine&, Frame&, const Step&) {}

void runCall(Machine& machine, Frame& frame, const Step& s) {
  std::vector<RValue> args;
  // Copying an RValue copies its shared pointer and not the elements, so a shaped argument still
  // views the caller's store.
  for (int slot : s.in) args.push_back(frame[slot]);
  auto callee = s.op->getAttrOfType<SymbolRefAttr>("callee");
  if (!callee) fail("a call without a callee");
  std::vector<RValue> results = machine.call(callee.getValue(), std::move(args));
  for (size_t i = 0; i < s.out.size(); ++i) frame[s.out[i]] = std::move(results[i]);
}

// The operands are the lower bound, the upper bound, the step and then the initial carried values;
// the body's arguments are the induction variable followed by the carried values.
void runFor(Machine& machine, Frame& frame, const Step& s) {
  const CompiledBlock& body = s.regions[0];
  unsigned width = IntegerAttr::getWidth(s.op->getOperand(0).getType());
  for (int i = 0; i < 3; ++i)
    if (!frame[s.in[i]].defined) fail("scf.for with an undefined bound or step");
  int64_t lower = frame[s.in[0]].bits.i, upper = frame[s.in[1]].bits.i,
          step = frame[s.in[2]].bits.i;
  // A step of 0 would otherwise give next == iv below and end the loop quietly after one round.
  if (step <= 0) fail("scf.for with a step that is not positive: " + std::to_string(step));
  std::vector<RValue> carried;
  for (size_t i = 3; i < s.in.size(); ++i) carried.push_back(frame[s.in[i]]);
  // With lower >= upper the body does not run and the initial carried values become the results.
  for (int64_t iv = lower; iv < upper;) {
    frame[body.args[0]] = scalar(s.op->getOperand(0).getType(), iv);
    for (size_t i = 0; i < carried.size(); ++i) frame[body.args[i + 1]] = std::move(carried[i]);
    machine.runBlock(frame, body);
    // The yields are gathered as a whole before the next round overwrites the body's arguments, so
    // a body that yields its arguments swapped still works.
    carried = machine.yielded(frame, body);
    // The sum is taken unsigned, where overflow is defined, and then wrapped to the variable's
    // width. For i8, 120 + 10 gives 130, which wraps to -126; that is below 120, so the loop ends.
    int64_t next = wrap(static_cast<int64_t>(uint64_t(iv) + uint64_t(step)), width);
    if (next <= iv) break;  // the step carried the variable past the largest value
    iv = next;
  }
  for (size_t i = 0; i < s.out.size(); ++i) frame[s.out[i]] = std::move(carried[i]);
}

void runIf(Machine& machine, Frame& frame, const Step& s) {
  const RValue& condition = frame[s.in[0]];
  if (!condition.defined) fail("scf.if on an undefined condition");
  // Only the low bit counts, because a true i1 is kept sign-extended as -1. Region 0 is the then
  // branch, region 1 the else branch.
  const CompiledBlock& branch = s.regions[condition.bits.i & 1 ? 0 : 1];
  if (branch.steps.empty()) {
    if (!s.out.empty()) fail("scf.if without the branch its results need");
    return;
  }
  machine.runBlock(frame, branch);
  // Copied and not moved: a yielded slot may belong to a value from outside the branch that later
  // steps still read.
  for (size_t i = 0; i < s.out.size(); ++i) frame[s.out[i]] = frame[branch.yields[i]];
}

// `next` is the cursor into the dynamic operands. It goes on by reference, so consecutive calls
// take up where the last one stopped; an absent attribute counts as an empty list.
std::vector<int64_t> forallList(Operation* op, const char* name, Frame& frame,
                                const std::vector<int>& slots, size_t& next) {
  auto statics = op->getAttrOfType<DenseI64ArrayAttr>(name);
  return mixed(statics ? statics.getValue() : ArrayRef<int64_t>(), frame, slots, next);
}

void runForall(Machine& machine, Frame& frame, const Step& s) {
  Operation* op = s.op;
  size_t numOutputs = op->getNumResults();
  size_t next = 0;
  // The outputs are the last operands; what stands before them are the dynamic bounds and steps.
  std::vector<int> bounds(s.in.begin(), s.in.end() - numOutputs);
  std::vector<int64_t> upper = forallList(op, "static_upper_bound", frame, bounds, next);
  std::vector<int64_t> lower, step;
  if (auto lowers = op->getAttrOfType<DenseI64ArrayAttr>("static_lower_bound");
      lowers && !lowers.getValue().empty()) {
    // With lower bounds present the dynamic operands come in the order lower, upper, step. The
    // upper bounds read above started at the first operand, so the cursor goes back and they are
    // read again in their place.
    next = 0;
    lower = forallList(op, "static_lower_bound", frame, bounds, next);
    upper = forallList(op, "static_upper_bound", frame, bounds, next);
    step = forallList(op, "static_step", frame, bounds, next);
  } else {
    lower.assign(upper.size(), 0);
    step.assign(upper.size(), 1);
  }
  std::vector<int64_t> counts;
  for (size_t d = 0; d < upper.size(); ++d) {
    if (step[d] <= 0)
      fail("scf.forall with a step that is not positive: " + std::to_string(step[d]));
    // Rounds up: from 0 to 10 by 4 gives (10 + 3) / 4 = 3 iterations, at 0, 4 and 8. An empty
    // range gives 0, nothing is visited and the results stay copies of the inits.
    counts.push_back(upper[d] > lower[d] ? (upper[d] - lower[d] + step[d] - 1) / step[d] : 0);
  }
  const CompiledBlock& body = s.regions[0];
  Machine::ForallWrites writes;
  for (size_t i = 0; i < numOutputs; ++i) {
    const RValue& init = frame[s.in[s.in.size() - numOutputs + i]];
    writes.outputSlots.push_back(body.args[upper.size() + i]);
    // The results are separate copies, so filling them does not change the inits that the
    // iterations read.
    writes.results.push_back(copyToTensor(init, op->getResult(i).getType()));
    // One entry for each element. The value -1 matches no iteration, as forEachIndex numbers them
    // from 0.
    writes.writer.emplace_back(init.numElements(), -1);
  }
  Machine::ForallWrites* outer = machine.forall;
  writes.outer = outer;
  Type index = IndexType::get(op->getContext());
  forEachIndex(counts, [&](const int64_t* position, int64_t n) {
    for (size_t d = 0; d < counts.size(); ++d)
      frame[body.args[d]] = scalar(index, lower[d] + position[d] * step[d]);
    // Every iteration sees the outputs as they were before the loop.
    for (size_t i = 0; i < numOutputs; ++i)
      frame[body.args[counts.size() + i]] = frame[s.in[s.in.size() - numOutputs + i]];
    writes.iteration = n;
    // Set just around the body and put back afterwards, so that a loop nested in another leaves
    // the outer loop's record in place for the steps that follow it.
    machine.forall = &writes;
    machine.runBlock(frame, body);
    machine.forall = outer;
  });
  for (size_t i = 0; i < numOutputs; ++i) frame[s.out[i]] = std::move(writes.results[i]);
}

// Runs in the frame of the surrounding loop body, while machine.forall still points at the record
// runForall has set for this iteration.
void runInParallel(Machine& machine, Frame& frame, const Step& s) {
  machine.runBlock(frame, s.regions[0]);
}

// Serves three ops by the sign of s.imm: negative keeps the smallest result, positive the largest,
// zero the first. For results 7, 3, 5 that is 3, 7 and 7.
void runAffine(Machine&, Frame& frame, const Step& s) {
  auto map = s.op->getAttrOfType<AffineMapAttr>("map").getValue();
  int64_t inputs[16];
  // Must come before the copy, since `inputs` has a fixed size. The dimension operands come first
  // and the symbols follow them directly.
  if (s.in.size() > 16) fail("an affine map with too many operands");
  for (size_t i = 0; i < s.in.size(); ++i) inputs[i] = frame[s.in[i]].bits.i;
  ArrayRef<int64_t> dims(inputs, map.getNumDims());
  ArrayRef<int64_t> symbols(inputs + map.getNumDims(), map.getNumSymbols());
  std::optional<int64_t> chosen;
  for (AffineExpr expr : map.getResults()) {
    quab::CheckedInt value = expr.evaluate(dims, symbols);
    if (!value) fail("an affine expression that overflows or divides by a non-positive number");
    int64_t v = *value;
    if (!chosen || (s.imm < 0 ? v < *chosen : s.imm > 0 ? v > *chosen : false)) chosen = v;
  }
  if (!chosen) fail("an affine map without results");
  frame[s.out[0]] = scalar(s.op->getResult(0).getType(), *chosen);
}

}  // namespace

// Each entry runs when an op is compiled and picks the handler that later executes the step.
// affine.min and affine.max also set the sign runAffine selects by; with a single result, as in
// affine.apply, the sign makes no difference.
void addStructureOps(std::unordered_map<std::string, Compiler>& table) {
  for (const char* name : {"func.return", "scf.yield", "tensor.yield", "linalg.yield"})
    table[name] = [](Machine&, Step& s) { s.run = runNothing; };
  table["func.call"] = [](Machine&, Step& s) { s.run = runCall; };
  table["scf.for"] = [](Machine&, Step& s) { s.run = runFor; };
  table["scf.if"] = [](Machine&, Step& s) { s.run = runIf; };
  table["scf.forall"] = [](Machine&, Step& s) { s.run = runForall; };
  table["scf.forall.in_parallel"] = [](Machine&, Step& s) { s.run = runInParallel; };
  table["affine.apply"] = [](Machine&, Step& s) { s.run = runAffine; };
  table["affine.min"] = [](Machine&, Step& s) {
    s.imm = -1;
    s.run = runAffine;
  };
  table["affine.max"] = [](Machine&, Step& s) {
    s.imm = 1;
    s.run = runAffine;
  };
}

}  // namespace tesk::eval
