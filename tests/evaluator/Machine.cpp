/*
 * Turns functions of a module, on their first call, into steps that refer to values by slot
 * number, and runs those steps on a frame of run-time values. A call finds or compiles the
 * function, binds the arguments to the slots of its entry block, runs the steps in order and
 * copies out the operands of the terminator. Compiling descends through blocks, ops and regions,
 * and slot() works only during it, since it numbers values through two pointers set for the
 * function being compiled. While a forall runs, buffer writes are also recorded element by
 * element, so that two iterations writing the same element fail.
 */
#include "Machine.h"

#include "tesk/ir/Attributes.h"

namespace tesk::eval {

Machine::Machine(Operation* module) : module_(module) {
  addScalarOps(compilers_);
  addStructureOps(compilers_);
  addTensorOps(compilers_);
  addMemRefOps(compilers_);
  addLinalgOps(compilers_);
  addConvolutionOps(compilers_);
  addWinogradOps(compilers_);
  addVectorOps(compilers_);
}

Operation* Machine::findFunction(StringRef name) {
  for (Operation& op : module_->getRegion(0).front()) {
    if (op.getName().getStringRef() != "func.func") continue;
    auto symbol = op.getAttrOfType<StringAttr>("sym_name");
    // An empty name takes the first function in module order that has a symbol name.
    if (symbol && (name.empty() || symbol.getValue() == name)) return &op;
  }
  return nullptr;
}

int Machine::slot(Value value) {
  // A value seen for the first time gets the current count as its slot, and the count then grows;
  // later uses find the same number. The first value gets 0, the second 1.
  auto [it, inserted] = slots_->try_emplace(value.getImpl(), *numSlots_);
  if (inserted) ++*numSlots_;
  return it->second;
}

Machine::Function& Machine::compiled(StringRef name) {
  auto found = functions_.find(std::string(name));
  if (found != functions_.end()) {
    // A null entry marks a function whose compilation has begun but not ended.
    if (!found->second) fail("recursion while compiling function @" + std::string(name));
    return *found->second;
  }
  Operation* op = findFunction(name);
  if (!op) fail("no function @" + std::string(name));
  if (op->getRegion(0).empty()) fail("function @" + std::string(name) + " has no body");
  functions_[std::string(name)] = nullptr;
  auto function = std::make_unique<Function>();
  function->op = op;
  std::unordered_map<void*, int> slots;
  auto* savedSlots = slots_;
  auto* savedCount = numSlots_;
  // The value map is needed only while compiling, but the count lives in the Function because
  // call() sizes each frame by it. Nested regions share both, so their values live in the same
  // frame.
  slots_ = &slots;
  numSlots_ = &function->numSlots;
  function->body = compileBlock(op->getRegion(0).front());
  slots_ = savedSlots;
  numSlots_ = savedCount;
  return *(functions_[std::string(name)] = std::move(function));
}

CompiledBlock Machine::compileBlock(Block& block) {
  CompiledBlock compiled;
  for (BlockArgument arg : block.getArguments()) compiled.args.push_back(slot(arg));
  for (Operation& op : block) compiled.steps.push_back(compileOp(&op));
  if (!block.empty()) {
    compiled.terminator = &block.back();
    // The last op is taken as the terminator, so its input slots are the yields. An empty block
    // keeps a null terminator and yields nothing.
    compiled.yields = compiled.steps.back().in;
  }
  return compiled;
}

Step Machine::compileOp(Operation* op) {
  Step step;
  step.op = op;
  for (Value operand : op->getOperands()) step.in.push_back(slot(operand));
  for (Value result : op->getResults()) step.out.push_back(slot(result));
  // Only the first block of a region is compiled. An empty region still adds an empty block, so
  // that positions in `regions` match those in the op.
  for (Region& region : op->getRegions())
    step.regions.push_back(region.empty() ? CompiledBlock() : compileBlock(region.front()));
  auto compiler = compilers_.find(std::string(op->getName().getStringRef()));
  if (compiler == compilers_.end())
    fail("the evaluator has no semantics for '" + std::string(op->getName().getStringRef()) + "'");
  // Runs last because the family's compiler may rely on `in`, `out` and `regions` being filled.
  compiler->second(*this, step);
  return step;
}

void Machine::bind(Frame& frame, const CompiledBlock& block, std::vector<RValue> args) {
  // Needs at least as many values as the block has arguments; nothing here checks it, so call()
  // compares the counts first.
  for (size_t i = 0; i < block.args.size(); ++i) frame[block.args[i]] = std::move(args[i]);
}

void Machine::runBlock(Frame& frame, const CompiledBlock& block) {
  // The extra one makes an empty block count too: three steps charge 4, none charge 1.
  charge(int64_t(block.steps.size()) + 1);
  for (const Step& step : block.steps) {
    step.run(*this, frame, step);
    if (forall)
      for (int slot : step.writtenBuffers) noteBufferWrites(frame[slot]);
  }
}

void Machine::noteBufferWrite(const RValue& buffer, const int64_t* index) {
  if (!buffer.store || !buffer.store->isBuffer) return;
  // Elements are told apart by their position in the store, so writes through two different views
  // of one buffer still meet.
  int64_t at = buffer.locate(index);
  for (ForallWrites* writes = forall; writes; writes = writes->outer) {
    std::vector<int64_t>& writer = writes->bufferWriter[buffer.store.get()];
    if (writer.empty()) {
      // -1 means that no iteration has written the element yet.
      writer.assign(buffer.store->data.size(), -1);
      writes->writtenStores.push_back(buffer.store);
    }
    // An iteration may write an element again. If iteration 0 wrote element 5, a second write by 0
    // passes and one by iteration 1 fails, at each enclosing level.
    if (writer[at] >= 0 && writer[at] != writes->iteration)
      fail("two scf.forall iterations write element " + std::to_string(at) + " of a buffer");
    writer[at] = writes->iteration;
  }
}

void Machine::noteBufferWrites(const RValue& buffer) {
  if (!buffer.store || !buffer.store->isBuffer) return;
  forEachIndex(buffer.shape,
               [&](const int64_t* index, int64_t) { noteBufferWrite(buffer, index); });
}

std::vector<RValue> Machine::yielded(Frame& frame, const CompiledBlock& block) {
  std::vector<RValue> values;
  for (int slot : block.yields) values.push_back(frame[slot]);
  return values;
}

std::vector<RValue> Machine::call(StringRef name, std::vector<RValue> args) {
  // Bounds recursion at run time: 200 nested calls pass and the next one fails.
  if (++depth_ > 200) fail("calls nested too deep");
  Function& function = compiled(name);
  if (args.size() != function.body.args.size()) fail("a call with the wrong number of arguments");
  Frame frame(function.numSlots);
  bind(frame, function.body, std::move(args));
  runBlock(frame, function.body);
  --depth_;
  return yielded(frame, function.body);
}

RValue scalar(Type type, int64_t value) {
  RValue result;
  result.type = type;
  result.bits.i = value;
  return result;
}

RValue scalarF(Type type, double value) {
  RValue result;
  result.type = type;
  result.bits.f = value;
  return result;
}

std::vector<int64_t> mixed(ArrayRef<int64_t> statics, Frame& frame, const std::vector<int>& slots,
                           size_t& next) {
  std::vector<int64_t> values;
  for (int64_t value : statics) {
    if (!ShapedType::isDynamic(value)) {
      values.push_back(value);
      continue;
    }
    if (next >= slots.size()) fail("a dynamic entry without its value");
    // `next` is the caller's and moves on with each dynamic entry, so several lists can draw on
    // one operand list in turn. With statics [4, ?, ?] and `next` at 1, the result is 4 and the
    // values of slots[1] and slots[2], and `next` ends at 3.
    const RValue& entry = frame[slots[next++]];
    if (!entry.defined) fail("an undefined offset, size or stride");
    values.push_back(entry.bits.i);
  }
  return values;
}

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text;
  for (size_t d = 0; d < shape.size(); ++d) text += (d ? "x" : "") + std::to_string(shape[d]);
  return text.empty() ? "a scalar" : text;
}

void checkShape(Type type, const std::vector<int64_t>& shape, const char* what) {
  auto shaped = cast<ShapedType>(type);
  if (!shaped.hasRank()) return;
  bool fits = shaped.getRank() == static_cast<int64_t>(shape.size());
  // A wrong rank stops the loop before its first turn, so no dimension beyond the type's rank is
  // asked for.
  for (size_t d = 0; fits && d < shape.size(); ++d)
    fits = shaped.isDynamicDim(d) || shaped.getDimSize(d) == shape[d];
  if (!fits) {
    std::string text;
    raw_ostream os(text);
    os << type;
    fail(std::string("shape mismatch in ") + what + ": a value of " + shapeText(shape) +
         " where '" + text + "' is expected");
  }
}

}  // namespace tesk::eval
