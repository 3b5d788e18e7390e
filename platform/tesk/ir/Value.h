// SSA values and their uses: op results and block arguments, with intrusive use lists.
#pragma once

#include <iterator>

#include "tesk/ir/Location.h"

namespace tesk {

class OpOperand;
class Value;

namespace detail {

/// What a value is made of. Results sit in front of their op, the last result first, so a result
/// finds its op from its index alone.
class ValueImpl {
 public:
  enum class Kind : uint8_t { Result, BlockArgument };

  ValueImpl(Type type, Kind kind, unsigned index) : type_(type), kind_(kind), index_(index) {}

  Type type_;
  OpOperand* firstUse_ = nullptr;
  Kind kind_;
  unsigned index_;
};

class BlockArgumentImpl : public ValueImpl {
 public:
  BlockArgumentImpl(Type type, Block* owner, unsigned index, Location loc)
      : ValueImpl(type, Kind::BlockArgument, index), owner_(owner), loc_(loc) {}
  Block* owner_;
  Location loc_;
};

}  // namespace detail

class Value {
 public:
  constexpr Value(std::nullptr_t = nullptr) {}
  explicit Value(detail::ValueImpl* impl) : impl_(impl) {}

  explicit operator bool() const { return impl_ != nullptr; }
  bool operator==(const Value&) const = default;
  detail::ValueImpl* getImpl() const { return impl_; }
  static bool classof(Value) { return true; }

  Type getType() const { return impl_->type_; }
  void setType(Type type) { impl_->type_ = type; }
  TESKContext* getContext() const { return getType().getContext(); }
  Location getLoc() const;
  /// The op that defines this value; null for a block argument.
  Operation* getDefiningOp() const;
  template <class OpTy>
  OpTy getDefiningOp() const {
    return dyn_cast<OpTy>(getDefiningOp());
  }
  /// The block that holds the definition.
  Block* getParentBlock() const;
  Region* getParentRegion() const;

  struct UseRange getUses() const;
  struct UserRange getUsers() const;
  bool use_empty() const { return impl_->firstUse_ == nullptr; }
  bool hasOneUse() const;

  void replaceAllUsesWith(Value replacement) const;
  /// Replaces the uses for which `shouldReplace` holds.
  void replaceUsesWithIf(Value replacement, function_ref<bool(OpOperand&)> shouldReplace) const;
  void replaceAllUsesExcept(Value replacement, Operation* exception) const;
  void dropAllUses() const;

 protected:
  detail::ValueImpl* impl_ = nullptr;
};

/// One use of a value by an op.
class OpOperand {
 public:
  OpOperand(Operation* owner, Value value);
  OpOperand(const OpOperand&) = delete;
  ~OpOperand() { removeFromList(); }

  Value get() const;
  void set(Value value);
  void drop() { set(Value(nullptr)); }
  Operation* getOwner() const { return owner_; }
  /// The position among the owner's operands.
  unsigned getOperandNumber() const;
  OpOperand* getNextUse() const { return next_; }

 private:
  friend class Value;
  friend class Operation;
  void insertInto(detail::ValueImpl* value);
  void removeFromList();

  detail::ValueImpl* value_ = nullptr;
  OpOperand* next_ = nullptr;
  OpOperand** back_ = nullptr;
  Operation* owner_;
};

/// Iterates the uses of a value; the current use may be changed or dropped while iterating.
class UseIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = OpOperand;
  using difference_type = std::ptrdiff_t;
  using pointer = OpOperand*;
  using reference = OpOperand&;

  UseIterator(OpOperand* use = nullptr) : use_(use), next_(use ? use->getNextUse() : nullptr) {}
  OpOperand& operator*() const { return *use_; }
  OpOperand* operator->() const { return use_; }
  UseIterator& operator++() {
    use_ = next_;
    next_ = use_ ? use_->getNextUse() : nullptr;
    return *this;
  }
  UseIterator operator++(int) {
    UseIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const UseIterator& other) const { return use_ == other.use_; }

 private:
  OpOperand* use_;
  OpOperand* next_;
};

struct UseRange {
  UseIterator first, last;
  UseIterator begin() const { return first; }
  UseIterator end() const { return last; }
  bool empty() const { return first == last; }
};

/// Iterates the owners of the uses of a value, one entry per use.
class UserIterator : public UseIterator {
 public:
  using value_type = Operation*;
  using pointer = Operation**;
  using reference = Operation*;
  using UseIterator::UseIterator;
  UserIterator(UseIterator it) : UseIterator(it) {}
  Operation* operator*() const { return UseIterator::operator*().getOwner(); }
};

struct UserRange {
  UserIterator first, last;
  UserIterator begin() const { return first; }
  UserIterator end() const { return last; }
  bool empty() const { return first == last; }
};

class OpResult : public Value {
 public:
  using Value::Value;
  static bool classof(Value value) {
    return value.getImpl()->kind_ == detail::ValueImpl::Kind::Result;
  }
  Operation* getOwner() const { return reinterpret_cast<Operation*>(impl_ + impl_->index_ + 1); }
  unsigned getResultNumber() const { return impl_->index_; }
};

class BlockArgument : public Value {
 public:
  using Value::Value;
  static bool classof(Value value) {
    return value.getImpl()->kind_ == detail::ValueImpl::Kind::BlockArgument;
  }
  Block* getOwner() const { return impl()->owner_; }
  unsigned getArgNumber() const { return impl_->index_; }
  Location getLoc() const { return impl()->loc_; }
  void setLoc(Location loc) const { impl()->loc_ = loc; }

 private:
  friend class Block;
  detail::BlockArgumentImpl* impl() const { return static_cast<detail::BlockArgumentImpl*>(impl_); }
};

inline Value OpOperand::get() const { return Value(value_); }
inline UseRange Value::getUses() const { return {UseIterator(impl_->firstUse_), UseIterator()}; }
inline UserRange Value::getUsers() const {
  return {UserIterator(impl_->firstUse_), UserIterator()};
}
inline bool Value::hasOneUse() const { return impl_->firstUse_ && !impl_->firstUse_->getNextUse(); }

inline uint64_t hash_value(Value value) { return quab::hash_value(value.getImpl()); }

}  // namespace tesk
