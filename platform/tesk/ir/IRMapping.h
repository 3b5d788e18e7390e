// What a copy maps: old values to new ones, old blocks and ops to their copies.
#pragma once

#include "tesk/ir/Value.h"

namespace tesk {

class IRMapping {
 public:
  void map(Value from, Value to) { values_[from.getImpl()] = to.getImpl(); }
  void map(Block* from, Block* to) { blocks_[from] = to; }
  void map(Operation* from, Operation* to) { ops_[from] = to; }
  template <class From, class To>
  requires requires(const From& range) { range.size(); }
  void map(const From& from, const To& to) {
    for (size_t i = 0; i < from.size(); ++i) map(Value(from[i]), Value(to[i]));
  }

  /// The value `from` maps to, or `from` itself.
  Value lookupOrDefault(Value from) const {
    auto* found = values_.find(from.getImpl());
    return found ? Value(*found) : from;
  }
  Value lookupOrNull(Value from) const { return Value(values_.lookup(from.getImpl())); }
  Value lookup(Value from) const { return lookupOrDefault(from); }
  Block* lookupOrDefault(Block* from) const {
    auto* found = blocks_.find(from);
    return found ? *found : from;
  }
  Operation* lookupOrNull(Operation* from) const { return ops_.lookup(from); }
  bool contains(Value from) const { return values_.contains(from.getImpl()); }
  void erase(Value from) { values_.erase(from.getImpl()); }

 private:
  DenseMap<detail::ValueImpl*, detail::ValueImpl*> values_;
  DenseMap<Block*, Block*> blocks_;
  DenseMap<Operation*, Operation*> ops_;
};

}  // namespace tesk
