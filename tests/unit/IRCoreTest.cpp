// Ops, uses, blocks and walks, on ops of a small description made for the test.
#include <gtest/gtest.h>

#include "tesk/ir/Builders.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/OpDefinition.h"
#include "tesk/ir/OwningOpRef.h"
#include "tesk/ir/Verifier.h"

namespace tesk {
namespace {

// Builds small trees of one generic op, `test.op`, and checks the IR's bookkeeping on them: use
// lists, op order within a block, dominance, cloning and walking. The description is registered by
// the test dialect, which the fixture loads into a fresh context for each test. Tests make a
// detached root with one region, open a block in it, and let the builder append further ops there.
// The root is held by an `OwningOpRef`, which owns the whole tree.
struct TestOpTag {};

// The arrays are static because the description refers to them after this function has returned.
// Operands and results are variadic, so this one op can take any shape a test asks for, and
// `NoTerminator` lets a block end in a plain `test.op`.
const OpDescription& getTestDescription() {
  static const ValueGroup operands[] = {{"inputs", GroupKind::Variadic}};
  static const ValueGroup results[] = {{"outputs", GroupKind::Variadic}};
  static const RegionGroup regions[] = {{"body", true}};
  static const TraitEntry traits[] = {traitEntry<OpTrait::OpInvariants>(),
                                      traitEntry<OpTrait::NoTerminator>()};
  static const OpDescription description{.name = "test.op",
                                         .typeID = TypeID::get<TestOpTag>(),
                                         .operands = operands,
                                         .results = results,
                                         .regions = regions,
                                         .traits = traits};
  return description;
}

class TestDialect : public Dialect {
 public:
  explicit TestDialect(TESKContext* context)
      : Dialect("test", context, TypeID::get<TestDialect>()) {
    addOperation(getTestDescription());
  }
  static StringRef getDialectNamespace() { return "test"; }
};

class IRCoreTest : public ::testing::Test {
 protected:
  IRCoreTest() {
    DialectRegistry registry;
    registry.insert<TestDialect>();
    context_ = std::make_unique<TESKContext>(registry);
    // `makeOp` names its op by string, so the dialect has to be loaded before a test builds
    // anything.
    context_->getOrLoadDialect("test");
  }

  Operation* makeOp(OpBuilder& builder, ValueRange operands, TypeRange results,
                    unsigned regions = 0) {
    OperationState state(builder.getUnknownLoc(), "test.op");
    state.addOperands(operands);
    state.addTypes(results);
    for (unsigned i = 0; i < regions; ++i) state.addRegion();
    return builder.create(state);
  }

