// Partial reductions of structured ops tiled through the loop tiling routine, and run in the
// evaluator against the op they replace: every combiner with its identity, over scf.for and
// over scf.forall by tile sizes and by thread counts, one or several reduction loops and
// results, sizes that do not divide, dynamic shapes, more threads than elements, and the
// refusals.
#include <algorithm>
#include <set>

#include "Evaluator.h"
#include "ExtensionTestSupport.h"
#include "RecordingListener.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/ir/Verifier.h"
#include "tesk/transforms/tiling/TileUsingSCF.h"

namespace tesk::exttest {
namespace {

using Strategy = ReductionTilingStrategy;

/// How the reduction loops are cut.
struct Way {
  const char* name;
  Strategy strategy;
  bool threads;
};
constexpr Way kWays[] = {
    {"scf.for", Strategy::PartialReductionOuterReduction, false},
    {"scf.forall by tile sizes", Strategy::PartialReductionOuterParallel, false},
    {"scf.forall by thread counts", Strategy::PartialReductionOuterParallel, true},
};

std::string print(Operation* op) {
  std::string text;
  raw_ostream os(text);
  op->print(os);
  return text;
}

/// Hears what is built and erased, to tell whether every op built and gone was heard going.
struct LifeListener : public RewriterBase::Listener {
  std::set<Operation*> inserted, erased;
  void notifyOperationInserted(Operation* op, Block*) override { inserted.insert(op); }
  void notifyOperationErased(Operation* op) override { erased.insert(op); }
};

class PartialReductionModelTest : public ExtensionFixture {
 protected:
  ModuleOp module() { return cast<ModuleOp>(&block->front()); }

  std::string evaluate(uint64_t seed = 1, std::optional<std::string> args = std::nullopt) {
    eval::Inputs inputs;
    inputs.function = "f";
    inputs.seed = seed;
    inputs.args = std::move(args);
    eval::Outcome outcome = eval::evaluate(module(), inputs);
    return outcome.ok ? outcome.text : "error: " + outcome.error;
  }

