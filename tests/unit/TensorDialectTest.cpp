// The tensor dialect: its text forms, its checks, its folds and canonicalizations, and the
// builders and interfaces that transformations call.
#include "PayloadFixture.h"
#include "tesk/dialects/interfaces/DestinationStyleOpInterface.h"
#include "tesk/dialects/interfaces/ParallelCombiningOpInterface.h"
#include "tesk/dialects/interfaces/ViewLikeInterfaces.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/Verifier.h"

namespace tesk::test {
namespace {

using TensorDialectTest = PayloadFixture;
using Mixed = SmallVector<OpFoldResult>;

// Feeds the ops through parser and printer in one program that has to come back unchanged. The
// text is therefore written just as the printer writes it: values count up from %0, and block
// arguments count on from one region to the next, %arg0 to %arg3. The rank-zero forms near the end
// pin down the empty lists, such as an extract with [] and a collapse of tensor<1x1xf32> into
// tensor<f32>.
TEST_F(TensorDialectTest, EveryOpReadsPrintsAndRoundTrips) {
  const char* program = R"(builtin.module {
  %0 = arith.constant 0 : index
  %1 = arith.constant 5 : index
  %2:3 = test.source : tensor<?x?xf32>, f32, tensor<1x1xf32>
  %3 = tensor.empty(%1) : tensor<4x?xf32>
  %4 = tensor.dim %2#0, %0 : tensor<?x?xf32>
  %5 = tensor.cast %3 : tensor<4x?xf32> to tensor<?x?xf32>
  %6 = tensor.extract %5[%0, %1] : tensor<?x?xf32>
  %7 = tensor.insert %6 into %3[%0, %0] : tensor<4x?xf32>
  %8 = tensor.extract_slice %2#0[%0, 0] [4, %1] [1, 2] : tensor<?x?xf32> to tensor<4x?xf32>
  %9 = tensor.extract_slice %3[0, 0] [1, 3] [1, 1] : tensor<4x?xf32> to tensor<3xf32>
  %10 = tensor.insert_slice %9 into %3[2, %0] [1, 3] [1, 1] : tensor<3xf32> into tensor<4x?xf32>
  %11 = tensor.pad %9 nofold low [%1] high [2] {
  ^bb0(%arg0: index):
    tensor.yield %2#1 : f32
  } : tensor<3xf32> to tensor<?xf32>
  %12 = tensor.pad %9 low [1] high [0] {
  ^bb0(%arg1: index):
    tensor.yield %6 : f32
  } : tensor<3xf32> to tensor<4xf32>
  %13 = tensor.expand_shape %8 [[0, 1], [2]] output_shape [2, 2, %4] : tensor<4x?xf32> into tensor<2x2x?xf32>
  %14 = tensor.collapse_shape %13 [[0, 1, 2]] : tensor<2x2x?xf32> into tensor<?xf32>
  %15 = tensor.collapse_shape %2#2 [] : tensor<1x1xf32> into tensor<f32>
  %16 = tensor.from_elements %6, %2#1 : tensor<2xf32>
  %17 = tensor.generate %1 {
  ^bb0(%arg2: index, %arg3: index):
    tensor.yield %6 : f32
  } : tensor<?x3xf32>
  %18 = tensor.extract %15[] : tensor<f32>
  %19 = tensor.extract_slice %15[] [] [] : tensor<f32> to tensor<f32>
  %20 = tensor.expand_shape %19 [] output_shape [1, 1] : tensor<f32> into tensor<1x1xf32>
  test.sink %7, %10, %11, %14, %16, %17, %18, %20 : tensor<4x?xf32>, tensor<4x?xf32>, tensor<?xf32>, tensor<?xf32>, tensor<2xf32>, tensor<?x3xf32>, f32, tensor<1x1xf32>
}
)";
  expectPrintsBackAndRoundTrips(program);
}

/// Wraps `body` in a module whose `%t` is a tensor<8x?xf32>, `%s` a tensor<4x4xf32>, `%f` an f32
/// and `%i` an index.
std::string inModule(const std::string& body) {
  // The names and the types pair up by position, so a new value needs an entry in both lists.
  return inModuleWith("%t, %s, %f, %i", "tensor<8x?xf32>, tensor<4x4xf32>, f32, index", body);
}

