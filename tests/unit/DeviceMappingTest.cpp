// The gpu mapping attributes that parallel loops and promoted buffers name, and the vector scale
// that scalable sizes are multiples of.
#include <gtest/gtest.h>

#include "Evaluator.h"
#include "Pipeline.h"
#include "tesk/dialects/gpu/GPUDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"
#include "tesk/text/Parser.h"

namespace tesk {
namespace {

// Parses gpu mapping attributes from text, compares their ids and kinds with what the builders
// give, and prints them back; a second test evaluates a small program at several vector scales.
// Both use one context made from the host registry. Diagnostics are collected in messages_, which
// explains failed parses and lets the tests check the wording of an expected error.
class DeviceMappingTest : public ::testing::Test {
 protected:
  std::string print(Attribute attr) {
    std::string text;
    raw_ostream os(text);
    os << attr;
    return text;
  }

  TESKContext context_{host::makeRegistry()};
  std::vector<std::string> messages_;
  // Declared after the context and messages_, so it is destroyed before both.
  ScopedDiagnosticHandler handler_{&context_,
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
};

TEST_F(DeviceMappingTest, MappingsCarryTheirIdsKindAndPosition) {
  context_.getOrLoadDialect<gpu::GPUDialect>();
  struct Row {
    const char* text;
    int64_t id;
    bool linear;
    // For a linear mapping this is the id minus 3, since ids 0 to 2 are x, y and z: linear_dim_2
    // has id 5 and relative index 2. Otherwise it equals the id.
    int64_t relative;
  } rows[] = {
      {"#gpu.thread<x>", 0, false, 0},
      {"#gpu.thread<z>", 2, false, 2},
      {"#gpu.thread<linear_dim_0>", 3, true, 0},
      {"#gpu.thread<linear_dim_2>", 5, true, 2},
      {"#gpu.block<y>", 1, false, 1},
      {"#gpu.block<linear_dim_9>", 12, true, 9},
      {"#gpu.memory_space<workgroup>", 2, false, 2},
  };
  for (const Row& row : rows) {
    Attribute attr = parseAttribute(row.text, &context_);
    ASSERT_TRUE(attr) << row.text;
    auto mapping = dyn_cast<DeviceMappingAttrInterface>(attr);
    ASSERT_TRUE(mapping) << row.text;
    EXPECT_EQ(mapping.getMappingId(), row.id) << row.text;
    EXPECT_EQ(mapping.isLinearMapping(), row.linear) << row.text;
    EXPECT_EQ(mapping.getRelativeIndex(), row.relative) << row.text;
    EXPECT_EQ(print(attr), row.text);
  }

  // The builders give the parsed attributes; a thread and a block of one id differ.
  EXPECT_EQ(Attribute(gpu::GPUThreadMappingAttr::get(&context_, 5)),
            parseAttribute("#gpu.thread<linear_dim_2>", &context_));
  EXPECT_EQ(gpu::GPUThreadMappingAttr::get(&context_, gpu::MappingId::DimY).getMapping(),
            gpu::MappingId::DimY);
  // Both hold id 0, so only the attribute kind tells them apart; the casts to Attribute give the
  // two a common type to compare.
  EXPECT_NE(Attribute(gpu::GPUBlockMappingAttr::get(&context_, 0)),
            Attribute(gpu::GPUThreadMappingAttr::get(&context_, 0)));
  // The last id is 12, linear_dim_9, so 13 is the first one past the end; the builder answers with
  // a null attribute.
  EXPECT_FALSE(gpu::GPUThreadMappingAttr::get(&context_, 13));
  EXPECT_FALSE(gpu::GPUThreadMappingAttr::get(&context_, -1));

  // The first element spells out std::pair so that the list's element type can be deduced; the
  // braced ones convert to it.
  for (auto [text, space] : {std::pair{"#gpu.memory_space<global>", gpu::AddressSpace::Global},
                             {"#gpu.memory_space<workgroup>", gpu::AddressSpace::Workgroup},
                             {"#gpu.memory_space<private>", gpu::AddressSpace::Private}}) {
    auto attr = dyn_cast<gpu::GPUMemorySpaceMappingAttr>(parseAttribute(text, &context_));
    ASSERT_TRUE(attr) << text;
    EXPECT_EQ(attr.getAddressSpace(), space);
    EXPECT_EQ(Attribute(gpu::GPUMemorySpaceMappingAttr::get(&context_, space)), Attribute(attr));
  }
  EXPECT_FALSE(isa<gpu::GPUThreadMappingAttr>(parseAttribute("#gpu.block<x>", &context_)));

  // Cleared so that front() below is the first message of this failed parse.
  messages_.clear();
  EXPECT_FALSE(parseAttribute("#gpu.thread<w>", &context_));
  ASSERT_FALSE(messages_.empty());
  EXPECT_NE(messages_.front().find("expected one of: x, y, z, linear_dim_0"), std::string::npos)
      << messages_.front();
}

TEST_F(DeviceMappingTest, TheEvaluatorRunsScalableSizesAtTheScaleItIsGiven) {
  const char* program = R"(
    func.func @f() -> index {
      %c4 = arith.constant 4 : index
      %vs = vector.vscale
      %n = arith.muli %vs, %c4 : index
      func.return %n : index
    }
  )";
  OwningOpRef<ModuleOp> module = host::readProgram(context_, program, "scale.tesk");
  ASSERT_TRUE(module) << (messages_.empty() ? "" : messages_.front());
  // One module is evaluated repeatedly and only the scale changes: scale 3 gives 3 * 4 = 12.
  for (auto [scale, text] : {std::pair{1, "index: 4\n"}, {2, "index: 8\n"}, {3, "index: 12\n"}}) {
    eval::Inputs inputs;
    inputs.vscale = scale;
    eval::Outcome outcome = eval::evaluate(*module, inputs);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.text, text);
  }
  eval::Inputs zero;
  zero.vscale = 0;
  // The same module ran above, so this failure comes from the zero scale alone.
  eval::Outcome outcome = eval::evaluate(*module, zero);
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("vector scale"), std::string::npos) << outcome.error;
}

}  // namespace
}  // namespace tesk
