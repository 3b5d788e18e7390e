// An op: a name, operands, results, properties, attributes and regions, in one allocation.
#pragma once

#include <memory>

#include "tesk/ir/OperationName.h"
#include "tesk/ir/Region.h"
#include "tesk/ir/ValueRange.h"

namespace tesk {

class OperationState;

/// The type of the one parameter of a callable.
template <class Callable>
struct FirstArgument : FirstArgument<decltype(&Callable::operator())> {};
template <class Result, class Arg>
struct FirstArgument<Result (*)(Arg)> {
  using type = Arg;
};
template <class Class, class Result, class Arg>
struct FirstArgument<Result (Class::*)(Arg) const> {
  using type = Arg;
};
template <class Class, class Result, class Arg>
struct FirstArgument<Result (Class::*)(Arg)> {
  using type = Arg;
};

/// What a walk does after visiting an op.
class WalkResult {
 public:
  enum Kind { Advance, Interrupt, Skip };
  WalkResult(Kind kind = Advance) : kind_(kind) {}
  static WalkResult advance() { return Advance; }
  static WalkResult interrupt() { return Interrupt; }
  /// Leaves out the regions of the op just visited; only before them.
  static WalkResult skip() { return Skip; }
  bool wasInterrupted() const { return kind_ == Interrupt; }
  bool wasSkipped() const { return kind_ == Skip; }

 private:
  Kind kind_;
};

/// Calls `callback`, taking a result of nothing as advancing.
template <class Callback, class Arg>
auto invoke(Callback& callback, Arg arg) {
  if constexpr (std::is_void_v<decltype(callback(arg))>) {
    callback(arg);
    return WalkResult::advance();
  } else {
    return WalkResult(callback(arg));
  }
}

enum class WalkOrder { PreOrder, PostOrder };

class Operation {
 public:
  /// Builds an op from `state`, which keeps nothing of it. The op is in no block.
  static Operation* create(const OperationState& state);
  static Operation* create(Location loc, OperationName name, TypeRange resultTypes,
                           ValueRange operands, DictionaryAttr attributes, const void* properties,
                           unsigned numRegions);
  Operation(const Operation&) = delete;

  /// Destroys the op and what it holds; it must be in no block, and its results unused.
  void destroy();
  /// Unlinks the op from its block and destroys it.
  void erase();
  /// Takes the op out of its block without destroying it.
  void remove();

  OperationName getName() const { return name_; }
  bool isRegistered() const { return name_.isRegistered(); }
  const OpDescription* getDescription() const { return name_.getDescription(); }
  TESKContext* getContext() const { return loc_.getContext(); }
  Dialect* getDialect() const { return name_.getDialect(); }
  Location getLoc() const { return loc_; }
  void setLoc(Location loc) { loc_ = loc; }

  // Where the op is.
  Block* getBlock() const { return block_; }
  Region* getParentRegion() const;
  Operation* getParentOp() const;
  /// Whether this op is `other` or holds it.
  bool isAncestor(Operation* other) const;
  bool isProperAncestor(Operation* other) const { return other != this && isAncestor(other); }
  /// Whether this op comes before `other` in the same block; constant time on average.
  bool isBeforeInBlock(Operation* other) const;
  Operation* getNextNode() const { return next_; }
  Operation* getPrevNode() const { return prev_; }
  void moveBefore(Operation* other);
  void moveBefore(Block* block, Operation* before);

  // Operands.
  unsigned getNumOperands() const { return numOperands_; }
  OperandRange getOperands() { return {operands_, numOperands_}; }
  MutableArrayRef<OpOperand> getOpOperands() { return {operands_, numOperands_}; }
  OpOperand& getOpOperand(unsigned index) { return operands_[index]; }
  Value getOperand(unsigned index) { return operands_[index].get(); }
  void setOperand(unsigned index, Value value) { operands_[index].set(value); }
  /// Replaces all operands; their number may change.
  void setOperands(ValueRange values);
  /// Replaces `length` operands from `start` by `values`.
  void setOperands(unsigned start, unsigned length, ValueRange values);
  void insertOperands(unsigned index, ValueRange values) { setOperands(index, 0, values); }
  TypeRange getOperandTypes() { return getOperands(); }

  // Results.
  unsigned getNumResults() const { return numResults_; }
  ResultRange getResults() { return {resultImpl(0), numResults_}; }
  OpResult getResult(unsigned index) { return OpResult(resultImpl(index)); }
  TypeRange getResultTypes() { return getResults(); }
  bool use_empty();
  void replaceAllUsesWith(ValueRange values) { getResults().replaceAllUsesWith(values); }
  void replaceAllUsesWith(Operation* op) { replaceAllUsesWith(op->getResults()); }
  void dropAllUses();
  /// Drops the operands of this op and of everything nested in it.
  void dropAllReferences();