// Checks the first error for each malformed op, covering operand counts, types, bounds, padding
// bodies and reassociation groups. A check added ahead of an existing one can change which message
// comes first.
TEST_F(TensorDialectTest, RejectsWhatTransformationsCouldNotCopeWith) {
  // `body` is placed in the module built by inModule and may use %t, %s, %f and %i. `error` is the
  // entire message, compared for equality.
  struct Case {
    const char* body;
    const char* error;
  };
  // Bounds go by the last element touched: offset 2, size 2 and stride 2 reach indices 2 and 4,
  // one past the end of size 4. A rank-reduced type may drop only dimensions of size 1, so 2x2
  // cannot become 2. The huge low pad fails because 9223372036854775800 + 4 + 100 exceeds the
  // largest 64-bit integer. In the expand_shape case with sizes 8, %i, 5, the "output size 2" of
  // the message is a position: entry 2 is 5 where the type says 4.
  const Case cases[] = {
      {"%e = tensor.empty() : tensor<4x?xf32>",
       "'tensor.empty' op expected 1 dynamic sizes for tensor<4x?xf32>, got 0"},
      {"%c = tensor.cast %s : tensor<4x4xf32> to tensor<4x5xf32>",
       "'tensor.cast' op operand type tensor<4x4xf32> and result type tensor<4x5xf32> are cast "
       "incompatible"},
      {"%c = tensor.cast %s : tensor<4x4xf32> to tensor<?xf32>",
       "'tensor.cast' op operand type tensor<4x4xf32> and result type tensor<?xf32> are cast "
       "incompatible"},
      {"%e = tensor.extract %s[%i] : tensor<4x4xf32>",
       "'tensor.extract' op expected 2 indices, got 1"},
      {"%x = tensor.extract_slice %s[0] [4] [1] : tensor<4x4xf32> to tensor<4xf32>",
       "'tensor.extract_slice' op expected 2 offset values, got 1"},
      {"%x = tensor.extract_slice %s[0, 0] [2, 2] [1, 1] : tensor<4x4xf32> to tensor<2x3xf32>",
       "'tensor.extract_slice' op expected result type to be tensor<2x2xf32> or a rank-reduced "
       "version of it, got tensor<2x3xf32>"},
      {"%x = tensor.extract_slice %s[0, 0] [2, 2] [1, 1] : tensor<4x4xf32> to tensor<2xf32>",
       "'tensor.extract_slice' op expected result type to be tensor<2x2xf32> or a rank-reduced "
       "version of it, got tensor<2xf32>"},
      {"%x = tensor.extract_slice %s[4, 0] [1, 4] [1, 1] : tensor<4x4xf32> to tensor<1x4xf32>",
       "'tensor.extract_slice' op offset 4 of dimension 0 is out of bounds for size 4"},
      {"%x = tensor.extract_slice %s[2, 0] [2, 4] [2, 1] : tensor<4x4xf32> to tensor<2x4xf32>",
       "'tensor.extract_slice' op slice of dimension 0 runs out of bounds: offset 2, size 2, "
       "stride 2 for size 4"},
      {"%x = tensor.extract_slice %t[0, 0] [9, %i] [1, 1] : tensor<8x?xf32> to tensor<9x?xf32>",
       "'tensor.extract_slice' op slice of dimension 0 runs out of bounds: offset 0, size 9, "
       "stride 1 for size 8"},
      {"%x = tensor.extract_slice %s[0, 0] [2, 2] [0, 1] : tensor<4x4xf32> to tensor<2x2xf32>",
       "'tensor.extract_slice' op expected stride to be positive, got 0"},
      {"%x = tensor.extract_slice %s[0, 0] [2, 2] [1, -1] : tensor<4x4xf32> to tensor<2x2xf32>",
       "'tensor.extract_slice' op expected stride to be positive, got -1"},
      {"%x = tensor.extract_slice %s[0, 0] [2, -2] [1, 1] : tensor<4x4xf32> to tensor<2x2xf32>",
       "'tensor.extract_slice' op expected size to be non-negative, got -2"},
      {"%x = tensor.insert_slice %s into %t[0, 0] [4, 2] [1, 1] : tensor<4x4xf32> into "
       "tensor<8x?xf32>",
       "'tensor.insert_slice' op expected source type to be tensor<4x2xf32> or a rank-reduced "
       "version of it, got tensor<4x4xf32>"},
      {"%x = tensor.insert_slice %s into %t[6, 0] [4, 4] [1, 1] : tensor<4x4xf32> into "
       "tensor<8x?xf32>",
       "'tensor.insert_slice' op slice of dimension 0 runs out of bounds: offset 6, size 4, "
       "stride 1 for size 8"},
      {"tensor.parallel_insert_slice %s into %t[0, 0] [4, 4] [1, 1] : tensor<4x4xf32> into "
       "tensor<8x?xf32>",
       "'tensor.parallel_insert_slice' op expected parent op 'scf.forall.in_parallel'"},
      {"%p = tensor.pad %s low [0, -1] high [0, 0] {\n^bb0(%a: index, %b: index):\n"
       "  tensor.yield %f : f32\n} : tensor<4x4xf32> to tensor<4x3xf32>",
       "'tensor.pad' op expected low pads to be non-negative, got -1"},
      {"%p = tensor.pad %s low [0, 1] high [0, 0] {\n^bb0(%a: index, %b: index):\n"
       "  tensor.yield %f : f32\n} : tensor<4x4xf32> to tensor<4x4xf32>",
       "'tensor.pad' op expected a result type compatible with tensor<4x5xf32>, got "
       "tensor<4x4xf32>"},
      {"%p = tensor.pad %s low [0, 1] high [0, 0] {\n^bb0(%a: index):\n"
       "  tensor.yield %f : f32\n} : tensor<4x4xf32> to tensor<4x5xf32>",
       "'tensor.pad' op expected the body to take 2 index arguments"},
      {"%p = tensor.pad %s low [0, 1] high [0, 0] {\n^bb0(%a: index, %b: index):\n"
       "  tensor.yield %i : index\n} : tensor<4x4xf32> to tensor<4x5xf32>",
       "'tensor.pad' op expected the body to yield a value of type f32, got index"},
      {"%p = tensor.pad %s low [0, 9223372036854775800] high [0, 100] {\n"
       "^bb0(%a: index, %b: index):\n  tensor.yield %f : f32\n} : tensor<4x4xf32> to "
       "tensor<4x?xf32>",
       "'tensor.pad' op a padded size does not fit in 64 bits"},
      {"%x = tensor.expand_shape %s [[0], [2, 1]] output_shape [4, 2, 2] : tensor<4x4xf32> into "
       "tensor<4x2x2xf32>",
       "'tensor.expand_shape' op expected reassociation groups of consecutive dimensions from 0, "
       "found 2 in group 1"},
      {"%x = tensor.expand_shape %s [[0, 1]] output_shape [4, 4] : tensor<4x4xf32> into "
       "tensor<4x4xf32>",
       "'tensor.expand_shape' op expected 2 reassociation groups, one per collapsed dimension, "
       "got 1"},
      {"%x = tensor.expand_shape %s [[0, 1], [2]] output_shape [2, 3, 4] : tensor<4x4xf32> into "
       "tensor<2x3x4xf32>",
       "'tensor.expand_shape' op collapsed dimension 0 has size 4, not the product of its "
       "group's sizes, 6"},
      {"%x = tensor.expand_shape %t [[0], [1, 2]] output_shape [8, %i, 5] : tensor<8x?xf32> into "
       "tensor<8x?x4xf32>",
       "'tensor.expand_shape' op output size 2 does not match the result type tensor<8x?x4xf32>"},
      {"%x = tensor.collapse_shape %s [[0], [1]] : tensor<4x4xf32> into tensor<16xf32>",
       "'tensor.collapse_shape' op expected 1 reassociation groups, one per collapsed dimension, "
       "got 2"},
      {"%x = tensor.collapse_shape %t [[0, 1]] : tensor<8x?xf32> into tensor<16xf32>",
       "'tensor.collapse_shape' op collapsed dimension 0 is static but its group of expanded "
       "dimensions is dynamic"},
      {"%x = tensor.collapse_shape %s [[0]] : tensor<4x4xf32> into tensor<4xf32>",
       "'tensor.collapse_shape' op reassociation leaves out expanded dimensions from 1"},
      {"%x = tensor.from_elements %f, %f : tensor<3xf32>",
       "'tensor.from_elements' op expected 3 elements, got 2"},
      {"%g = tensor.generate {\n^bb0(%a: index):\n  tensor.yield %f : f32\n} : tensor<?xf32>",
       "'tensor.generate' op expected 1 dynamic extents for tensor<?xf32>, got 0"},
  };
  // The body is streamed on failure because a message alone does not tell which case it came from.
  for (const Case& c : cases) EXPECT_EQ(firstError(inModule(c.body)), c.error) << c.body;
}

