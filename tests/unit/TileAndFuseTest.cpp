// The tile-and-fuse routine called directly: what its record names, that it leaves the
// consumer and the producers for the caller, and that a refusal changes nothing.
#include "ExtensionTestSupport.h"
#include "RecordingListener.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/transforms/tiling/TileAndFuse.h"

namespace tesk::exttest {
namespace {

// Both cases tile the last op of a three-op tensor chain by calling the tile-and-fuse routine
// directly, with no transform script in between. The fixture parses the chain anew for each case,
// and the cases then look ops up by name in that IR. The first case reads the returned record
// against the IR. The second compares the printed function before and after a failed call and
// checks what the listener heard.
constexpr StringRef kChain = R"(
builtin.module {
  func.func @f(%x: tensor<8x16xf32>) -> tensor<8x16xf32> {
    %init = tensor.empty() : tensor<8x16xf32>
    %e = linalg.exp ins(%x : tensor<8x16xf32>) outs(%init : tensor<8x16xf32>) -> tensor<8x16xf32>
    %n = linalg.negf ins(%e : tensor<8x16xf32>) outs(%init : tensor<8x16xf32>) -> tensor<8x16xf32>
    %a = linalg.abs ins(%n : tensor<8x16xf32>) outs(%init : tensor<8x16xf32>) -> tensor<8x16xf32>
    func.return %a : tensor<8x16xf32>
  }
}
)";

class TileAndFuseTest : public ExtensionFixture {
 protected:
  void SetUp() override { parse(kChain); }
  scf::SCFTileAndFuseOptions options(std::initializer_list<int64_t> sizes) {
    scf::SCFTileAndFuseOptions result;
    result.tilingOptions.setTileSizes(
        getAsIndexOpFoldResult(context.get(), ArrayRef<int64_t>(sizes.begin(), sizes.size())));
    return result;
  }
};

TEST_F(TileAndFuseTest, RecordNamesProducersInFusionOrderAndLeavesThemInPlace) {
  IRRewriter rewriter(context.get());
  // The three pointers are taken before the call, because afterwards each name also matches a
  // tiled copy inside the loop.
  Operation* abs = find("linalg.abs");
  Operation* neg = find("linalg.negf");
  Operation* exp = find("linalg.exp");
  // A rewriter built from a context alone has no insertion point. At the consumer, its operands
  // are already defined.
  rewriter.setInsertionPoint(abs);
  FailureOr<scf::SCFTileAndFuseResult> result =
      scf::tileConsumerAndFuseProducersUsingSCF(rewriter, cast<TilingInterface>(abs), options({4}));
  ASSERT_TRUE(succeeded(result));
  // Fusion walks up from the consumer: exp is reached through negf, so it must come second.
  EXPECT_EQ(result->fusedProducers, (SmallVector<Operation*>{neg, exp}));
  // One tiled consumer, which comes first, plus two fused producers.
  ASSERT_EQ(result->tiledAndFusedOps.size(), 3u);
  EXPECT_EQ(result->tiledAndFusedOps[0]->getName().getStringRef(), "linalg.abs");
  EXPECT_EQ(result->tiledAndFusedOps[1]->getName().getStringRef(), "linalg.negf");
  EXPECT_EQ(result->tiledAndFusedOps[2]->getName().getStringRef(), "linalg.exp");
  // The single size 4 tiles dimension 0 (extent 8) and leaves dimension 1 whole, hence one loop.
  ASSERT_EQ(result->loops.size(), 1u);
  for (Operation* tiled : result->tiledAndFusedOps)
    EXPECT_TRUE(result->loops.front()->isProperAncestor(tiled));
  EXPECT_EQ(result->getReplacement(abs->getResult(0)), result->loops.front()->getResult(0));
  // The producers keep their own results: nothing replaces them.
  EXPECT_EQ(result->getReplacement(neg->getResult(0)), Value());
  // The record offers the loop's result as a replacement for abs, but swapping it in is left to
  // the caller.
  EXPECT_EQ(find("func.return")->getOperand(0), abs->getResult(0));
  // The original negf still reads exp.
  EXPECT_FALSE(exp->use_empty());
}

TEST_F(TileAndFuseTest, RefusalChangesNothingAndSaysWhy) {
  rewrite_test::RecordingListener listener;
  IRRewriter rewriter(context.get(), &listener);
  Operation* func = find("func.func");
  std::string before = print(func);
  Operation* abs = find("linalg.abs");
  rewriter.setInsertionPoint(abs);
  EXPECT_TRUE(failed(scf::tileConsumerAndFuseProducersUsingSCF(rewriter, cast<TilingInterface>(abs),
                                                               options({4, -2}))));
  // The first size, 4, is valid, so the bad second one must be found before anything is built for
  // the first. Comparing the whole list rules out any further recorded event.
  EXPECT_EQ(listener.events,
            std::vector<std::string>{"refusal: tile sizes must not be negative, found -2"});
  EXPECT_EQ(print(func), before);
}

}  // namespace
}  // namespace tesk::exttest
