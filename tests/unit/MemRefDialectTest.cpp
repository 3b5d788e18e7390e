// The memref dialect: text forms, checks, effects that keep the greedy driver from deleting
// reads and writes wrongly, layouts of views, and folds.
#include "PayloadFixture.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/ir/SideEffects.h"

namespace tesk::test {
namespace {

using MemRefDialectTest = PayloadFixture;

// Feeds small textual modules to the parser and compares exact strings: the printed module after a
// round trip or after canonicalize(), or the first diagnostic of a bad one. The effect and fold
// tests parse into the fixture's block_, change that module in place and print it, so the parse
// sits in an ASSERT and nothing runs after a failed one. Printed values are numbered afresh, which
// is why expected texts say %0 and %1 where the inputs use names. The last test parses no text and
// compares the types that the view ops infer.
TEST_F(MemRefDialectTest, EveryOpReadsPrintsAndRoundTrips) {
  // The text is compared with its own printout, so it has to be written exactly as the printer
  // writes it. Its layouts must be the inferred ones: %7 starts at row 2 of rows 16 long, so its
  // offset is 2 * 16 + 0 = 32, while %6 starts at row %1, an operand, so its offset is ? even
  // though %1 is a constant. Splitting the first dimension of %6, stride 16, into 2 x 2 gives
  // strides 2 * 16 = 32 and 16. The ops from %14 on cover rank 0, where the index, size and group
  // lists are empty.
  const char* program = R"(builtin.module {
  %0 = arith.constant 0 : index
  %1 = arith.constant 5 : index
  %2 = memref.alloc(%1) {alignment = 64} : memref<16x?xf32>
  %3 = memref.alloca() : memref<16x16xf32>
  %4 = memref.dim %2, %0 : memref<16x?xf32>
  %5 = memref.load %3[%0, %1] : memref<16x16xf32>
  memref.store %5, %3[%0, %0] : memref<16x16xf32>
  %6 = memref.subview %3[%1, 0] [4, 4] [1, 2] : memref<16x16xf32> to memref<4x4xf32, strided<[16, 2], offset: ?>>
  %7 = memref.subview %3[2, 0] [1, 16] [1, 1] : memref<16x16xf32> to memref<16xf32, strided<[1], offset: 32>>
  %8 = memref.expand_shape %6 [[0, 1], [2]] output_shape [2, 2, 4] : memref<4x4xf32, strided<[16, 2], offset: ?>> into memref<2x2x4xf32, strided<[32, 16, 2], offset: ?>>
  %9 = memref.collapse_shape %8 [[0, 1], [2]] : memref<2x2x4xf32, strided<[32, 16, 2], offset: ?>> into memref<4x4xf32, strided<[16, 2], offset: ?>>
  %10 = memref.expand_shape %2 [[0, 1], [2]] output_shape [2, 8, %4] : memref<16x?xf32> into memref<2x8x?xf32>
  %11 = memref.collapse_shape %10 [[0, 1, 2]] : memref<2x8x?xf32> into memref<?xf32>
  %12 = memref.cast %3 : memref<16x16xf32> to memref<?x16xf32>
  %13 = memref.cast %6 : memref<4x4xf32, strided<[16, 2], offset: ?>> to memref<4x4xf32, strided<[?, ?], offset: ?>>
  memref.copy %12, %3 : memref<?x16xf32> to memref<16x16xf32>
  memref.dealloc %2 : memref<16x?xf32>
  %14 = memref.alloca() : memref<f32>
  %15 = memref.load %14[] : memref<f32>
  %16 = memref.subview %14[] [] [] : memref<f32> to memref<f32>
  %17 = memref.expand_shape %16 [] output_shape [1] : memref<f32> into memref<1xf32>
  test.sink %7, %9, %11, %13, %15, %17 : memref<16xf32, strided<[1], offset: 32>>, memref<4x4xf32, strided<[16, 2], offset: ?>>, memref<?xf32>, memref<4x4xf32, strided<[?, ?], offset: ?>>, f32, memref<1xf32>
}
)";
  expectPrintsBackAndRoundTrips(program);
}

