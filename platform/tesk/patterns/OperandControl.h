// Rewrite patterns that a caller's control may keep from rewriting through an operand.
#pragma once

#include <functional>

#include "tesk/patterns/PatternMatch.h"

namespace tesk {

/// Whether a pattern may rewrite through `operand`; an empty control allows every operand.
using OperandControlFn = std::function<bool(OpOperand*)>;

/// A rewrite of `OpTy` that asks its control before it moves or folds through an operand.
template <class OpTy>
class OperandControlledPattern : public OpRewritePattern<OpTy> {
 public:
  OperandControlledPattern(TESKContext* context, OperandControlFn control)
      : OpRewritePattern<OpTy>(context), control_(std::move(control)) {}

 protected:
  bool allows(OpOperand* operand) const { return !control_ || control_(operand); }

 private:
  OperandControlFn control_;
};

}  // namespace tesk