// Runs many small folds in one module and compares the whole result, so one fold may feed another:
// both casts behind %back vanish, and so does the slice behind %put. When the expected text
// changes, follow the operands of test.sink, which keep the order of the source.
TEST_F(TensorDialectTest, FoldsAndCanonicalizationsTidyTiledOutput) {
  // The results under test go to test.sink to keep them in use. Ops that end up without users
  // disappear, as the constant 6 does once the size of %e6 is static.
  ASSERT_TRUE(succeeded(parse(R"(builtin.module {
  %c1 = arith.constant 1 : index
  %c2 = arith.constant 2 : index
  %c6 = arith.constant 6 : index
  %t, %s, %f, %n = test.source : tensor<8x?xf32>, tensor<4x4xf32>, f32, index
  %a = tensor.cast %s : tensor<4x4xf32> to tensor<?x4xf32>
  %b = tensor.cast %a : tensor<?x4xf32> to tensor<?x?xf32>
  %back = tensor.cast %b : tensor<?x?xf32> to tensor<4x4xf32>
  %d0 = tensor.dim %t, %c2 : tensor<8x?xf32>
  %d1 = tensor.dim %t, %c1 : tensor<8x?xf32>
  %e = tensor.empty(%n) : tensor<4x?xf32>
  %de = tensor.dim %e, %c1 : tensor<4x?xf32>
  %e6 = tensor.empty(%c6) : tensor<4x?xf32>
  %whole = tensor.extract_slice %s[0, 0] [4, 4] [1, 1] : tensor<4x4xf32> to tensor<4x4xf32>
  %over = tensor.insert_slice %s into %s[0, 0] [4, 4] [1, 1] : tensor<4x4xf32> into tensor<4x4xf32>
  %tile = tensor.extract_slice %t[%c2, 0] [%c2, %n] [1, %c1] : tensor<8x?xf32> to tensor<?x?xf32>
  %put = tensor.insert_slice %tile into %t[%c2, 0] [%c2, %n] [1, 1] : tensor<?x?xf32> into tensor<8x?xf32>
  %same = tensor.insert_slice %tile into %t[%c2, 0] [%c2, %n] [1, %c1] : tensor<?x?xf32> into tensor<8x?xf32>
  %n2 = test.source : f32
  %elements = tensor.from_elements %f, %n2 : tensor<2xf32>
  %x = tensor.extract %elements[%c1] : tensor<2xf32>
  %k = arith.constant dense<[1.5, 2.5]> : tensor<2xf32>
  %y = tensor.extract %k[%c1] : tensor<2xf32>
  %ex = tensor.expand_shape %s [[0, 1], [2]] output_shape [2, 2, 4] : tensor<4x4xf32> into tensor<2x2x4xf32>
  %co = tensor.collapse_shape %ex [[0, 1], [2]] : tensor<2x2x4xf32> into tensor<4x4xf32>
  %p0 = tensor.pad %s low [0, 0] high [0, 0] {
  ^bb0(%i: index, %j: index):
    tensor.yield %f : f32
  } : tensor<4x4xf32> to tensor<4x4xf32>
  %p1 = tensor.pad %s nofold low [0, 0] high [0, 0] {
  ^bb0(%i: index, %j: index):
    tensor.yield %f : f32
  } : tensor<4x4xf32> to tensor<4x4xf32>
  %p2 = tensor.pad %s low [0, %c1] high [%c2, 0] {
  ^bb0(%i: index, %j: index):
    tensor.yield %f : f32
  } : tensor<4x4xf32> to tensor<?x?xf32>
  test.sink %back, %d0, %d1, %de, %e6, %whole, %over, %put, %same, %x, %y, %co, %p0, %p1, %p2 : tensor<4x4xf32>, index, index, index, tensor<4x?xf32>, tensor<4x4xf32>, tensor<4x4xf32>, tensor<8x?xf32>, tensor<8x?xf32>, f32, f32, tensor<4x4xf32>, tensor<4x4xf32>, tensor<4x4xf32>, tensor<?x?xf32>
})"))) << (messages_.empty() ? "" : messages_.front());
  // In the output %3#1 is %s and %3#0 is %t. %d0 asks for dimension 2 of a rank 2 tensor and stays
  // as it is, while %de becomes the size %n given to tensor.empty. %put and %same both reduce to
  // %t, although the slice and the insertion may write the stride as %c1 in one and 1 in the
  // other. For %p2, the sizes are 4 + 0 + 2 = 6 and 4 + 1 + 0 = 5, hence tensor<6x5xf32> and a
  // cast to the old type.
  canonicalize();
  // Casts chain into nothing, known sizes and elements become constants or the values that gave
  // them, whole slices and read-back writes vanish, and constant operands become static with a
  // cast to the old type. A dim past the rank, an unknown size and a nofold pad stay.
  EXPECT_EQ(print(), R"(builtin.module {
  %0 = arith.constant 1 : index
  %1 = arith.constant 2 : index
  %2 = arith.constant 2.5 : f32
  %3:4 = test.source : tensor<8x?xf32>, tensor<4x4xf32>, f32, index
  %4 = tensor.dim %3#0, %1 : tensor<8x?xf32>
  %5 = tensor.dim %3#0, %0 : tensor<8x?xf32>
  %6 = tensor.empty() : tensor<4x6xf32>
  %7 = tensor.cast %6 : tensor<4x6xf32> to tensor<4x?xf32>
  %8 = test.source : f32
  %9 = tensor.pad %3#1 nofold low [0, 0] high [0, 0] {
  ^bb0(%arg0: index, %arg1: index):
    tensor.yield %3#2 : f32
  } : tensor<4x4xf32> to tensor<4x4xf32>
  %10 = tensor.pad %3#1 low [0, 1] high [2, 0] {
  ^bb0(%arg2: index, %arg3: index):
    tensor.yield %3#2 : f32
  } : tensor<4x4xf32> to tensor<6x5xf32>
  %11 = tensor.cast %10 : tensor<6x5xf32> to tensor<?x?xf32>
  test.sink %3#1, %4, %5, %3#3, %7, %3#1, %3#1, %3#0, %3#0, %8, %2, %3#1, %3#1, %9, %11 : tensor<4x4xf32>, index, index, index, tensor<4x?xf32>, tensor<4x4xf32>, tensor<4x4xf32>, tensor<8x?xf32>, tensor<8x?xf32>, f32, f32, tensor<4x4xf32>, tensor<4x4xf32>, tensor<4x4xf32>, tensor<?x?xf32>
}
)");
}