/// Wraps `body` in a module whose `%m` is a memref<8x?xf32>, `%s` a memref<4x4xf32>, `%f` an
/// f32 and `%i` an index.
std::string inModule(const std::string& body) {
  // Names and types pair up by position, so a new argument has to go into both strings at the same
  // place.
  return inModuleWith("%m, %s, %f, %i", "memref<8x?xf32>, memref<4x4xf32>, f32, index", body);
}

TEST_F(MemRefDialectTest, RejectsBadShapesElementsBoundsAndLayouts) {
  struct Case {
    // One or more lines of ops, which may use %m, %s, %f and %i without defining them.
    const char* body;
    // Whole text of the first diagnostic; it is compared for equality, so a reworded verifier
    // message has to be changed here too.
    const char* error;
  };
  // Several cases rest on small sums. A view of the 4x4 buffer from [1, 0] starts 1 * 4 + 0 = 4
  // elements in, so a result type without that offset is refused. From column 3, size 2 and stride
  // 1 reach index 3 + 1 = 4, past the last index, 3. The stride 4611686018427387904 is 2^62, and a
  // step of 4 makes it 2^64, too large for 64 bits. Collapsing 4x4 needs an outer stride of 4 * 1
  // = 4, so strides [8, 1] fail.
  const Case cases[] = {
      {"%a = memref.alloc() : memref<4x?xf32>",
       "'memref.alloc' op expected 1 dynamic sizes for memref<4x?xf32>, got 0"},
      {"%a = memref.alloca() : memref<4x4xf32, strided<[8, 1]>>",
       "'memref.alloca' op expected a contiguous layout for a new buffer, got memref<4x4xf32, "
       "strided<[8, 1]>>"},
      {"%a = memref.alloc() {alignment = 48} : memref<4xf32>",
       "'memref.alloc' op attribute 'alignment' failed to satisfy constraint: 64-bit signless "
       "integer attribute whose value is a positive power of two"},
      {"%e = memref.load %s[%i] : memref<4x4xf32>", "'memref.load' op expected 2 indices, got 1"},
      {"memref.store %i, %s[%i, %i] : memref<4x4xf32>",
       "use of value '%i' expects different type than prior uses: f32 vs index"},
      {"memref.copy %s, %m : memref<4x4xf32> to memref<8x?xf32>",
       "'memref.copy' op expected source and target of one shape, got memref<4x4xf32> and "
       "memref<8x?xf32>"},
      {"%c = memref.cast %s : memref<4x4xf32> to memref<4x4xf32, strided<[4, 1], offset: 2>>",
       "'memref.cast' op operand type memref<4x4xf32> and result type memref<4x4xf32, "
       "strided<[4, 1], offset: 2>> are cast incompatible"},
      {"%c = memref.cast %s : memref<4x4xf32> to memref<4x4xi32>",
       "'memref.cast' op operand type memref<4x4xf32> and result type memref<4x4xi32> are cast "
       "incompatible"},
      {"%v = memref.subview %s[1, 0] [2, 2] [1, 1] : memref<4x4xf32> to memref<2x2xf32>",
       "'memref.subview' op expected result type to be memref<2x2xf32, strided<[4, 1], offset: "
       "4>> or a rank-reduced version of it, got memref<2x2xf32>"},
      {"%v = memref.subview %s[0, 3] [2, 2] [1, 1] : memref<4x4xf32> to memref<2x2xf32, "
       "strided<[4, 1], offset: 3>>",
       "'memref.subview' op slice of dimension 1 runs out of bounds: offset 3, size 2, stride 1 "
       "for size 4"},
      {"%v = memref.subview %s[0, 0] [2, 2] [1, 0] : memref<4x4xf32> to memref<2x2xf32, "
       "strided<[4, 0]>>",
       "'memref.subview' op expected stride to be positive, got 0"},
      {"%v = memref.subview %m[0, 0] [1, %i] [1, 1] : memref<8x?xf32> to memref<?xf32, "
       "strided<[1]>>",
       "'memref.subview' op expected result type to be memref<1x?xf32> or a rank-reduced version "
       "of it, got memref<?xf32, strided<[1]>>"},
      {"%b = test.source : memref<4xf32, strided<[4611686018427387904]>>\n"
       "%v = memref.subview %b[0] [1] [4] : memref<4xf32, strided<[4611686018427387904]>> to "
       "memref<1xf32, strided<[?]>>",
       "'memref.subview' op the offset or a stride of the view does not fit in 64 bits"},
      {"%b = test.source : memref<4x4xf32, strided<[8, 1]>>\n"
       "%c = memref.collapse_shape %b [[0, 1]] : memref<4x4xf32, strided<[8, 1]>> into "
       "memref<16xf32>",
       "'memref.collapse_shape' op expected the dimensions of each group to be contiguous in "
       "memory"},
      {"%c = memref.collapse_shape %s [[0, 1]] : memref<4x4xf32> into memref<8xf32>",
       "'memref.collapse_shape' op collapsed dimension 0 has size 8, not the product of its "
       "group's sizes, 16"},
      {"%b = test.source : memref<4xf32, strided<[2]>>\n"
       "%e = memref.expand_shape %b [[0, 1]] output_shape [2, 2] : memref<4xf32, strided<[2]>> "
       "into memref<2x2xf32>",
       "'memref.expand_shape' op expected result type memref<2x2xf32, strided<[4, 2]>>, got "
       "memref<2x2xf32>"},
      {"%e = memref.expand_shape %s [[0, 1], [1, 2]] output_shape [2, 2, 4] : memref<4x4xf32> "
       "into memref<2x2x4xf32>",
       "'memref.expand_shape' op expected reassociation groups of consecutive dimensions from 0, "
       "found 1 in group 1"},
  };
  // All cases share this line, so the body is streamed to tell which one failed; EXPECT lets the
  // remaining cases run.
  for (const Case& c : cases) EXPECT_EQ(firstError(inModule(c.body)), c.error) << c.body;
}

