// The bufferization ops and the gpu barrier: what their verifiers refuse, and what the evaluator
// makes of them.
#include <gtest/gtest.h>

#include "Evaluator.h"
#include "Pipeline.h"
#include "tesk/dialects/gpu/GPUDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"

namespace tesk {
namespace {

// Programs are given as text and either only read, to collect what the verifiers report, or read
// and then evaluated on textual inputs. Both paths share messages_, which the diagnostic handler
// fills, so each helper clears it before reading.
class BufferizationOpsTest : public ::testing::Test {
 protected:
  /// The first diagnostic of reading `body` as a function of `signature`; empty when none.
  std::string firstMessage(const std::string& signature, const std::string& body) {
    messages_.clear();
    // The module is held by an owning reference, so it is released on return. Just its diagnostics
    // matter here.
    OwningOpRef<ModuleOp> module =
        host::readProgram(context_, "func.func @f(" + signature + ") {\n" + body + "\n}\n", "t");
    return messages_.empty() ? "" : messages_.front();
  }

  eval::Outcome run(const std::string& text, const std::string& args) {
    messages_.clear();
    OwningOpRef<ModuleOp> module = host::readProgram(context_, text, "t");
    // A program that cannot be read becomes a failed outcome carrying the first diagnostic, so a
    // test sees reading errors and evaluation errors in the same field.
    if (!module) return {false, "", messages_.empty() ? "cannot read" : messages_.front()};
    eval::Inputs inputs;
    inputs.args = args;
    return eval::evaluate(*module, inputs);
  }

  TESKContext context_{host::makeRegistry()};
  std::vector<std::string> messages_;
  // The handler refers to context_ and writes to messages_. Being declared last, it is built after
  // both and destroyed before them, so it never outlives what it uses.
  ScopedDiagnosticHandler handler_{&context_,
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
};

// The destination of materialize_in_destination decides its form. A tensor destination needs
// exactly one result of its type, while a buffer destination needs the writable mark and must have
// no result. For alloc_tensor each `?` takes one size operand, except with copy, where the size
// comes from the copied tensor and an explicit one is refused.
TEST_F(BufferizationOpsTest, VerifiersRefuseMismatchedOperands) {
  struct Row {
    const char* signature;
    const char* body;
    const char* message;
  } rows[] = {
      {"%n: index", "%a = bufferization.alloc_tensor() : tensor<?xf32>\nfunc.return",
       "expected 1 dynamic sizes for tensor<?xf32>, got 0"},
      {"%t: tensor<?xf32>, %n: index",
       "%a = bufferization.alloc_tensor(%n) copy(%t : tensor<?xf32>) : tensor<?xf32>\n"
       "func.return",
       "dynamic sizes not needed when copying a tensor"},
      {"%t: tensor<4xf32>",
       "%a = bufferization.alloc_tensor() copy(%t : tensor<4xf32>) : tensor<4xi32>\nfunc.return",
       "expected the copied tensor to be of the result type"},
      {"%t: tensor<4xf32>, %d: tensor<5xf32>",
       "%r = bufferization.materialize_in_destination %t in %d : (tensor<4xf32>, tensor<5xf32>) "
       "-> tensor<5xf32>\nfunc.return",
       "expected the source and the destination to have the same shape and element type"},
      {"%t: tensor<4xf32>, %m: memref<4xf32>",
       "bufferization.materialize_in_destination %t in %m : (tensor<4xf32>, memref<4xf32>) -> ()"
       "\nfunc.return",
       "expected 'writable' for a buffer destination"},
      {"%t: tensor<4xf32>, %m: memref<4xf32>",
       "%r = bufferization.materialize_in_destination %t in %m {writable} : (tensor<4xf32>, "
       "memref<4xf32>) -> tensor<4xf32>\nfunc.return",
       "expected no result for a buffer destination"},
      {"%t: tensor<4xf32>, %d: tensor<4xf32>",
       "bufferization.materialize_in_destination %t in %d : (tensor<4xf32>, tensor<4xf32>) -> ()"
       "\nfunc.return",
       "expected one result of the destination's type"},
      {"%m: memref<4xf32>",
       "%t = bufferization.to_tensor %m : memref<4xf32> to tensor<5xf32>\nfunc.return",
       "expected the buffer and the tensor to have the same shape and element type"},
      {"%t: tensor<4xf32>",
       "%m = bufferization.to_buffer %t : tensor<4xf32> to memref<4xi32>\nfunc.return",
       "expected the tensor and the buffer to have the same shape and element type"},
  };
  for (const Row& row : rows)
    EXPECT_NE(firstMessage(row.signature, row.body).find(row.message), std::string::npos)
        << row.body << "\n got: " << firstMessage(row.signature, row.body);
}

TEST_F(BufferizationOpsTest, CastsCopySoThatLaterWritesDoNotShowThrough) {
  // The tensor taken from the buffer keeps the old contents after the buffer is overwritten,
  // and a buffer made from a tensor is a buffer of its own.
  const char* program = R"(
func.func @f(%m: memref<3xi32>, %t: tensor<3xi32>) -> (tensor<3xi32>, tensor<3xi32>) {
  %before = bufferization.to_tensor %m : memref<3xi32> to tensor<3xi32>
  bufferization.materialize_in_destination %t in %m {writable} : (tensor<3xi32>, memref<3xi32>) -> ()
  %b = bufferization.to_buffer %before : tensor<3xi32> to memref<3xi32>
  %c0 = arith.constant 0 : index
  %v = arith.constant 9 : i32
  memref.store %v, %b[%c0] : memref<3xi32>
  %after = bufferization.to_tensor %m : memref<3xi32> to tensor<3xi32>
  func.return %before, %after : tensor<3xi32>, tensor<3xi32>
}
)";
  // %m starts as 1 2 3 and %t as 7 8 9. %before must still read 1 2 3 after %m is overwritten. The
  // store of 9 goes to %b alone: if %b shared memory with %before, the first line would read 9 2
  // 3, and if it shared with %m, the second would read 9 8 9.
  eval::Outcome outcome = run(program, "3xi32: 1 2 3\n3xi32: 7 8 9\n");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.text, "3xi32: 1 2 3\n3xi32: 7 8 9\n3xi32: 7 8 9\n");
}

// Allocating without contents is legal by itself. What fails is returning %fresh, whose elements
// were never given a value, and this fails the whole evaluation even though %copy is a
// well-defined 4 5.
TEST_F(BufferizationOpsTest, AnAllocationWithoutCopyIsUndefined) {
  const char* program = R"(
func.func @f(%t: tensor<2xi32>) -> (tensor<2xi32>, tensor<2xi32>) {
  %copy = bufferization.alloc_tensor() copy(%t : tensor<2xi32>) : tensor<2xi32>
  %fresh = bufferization.alloc_tensor() : tensor<2xi32>
  func.return %copy, %fresh : tensor<2xi32>, tensor<2xi32>
}
)";
  eval::Outcome outcome = run(program, "2xi32: 4 5\n");
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("undefined"), std::string::npos) << outcome.error;
}

TEST_F(BufferizationOpsTest, AddressSpacesNameTheirMemory) {
  // The attribute belongs to the gpu dialect, so the dialect is loaded into the context before the
  // attribute is created.
  context_.getOrLoadDialect<gpu::GPUDialect>();
  auto workgroup = gpu::AddressSpaceAttr::get(&context_, gpu::AddressSpace::Workgroup);
  EXPECT_EQ(workgroup.getValue(), gpu::AddressSpace::Workgroup);
}

}  // namespace
}  // namespace tesk