  // Regions.
  unsigned getNumRegions() const { return numRegions_; }
  MutableArrayRef<Region> getRegions() { return {regions_, numRegions_}; }
  Region& getRegion(unsigned index) { return regions_[index]; }

  // Properties: the record of inherent attributes that the description lays out.
  void* getPropertiesStorage() { return properties_; }
  const void* getPropertiesStorage() const { return properties_; }
  template <class Properties>
  Properties& getProperties() {
    return *static_cast<Properties*>(properties_);
  }
  /// The record as a dictionary; null when the op has none or it is empty.
  Attribute getPropertiesAsAttribute();

  // Attributes: inherent ones by name through the record, and discardable ones.
  DictionaryAttr getDiscardableAttrDictionary() const { return attrs_; }
  void setDiscardableAttrs(DictionaryAttr attrs);
  Attribute getDiscardableAttr(StringRef name) const { return attrs_ ? attrs_.get(name) : nullptr; }
  void setDiscardableAttr(StringRef name, Attribute value);
  std::optional<Attribute> getInherentAttr(StringRef name);
  void setInherentAttr(StringRef name, Attribute value);
  /// An inherent attribute if there is one of that name, else a discardable one.
  Attribute getAttr(StringRef name);
  template <class AttrTy>
  AttrTy getAttrOfType(StringRef name) {
    return dyn_cast<AttrTy>(getAttr(name));
  }
  /// Inherent attributes first, in record order, then the discardable ones.
  DictionaryAttr getAttrDictionary();

  /// Folds through the description's hook. `operands` holds the constant value of each operand,
  /// or null. On success `results` holds one attribute or value per result, or nothing when the
  /// op changed in place.
  LogicalResult fold(ArrayRef<Attribute> operands, SmallVectorImpl<OpFoldResult>& results);
  /// The same, with the operands that constant-like ops define.
  LogicalResult fold(SmallVectorImpl<OpFoldResult>& results);

  // Traits and interfaces.
  template <class Trait>
  bool hasTrait() const {
    return name_.hasTrait<Trait>();
  }

  /// Visits this op and everything nested in it, inner ops first unless `order` says otherwise.
  /// The callback returns nothing or a `WalkResult`; with a parameter of an op class, only ops
  /// of that class are visited.
  template <class Callback>
  auto walk(Callback&& callback, WalkOrder order = WalkOrder::PostOrder) {
    using Arg = typename FirstArgument<std::remove_cvref_t<Callback>>::type;
    auto visit = [&](Operation* op) -> WalkResult {
      if constexpr (std::is_same_v<Arg, Operation*>) {
        return invoke(callback, op);
      } else {
        auto typed = dyn_cast<Arg>(op);
        return typed ? invoke(callback, typed) : WalkResult::advance();
      }
    };
    WalkResult result = walkImpl(visit, order);
    if constexpr (!std::is_void_v<std::invoke_result_t<Callback, Arg>>) return result;
  }
  WalkResult walkImpl(function_ref<WalkResult(Operation*)> callback, WalkOrder order);

  /// A copy of this op and its regions, in no block; operands are remapped through `mapper`,
  /// which learns the new results and block arguments.
  Operation* clone(class IRMapping& mapper);
  Operation* clone();
  /// A copy without regions.
  Operation* cloneWithoutRegions(IRMapping& mapper);

  InFlightDiagnostic emitError(StringRef message = {});
  InFlightDiagnostic emitOpError(StringRef message = {});
  InFlightDiagnostic emitWarning(StringRef message = {});
  InFlightDiagnostic emitRemark(StringRef message = {});

  /// Writes the op and what it holds in its custom form, or the generic one, as the text layer
  /// does; with a newline at the end.
  void print(raw_ostream& os);

 private:
  friend class Block;
  friend class OpOperand;

  Operation(Location loc, OperationName name, unsigned numResults, unsigned numRegions);
  ~Operation();
  detail::ValueImpl* resultImpl(unsigned index) {
    return reinterpret_cast<detail::ValueImpl*>(this) - (index + 1);
  }
  size_t getPropertiesSize() const;

  Block* block_ = nullptr;
  Operation* prev_ = nullptr;
  Operation* next_ = nullptr;
  /// Position in the block, kept sparse so that most insertions need no renumbering.
  uint64_t orderIndex_ = 0;
  Location loc_;
  OperationName name_;
  DictionaryAttr attrs_;
  OpOperand* operands_ = nullptr;
  Region* regions_ = nullptr;
  void* properties_ = nullptr;
  unsigned numResults_;
  unsigned numOperands_ = 0;
  unsigned operandCapacity_ = 0;
  unsigned numRegions_;
  /// Whether the operands have outgrown the op's own allocation.
  bool operandsOnHeap_ = false;
};

raw_ostream& operator<<(raw_ostream& os, Operation& op);

}  // namespace tesk