  /// Tiles the `index`th structured op by `sizes` (tile sizes, or thread counts) the given way
  /// and replaces it; every op built and then dropped must have been heard erased.
  void tile(const Way& way, ArrayRef<int64_t> sizes, ArrayRef<unsigned> dims = {},
            unsigned index = 0) {
    SmallVector<Operation*> targets;
    module()->walk([&](Operation* op) {
      if (isa<linalg::LinalgOp>(op)) targets.push_back(op);
    });
    ASSERT_LT(index, targets.size());
    Operation* target = targets[index];
    LifeListener listener;
    IRRewriter rewriter(context.get(), &listener);
    OpBuilder b(context.get());
    SmallVector<OpFoldResult> list;
    for (int64_t size : sizes) list.push_back(b.getIndexAttr(size));
    scf::SCFTilingOptions options;
    if (way.threads)
      options.setNumThreads(list);
    else
      options.setTileSizes(list);
    bool forall = way.strategy == Strategy::PartialReductionOuterParallel;
    options.setReductionTilingStrategy(way.strategy)
        .setReductionDims(dims)
        .setLoopType(forall ? scf::SCFTilingOptions::LoopType::ForallOp
                            : scf::SCFTilingOptions::LoopType::ForOp);
    FailureOr<scf::SCFTilingResult> result =
        scf::tileUsingSCF(rewriter, cast<TilingInterface>(target), options);
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->mergeOps.size(), 1u);
    EXPECT_EQ(result->replacements.size(), target->getNumResults());
    EXPECT_EQ(result->initialValues.size(), target->getNumResults());
    size_t tiled = std::count_if(sizes.begin(), sizes.end(), [](int64_t size) { return size; });
    ASSERT_EQ(result->loops.size(), forall ? 1u : tiled);
    rewriter.replaceOp(target, result->replacements);
    ASSERT_TRUE(succeeded(verify(module()))) << print(module());
    std::set<Operation*> live;
    module()->walk([&](Operation* op) { live.insert(op); });
    for (Operation* op : listener.inserted)
      EXPECT_TRUE(live.count(op) || listener.erased.count(op)) << "an op went unheard";
  }
};

/// Rows of 7 reduced by `combiner` into an init of 5, reading the init first or second.
std::string rowReduction(const std::string& combiner, const std::string& type, bool initFirst) {
  std::string operands = initFirst ? "%o, %a" : "%a, %o";
  std::string x = "tensor<5x7x" + type + ">", o = "tensor<5x" + type + ">";
  return "builtin.module {\nfunc.func @f(%x: " + x + ", %init: " + o + ") -> " + o +
         " {\n"
         "  %r = linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, "
         "affine_map<(d0, d1) -> (d0)>], iterator_types = [\"parallel\", \"reduction\"]}\n"
         "      ins(%x : " +
         x + ") outs(%init : " + o + ") {\n  ^bb0(%a: " + type + ", %o: " + type +
         "):\n    %c = " + combiner + " " + operands + " : " + type +
         "\n    linalg.yield %c : " + type + "\n  } -> " + o + "\n  func.return %r : " + o +
         "\n}\n}\n";
}

TEST_F(PartialReductionModelTest, EveryCombinerStartsFromItsIdentityAndCountsTheInitOnce) {
  struct Row {
    const char* combiner;
    const char* type;
    const char* identity;
  } rows[] = {
      {"arith.addf", "f32", "-0.0"},
      {"arith.mulf", "f32", "1.0"},
      {"arith.minimumf", "f32", "inf"},
      {"arith.maximumf", "f32", "-inf"},
      {"arith.minnumf", "f32", "inf"},
      {"arith.maxnumf", "f32", "-inf"},
      {"arith.addi", "i32", "0"},
      {"arith.muli", "i32", "1"},
      {"arith.minsi", "i32", "2147483647"},
      {"arith.maxsi", "i32", "-2147483648"},
      {"arith.minui", "i32", "-1"},
      {"arith.maxui", "i32", "0"},
      {"arith.andi", "i32", "-1"},
      {"arith.ori", "i32", "0"},
      {"arith.xori", "i32", "0"},
      {"arith.maxsi", "i8", "-128"},
      {"arith.minsi", "i64", "9223372036854775807"},
  };
  for (const Row& row : rows) {
    for (const Way& way : kWays) {
      for (bool initFirst : {true, false}) {
        SCOPED_TRACE(testing::Message() << row.combiner << " " << row.type << " over " << way.name
                                        << (initFirst ? ", init first" : ""));
        parse(rowReduction(row.combiner, row.type, initFirst));
        TypedAttr identity =
            linalg::getReductionIdentity(cast<linalg::LinalgOp>(find("linalg.generic")), 0);
        ASSERT_TRUE(identity);
        std::string text;
        raw_ostream os(text);
        os << identity;
        EXPECT_EQ(text.substr(0, text.find(' ')), row.identity);
        std::string before[] = {evaluate(1), evaluate(2)};
        tile(way, {0, 3});
        EXPECT_EQ(evaluate(1), before[0]);
        EXPECT_EQ(evaluate(2), before[1]);
      }
    }
  }
}

TEST_F(PartialReductionModelTest, ASumOfNegativeZerosStaysNegative) {
  std::string args = "5x7xf32:";
  for (int i = 0; i < 35; ++i) args += " -0";
  args += "\n5xf32: -0 -0 -0 -0 -0\n";
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    parse(rowReduction("arith.addf", "f32", false));
    std::string before = evaluate(1, args);
    ASSERT_NE(before.find("-0"), std::string::npos) << before;
    tile(way, {0, 3});
    EXPECT_EQ(evaluate(1, args), before);
  }
}

TEST_F(PartialReductionModelTest, AMatrixProductOverItsInnerLoop) {
  // Static sizes that divide, that do not, and that exceed the extent; one thread per element,
  // and more threads than elements, whose extra slots keep the identity.
  auto matmul = [](const std::string& a, const std::string& b, const std::string& c) {
    return "builtin.module {\nfunc.func @f(%a: " + a + ", %b: " + b + ", %c: " + c + ") -> " + c +
           " {\n  %r = linalg.matmul ins(%a, %b : " + a + ", " + b + ") outs(%c : " + c + ") -> " +
           c + "\n  func.return %r : " + c + "\n}\n}\n";
  };
  for (const std::string& program :
       {matmul("tensor<3x7xi32>", "tensor<7x4xi32>", "tensor<3x4xi32>"),
        matmul("tensor<?x?xi32>", "tensor<?x?xi32>", "tensor<?x?xi32>")}) {
    for (const Way& way : kWays) {
      for (int64_t size : {1, 2, 4, 7, 9, 20}) {
        SCOPED_TRACE(testing::Message() << program << " over " << way.name << " by " << size);
        parse(program);
        std::string before = evaluate();
        tile(way, {0, 0, size});
        EXPECT_EQ(evaluate(), before);
      }
    }
  }
}

