// Partial reductions built by hand over the tiles of their reduction loops, merged, and run in
// the evaluator against the op they replace: every combiner with its identity, both strategies,
// one or several reduction loops and results, partial last tiles, and the refusals.
#include <gtest/gtest.h>

#include <set>

#include "Evaluator.h"
#include "Pipeline.h"
#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/linalg/LinalgDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/Diagnostics.h"
#include "tesk/ir/Verifier.h"
#include "tesk/transforms/tiling/PartialReduction.h"

namespace tesk::linalg {
namespace {

DialectRegistry makeRegistry() {
  DialectRegistry registry = host::makeRegistry();
  registerPartialReductionModels(registry);
  return registry;
}

using Strategy = ReductionTilingStrategy;

class PartialReductionModelTest : public ::testing::Test {
 protected:
  PartialReductionModelTest() {
    context_.getOrLoadDialect<arith::ArithDialect>();
    context_.getOrLoadDialect<affine::AffineDialect>();
    context_.getOrLoadDialect<tensor::TensorDialect>();
    context_.getOrLoadDialect<LinalgDialect>();
  }

  /// The first structured op of `text`, read into the fixture's module.
  LinalgOp read(const std::string& text) {
    messages_.clear();
    module_ = host::readProgram(context_, text, "partial.tesk");
    EXPECT_TRUE(module_) << (messages_.empty() ? "" : messages_.front());
    LinalgOp found;
    if (module_)
      module_->getOperation()->walk([&](Operation* op) {
        if (auto linalgOp = dyn_cast<LinalgOp>(op); linalgOp && !found) found = linalgOp;
      });
    return found;
  }

  std::string evaluate() {
    eval::Outcome outcome = eval::evaluate(*module_, "", 3);
    return outcome.ok ? outcome.text : "error: " + outcome.error;
  }

  /// Replaces `op` by partial results over the tiles of `dims` of the given nominal `tileSizes`
  /// (0 for the other loops), folded in one tile after the other and merged.
  /// `extraTiles` more tiles follow past the end of the first tiled loop, as threads beyond
  /// the elements do.
  void tileByHand(LinalgOp op, Strategy strategy, ArrayRef<unsigned> dims,
                  ArrayRef<int64_t> tileSizes, int64_t extraTiles = 0) {
    auto partial = cast<PartialReductionOpInterface>(op.getOperation());
    OpBuilder b(op.getOperation());
    Location loc = op->getLoc();
    SmallVector<int64_t> extents = op.getStaticLoopRanges();
    SmallVector<OpFoldResult> initSizes, sizes;
    for (size_t loop = 0; loop < extents.size(); ++loop) {
      int64_t size = tileSizes[loop] ? tileSizes[loop] : extents[loop];
      sizes.push_back(b.getIndexAttr(size));
      int64_t tiles = (extents[loop] + size - 1) / size + (loop == dims[0] ? extraTiles : 0);
      initSizes.push_back(
          b.getIndexAttr(strategy == Strategy::PartialReductionOuterReduction ? size : tiles));
    }
    FailureOr<SmallVector<Value>> partials =
        partial.generateInitialTensorForPartialReduction(b, loc, initSizes, dims);
    ASSERT_TRUE(succeeded(partials));

    // Every tile of the tiled loops, the last ones partial.
    std::vector<SmallVector<int64_t>> tiles{SmallVector<int64_t>(extents.size(), 0)};
    for (unsigned dim : dims) {
      std::vector<SmallVector<int64_t>> more;
      for (const auto& tile : tiles)
        for (int64_t offset = 0, count = 0;
             offset < extents[dim] || (dim == dims[0] && count < extraTiles);
             offset += tileSizes[dim]) {
          count += offset >= extents[dim];
          more.push_back(tile);
          more.back()[dim] = offset;
        }
      tiles = more;
    }
    SmallVector<Value> current = *partials;
    // With one tile per thread, the tiles must land in distinct entries: threads that shared
    // one would race.
    std::set<std::vector<int64_t>> entries;
    for (const auto& tile : tiles) {
      SmallVector<OpFoldResult> offsets;
      for (int64_t offset : tile) offsets.push_back(b.getIndexAttr(offset));
      FailureOr<TilingResult> tiled =
          partial.tileToPartialReduction(b, loc, strategy, current, offsets, sizes, dims);
      ASSERT_TRUE(succeeded(tiled));
      for (unsigned result = 0; result < current.size(); ++result) {
        SmallVector<OpFoldResult> at, extent;
        ASSERT_TRUE(succeeded(partial.getPartialResultTilePosition(b, result, strategy, offsets,
                                                                   sizes, dims, at, extent)));
        if (strategy == Strategy::PartialReductionOuterParallel && result == 0) {
          std::optional<SmallVector<int64_t>> position = getConstantIntValues(at);
          ASSERT_TRUE(position);
          EXPECT_TRUE(entries.insert({position->begin(), position->end()}).second);
        }
        SmallVector<OpFoldResult> strides(at.size(), b.getIndexAttr(1));
        current[result] = tensor::InsertSliceOp::create(b, loc, tiled->tiledValues[result],
                                                        current[result], at, extent, strides)
                              .getResult();
      }
    }
    FailureOr<MergeResult> merged = partial.mergeReductions(b, loc, current, dims);
    ASSERT_TRUE(succeeded(merged));
    for (unsigned result = 0; result < op->getNumResults(); ++result)
      op->getResult(result).replaceAllUsesWith(merged->replacements[result]);
    op->erase();
    ASSERT_TRUE(succeeded(verify(module_->getOperation()))) << messages_.front();
  }