TEST_F(MemRefDialectTest, EffectsKeepWritesAndFreesFromTheGreedyDriver) {
  ASSERT_TRUE(succeeded(parse(R"(builtin.module {
  %c0 = arith.constant 0 : index
  %s, %f = test.source : memref<4xf32>, f32
  %unused = memref.alloc() : memref<4xf32>
  %freed = memref.alloc() : memref<4xf32>
  %stack = memref.alloca() : memref<4xf32>
  %read = memref.load %s[%c0] : memref<4xf32>
  memref.store %f, %stack[%c0] : memref<4xf32>
  memref.copy %s, %freed : memref<4xf32> to memref<4xf32>
  memref.dealloc %freed : memref<4xf32>
})"))) << (messages_.empty() ? "" : messages_.front());
  Block& body = block_->front().getRegion(0).front();
  struct Expected {
    const char* op;
    MemoryEffect effect;
    // Index of the operand the effect is on; ignored for Allocate, which is checked against result
    // 0.
    unsigned operand;
  };
  // Which operand (or result, for an allocation) each effect is on.
  const Expected effects[] = {{"memref.alloc", MemoryEffect::Allocate, 0},
                              {"memref.alloca", MemoryEffect::Allocate, 0},
                              {"memref.load", MemoryEffect::Read, 0},
                              {"memref.store", MemoryEffect::Write, 1},
                              {"memref.dealloc", MemoryEffect::Free, 0}};
  // memref.copy is not in the table, since each entry expects exactly one effect on one value;
  // only the printed module below shows that the copy stays.
  for (const Expected& e : effects) {
    Operation* op = nullptr;
    // Keeps the first match and skips later ones: of the two memref.alloc ops, the one checked is
    // %unused.
    for (Operation& candidate : body)
      if (candidate.getName().getStringRef() == e.op && !op) op = &candidate;
    ASSERT_TRUE(op) << e.op;
    auto iface = dyn_cast<MemoryEffectOpInterface>(op);
    ASSERT_TRUE(iface) << e.op;
    SmallVector<EffectInstance> found;
    iface.getEffects(found);
    // Rules out extra effects as well as missing ones, and stops the test before found[0] could
    // read an empty list.
    ASSERT_EQ(found.size(), 1u) << e.op;
    EXPECT_EQ(found[0].getEffect(), e.effect) << e.op;
    // An allocation's effect is on the buffer it returns. For the store it is on operand 1,
    // because operand 0 is the stored value.
    Value on =
        e.effect == MemoryEffect::Allocate ? Value(op->getResult(0)) : op->getOperand(e.operand);
    EXPECT_EQ(found[0].getValue(), on) << e.op;
  }

  // Unused allocations and reads go; writes, copies and frees stay, with what they use.
  canonicalize();
  // Nothing reads %stack after the store or %freed after the copy, yet both writes remain: being
  // unread afterwards is no ground for removal here. %1#1 is the f32, the second result of
  // test.source.
  EXPECT_EQ(print(), R"(builtin.module {
  %0 = arith.constant 0 : index
  %1:2 = test.source : memref<4xf32>, f32
  %2 = memref.alloc() : memref<4xf32>
  %3 = memref.alloca() : memref<4xf32>
  memref.store %1#1, %3[%0] : memref<4xf32>
  memref.copy %1#0, %2 : memref<4xf32> to memref<4xf32>
  memref.dealloc %2 : memref<4xf32>
}
)");
}

