// Taking back what was built: a routine that refuses after building leaves the payload as it
// was, and whoever listens hears of every op that goes.
#include "PayloadFixture.h"
#include "RecordingListener.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/patterns/BuiltOps.h"

namespace tesk::test {
namespace {

class BuiltOpsTest : public PayloadFixture {};

TEST_F(BuiltOpsTest, ErasesWhatWasBuiltAndKeepsWhatWasMoved) {
  ASSERT_TRUE(succeeded(parse(R"(builtin.module {
  %lo = arith.constant 0 : index
  %hi = arith.constant 8 : index
  %step = arith.constant 2 : index
  scf.for %i = %lo to %hi step %step {
    %twice = arith.addi %i, %i : index
    scf.yield
  }
  %moved = arith.constant 5 : index
})")));
  std::string before = print();
  Block& body = block_->front().getRegion(0).front();
  Operation* loop = &*std::next(body.begin(), 3);
  Operation* moved = &body.back();

  rewrite_test::RecordingListener recorder;
  IRRewriter rewriter(context_.get(), &recorder);
  {
    BuiltOpsScope built(rewriter);
    rewriter.setInsertionPoint(loop);
    IRMapping mapping;
    rewriter.clone(*loop, mapping);
    arith::ConstantIndexOp::create(rewriter, loop->getLoc(), 3);
    // Moving an op away and back builds nothing: it stays.
    rewriter.moveOpBefore(moved, loop);
    rewriter.moveOpAfter(moved, &body.back());
    recorder.events.clear();
    built.eraseBuilt();
  }
  EXPECT_EQ(print(), before);
  // The constant first, the copy of the loop with its body after it: latest first.
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.front(), "erase arith.constant");
  EXPECT_EQ(recorder.events.back(), "erase scf.for");
  // The scope gave the rewriter its listener back.
  EXPECT_EQ(rewriter.getListener(), &recorder);
}

}  // namespace
}  // namespace tesk::test