// Covers slices whose tensor has fewer dimensions than the slice has sizes. When a size becomes
// static, the new type must still leave out the unit dimension, or the users would see another
// rank.
TEST_F(TensorDialectTest, RankReducedSlicesKeepTheDimensionsTheyDrop) {
  // Both slices have sizes 1 and %c4 and drop the first of them. Only the second size is unknown
  // to the types, so it is the one that canonicalization can fill in.
  ASSERT_TRUE(succeeded(parse(R"(builtin.module {
  %c0 = arith.constant 0 : index
  %c4 = arith.constant 4 : index
  %t, %v, %n = test.source : tensor<8x?xf32>, tensor<?xf32>, index
  %r = tensor.extract_slice %t[%n, 1] [1, %c4] [1, 1] : tensor<8x?xf32> to tensor<?xf32>
  %d = tensor.dim %r, %c0 : tensor<?xf32>
  %u = tensor.insert_slice %v into %t[0, %n] [1, %c4] [1, 1] : tensor<?xf32> into tensor<8x?xf32>
  test.sink %r, %d, %u : tensor<?xf32>, index, tensor<8x?xf32>
})"))) << (messages_.empty() ? "" : messages_.front());
  canonicalize();
  // The slice becomes tensor<4xf32>, not tensor<1x4xf32>, followed by a cast for its users; the
  // insertion casts its source beforehand instead. Dimension 0 of the reduced result is dimension
  // 1 of the slice, so %d becomes the constant 4. Taking the sizes without skipping the dropped
  // one would give 1.
  EXPECT_EQ(print(), R"(builtin.module {
  %0 = arith.constant 4 : index
  %1:3 = test.source : tensor<8x?xf32>, tensor<?xf32>, index
  %2 = tensor.extract_slice %1#0[%1#2, 1] [1, 4] [1, 1] : tensor<8x?xf32> to tensor<4xf32>
  %3 = tensor.cast %2 : tensor<4xf32> to tensor<?xf32>
  %4 = tensor.cast %1#1 : tensor<?xf32> to tensor<4xf32>
  %5 = tensor.insert_slice %4 into %1#0[0, %1#2] [1, 4] [1, 1] : tensor<4xf32> into tensor<8x?xf32>
  test.sink %3, %0, %5 : tensor<?xf32>, index, tensor<8x?xf32>
}
)");
}