// Every value of interest ends in test.sink, so none is dropped for want of users, and the sink's
// operand list shows what each one became.
TEST_F(MemRefDialectTest, FoldsAndCanonicalizationsKeepLayoutsExact) {
  ASSERT_TRUE(succeeded(parse(R"(builtin.module {
  %c0 = arith.constant 0 : index
  %c1 = arith.constant 1 : index
  %c2 = arith.constant 2 : index
  %c8 = arith.constant 8 : index
  %s, %n = test.source : memref<16x16xf32>, index
  %a = memref.alloc(%n, %c8) : memref<?x?xf32>
  %d0 = memref.dim %a, %c0 : memref<?x?xf32>
  %d1 = memref.dim %a, %c1 : memref<?x?xf32>
  %whole = memref.subview %s[0, 0] [16, 16] [1, 1] : memref<16x16xf32> to memref<16x16xf32>
  %v = memref.subview %s[%c2, %n] [4, %c2] [1, %c2] : memref<16x16xf32> to memref<4x?xf32, strided<[16, ?], offset: ?>>
  %dv = memref.dim %v, %c1 : memref<4x?xf32, strided<[16, ?], offset: ?>>
  %x = memref.cast %s : memref<16x16xf32> to memref<?x16xf32>
  %y = memref.cast %x : memref<?x16xf32> to memref<16x16xf32>
  %e = memref.expand_shape %s [[0, 1], [2]] output_shape [2, 8, 16] : memref<16x16xf32> into memref<2x8x16xf32>
  %c = memref.collapse_shape %e [[0, 1], [2]] : memref<2x8x16xf32> into memref<16x16xf32>
  test.sink %a, %d0, %d1, %whole, %v, %dv, %y, %c : memref<?x?xf32>, index, index, memref<16x16xf32>, memref<4x?xf32, strided<[16, ?], offset: ?>>, index, memref<16x16xf32>, memref<16x16xf32>
})"))) << (messages_.empty() ? "" : messages_.front());
  canonicalize();
  // The constant size of the allocation and the constant view operands become static; the
  // view's layout is computed again from them (offset 2 * 16 + n, stride 2). Sizes are read
  // through casts; whole views, cast chains and expand-collapse pairs vanish.
  EXPECT_EQ(print(), R"(builtin.module {
  %0 = arith.constant 8 : index
  %1 = arith.constant 2 : index
  %2:2 = test.source : memref<16x16xf32>, index
  %3 = memref.alloc(%2#1) : memref<?x8xf32>
  %4 = memref.cast %3 : memref<?x8xf32> to memref<?x?xf32>
  %5 = memref.subview %2#0[2, %2#1] [4, 2] [1, 2] : memref<16x16xf32> to memref<4x2xf32, strided<[16, 2], offset: ?>>
  %6 = memref.cast %5 : memref<4x2xf32, strided<[16, 2], offset: ?>> to memref<4x?xf32, strided<[16, ?], offset: ?>>
  test.sink %4, %2#1, %0, %2#0, %6, %1, %2#0, %2#0 : memref<?x?xf32>, index, index, memref<16x16xf32>, memref<4x?xf32, strided<[16, ?], offset: ?>>, index, memref<16x16xf32>, memref<16x16xf32>
}
)");
}

TEST_F(MemRefDialectTest, ViewBuildersComputeTheirLayouts) {
  // No text is parsed in this test, so it loads the dialect itself before using the ops' inference
  // functions.
  context_->getOrLoadDialect<memref::MemRefDialect>();
  Type f32 = FloatType::get(context_.get(), FloatType::F32);
  // Takes the offset before the strides, the reverse of the printed form, strided<[...], offset:
  // ...>.
  auto strided = [&](ArrayRef<int64_t> shape, int64_t offset, ArrayRef<int64_t> strides) {
    return memref::getMemRefType(shape, f32, StridedLayout{offset, SmallVector<int64_t>(strides)},
                                 nullptr);
  };
  // Stands for ? in offsets, sizes and strides alike.
  const int64_t kDyn = ShapedType::kDynamic;
  MemRefType plain = MemRefType::get({16, 16}, f32);
  // A view of the whole buffer from 0 keeps the plain layout.
  EXPECT_EQ(memref::SubViewOp::inferResultType(plain, {0, 0}, {16, 16}, {1, 1}), plain);
  // The offset is 2 * 16 + 3 * 1 = 35, and each step multiplies the source stride: 2 * 16 = 32 and
  // 1 * 1 = 1.
  EXPECT_EQ(memref::SubViewOp::inferResultType(plain, {2, 3}, {4, 4}, {2, 1}),
            strided({4, 4}, 35, {32, 1}));
  // One unknown index makes the whole offset unknown, but an unknown step spoils only its own
  // stride: the first stays 1 * 16 = 16.
  EXPECT_EQ(memref::SubViewOp::inferResultType(plain, {kDyn, 3}, {4, 4}, {1, kDyn}),
            strided({4, 4}, kDyn, {16, kDyn}));
  // The flags mark the dimensions to drop. The unit dimension 0 goes, but its index still counts
  // in the offset, 2 * 16 = 32.
  EXPECT_EQ(
      memref::SubViewOp::inferRankReducedResultType(plain, {2, 0}, {1, 16}, {1, 1}, {true, false}),
      strided({16}, 32, {1}));
  // Rows are 24 apart but span only 6 * 2 = 12, so the view has gaps between rows; reshaping
  // within each dimension still works.
  MemRefType view = strided({4, 6}, 5, {24, 2});
  // The innermost part of a group keeps the old stride and the outer part multiplies it by the
  // inner size: 24 and 2 * 24 = 48, then 2 and 3 * 2 = 6. The offset 5 carries over.
  EXPECT_EQ(memref::ExpandShapeOp::inferExpandedType(view, {2, 2, 2, 3}, {{0, 1}, {2, 3}}),
            strided({2, 2, 2, 3}, 5, {48, 24, 6, 2}));
  // The way back: 48 = 2 * 24 and 6 = 3 * 2 make both groups contiguous, so each collapses to its
  // innermost stride.
  EXPECT_EQ(memref::CollapseShapeOp::inferCollapsedType(strided({2, 2, 2, 3}, 5, {48, 24, 6, 2}),
                                                        {{0, 1}, {2, 3}}),
            view);
  // A unit dimension steps nowhere, so it does not break contiguity.
  EXPECT_EQ(memref::CollapseShapeOp::inferCollapsedType(strided({1, 6}, 0, {100, 2}), {{0, 1}}),
            strided({6}, 0, {2}));
  // Contiguous rows of 6 would need an outer stride of 6 * 1 = 6; with 7 there is no single
  // stride, and the result tests false.
  EXPECT_FALSE(memref::CollapseShapeOp::inferCollapsedType(strided({4, 6}, 0, {7, 1}), {{0, 1}}));
}

}  // namespace
}  // namespace tesk::test
