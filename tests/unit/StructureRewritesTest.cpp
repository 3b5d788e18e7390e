// Generalizing every named op, transpose, broadcast and reduce, and specializing them back, with
// their loops in their own order and rotated; the near misses that specialization must refuse.
#include "LinalgTestSupport.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/NamedOps.h"
#include "tesk/ir/Context.h"
#include "tesk/patterns/Rewriter.h"
#include "tesk/transforms/structure/DestinationStyle.h"
#include "tesk/transforms/structure/Generalization.h"
#include "tesk/transforms/structure/Interchange.h"

namespace tesk {
namespace {

using namespace linalg;

// Builds the text of a named op, generalizes it, and checks that specialization restores the
// printed original exactly. One helper writes the text from a table row and the other runs the
// round trip, so ops with parameters or regions of their own can skip the first and supply text by
// hand. The refusal test starts from a generic op instead and expects no change at all.
class StructureRewritesTest : public LinalgTestBase {
 protected:
  // Loads linalg before a test builds maps or parses text. The destination-style fixture further
  // down must not do this, since it tests rewrites that start without the dialect.
  StructureRewritesTest() { context_->getOrLoadDialect("linalg"); }

  /// The text of `row`'s op on fresh operands: loop j runs over 2 + j % 3 points, an image
  /// extent covers every point its map reaches, windows have strides 2, 3 and dilations 2, 1.
  std::string namedOpText(const NamedOpRow& row) {
    // The row's number of window dimensions picks how many entries are used: one gives stride 2
    // and dilation 2, two give strides 2, 3 and dilations 2, 1. The attribute text written further
    // down repeats these numbers and must change with them, or the extents no longer fit the op.
    static constexpr int64_t kStrides[] = {2, 3}, kDilations[] = {2, 1};
    ArrayRef<int64_t> strides(kStrides, row.numWindowDims);
    ArrayRef<int64_t> dilations(kDilations, row.numWindowDims);
    bool fill = row.name == "linalg.fill";
    // Only the inputs of linalg.fill are marked as scalars.
    SmallVector<bool> scalars(row.numInputs, fill);
    SmallVector<AffineMap> maps =
        getRowIndexingMaps(row, context_.get(), 2, scalars, strides, dilations);
    unsigned numLoops = maps.front().getNumDims();
    SmallVector<int64_t> last;
    // Holds the last index of each loop, not its extent: 1, 2, 3, 1 and so on for extents 2, 3, 4,
    // 2. The maps are evaluated at this point below.
    for (unsigned j = 0; j < numLoops; ++j) last.push_back(1 + j % 3);
    // Division of integers has no float form; every other body runs on f32.
    bool integer = false;
    // An empty name means that the step has no op on f32. One such step switches the whole op to
    // i32, operands included.
    for (const BodyStep& step : row.body)
      integer = integer ||
                getScalarOpName(step.fn, FloatType::get(context_.get(), FloatType::F32)).empty();
    std::string element = integer ? "i32" : "f32";
    std::string types, operands;
    for (size_t i = 0; i < maps.size(); ++i) {
      std::string type = element;
      // A map without results gives a bare element type only for an input of fill or for an input
      // from the third on. Other operands with such a map, the init among them, become rank-zero
      // tensors such as tensor<f32>.
      if (maps[i].getNumResults() || !(i < row.numInputs && (fill || i >= 2))) {
        type = "tensor<";
        // The largest index reached plus one is the extent. A result 2 * a + 2 * b with a at 1 and
        // b at 2 reaches 6, so the dimension gets size 7.
        for (AffineExpr result : maps[i].getResults())
          type += quab::concat(*result.evaluate(last) + 1, "x");
        type += element + ">";
      }
      types += (i ? ", " : "") + type;
      operands += quab::concat(i ? ", " : "", "%0#", i);
    }
    std::string attributes;
    if (row.numWindowDims == 1)
      attributes = " {dilations = array<i64: 2>, strides = array<i64: 2>}";
    if (row.numWindowDims == 2)
      attributes = " {dilations = array<i64: 2, 1>, strides = array<i64: 2, 3>}";
    size_t split = 0;
    // Finds the separator after the last input type. With two inputs in "A, B, C", the second ", "
    // is the split, leaving "A, B" for ins and "C" for outs. The tensor types written above
    // contain no ", " themselves, so counting separators is enough.
    for (size_t i = 0, seen = 0; i < types.size(); ++i)
      if (types.compare(i, 2, ", ") == 0 && ++seen == row.numInputs) split = i;
    std::string inputTypes = types.substr(0, split), initType = types.substr(split + 2);
    // Cuts off the last operand, which is the init and is written separately in outs.
    std::string inputs = operands.substr(0, operands.rfind(", "));
    return quab::concat("%0:", maps.size(), " = \"bt.op\"() : () -> (", types, ")\n", row.name,
                        attributes, " ins(", inputs, " : ", inputTypes, ") outs(%0#",
                        maps.size() - 1, " : ", initType, ") -> ", initType, "\n");
  }

