// The ops that move tensors into new allocations: their text forms, their verifiers, what the
// bufferization routine refuses and why, and the order of the ops that bufferize_to_allocation
// hands back.
#include "ExtensionTestSupport.h"
#include "RecordingListener.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/transforms/memory/BufferizeToAllocation.h"

namespace tesk::transform {
namespace {

using exttest::ExtensionFixture;
using exttest::print;
using exttest::texts;

// Exercises the ops at three levels: as text through the parser and verifier, as direct calls to
// linalg::bufferizeToAllocation under a recording listener, and as transform ops applied to a
// payload. The apply tests parse payload and script from one text, make a state for the sequence,
// bind its block argument to a chosen payload op and then apply a single op of the script, without
// running the sequence itself. The binding has to come before apply, since the op finds its target
// through that handle. The builder test applies nothing and looks only at the built ops.
class MemoryOpsTest : public ExtensionFixture {
 protected:
  /// The first error of reading and verifying `op` alone in a sequence of one op handle, or
  /// nothing.
  std::string firstError(StringRef op) {
    // The op may use only %arg0 as an operand it does not define.
    std::string text = "transform.named_sequence @s(%arg0: !transform.any_op) {\n  " +
                       std::string(op) + "\n  transform.yield\n}\n";
    std::string error;
    // Stays in force for both parsing and verifying and keeps only the first message. It captures
    // error by reference, so error is declared first and outlives it.
    ScopedDiagnosticHandler handler(context.get(), [&](Diagnostic& diag) {
      if (error.empty()) error = diag.str();
    });
    Block program;
    // Verifies only after a successful parse, as front() needs an op to be there. The result of
    // verify is dropped because the handler already holds its message; an empty string means that
    // neither step reported anything.
    if (succeeded(parseSourceString(text, &program, {context.get()})))
      (void)verify(&program.front());
    return error;
  }
};

TEST_F(MemoryOpsTest, EveryFormReadsBackFromTextGenericAndBytecode) {
  // The first form leaves the options out, the second spells them out with the attributes in
  // alphabetical order. promote_tensor likewise appears with and without a memory space.
  const char* forms[] = {
      "%allocated_buffer, %new_ops = transform.structured.bufferize_to_allocation %arg0 : "
      "!transform.any_op",
      "%allocated_buffer, %new_ops = transform.structured.bufferize_to_allocation %arg0 "
      "{alloc_op = \"memref.alloca\", bufferize_destination_only, emit_dealloc, memcpy_op = "
      "\"memref.copy\", memory_space = 3} : !transform.any_op",
      "%0 = transform.structured.promote_tensor %arg1 : !transform.any_value",
      "%0 = transform.structured.promote_tensor to #gpu.address_space<workgroup> %arg1 : "
      "!transform.any_value",
      "%0 = transform.structured.linalg_copy_to_memref %arg0 : (!transform.any_op) -> "
      "!transform.any_op",
      "transform.structured.eliminate_empty_tensors %arg0 : !transform.any_op",
  };
  expectFormsRoundTrip(forms, "%arg0: !transform.any_op, %arg1: !transform.any_value");
}

// The order of the checks is part of what is expected: with alloc_op = "x" and memcpy_op = "y"
// both wrong, the message names the memcpy op. Op names must match exactly, so a trailing space or
// a capital letter is enough for a refusal.
TEST_F(MemoryOpsTest, VerifierNamesTheFirstFault) {
  // Shared start of the messages for this op; the promote_tensor case spells out its own.
  const std::string op = "'transform.structured.bufferize_to_allocation' op ";
  struct Case {
    const char* form;
    // Empty when the form is valid. A std::string, not a pointer, because most entries are joined
    // from op at run time.
    std::string error;
  };
  // The last three cases use the quoted generic form, which lets them state wrong types outright.
  // Two op handles fail at result #0, which has to be a value handle; two value handles pass there
  // and fail at result #1.
  const Case cases[] = {
      {"%b, %n = transform.structured.bufferize_to_allocation %arg0 {memcpy_op = \"linalg.copy\", "
       "alloc_op = \"memref.alloca\"} : !transform.any_op",
       ""},
      {"%b, %n = transform.structured.bufferize_to_allocation %arg0 {memcpy_op = \"memref.copy \"} "
       ": !transform.any_op",
       op + "unsupported memcpy op"},
      {"%b, %n = transform.structured.bufferize_to_allocation %arg0 {memcpy_op = \"Linalg.copy\"} "
       ": !transform.any_op",
       op + "unsupported memcpy op"},
      {"%b, %n = transform.structured.bufferize_to_allocation %arg0 {alloc_op = \"memref.Alloca\"} "
       ": !transform.any_op",
       op + "unsupported alloc op"},
      {"%b, %n = transform.structured.bufferize_to_allocation %arg0 {alloc_op = \"x\", memcpy_op = "
       "\"y\"} : !transform.any_op",
       op + "unsupported memcpy op"},
      {"%b, %n = transform.structured.bufferize_to_allocation %arg0 {memcpy_op = 1} : "
       "!transform.any_op",
       op + "attribute 'memcpy_op' failed to satisfy constraint: string attribute"},
      {"%b, %n = \"transform.structured.bufferize_to_allocation\"(%arg0) <{alloc_op = "
       "\"memref.alloc\", memcpy_op = \"memref.copy\"}> : (!transform.any_op) -> "
       "(!transform.any_op, !transform.any_op)",
       op + "result #0 must be , but got !transform.any_op"},
      {"%b, %n = \"transform.structured.bufferize_to_allocation\"(%arg0) <{alloc_op = "
       "\"memref.alloc\", memcpy_op = \"memref.copy\"}> : (!transform.any_op) -> "
       "(!transform.any_value, !transform.any_value)",
       op + "result #1 must be , but got !transform.any_value"},
      {"%p = \"transform.structured.promote_tensor\"(%arg0) : (!transform.any_op) -> "
       "!transform.any_op",
       "'transform.structured.promote_tensor' op operand #0 must be "
       "TransformValueHandleTypeInterface instance, but got !transform.any_op"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstError(c.form), c.error) << c.form;
}

constexpr const char* kPayload = R"(
func.func @f(%x: tensor<3xi32>, %d: tensor<4xi32>, %s: tensor<2xi32>, %v: i32, %m: memref<4xi32>, %h: memref<4xi16>) {
  %c1 = arith.constant 1 : index
  %p = tensor.pad %x low[1] high[0] {
  ^bb0(%i: index):
    tensor.yield %v : i32
  } : tensor<3xi32> to tensor<4xi32>
  %q = tensor.pad %x low[1] high[0] {
  ^bb0(%i: index):
    %w = arith.addi %v, %v : i32
    tensor.yield %w : i32
  } : tensor<3xi32> to tensor<4xi32>
  %ins = tensor.insert %v into %d[%c1] : tensor<4xi32>
  %cast = tensor.cast %d : tensor<4xi32> to tensor<4xi32>
  linalg.fill ins(%v : i32) outs(%m : memref<4xi32>)
  linalg.copy ins(%m : memref<4xi32>) outs(%h : memref<4xi16>)
  func.return
}
transform.named_sequence @s(%arg0: !transform.any_op) {
  %b, %n = transform.structured.bufferize_to_allocation %arg0 {emit_dealloc} : !transform.any_op
  %c = transform.structured.linalg_copy_to_memref %arg0 : (!transform.any_op) -> !transform.any_op
  transform.yield
}
)";

TEST_F(MemoryOpsTest, BufferizationRefusesBeforeItChangesAnythingAndSaysWhy) {
  parse(kPayload);
  struct Case {
    const char* opName;
    // With false the whole op is asked to move, which is what the tensor.insert case is refused
    // for.
    bool destinationOnly;
    // Given without the "refusal: " prefix, which the comparison adds.
    const char* reason;
  };
  const Case cases[] = {
      {"tensor.pad", false, "the padding value is computed in the pad's body"},
      {"tensor.insert", false, "only the destination of this op can move into a buffer"},
      {"tensor.cast", false,
       "only tensor.pad, tensor allocations and destination-style ops move into buffers"},
      {"linalg.fill", true, "the op already works on buffers"},
  };
  Operation* func = find("func.func");
  // Taken once for all cases: they run on the same function, so a change made by one would also
  // show up in those after it.
  std::string before = print(func);
  for (const Case& c : cases) {
    // The second pad is the one that computes its padding value.
    Operation* target = find(c.opName, StringRef(c.opName) == "tensor.pad" ? 1 : 0);
    // Made anew for each case, so events holds that case's entries alone.
    rewrite_test::RecordingListener listener;
    IRRewriter rewriter(context.get(), &listener);
    linalg::BufferizeToAllocationOptions options;
    options.bufferizeDestinationOnly = c.destinationOnly;
    EXPECT_FALSE(linalg::bufferizeToAllocation(rewriter, options, target, Attribute())) << c.opName;
    // Comparing the whole vector also rules out any other recorded event before or after the
    // refusal.
    EXPECT_EQ(listener.events, std::vector<std::string>{std::string("refusal: ") + c.reason});
    EXPECT_EQ(print(func), before) << c.opName;
  }
}

// Applies the op to %p alone and checks the second result, the new ops. emit_dealloc in the script
// is what puts memref.dealloc on the list.
TEST_F(MemoryOpsTest, NewOpsComeInOrderOfCreation) {
  parse(kPayload);
  Operation* script = find("transform.named_sequence");
  auto state = makeState(script);
  Operation* bufferize = find("transform.structured.bufferize_to_allocation");
  // Bind the handle to the first pad alone.
  ASSERT_TRUE(state
                  ->setMappedValues(script->getRegion(0).front().getArgument(0),
                                    {MappedValue(find("tensor.pad"))}, script->getLoc())
                  .succeeded());
  // One slot for each result of the op: 0 for the allocated buffer, held as a value, and 1 for the
  // new ops.
  TransformResults results(2);
  DiagnosedSilenceableFailure outcome = apply(bufferize, *state, results);
  ASSERT_TRUE(outcome.succeeded()) << ::testing::PrintToString(texts(outcome));
  std::vector<std::string> names;
  // std::get throws if an entry is not an operation, so a wrong kind of entry fails the test too.
  for (const auto& entry : results.get(1))
    names.push_back(std::string(std::get<Operation*>(entry)->getName().getStringRef()));
  // The deallocation is made right after its allocation, though it goes at the end of the block;
  // the fill's body is built before the fill.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "memref.alloc", "memref.dealloc", "linalg.yield", "linalg.fill", "memref.subview",
                "bufferization.materialize_in_destination", "bufferization.to_tensor"}));
  // Must hold before the next line indexes the list.
  ASSERT_EQ(results.get(0).size(), 1u);
  EXPECT_EQ(std::get<Value>(results.get(0)[0]).getDefiningOp()->getName().getStringRef(),
            "memref.alloc");
}

