// Creating ops at an insertion point, and telling a listener what was created.
#pragma once

#include "tesk/ir/IRMapping.h"
#include "tesk/ir/OpFoldResult.h"
#include "tesk/ir/OperationState.h"

namespace tesk {

class OpBuilder {
 public:
  /// Hears of what the builder inserts.
  struct Listener {
    /// Which family a listener belongs to, so that a rewriter can tell whether it hears more.
    enum class Kind : uint8_t { OpBuilderListener, RewriterBaseListener };

    Listener() = default;
    virtual ~Listener() = default;
    Kind getKind() const { return kind_; }
    /// `previous` is where the op was before, or null when it is new.
    virtual void notifyOperationInserted(Operation* /*op*/, Block* /*previousBlock*/) {}
    virtual void notifyBlockInserted(Block* /*block*/) {}

   protected:
    explicit Listener(Kind kind) : kind_(kind) {}

   private:
    Kind kind_ = Kind::OpBuilderListener;
  };

  /// Where ops go: before `point` in `block`, or at its end when `point` is null.
  struct InsertPoint {
    Block* block = nullptr;
    Operation* point = nullptr;
    bool isSet() const { return block != nullptr; }
  };

  explicit OpBuilder(TESKContext* context, Listener* listener = nullptr)
      : context_(context), listener_(listener) {}
  /// Inserts before `op`.
  explicit OpBuilder(Operation* op, Listener* listener = nullptr);

  TESKContext* getContext() const { return context_; }
  Listener* getListener() const { return listener_; }
  void setListener(Listener* listener) { listener_ = listener; }

  InsertPoint saveInsertionPoint() const { return insertPoint_; }
  void restoreInsertionPoint(InsertPoint point) { insertPoint_ = point; }
  void clearInsertionPoint() { insertPoint_ = {}; }
  void setInsertionPoint(Operation* op);
  void setInsertionPointAfter(Operation* op);
  void setInsertionPointToStart(Block* block) { insertPoint_ = {block, block->begin().getOp()}; }
  void setInsertionPointToEnd(Block* block) { insertPoint_ = {block, nullptr}; }
  void setInsertionPoint(Block* block, Operation* before) { insertPoint_ = {block, before}; }
  Block* getInsertionBlock() const { return insertPoint_.block; }
  /// The op that new ops go before; null at the end of the block.
  Operation* getInsertionPoint() const { return insertPoint_.point; }

  /// Saves the insertion point and restores it on every way out.
  class InsertionGuard {
   public:
    explicit InsertionGuard(OpBuilder& builder)
        : builder_(builder), saved_(builder.saveInsertionPoint()) {}
    ~InsertionGuard() { builder_.restoreInsertionPoint(saved_); }
    InsertionGuard(const InsertionGuard&) = delete;

   private:
    OpBuilder& builder_;
    InsertPoint saved_;
  };

  /// A new block in `region` before `before` (at the end when null), with arguments; the
  /// insertion point moves to its end.
  Block* createBlock(Region* region, Block* before = nullptr, TypeRange argTypes = {},
                     ArrayRef<Location> locs = {});

  /// Creates the op of `state` at the insertion point.
  Operation* create(const OperationState& state);
  /// Inserts an op that is in no block.
  Operation* insert(Operation* op);
  /// Builds an op of class `OpTy` through one of its `build` functions.
  template <class OpTy, class... Args>
  OpTy create(Location loc, Args&&... args) {
    OperationState state(loc, OpTy::getOperationName());
    OpTy::build(*this, state, std::forward<Args>(args)...);
    return dyn_cast<OpTy>(create(state));
  }
  /// Folds `op`, which is at the insertion point, with its constant operands. On success
  /// `results` holds the replacements of its results, constants made at the insertion point, or
  /// nothing when the op changed in place; the op itself is left for the caller.
  LogicalResult tryFold(Operation* op, SmallVectorImpl<Value>& results);

  /// A copy of `op` at the insertion point, its operands remapped through `mapper`.
  Operation* clone(Operation& op, IRMapping& mapper);
  Operation* clone(Operation& op);
  template <class OpTy>
  OpTy clone(OpTy op) {
    return cast<OpTy>(clone(*op.getOperation()));
  }
  /// Copies the regions' blocks into `dest`, before `before`, notifying the listener.
  void cloneRegionBefore(Region& region, Region& dest, Block* before, IRMapping& mapper);

  // Types and attributes.
  IndexType getIndexType() const { return IndexType::get(context_); }
  IntegerType getIntegerType(unsigned width) const { return IntegerType::get(context_, width); }
  IntegerType getI1Type() const { return getIntegerType(1); }
  IntegerType getI32Type() const { return getIntegerType(32); }
  IntegerType getI64Type() const { return getIntegerType(64); }
  FloatType getF32Type() const { return FloatType::get(context_, FloatType::F32); }
  FloatType getF64Type() const { return FloatType::get(context_, FloatType::F64); }
  IntegerAttr getIndexAttr(int64_t value) const { return IntegerAttr::get(getIndexType(), value); }
  IntegerAttr getI64IntegerAttr(int64_t value) const {
    return IntegerAttr::get(getI64Type(), value);
  }
  UnitAttr getUnitAttr() const { return UnitAttr::get(context_); }
  StringAttr getStringAttr(StringRef value) const { return StringAttr::get(context_, value); }
  ArrayAttr getArrayAttr(ArrayRef<Attribute> values) const {
    return ArrayAttr::get(context_, values);
  }
  ArrayAttr getI64ArrayAttr(ArrayRef<int64_t> values) const;
  DenseI64ArrayAttr getDenseI64ArrayAttr(ArrayRef<int64_t> values) const {
    return DenseI64ArrayAttr::get(context_, values);
  }
  DenseBoolArrayAttr getDenseBoolArrayAttr(ArrayRef<bool> values) const {
    return DenseBoolArrayAttr::get(context_, values);
  }
  AffineMapAttr getAffineMapAttr(AffineMap map) const { return AffineMapAttr::get(map); }
  UnknownLoc getUnknownLoc() const { return UnknownLoc::get(context_); }

 protected:
  TESKContext* context_;
  Listener* listener_;
  InsertPoint insertPoint_;
};

/// A builder that carries the location of what it creates.
class ImplicitLocOpBuilder : public OpBuilder {
 public:
  ImplicitLocOpBuilder(Location loc, const OpBuilder& builder) : OpBuilder(builder), loc_(loc) {}
  ImplicitLocOpBuilder(Location loc, TESKContext* context) : OpBuilder(context), loc_(loc) {}

  Location getLoc() const { return loc_; }
  void setLoc(Location loc) { loc_ = loc; }
  template <class OpTy, class... Args>
  OpTy create(Args&&... args) {
    return OpBuilder::create<OpTy>(loc_, std::forward<Args>(args)...);
  }

 private:
  Location loc_;
};

}  // namespace tesk