  TESKContext context_{makeRegistry()};
  std::vector<std::string> messages_;
  ScopedDiagnosticHandler handler_{&context_,
                                   [this](Diagnostic& diag) { messages_.push_back(diag.str()); }};
  OwningOpRef<ModuleOp> module_;
};

/// Rows of 7 reduced by `combiner` into an init of 5, reading the init first or second.
std::string rowReduction(const std::string& combiner, const std::string& type, bool initFirst) {
  std::string operands = initFirst ? "%o, %a" : "%a, %o";
  return "func.func @f(%x: tensor<5x7x" + type + ">, %init: tensor<5x" + type + ">) -> tensor<5x" +
         type +
         "> {\n"
         "  %r = linalg.generic {indexing_maps = [affine_map<(d0, d1) -> (d0, d1)>, "
         "affine_map<(d0, d1) -> (d0)>], iterator_types = [\"parallel\", \"reduction\"]}\n"
         "      ins(%x : tensor<5x7x" +
         type + ">) outs(%init : tensor<5x" + type + ">) {\n" + "  ^bb0(%a: " + type +
         ", %o: " + type + "):\n    %c = " + combiner + " " + operands + " : " + type +
         "\n    linalg.yield %c : " + type + "\n  } -> tensor<5x" + type +
         ">\n  func.return %r : tensor<5x" + type + ">\n}\n";
}

TEST_F(PartialReductionModelTest, EveryCombinerStartsFromItsIdentityAndCountsTheInitOnce) {
  struct Row {
    const char* combiner;
    const char* type;
    const char* identity;
  } rows[] = {
      {"arith.addf", "f32", "-0.0"},        {"arith.mulf", "f32", "1.0"},
      {"arith.minimumf", "f32", "inf"},     {"arith.maximumf", "f32", "-inf"},
      {"arith.minnumf", "f32", "inf"},      {"arith.maxnumf", "f32", "-inf"},
      {"arith.addi", "i32", "0"},           {"arith.muli", "i32", "1"},
      {"arith.minsi", "i32", "2147483647"}, {"arith.maxsi", "i32", "-2147483648"},
      {"arith.minui", "i32", "-1"},         {"arith.maxui", "i32", "0"},
      {"arith.andi", "i32", "-1"},          {"arith.ori", "i32", "0"},
      {"arith.xori", "i32", "0"},           {"arith.maxsi", "i8", "-128"},
  };
  for (const Row& row : rows) {
    for (Strategy strategy :
         {Strategy::PartialReductionOuterReduction, Strategy::PartialReductionOuterParallel}) {
      for (bool initFirst : {true, false}) {
        SCOPED_TRACE(testing::Message() << row.combiner << " " << row.type << " strategy "
                                        << int(strategy) << (initFirst ? " init first" : ""));
        LinalgOp op = read(rowReduction(row.combiner, row.type, initFirst));
        ASSERT_TRUE(op);
        TypedAttr identity = getReductionIdentity(op, 0);
        ASSERT_TRUE(identity);
        std::string text;
        raw_ostream os(text);
        os << identity;
        EXPECT_EQ(text.substr(0, text.find(' ')), row.identity);
        std::string before = evaluate();
        tileByHand(op, strategy, {1}, {0, 3});
        EXPECT_EQ(evaluate(), before);
      }
    }
  }
}

TEST_F(PartialReductionModelTest, AMatrixProductOverItsInnerLoop) {
  const char* program = R"(
    func.func @f(%a: tensor<3x7xi32>, %b: tensor<7x4xi32>, %c: tensor<3x4xi32>) -> tensor<3x4xi32> {
      %r = linalg.matmul ins(%a, %b : tensor<3x7xi32>, tensor<7x4xi32>)
                         outs(%c : tensor<3x4xi32>) -> tensor<3x4xi32>
      func.return %r : tensor<3x4xi32>
    }
  )";
  for (Strategy strategy :
       {Strategy::PartialReductionOuterReduction, Strategy::PartialReductionOuterParallel}) {
    for (int64_t size : {1, 2, 4, 7, 9}) {
      SCOPED_TRACE(testing::Message() << "strategy " << int(strategy) << " tiles of " << size);
      LinalgOp op = read(program);
      std::string before = evaluate();
      tileByHand(op, strategy, {2}, {0, 0, size});
      EXPECT_EQ(evaluate(), before);
    }
  }
  // More threads than tiles: the threads past the end reduce nothing into their entries.
  LinalgOp op = read(program);
  std::string before = evaluate();
  tileByHand(op, Strategy::PartialReductionOuterParallel, {2}, {0, 0, 2}, 3);
  EXPECT_EQ(evaluate(), before);
}

TEST_F(PartialReductionModelTest, SeveralReductionLoopsAndResults) {
  // A sum and a max over the last two loops, each result with its own identity.
  const char* program = R"(
    func.func @f(%x: tensor<2x5x3xi32>, %s: tensor<2xi32>, %m: tensor<2xi32>) -> (tensor<2xi32>, tensor<2xi32>) {
      %r:2 = linalg.generic {indexing_maps = [affine_map<(d0, d1, d2) -> (d0, d1, d2)>,
                                              affine_map<(d0, d1, d2) -> (d0)>,
                                              affine_map<(d0, d1, d2) -> (d0)>],
                             iterator_types = ["parallel", "reduction", "reduction"]}
          ins(%x : tensor<2x5x3xi32>) outs(%s, %m : tensor<2xi32>, tensor<2xi32>) {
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
  )";
  for (Strategy strategy :
       {Strategy::PartialReductionOuterReduction, Strategy::PartialReductionOuterParallel}) {
    SCOPED_TRACE(testing::Message() << "strategy " << int(strategy));
    LinalgOp op = read(program);
    std::string before = evaluate();
    tileByHand(op, strategy, {1, 2}, {0, 2, 2});
    EXPECT_EQ(evaluate(), before);
    op = read(program);
    tileByHand(op, strategy, {2}, {0, 0, 2});
    EXPECT_EQ(evaluate(), before);
  }
}

TEST_F(PartialReductionModelTest, RefusesWhatItCannotSplit) {
  auto refuses = [&](const std::string& text, ArrayRef<unsigned> dims) {
    LinalgOp op = read(text);
    auto partial = cast<PartialReductionOpInterface>(op.getOperation());
    OpBuilder b(op.getOperation());
    SmallVector<OpFoldResult> sizes(op.getNumLoops(), b.getIndexAttr(2));
    return failed(partial.generateInitialTensorForPartialReduction(b, op->getLoc(), sizes, dims));
  };
  // A combiner it does not know, and one whose other operand is the init too.
  EXPECT_TRUE(refuses(rowReduction("arith.subf", "f32", true), {1}));
  std::string twice = rowReduction("arith.addf", "f32", true);
  twice.replace(twice.find("%o, %a"), 6, "%o, %o");
  EXPECT_TRUE(refuses(twice, {1}));
  // A parallel loop, a loop out of range, the same loop twice, no loop.
  EXPECT_TRUE(refuses(rowReduction("arith.addf", "f32", true), {0}));
  EXPECT_TRUE(refuses(rowReduction("arith.addf", "f32", true), {2}));
  EXPECT_TRUE(refuses(rowReduction("arith.addf", "f32", true), {1, 1}));
  EXPECT_TRUE(refuses(rowReduction("arith.addf", "f32", true), {}));
  EXPECT_FALSE(refuses(rowReduction("arith.addf", "f32", true), {1}));
  // Buffers have no partial results to merge.
  EXPECT_TRUE(refuses(R"(
    func.func @f(%x: memref<5x7xf32>, %o: memref<5xf32>) {
      linalg.reduce {dimensions = array<i64: 1>} ins(%x : memref<5x7xf32>) outs(%o : memref<5xf32>) {
      ^bb0(%a: f32, %b: f32):
        %s = arith.addf %a, %b : f32
        linalg.yield %s : f32
      }
      func.return
    }
  )",
                      {1}));
}

}  // namespace
}  // namespace tesk::linalg
