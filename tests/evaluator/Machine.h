// The evaluator's inside: each function is compiled once into steps that name their operands and
// results by slot, so that running a step costs no lookup. Each family of ops adds its steps.
#pragma once

#include <unordered_map>

#include "Values.h"
#include "tesk/ir/Operation.h"

namespace tesk::eval {

class Machine;
struct Step;
using Frame = std::vector<RValue>;
using Handler = void (*)(Machine&, Frame&, const Step&);

struct CompiledBlock {
  std::vector<int> args;
  std::vector<Step> steps;
  /// The slots of the terminator's operands.
  std::vector<int> yields;
  Operation* terminator = nullptr;
};

struct Step {
  Operation* op;
  Handler run;
  std::vector<int> in;
  std::vector<int> out;
  std::vector<CompiledBlock> regions;
  /// What the family precomputes: an element kind, a predicate, a scalar function.
  Elem elem;
  Elem source;
  int64_t imm = 0;
  /// The row of a family's table that the op is.
  int64_t variant = 0;
  Bits (*kernel)(const Step&, Bits, Bits, Bits) = nullptr;
  std::shared_ptr<RValue> constant;
  /// The slots of the buffers the op writes in full: a structured op's inits, a copy's target.
  std::vector<int> writtenBuffers;
};

/// Finds the compiler of an op by name; each family registers its ops.
using Compiler = void (*)(Machine&, Step&);
void addScalarOps(std::unordered_map<std::string, Compiler>& table);
void addStructureOps(std::unordered_map<std::string, Compiler>& table);
void addTensorOps(std::unordered_map<std::string, Compiler>& table);
void addMemRefOps(std::unordered_map<std::string, Compiler>& table);
void addLinalgOps(std::unordered_map<std::string, Compiler>& table);
void addConvolutionOps(std::unordered_map<std::string, Compiler>& table);
void addWinogradOps(std::unordered_map<std::string, Compiler>& table);
void addVectorOps(std::unordered_map<std::string, Compiler>& table);

class Machine {
 public:
  explicit Machine(Operation* module);

  /// Runs function `name` on `args`.
  std::vector<RValue> call(StringRef name, std::vector<RValue> args);

  /// Runs the steps of `block` after binding its arguments; the yielded values stay in their
  /// slots, named by `block.yields`.
  void runBlock(Frame& frame, const CompiledBlock& block);
  void bind(Frame& frame, const CompiledBlock& block, std::vector<RValue> args);
  std::vector<RValue> yielded(Frame& frame, const CompiledBlock& block);

  /// The slot of `value` in its function's frame.
  int slot(Value value);
  Operation* findFunction(StringRef name);

  // The state of the forall iterations around the running step; see the scf family.
  struct ForallWrites;
  ForallWrites* forall = nullptr;
  /// Records that the running step writes the element of `buffer` at `index`, or every
  /// element of `buffer`; a fault when another iteration of an enclosing forall wrote it.
  void noteBufferWrite(const RValue& buffer, const int64_t* index);
  void noteBufferWrites(const RValue& buffer);
  /// The loop indices of the running structured op, which `linalg.index` reads.
  const int64_t* loopIndices = nullptr;
  /// The factor of scalable sizes, which `vector.vscale` yields.
  int64_t vscale = 1;
  /// The mask of the running `vector.mask`, which its one op obeys.
  const RValue* activeMask = nullptr;

 private:
  struct Function {
    Operation* op;
    CompiledBlock body;
    int numSlots = 0;
  };
  Function& compiled(StringRef name);
  CompiledBlock compileBlock(Block& block);
  Step compileOp(Operation* op);

  Operation* module_;
  std::unordered_map<std::string, Compiler> compilers_;
  std::unordered_map<std::string, std::unique_ptr<Function>> functions_;
  std::unordered_map<void*, int>* slots_ = nullptr;
  int* numSlots_ = nullptr;
  int depth_ = 0;
};

/// The shared outputs of the running `scf.forall`: what the iterations have written so far, and
/// which iteration wrote each element.
struct Machine::ForallWrites {
  std::vector<int> outputSlots;
  std::vector<RValue> results;
  std::vector<std::vector<int64_t>> writer;
  /// For each buffer written inside the loop, which iteration wrote each element of its store.
  std::unordered_map<const Store*, std::vector<int64_t>> bufferWriter;
  /// The stores of `bufferWriter`, kept while the loop runs: a buffer that one iteration
  /// allocates and frees must not hand its address to another iteration's new buffer.
  std::vector<std::shared_ptr<Store>> writtenStores;
  int64_t iteration = 0;
  /// The writes of the forall around this one, if any.
  ForallWrites* outer = nullptr;
};

// What the families share.
inline int64_t intOf(const RValue& value) { return value.bits.i; }
RValue scalar(Type type, int64_t value);
RValue scalarF(Type type, double value);
/// A static list with its dynamic entries taken from `values` in order.
std::vector<int64_t> mixed(ArrayRef<int64_t> statics, Frame& frame, const std::vector<int>& slots,
                           size_t& next);
std::string shapeText(const std::vector<int64_t>& shape);
/// Fails unless the run-time `shape` fits the static sizes of `type`.
void checkShape(Type type, const std::vector<int64_t>& shape, const char* what);
/// The static sizes of `type` with its dynamic ones taken from `slots` in order.
std::vector<int64_t> shapeOf(Type type, Frame& frame, const std::vector<int>& slots, size_t first);

/// A view of `source` at a strided slice, without the unit sizes that `resultType` drops, as told
/// by the sizes written in the slice op, `staticSizes`; a fault when the slice leaves the source.
RValue sliceView(const RValue& source, const std::vector<int64_t>& offsets,
                 const std::vector<int64_t>& sizes, const std::vector<int64_t>& strides,
                 ArrayRef<int64_t> staticSizes, Type resultType);
/// The offsets, sizes and strides of a slice op whose first dynamic entry is operand `first`.
void sliceLists(const Step& s, Frame& frame, size_t first, std::vector<int64_t>& offsets,
                std::vector<int64_t>& sizes, std::vector<int64_t>& strides);
std::vector<std::vector<int64_t>> reassociation(Operation* op);

}  // namespace tesk::eval