// Builds slice, insertion and pad ops through the C++ builders, then asks the interfaces about
// them.
TEST_F(TensorDialectTest, BuildersInferTypesAndInterfacesAnswerForSlices) {
  ASSERT_TRUE(succeeded(parse(R"(builtin.module {
  %t, %s, %n, %f = test.source : tensor<8x?xf32>, tensor<1x4xf32>, index, f32
})")));
  // The parsed text uses no tensor op, so the dialect is loaded here before the builders create
  // any.
  context_->getOrLoadDialect<tensor::TensorDialect>();
  Operation* module = &block_->front();
  Operation* source = &module->getRegion(0).front().front();
  Value t = source->getResult(0), s = source->getResult(1), n = source->getResult(2),
        f = source->getResult(3);
  OpBuilder builder(context_.get());
  // Puts the new ops after the source, whose results they use, so that each operand is defined
  // before its use.
  builder.setInsertionPointAfter(source);
  Location loc = builder.getUnknownLoc();
  auto index = [&](int64_t value) { return OpFoldResult(builder.getIndexAttr(value)); };

  // No result type is passed. The static sizes 1 and 4 give tensor<1x4xf32>; the unknown offset n
  // has no effect on the type.
  auto slice = tensor::ExtractSliceOp::create(builder, loc, t, Mixed{index(2), n},
                                              Mixed{index(1), index(4)}, Mixed{index(1), index(1)});
  EXPECT_EQ(slice.getType(), RankedTensorType::get({1, 4}, builder.getF32Type()));
  OffsetSizeStrideOpInterface view(slice.getOperation());
  ASSERT_TRUE(view);
  // The mixed list puts the attribute 2 and the value n back in their places, although the op
  // keeps static and dynamic offsets apart.
  EXPECT_EQ(view.getMixedOffsets(), (SmallVector<OpFoldResult>{index(2), n}));

  // The explicit type asks for a rank reduction: sizes 1x4 with result type tensor<4xf32> drop
  // dimension 0 and keep dimension 1.
  auto reduced = tensor::ExtractSliceOp::create(
      builder, loc, RankedTensorType::get({4}, builder.getF32Type()), t, Mixed{index(0), index(0)},
      Mixed{index(1), index(4)}, Mixed{index(1), index(1)});
  EXPECT_EQ(reduced.getDroppedDims(), (SmallVector<bool>{true, false}));

  auto insert = tensor::InsertSliceOp::create(builder, loc, s, t, Mixed{index(0), n},
                                              Mixed{index(1), index(4)}, Mixed{index(1), index(1)});
  // An insertion yields the updated destination, so its type is that of t and not of the slice s.
  EXPECT_EQ(insert.getResult().getType(), t.getType());
  DestinationStyleOpInterface dps(insert.getOperation());
  ASSERT_TRUE(dps);
  // Only the source s counts as an input. The offset n is also an operand, but it is neither input
  // nor init.
  EXPECT_EQ(dps.getNumDpsInputs(), 1u);
  EXPECT_EQ(dps.getDpsInits()[0], t);
  // The tie must hold in both directions: from the init operand to the result, and from the result
  // back to the same operand.
  EXPECT_EQ(dps.getTiedOpResult(dps.getDpsInitOperand(0)), insert.getResult());
  EXPECT_EQ(dps.getTiedOpOperand(insert.getResult()), dps.getDpsInitOperand(0));
  EXPECT_TRUE(dps.hasPureTensorSemantics());

  // A null result type asks the builder to infer it. On the 1x4 source, the first dimension is 1 +
  // 1 + 0 = 2, and the second is dynamic because its low pad is n.
  auto pad = tensor::PadOp::create(builder, loc, RankedTensorType(), s, Mixed{index(1), n},
                                   Mixed{index(0), index(2)}, f, false);
  EXPECT_EQ(pad.getResultType(),
            RankedTensorType::get({2, ShapedType::kDynamic}, builder.getF32Type()));
  // The builder makes the body from f. As f is defined outside that body, it is the same for every
  // padded element and is reported as the constant padding value.
  EXPECT_EQ(pad.getConstantPaddingValue(), f);
  // Checks the module only after all the ops are built, so types inferred by the builders also
  // have to satisfy the verifiers.
  EXPECT_TRUE(succeeded(verify(module))) << (messages_.empty() ? "" : messages_.front());
}

// Sets up a parallel insertion by hand and canonicalizes it, to see where a cast lands when the
// op's own block may not hold one.
TEST_F(TensorDialectTest, ParallelInsertionsCombineIntoTheirLoopAndCastOutsideIt) {
  ASSERT_TRUE(succeeded(parse(R"(builtin.module {
  %c2 = arith.constant 2 : index
  %t, %s, %n = test.source : tensor<8x?xf32>, tensor<?x4xf32>, index
})")));
  context_->getOrLoadDialect<tensor::TensorDialect>();
  Operation* module = &block_->front();
  Block& body = module->getRegion(0).front();
  // Relies on the order in the text: the constant is the first op of the block and the source is
  // the last.
  Value c2 = body.front().getResult(0);
  Operation* source = &body.back();
  Value t = source->getResult(0), s = source->getResult(1), n = source->getResult(2);
  OpBuilder builder(context_.get());
  builder.setInsertionPointToEnd(&body);
  Location loc = builder.getUnknownLoc();
  // The terminator of a parallel loop, by name only: the loop dialect is not needed here.
  OperationState state(loc, "scf.forall.in_parallel");
  // The region has to be added before the op is created, as the insertion will live in it. The
  // op's name matters too: the verifier of parallel_insert_slice looks for a parent called
  // 'scf.forall.in_parallel'.
  state.addRegion();
  Operation* inParallel = builder.create(state);
  // Creating the block also moves the builder into it, so the insertion built next lands inside
  // the region and not after the terminator.
  builder.createBlock(&inParallel->getRegion(0));
  // The first size is passed as the value c2 and not as an attribute, which leaves
  // canonicalization something to make static.
  auto insert = tensor::ParallelInsertSliceOp::create(
      builder, loc, s, t, Mixed{n, builder.getIndexAttr(0)}, Mixed{c2, builder.getIndexAttr(4)},
      Mixed{builder.getIndexAttr(1), builder.getIndexAttr(1)});
  // Verifies this op by itself, which includes the check on its parent.
  EXPECT_TRUE(succeeded(verify(insert, /*verifyRecursively=*/false)))
      << (messages_.empty() ? "" : messages_.front());
  ParallelCombiningOpInterface combining(insert.getOperation());
  ASSERT_TRUE(combining);
  // The interface reports the operand being written, the destination t, and not the inserted slice
  // s.
  EXPECT_EQ(combining.getUpdatedDestinations()[0].get(), t);

  RewritePatternSet patterns(context_.get());
  populateCanonicalizationPatterns(context_.get(), patterns);
  // Starts from the insertion alone rather than from the whole module. Size c2 becomes a static 2,
  // so the source type has to change from tensor<?x4xf32> to tensor<2x4xf32>, which takes a cast.
  // The constant then has no user left and is gone from the printed module.
  ASSERT_TRUE(succeeded(applyOpPatternsGreedily({insert.getOperation()},
                                                FrozenRewritePatternSet(std::move(patterns)))));
  // The terminator holds only insertions, so the cast that the static size needs goes before it.
  EXPECT_EQ(print(), R"(builtin.module {
  %0:3 = test.source : tensor<8x?xf32>, tensor<?x4xf32>, index
  %1 = tensor.cast %0#1 : tensor<?x4xf32> to tensor<2x4xf32>
  "scf.forall.in_parallel"() ({
    tensor.parallel_insert_slice %1 into %0#0[%0#2, 0] [2, 4] [1, 1] : tensor<2x4xf32> into tensor<8x?xf32>
  }) : () -> ()
}
)");
}

}  // namespace
}  // namespace tesk::test
