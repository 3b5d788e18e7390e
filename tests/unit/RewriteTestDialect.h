// A small dialect for the rewriting tests, and a compact rendering of IR to compare against.
//
//   rt.constant   constant-like; its `value` attribute is what it folds to
//   rt.add        folds x + 0 to x and two constants to their sum
//   rt.sink       writes memory, so it is never dead; a sink of nothing is erased by
//                 canonicalization
//   rt.alloc      allocates its result, so it is dead when unused
//   rt.other      any operands and results, effects unknown
//   rt.scope      holds a region; its effects are those of its ops
//   rt.func       holds a region isolated from above
#pragma once

#include <memory>
#include <string>

#include "tesk/ir/Context.h"
#include "tesk/ir/Folding.h"
#include "tesk/ir/OwningOpRef.h"
#include "tesk/ir/SideEffects.h"

namespace tesk::rewrite_test {

struct ConstantOp : public Op<ConstantOp> {
  using Op::Op;
  static StringRef getOperationName() { return "rt.constant"; }
  static const OpDescription& getDescription();
  static void build(OpBuilder& builder, OperationState& state, int64_t value) {
    state.addAttribute("value", builder.getI64IntegerAttr(value));
    state.addTypes(builder.getI64Type());
  }
  int64_t getValue() { return cast<IntegerAttr>(getOperation()->getAttr("value")).getInt(); }
};

struct AddOp : public Op<AddOp> {
  using Op::Op;
  static StringRef getOperationName() { return "rt.add"; }
  static const OpDescription& getDescription();
  static void build(OpBuilder&, OperationState& state, Value lhs, Value rhs) {
    state.addOperands({lhs, rhs});
    state.addTypes(lhs.getType());
  }
};

/// The ops that need no class of their own.
struct SinkOp : public Op<SinkOp> {
  using Op::Op;
  static StringRef getOperationName() { return "rt.sink"; }
  static const OpDescription& getDescription();
};
struct AllocOp : public Op<AllocOp> {
  using Op::Op;
  static StringRef getOperationName() { return "rt.alloc"; }
  static const OpDescription& getDescription();
};
struct OtherOp : public Op<OtherOp> {
  using Op::Op;
  static StringRef getOperationName() { return "rt.other"; }
  static const OpDescription& getDescription();
};
struct ScopeOp : public Op<ScopeOp> {
  using Op::Op;
  static StringRef getOperationName() { return "rt.scope"; }
  static const OpDescription& getDescription();
};
struct FuncOp : public Op<FuncOp> {
  using Op::Op;
  static StringRef getOperationName() { return "rt.func"; }
  static const OpDescription& getDescription();
};

class RewriteTestDialect : public Dialect {
 public:
  explicit RewriteTestDialect(TESKContext* context);
  static StringRef getDialectNamespace() { return "rt"; }
  Operation* materializeConstant(OpBuilder& builder, Attribute value, Type type,
                                 Location loc) override;
};

/// Builds test IR at its insertion point: `op("rt.other", {a, b}, 2)` has two i64 results.
class TestBuilder : public OpBuilder {
 public:
  using OpBuilder::OpBuilder;
  Operation* op(StringRef name, ValueRange operands = {}, unsigned numResults = 0,
                unsigned numRegions = 0);
  Value constant(int64_t value) { return create<ConstantOp>(getUnknownLoc(), value)->getResult(0); }
  Value add(Value lhs, Value rhs) { return create<AddOp>(getUnknownLoc(), lhs, rhs)->getResult(0); }
  /// An op of `name` with one region of one block; the insertion point moves into it.
  Operation* withBody(StringRef name, unsigned numResults = 0);
};

/// The ops nested in `root`, one per line: `%2 = rt.add %0, %1` (constants show their value,
/// regions are indented). Values are numbered in order of appearance.
std::string render(Operation* root);

/// A context with the dialect loaded, and a module-like `rt.func` to build into.
struct RewriteFixture {
  RewriteFixture();
  /// Starts over with an empty module; the builder goes to its end.
  void resetModule();
  std::unique_ptr<TESKContext> context;
  OwningOpRef<> module;
  TestBuilder builder;
  Block& body() { return module->getRegion(0).front(); }
};

}  // namespace tesk::rewrite_test