TEST_F(PartialReductionModelTest, SeveralReductionLoopsAndResults) {
  // A sum weighted by the shifted index of its loop and a max, over the last two loops, each
  // result with its own identity; the loops tiled together or one of them alone.
  parse(R"(
builtin.module {
  func.func @f(%x: tensor<2x5x3xi32>, %s: tensor<2xi32>, %m: tensor<2xi32>) -> (tensor<2xi32>, tensor<2xi32>) {
    %r:2 = linalg.generic {indexing_maps = [affine_map<(d0, d1, d2) -> (d0, d1, d2)>, affine_map<(d0, d1, d2) -> (d0)>, affine_map<(d0, d1, d2) -> (d0)>], iterator_types = ["parallel", "reduction", "reduction"]} ins(%x : tensor<2x5x3xi32>) outs(%s, %m : tensor<2xi32>, tensor<2xi32>) {
    ^bb0(%a: i32, %sum: i32, %max: i32):
      %i = linalg.index 1
      %j = arith.index_cast %i : index to i32
      %v = arith.muli %a, %j : i32
      %t = arith.addi %sum, %v : i32
      %u = arith.maxsi %a, %max : i32
      linalg.yield %t, %u : i32, i32
    } -> (tensor<2xi32>, tensor<2xi32>)
    func.return %r#0, %r#1 : tensor<2xi32>, tensor<2xi32>
  }
}
)");
  std::string program = print(module());
  std::string before = evaluate();
  struct Case {
    SmallVector<int64_t> sizes;
    SmallVector<unsigned> dims;
  } cases[] = {{{0, 2, 2}, {}}, {{0, 2, 2}, {2, 1}}, {{0, 0, 2}, {}}, {{1, 2, 2}, {1, 2}}};
  for (const Way& way : kWays) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << way.name << " by " << c.sizes[1] << "x" << c.sizes[2]);
      if (way.threads && c.sizes[0]) continue;
      parse(program);
      tile(way, c.sizes, c.dims);
      EXPECT_EQ(evaluate(), before);
    }
  }
}

TEST_F(PartialReductionModelTest, RefusesWhatItCannotSplit) {
  auto refuses = [&](const std::string& text, ArrayRef<unsigned> dims) {
    parse(text);
    Operation* op =
        find(text.find("linalg.reduce") != std::string::npos ? "linalg.reduce" : "linalg.generic");
    auto partial = cast<PartialReductionOpInterface>(op);
    OpBuilder b(op);
    SmallVector<OpFoldResult> sizes(2, b.getIndexAttr(2));
    FailureOr<SmallVector<Value>> initial =
        partial.generateInitialTensorForPartialReduction(b, op->getLoc(), sizes, dims);
    return failed(initial);
  };
  std::string sum = rowReduction("arith.addf", "f32", true);
  // A combiner it does not know, and one whose other operand is the init too.
  EXPECT_TRUE(refuses(rowReduction("arith.subf", "f32", true), {1}));
  std::string twice = sum;
  twice.replace(twice.find("%o, %a"), 6, "%o, %o");
  EXPECT_TRUE(refuses(twice, {1}));
  // A parallel loop, a loop out of range, the same loop twice, no loop.
  EXPECT_TRUE(refuses(sum, {0}));
  EXPECT_TRUE(refuses(sum, {2}));
  EXPECT_TRUE(refuses(sum, {1, 1}));
  EXPECT_TRUE(refuses(sum, {}));
  EXPECT_FALSE(refuses(sum, {1}));
  // Buffers have no partial results to merge.
  EXPECT_TRUE(refuses(R"(
builtin.module {
  func.func @f(%x: memref<5x7xf32>, %o: memref<5xf32>) {
    linalg.reduce {dimensions = array<i64: 1>} ins(%x : memref<5x7xf32>) outs(%o : memref<5xf32>) {
    ^bb0(%a: f32, %b: f32):
      %s = arith.addf %a, %b : f32
      linalg.yield %s : f32
    }
    func.return
  }
}
)",
                      {1}));

  // Through the tiling routine: the reason, and nothing changed.
  parse(rowReduction("arith.subi", "i32", false));
  std::string before = print(module());
  rewrite_test::RecordingListener listener;
  IRRewriter rewriter(context.get(), &listener);
  OpBuilder b(context.get());
  scf::SCFTilingOptions options;
  options.setTileSizes({b.getIndexAttr(0), b.getIndexAttr(3)})
      .setReductionTilingStrategy(Strategy::PartialReductionOuterReduction);
  EXPECT_TRUE(
      failed(scf::tileUsingSCF(rewriter, cast<TilingInterface>(find("linalg.generic")), options)));
  EXPECT_EQ(listener.events,
            std::vector<std::string>{"refusal: a combiner of the op is not one that is known"});
  EXPECT_EQ(print(module()), before);
}

}  // namespace
}  // namespace tesk::exttest
