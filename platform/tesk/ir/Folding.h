// Constants and folding: reading the value a constant-like op yields, and matching it.
//
// An op is constant-like when it carries the `ConstantLike` trait and folds, without operand
// values, to one attribute. Folding itself is `Operation::fold`; `OpBuilder::tryFold` and the
// greedy driver build on it.
#pragma once

#include "tesk/ir/OpDefinition.h"

namespace tesk {

/// The attribute a constant-like op yields; null for any other op.
Attribute getConstantValue(Operation* op);

/// Binds the value of a constant-like op, of attribute class `AttrTy`.
template <class AttrTy = Attribute>
struct ConstantMatcher {
  AttrTy* bind = nullptr;
  bool match(Operation* op) const {
    auto value = dyn_cast<AttrTy>(getConstantValue(op));
    if (!value) return false;
    if (bind) *bind = value;
    return true;
  }
};

/// Matches a constant-like op, and binds its value when `bind` is given.
template <class AttrTy = Attribute>
ConstantMatcher<AttrTy> m_Constant(AttrTy* bind = nullptr) {
  return {bind};
}

template <class Matcher>
bool matchPattern(Operation* op, const Matcher& matcher) {
  return op && matcher.match(op);
}
/// Matches the op that defines `value`; a block argument matches nothing.
template <class Matcher>
bool matchPattern(Value value, const Matcher& matcher) {
  return value && matchPattern(value.getDefiningOp(), matcher);
}

/// Whether `value` is defined by a constant-like op; its attribute goes to `bind` when given.
inline bool matchConstant(Value value, Attribute* bind = nullptr) {
  return matchPattern(value, m_Constant(bind));
}

}  // namespace tesk