  /// Generalizes the op of `text`, with its loops in their own order and then rotated by one,
  /// and expects specializing to give back the op as it printed.
  void expectComesBackFromGenericForm(const std::string& text) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(succeeded(parse(text))) << errors_;
    // The printed form, not the input text, is the yardstick, so spacing and value names in the
    // input do not matter.
    std::string original = print();
    for (bool rotate : {false, true}) {
      // Parses afresh on each pass, because the pass before has already rewritten the op.
      ASSERT_TRUE(succeeded(parse(text))) << errors_;
      IRRewriter rewriter(context_.get());
      // Op 0 is the bt.op that makes the operands, so the op under test is op 1.
      FailureOr<GenericOp> generic = generalizeNamedOp(rewriter, LinalgOp(&op(1)));
      ASSERT_TRUE(succeeded(generic));
      unsigned numLoops = LinalgOp(generic->getOperation()).getNumLoops();
      // Rotating a single loop would change nothing, so such ops just run the plain form twice.
      if (rotate && numLoops > 1) {
        SmallVector<unsigned> rotation;
        // Three loops give the order 1, 2, 0. Specialization then has to recognize the op by its
        // maps and iterators, without relying on the position of the loops.
        for (unsigned j = 0; j < numLoops; ++j) rotation.push_back((j + 1) % numLoops);
        ASSERT_TRUE(succeeded(interchangeGenericOp(rewriter, *generic, rotation)));
      }
      FailureOr<LinalgOp> named = specializeGenericOp(rewriter, *generic);
      ASSERT_TRUE(succeeded(named)) << print();
      // Compares the whole block, so a generic op left behind would fail here as well as a wrong
      // attribute.
      EXPECT_EQ(print(), original);
    }
  }
};

TEST_F(StructureRewritesTest, EveryNamedOpComesBackFromItsGenericForm) {
  // Goes through the table itself, so a new row is covered without touching this test, provided
  // that namedOpText can write its operands.
  for (const NamedOpRow& row : getNamedOpRows()) expectComesBackFromGenericForm(namedOpText(row));
}

TEST_F(StructureRewritesTest, ParameterizedOpsComeBackFromTheirGenericForm) {
  // The parameters have to be recovered from the maps: permutation 1, 2, 0 takes 2x3x4 to 3x4x2,
  // broadcast adds dimensions 0 and 2 around the 3, and reduce drops dimension 1 of 4x8x6. The
  // reduce has two inputs of unlike types, each with its own combining op.
  static constexpr const char* kTexts[] = {
      "%0:2 = \"bt.op\"() : () -> (tensor<2x3x4xf32>, tensor<3x4x2xf32>)\n"
      "linalg.transpose {permutation = array<i64: 1, 2, 0>} ins(%0#0 : tensor<2x3x4xf32>) "
      "outs(%0#1 : tensor<3x4x2xf32>) -> tensor<3x4x2xf32>\n",
      "%0:2 = \"bt.op\"() : () -> (tensor<3xi8>, tensor<2x3x5xi8>)\n"
      "linalg.broadcast {dimensions = array<i64: 0, 2>} ins(%0#0 : tensor<3xi8>) "
      "outs(%0#1 : tensor<2x3x5xi8>) -> tensor<2x3x5xi8>\n",
      "%0:4 = \"bt.op\"() : () -> (tensor<4x8x6xf32>, tensor<4x8x6xi32>, tensor<4x6xf32>, "
      "tensor<4x6xi32>)\n"
      "%1:2 = linalg.reduce {dimensions = array<i64: 1>} ins(%0#0, %0#1 : tensor<4x8x6xf32>, "
      "tensor<4x8x6xi32>) outs(%0#2, %0#3 : tensor<4x6xf32>, tensor<4x6xi32>) {\n"
      "^bb0(%a: f32, %b: i32, %x: f32, %y: i32):\n"
      "  %s = arith.addf %a, %x : f32\n  %m = arith.maxsi %b, %y : i32\n"
      "  linalg.yield %s, %m : f32, i32\n} -> (tensor<4x6xf32>, tensor<4x6xi32>)\n",
  };
  for (const char* text : kTexts) expectComesBackFromGenericForm(text);
}

TEST_F(StructureRewritesTest, SpecializationRefusesNearMisses) {
  // `types` lists the types of %a, %b and %acc in that order. `body` has to define %s, because the
  // yield appended below names it.
  struct Case {
    const char* what;
    const char* body;
    const char* types;
  };
  // A matmul spelled out but for one detail.
  static constexpr Case kCases[] = {
      {"the product added the other way round",
       "%m = arith.mulf %a, %b : f32\n  %s = arith.addf %m, %acc : f32", "f32, f32, f32"},
      {"a subtraction in place of the sum",
       "%m = arith.mulf %a, %b : f32\n  %s = arith.subf %m, %acc : f32", "f32, f32, f32"},
      {"a cast the casting rule does not make",
       "%x = arith.extui %a : i8 to i32\n  %y = arith.extsi %b : i8 to i32\n  %m = arith.muli "
       "%x, %y : i32\n  %s = arith.addi %acc, %m : i32",
       "i8, i8, i32"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Takes what follows the last space as the accumulator type and, on the next line, what
    // precedes the first comma as the type of both inputs. "i8, i8, i32" gives i32 and i8.
    std::string element(c.types + std::string(c.types).rfind(' ') + 1);
    std::string in = std::string(c.types).substr(0, std::string(c.types).find(','));
    std::string text = quab::concat(
        "%0:3 = \"bt.op\"() : () -> (tensor<4x8x", in, ">, tensor<8x16x", in, ">, tensor<4x16x",
        element,
        ">)\nlinalg.generic {indexing_maps = [affine_map<(m, n, k) -> (m, k)>, "
        "affine_map<(m, n, k) -> (k, n)>, affine_map<(m, n, k) -> (m, n)>], iterator_types = "
        "[\"parallel\", \"parallel\", \"reduction\"]} ins(%0#0, %0#1 : tensor<4x8x",
        in, ">, tensor<8x16x", in, ">) outs(%0#2 : tensor<4x16x", element, ">) {\n^bb0(%a: ", in,
        ", %b: ", in, ", %acc: ", element, "):\n  ", c.body, "\n  linalg.yield %s : ", element,
        "\n} -> tensor<4x16x", element, ">\n");
    ASSERT_TRUE(succeeded(parse(text))) << text << errors_;
    std::string before = print();
    IRRewriter rewriter(context_.get());
    EXPECT_TRUE(failed(specializeGenericOp(rewriter, cast<GenericOp>(&op(1)))));
    // A refusal must come before any change: the text after the failed call equals the text before
    // it.
    EXPECT_EQ(print(), before);
  }
}

// The destination-style rewrites build linalg ops for a payload that has loaded no linalg
// dialect: they load what they build instead of handing back a null op.
class DestinationStyleTest : public LinalgTestBase {
 protected:
  /// A context that has loaded nothing yet.
  void freshContext() {
    // The block holds ops that belong to the old context, so it has to go before that context is
    // replaced.
    block_.reset();
    DialectRegistry registry;
    registerPayloadDialects(registry);
    registry.insert<bytecode_test::TestDialect>();
    context_ = std::make_unique<TESKContext>(registry);
  }
};

TEST_F(DestinationStyleTest, LoadsTheDialectsItBuilds) {
  struct Case {
    const char* producer;
    const char* built;
  };
  // A pad whose body yields one outside value needs only a fill. A pad value computed from the
  // index needs a generic op, and tensor.generate gives a generic op even when its body ignores
  // the index.
  const Case cases[] = {
      {"%p = tensor.pad %0#0 low[1] high[%0#1] {\n^bb0(%i: index):\n  tensor.yield %0#2 : f32\n"
       "} : tensor<4xf32> to tensor<?xf32>",
       "linalg.fill"},
      {"%p = tensor.pad %0#0 low[1] high[%0#1] {\n^bb0(%i: index):\n  %c = arith.index_cast %i : "
       "index to i32\n  %v = arith.sitofp %c : i32 to f32\n  tensor.yield %v : f32\n"
       "} : tensor<4xf32> to tensor<?xf32>",
       "linalg.generic"},
      {"%p = tensor.generate %0#1 {\n^bb0(%i: index):\n  tensor.yield %0#2 : f32\n"
       "} : tensor<?xf32>",
       "linalg.generic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.producer);
    freshContext();
    std::string text =
        quab::concat("%0:3 = \"bt.op\"() : () -> (tensor<4xf32>, index, f32)\n", c.producer, "\n");
    ASSERT_TRUE(succeeded(parse(text))) << errors_;
    // Guards the premise: had parsing already loaded linalg, the rewrite would have nothing left
    // to load and the test would prove nothing.
    ASSERT_EQ(context_->getLoadedDialect("linalg"), nullptr);
    IRRewriter rewriter(context_.get());
    Operation& producer = op(1);
    FailureOr<Operation*> rewritten =
        isa<tensor::PadOp>(&producer)
            ? rewriteInDestinationPassingStyle(rewriter, cast<tensor::PadOp>(&producer))
            : rewriteInDestinationPassingStyle(rewriter, cast<tensor::GenerateOp>(&producer));
    ASSERT_TRUE(succeeded(rewritten));
    ASSERT_NE(*rewritten, nullptr);
    // Verifies every op in the block, so helper ops that the rewrite placed beside the main one
    // are checked too.
    for (Operation& built : *block_) EXPECT_TRUE(succeeded(verify(&built)));
    EXPECT_NE(print().find(c.built), std::string::npos) << print();
  }
}

}  // namespace
}  // namespace tesk