  std::unique_ptr<TESKContext> context_;
};

TEST_F(IRCoreTest, UseListsFollowReplacementAndOperandChanges) {
  OpBuilder builder(context_.get());
  Type i32 = builder.getI32Type();
  // The builder has no insertion point yet, so the root belongs to no block. `createBlock` then
  // moves the builder into the region, and the ops made after it land there.
  OwningOpRef<> root = makeOp(builder, {}, {}, 1);
  builder.createBlock(&root->getRegion(0));
  Operation* a = makeOp(builder, {}, {i32, i32});
  // Created ahead of `b`, so that `b` may use its result after the replacement and the tree still
  // verifies at the end.
  Operation* c = makeOp(builder, {}, {i32});
  Operation* b = makeOp(builder, {a->getResult(0), a->getResult(1), a->getResult(0)}, {i32});
  EXPECT_FALSE(a->getResult(0).hasOneUse());
  EXPECT_TRUE(a->getResult(1).hasOneUse());

  a->getResult(0).replaceAllUsesWith(c->getResult(0));
  EXPECT_TRUE(a->getResult(0).use_empty());
  EXPECT_EQ(b->getOperand(2), c->getResult(0));

  // Growing past the op's own storage keeps every use list whole.
  b->insertOperands(1, {c->getResult(0), c->getResult(0), c->getResult(0)});
  // The operands of `b` were c0, a1, c0. Three more c0 at index 1 give c0, c0, c0, c0, a1, c0: six
  // operands, five of them uses of c0.
  EXPECT_EQ(b->getNumOperands(), 6u);
  size_t uses = 0;
  for (OpOperand& use : c->getResult(0).getUses()) uses += use.getOwner() == b;
  EXPECT_EQ(uses, 5u);
  // Replacing five operands from index 0 with nothing also drops the use of a1, and the last c0
  // moves down to index 0.
  b->setOperands(0, 5, {});
  EXPECT_EQ(b->getNumOperands(), 1u);
  EXPECT_EQ(b->getOperand(0), c->getResult(0));
  EXPECT_TRUE(a->getResult(1).use_empty());
  EXPECT_TRUE(succeeded(verify(root.get())));
}

TEST_F(IRCoreTest, OrderSurvivesManyInsertionsAtOnePlace) {
  OpBuilder builder(context_.get());
  OwningOpRef<> root = makeOp(builder, {}, {}, 1);
  Block* block = builder.createBlock(&root->getRegion(0));
  Operation* last = makeOp(builder, {}, {});
  Operation* first = makeOp(builder, {}, {});
  first->moveBefore(last);
  // Each new op goes directly before `last`, behind the ones added earlier, so `ops` lists the 102
  // ops in block order.
  builder.setInsertionPoint(last);
  SmallVector<Operation*> ops = {first};
  for (int i = 0; i < 100; ++i) ops.push_back(makeOp(builder, {}, {}));
  ops.push_back(last);
  for (size_t i = 0; i + 1 < ops.size(); ++i) {
    EXPECT_TRUE(ops[i]->isBeforeInBlock(ops[i + 1]));
    EXPECT_FALSE(ops[i + 1]->isBeforeInBlock(ops[i]));
  }
  EXPECT_EQ(&block->front(), first);
}

TEST_F(IRCoreTest, VerifierRejectsUseBeforeDefinition) {
  OpBuilder builder(context_.get());
  Type i32 = builder.getI32Type();
  OwningOpRef<> root = makeOp(builder, {}, {}, 1);
  builder.createBlock(&root->getRegion(0));
  Operation* def = makeOp(builder, {}, {i32});
  Operation* user = makeOp(builder, {def->getResult(0)}, {});
  std::string messages;
  ScopedDiagnosticHandler handler(context_.get(),
                                  [&](Diagnostic& diag) { messages += diag.str(); });
  // A valid tree must report nothing, since `messages` is compared as a whole after the second
  // run.
  EXPECT_TRUE(succeeded(verify(root.get())));
  user->moveBefore(def);
  EXPECT_TRUE(failed(verify(root.get())));
  EXPECT_EQ(messages, "'test.op' op operand #0 does not dominate this use");
}

TEST_F(IRCoreTest, CloneRemapsNestedUsesAndWalkVisitsInnerOpsFirst) {
  OpBuilder builder(context_.get());
  Type i32 = builder.getI32Type();
  OwningOpRef<> root = makeOp(builder, {}, {}, 1);
  builder.createBlock(&root->getRegion(0));
  Operation* outer = makeOp(builder, {}, {i32}, 1);
  builder.createBlock(&outer->getRegion(0), nullptr, {i32});
  Operation* inner = makeOp(builder, {outer->getRegion(0).front().getArgument(0)}, {i32});
  (void)inner;

  IRMapping mapper;
  // The copy is not inserted under `root`, so the walk below meets three ops: `inner`, `outer` and
  // `root`.
  OwningOpRef<> copy = outer->clone(mapper);
  Operation& copiedInner = copy->getRegion(0).front().front();
  EXPECT_EQ(copiedInner.getOperand(0), copy->getRegion(0).front().getArgument(0));

  SmallVector<Operation*> order;
  root->walk([&](Operation* op) { order.push_back(op); });
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], inner);
  EXPECT_EQ(order[2], root.get());
}

}  // namespace
}  // namespace tesk
