// A group of an op's operands that can be changed in place, keeping operand segments current.
#pragma once

#include "tesk/ir/Operation.h"

namespace tesk {

class MutableOperandRange {
 public:
  /// `segment` is the group's entry in the op's segment sizes; null for an op without them.
  MutableOperandRange(Operation* owner, unsigned start, unsigned length, int32_t* segment = nullptr)
      : owner_(owner), start_(start), length_(length), segment_(segment) {}
  /// All operands of `owner`.
  explicit MutableOperandRange(Operation* owner)
      : MutableOperandRange(owner, 0, owner->getNumOperands()) {}

  Operation* getOwner() const { return owner_; }
  unsigned size() const { return length_; }
  bool empty() const { return length_ == 0; }
  unsigned getStart() const { return start_; }
  OperandRange getAsOperandRange() const { return owner_->getOperands().slice(start_, length_); }
  operator OperandRange() const { return getAsOperandRange(); }
  operator ValueRange() const { return getAsOperandRange(); }
  OpOperand& operator[](unsigned index) const { return owner_->getOpOperand(start_ + index); }
  MutableArrayRef<OpOperand> getOpOperands() const {
    return owner_->getOpOperands().slice(start_, length_);
  }
  OpOperand* begin() const { return getOpOperands().begin(); }
  OpOperand* end() const { return getOpOperands().end(); }

  void assign(ValueRange values) { replace(0, length_, values); }
  void append(ValueRange values) { replace(length_, 0, values); }
  void erase(unsigned index, unsigned count = 1) { replace(index, count, {}); }
  void clear() { assign({}); }

 private:
  void replace(unsigned index, unsigned count, ValueRange values) {
    owner_->setOperands(start_ + index, count, values);
    length_ = length_ - count + values.size();
    if (segment_) *segment_ = length_;
  }

  Operation* owner_;
  unsigned start_;
  unsigned length_;
  int32_t* segment_;
};

}  // namespace tesk
