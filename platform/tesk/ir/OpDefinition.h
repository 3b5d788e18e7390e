// The bases of op classes, op interfaces and op traits.
//
// An op class is a thin handle over one `Operation*`. What it is made of comes from its
// description; the class adds typed accessors, builders and the hooks it declares.
#pragma once

#include "tesk/ir/Builders.h"

namespace tesk {

/// Result-type inference for an op whose one result has the type of operand `index`; fails when
/// that operand is missing.
inline LogicalResult inferTypeOfOperand(ValueRange operands, unsigned index,
                                        SmallVectorImpl<Type>& inferred) {
  if (operands.size() <= index) return failure();
  inferred.push_back(operands[index].getType());
  return success();
}

/// The record of an op without inherent attributes.
struct EmptyProperties {};

class OpState {
 public:
  OpState(std::nullptr_t = nullptr) {}
  explicit OpState(Operation* op) : state_(op) {}

  Operation* getOperation() const { return state_; }
  Operation* getImpl() const { return state_; }
  operator Operation*() const { return state_; }
  Operation* operator->() const { return state_; }
  explicit operator bool() const { return state_ != nullptr; }
  bool operator==(const OpState& other) const { return state_ == other.state_; }

  Location getLoc() const { return state_->getLoc(); }
  TESKContext* getContext() const { return state_->getContext(); }
  InFlightDiagnostic emitError(StringRef message = {}) { return state_->emitError(message); }
  InFlightDiagnostic emitOpError(StringRef message = {}) { return state_->emitOpError(message); }
  InFlightDiagnostic emitWarning(StringRef message = {}) { return state_->emitWarning(message); }
  InFlightDiagnostic emitRemark(StringRef message = {}) { return state_->emitRemark(message); }
  void erase() { state_->erase(); }

 protected:
  Operation* state_ = nullptr;
};

/// The base of generated op classes.
template <class ConcreteType>
class Op : public OpState {
 public:
  using OpState::OpState;
  static bool classof(Operation* op) { return op->getName().getTypeID() == getTypeID(); }
  static TypeID getTypeID() { return TypeID::get<ConcreteType>(); }

  /// Builds through the `build` that takes these arguments, at the builder's insertion point.
  template <class... Args>
  static ConcreteType create(OpBuilder& builder, Location loc, Args&&... args) {
    return builder.create<ConcreteType>(loc, std::forward<Args>(args)...);
  }
  template <class... Args>
  static ConcreteType create(ImplicitLocOpBuilder& builder, Args&&... args) {
    return builder.OpBuilder::create<ConcreteType>(builder.getLoc(), std::forward<Args>(args)...);
  }
};

/// The base of op interfaces: `Methods` is the table of functions each op class fills.
template <class ConcreteInterface, class Methods>
class OpInterface : public OpState {
 public:
  OpInterface(std::nullptr_t = nullptr) {}
  explicit OpInterface(Operation* op)
      : OpState(op),
        methods_(op ? static_cast<const Methods*>(
                          op->getName().getInterface(TypeID::get<ConcreteInterface>()))
                    : nullptr) {}
  static bool classof(Operation* op) {
    return op->getName().getInterface(TypeID::get<ConcreteInterface>()) != nullptr;
  }

 protected:
  const Methods* getMethods() const { return methods_; }

 private:
  const Methods* methods_ = nullptr;
};

/// The traits that the IR core knows. A trait is named by a tag class; its check, if any, is
/// the tag's `verify`.
namespace OpTrait {

#define TESK_TRAIT(Name)                                            \
  struct Name {                                                     \
    static constexpr LogicalResult (*verify)(Operation*) = nullptr; \
  }
#define TESK_CHECKED_TRAIT(Name)                \
  struct Name {                                 \
    static LogicalResult verify(Operation* op); \
  }

TESK_CHECKED_TRAIT(ZeroOperands);
TESK_CHECKED_TRAIT(OneOperand);
TESK_CHECKED_TRAIT(ZeroResults);
TESK_CHECKED_TRAIT(OneResult);
TESK_CHECKED_TRAIT(ZeroRegions);
TESK_CHECKED_TRAIT(OneRegion);
TESK_TRAIT(VariadicOperands);
TESK_TRAIT(VariadicResults);
TESK_TRAIT(VariadicRegions);
TESK_TRAIT(ZeroSuccessors);
/// Where the generated checks of operands, results and properties run.
struct OpInvariants {
  static LogicalResult verify(Operation* op);
};
TESK_TRAIT(AttrSizedOperandSegments);
/// Must end its block.
TESK_CHECKED_TRAIT(IsTerminator);
/// The blocks of its regions need no terminator.
TESK_TRAIT(NoTerminator);
/// Each region has at most one block.
TESK_CHECKED_TRAIT(SingleBlock);
/// Its regions use no value defined outside the op.
TESK_TRAIT(IsolatedFromAbove);
/// Its regions are graphs: no order between the ops, no dominance.
TESK_TRAIT(HasOnlyGraphRegion);
TESK_TRAIT(ConstantLike);
TESK_TRAIT(Commutative);
TESK_TRAIT(ReturnLike);
TESK_CHECKED_TRAIT(SameOperandsAndResultType);
TESK_CHECKED_TRAIT(SameOperandsAndResultShape);
TESK_CHECKED_TRAIT(SameTypeOperands);
TESK_TRAIT(Elementwise);
/// Its regions' side effects are its own.
TESK_TRAIT(RecursiveMemoryEffects);
/// Holds named ops; the names are unique within it.
TESK_CHECKED_TRAIT(SymbolTable);
TESK_TRAIT(AffineScope);
TESK_TRAIT(AutomaticAllocationScope);

#undef TESK_TRAIT
#undef TESK_CHECKED_TRAIT

/// Each region has one block that ends with a `TerminatorOp`; the parser and builders add it
/// when it is left out.
template <class TerminatorOp>
struct SingleBlockImplicitTerminator {
  static LogicalResult verify(Operation* op);
};

/// Must sit directly in an op of one of `Parents`.
template <class... Parents>
struct HasParent {
  static LogicalResult verify(Operation* op) {
    Operation* parent = op->getParentOp();
    if (parent && (isa<Parents>(parent) || ...)) return success();
    InFlightDiagnostic diag = op->emitOpError("expects parent op ");
    if constexpr (sizeof...(Parents) != 1)
      diag << "to be one of '";
    else
      diag << "'";
    bool first = true;
    ((diag << (std::exchange(first, false) ? "" : ", ") << Parents::getOperationName()), ...);
    return diag << "'";
  }
};

}  // namespace OpTrait

/// The entry of a trait in a description.
template <class Trait>
constexpr TraitEntry traitEntry() {
  return {TypeID::get<Trait>(), Trait::verify};
}

template <class TerminatorOp>
LogicalResult OpTrait::SingleBlockImplicitTerminator<TerminatorOp>::verify(Operation* op) {
  for (Region& region : op->getRegions()) {
    if (region.empty()) continue;
    if (!region.hasOneBlock())
      return op->emitOpError("expects region #")
             << region.getRegionNumber() << " to have 0 or 1 blocks";
    Block& block = region.front();
    if (block.empty() || !isa<TerminatorOp>(&block.back()))
      return op->emitOpError("expects regions to end with '")
             << TerminatorOp::getOperationName() << "', found '"
             << (block.empty() ? StringRef("nothing") : block.back().getName().getStringRef())
             << "'";
  }
  return success();
}

}  // namespace tesk