TEST_F(MemoryOpsTest, CopyBetweenElementTypesIsRefusedWithItsNote) {
  parse(kPayload);
  Operation* script = find("transform.named_sequence");
  auto state = makeState(script);
  ASSERT_TRUE(state
                  ->setMappedValues(script->getRegion(0).front().getArgument(0),
                                    {MappedValue(find("linalg.copy"))}, script->getLoc())
                  .succeeded());
  Operation* toMemref = find("transform.structured.linalg_copy_to_memref");
  TransformResults results(1);
  DiagnosedSilenceableFailure outcome = apply(toMemref, *state, results);
  ASSERT_TRUE(outcome.isSilenceableFailure());
  // The message comes first and its note after it, with the "note: " prefix. The space that ends
  // the message is part of the comparison.
  EXPECT_EQ(texts(outcome),
            (std::vector<std::string>{
                "cannot transform a linalg.copy with different source and destination element "
                "types ",
                "note: target op"}));
  // The refused copy is still in the payload, neither erased nor replaced.
  EXPECT_TRUE(find("linalg.copy"));
}

// The builders of the two ops that infer their result types also take the types as given, and
// the generic builders infer them from the operands.
TEST_F(MemoryOpsTest, BuildersTakeOrInferTheResultTypes) {
  parse(R"(
transform.named_sequence @s(%arg0: !transform.any_op, %arg1: !transform.any_value) {
  transform.yield
}
)");
  Block& body = block->front().getRegion(0).front();
  Value target = body.getArgument(0), value = body.getArgument(1);
  OpBuilder builder(context.get());
  // The start of the body, so that the new ops go before transform.yield, which has to stay last.
  builder.setInsertionPointToStart(&body);
  Location loc = UnknownLoc::get(context.get());
  Type anyValue = AnyValueType::get(context.get()), anyOp = AnyOpType::get(context.get());
  // Differs from both inferred types, so a builder that ignored the types it was given would be
  // caught. The ops built with it are not verified; only the inferred ones are.
  Type mine = AnyParamType::get(context.get());

  // The two op names are both strings and the two flags both bools, so swapped arguments would
  // still compile; the checks on getMemcpyOp and getBufferizeDestinationOnly catch that.
  auto given = BufferizeToAllocationOp::create(builder, loc, mine, mine, target, Attribute(),
                                               "memref.copy", "memref.alloca", true, false);
  EXPECT_EQ(given.getAllocatedBuffer().getType(), mine);
  EXPECT_EQ(given.getMemcpyOp(), "memref.copy");
  EXPECT_TRUE(given.getBufferizeDestinationOnly());
  // No attributes are passed, so "memref.alloc" below can only come from the default.
  auto inferred =
      BufferizeToAllocationOp::create(builder, loc, ValueRange{target}, ArrayRef<NamedAttribute>());
  EXPECT_EQ(inferred.getAllocatedBuffer().getType(), anyValue);
  EXPECT_EQ(inferred.getNewOps().getType(), anyOp);
  EXPECT_EQ(inferred.getAllocOp(), "memref.alloc");
  EXPECT_TRUE(succeeded(verify(inferred)));

  auto promoted = PromoteTensorOp::create(builder, loc, mine, value, Attribute());
  EXPECT_EQ(promoted.getTransformed().getType(), mine);
  auto promotedInferred = PromoteTensorOp::create(
      builder, loc, ValueRange{value}, PromoteTensorOp::Properties(), ArrayRef<NamedAttribute>());
  // Unlike the fixed result types of the bufferize op, this one follows the operand's type.
  EXPECT_EQ(promotedInferred.getTransformed().getType(), value.getType());
  EXPECT_TRUE(succeeded(verify(promotedInferred)));
}

}  // namespace
}  // namespace tesk::transform
