// A size or a folded value: a constant attribute, or a value known only at run time.
#pragma once

#include "tesk/ir/Value.h"

namespace tesk {

class OpFoldResult {
 public:
  OpFoldResult() = default;
  OpFoldResult(Attribute attr) : attr_(attr) {}
  OpFoldResult(Value value) : value_(value) {}
  OpFoldResult(std::nullptr_t) {}

  explicit operator bool() const { return attr_ || value_; }
  bool isValue() const { return bool(value_); }
  /// Null when the other alternative is held.
  Attribute getAttribute() const { return attr_; }
  Value getValue() const { return value_; }
  bool operator==(const OpFoldResult& other) const {
    return attr_ == other.attr_ && value_ == other.value_;
  }

 private:
  Attribute attr_;
  Value value_;
};

}  // namespace tesk
