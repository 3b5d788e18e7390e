// How fast the IR core reads, writes and copies programs of N structured ops. The benchmarks
// report bytes per second where they read or write text, so they compare with `wc -w`.
#include <benchmark/benchmark.h>

#include "Pipeline.h"
#include "Programs.h"
#include "tesk/bytecode/Bytecode.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/ir/Region.h"

namespace tesk::host {
namespace {

struct Program {
  explicit Program(int64_t count) : text(makeProgram(count)), context(makeRegistry()) {
    root = readProgram(context, text, "bench");
    if (!root) return;
    raw_ostream os(bytecode);
    if (failed(writeBytecode(*root, os))) root = nullptr;
  }
  std::string text;
  std::string bytecode;
  TESKContext context;
  OwningOpRef<ModuleOp> root;
};

void readText(benchmark::State& state) {
  Program program(state.range(0));
  if (!program.root) return state.SkipWithError("the program does not read");
  for (auto _ : state) {
    OwningOpRef<ModuleOp> read = readProgram(program.context, program.text, "bench");
    benchmark::DoNotOptimize(read.get());
    // Only reading is timed, not destroying what was read.
    state.PauseTiming();
    read.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(program.text.size()));
}

void writeText(benchmark::State& state) {
  Program program(state.range(0));
  if (!program.root) return state.SkipWithError("the program does not read");
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    (void)writeProgram(*program.root, EmitForm::Text, text);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(bytes));
}

void readBytecode(benchmark::State& state) {
  Program program(state.range(0));
  if (!program.root) return state.SkipWithError("the program does not read");
  // Reading alone: the reader builds only what it can check as it goes, and what a host then
  // verifies is the same as for text.
  for (auto _ : state) {
    Block block;
    if (failed(tesk::readBytecode(program.bytecode, &block, &program.context, "bench")))
      return state.SkipWithError("the bytecode does not read");
    benchmark::DoNotOptimize(&block.front());
    // As for text, destroying what was read is not timed.
    state.PauseTiming();
    block.front().erase();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(program.text.size()));
}

void cloneProgram(benchmark::State& state) {
  Program program(state.range(0));
  if (!program.root) return state.SkipWithError("the program does not read");
  for (auto _ : state) {
    IRMapping mapping;
    OwningOpRef<> copy = program.root->getOperation()->clone(mapping);
    benchmark::DoNotOptimize(copy.get());
  }
}

void overIRSizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(readText)->Name("read_text")->Apply(overIRSizes);
BENCHMARK(writeText)->Name("write_text")->Apply(overIRSizes);
BENCHMARK(readBytecode)->Name("read_bytecode")->Apply(overIRSizes);
BENCHMARK(cloneProgram)->Name("clone")->Apply(overIRSizes);

}  // namespace
}  // namespace tesk::host
