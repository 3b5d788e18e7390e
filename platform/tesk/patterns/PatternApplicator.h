// Tries the patterns of a frozen set on one op, best first, until one applies.
#pragma once

#include "tesk/patterns/FrozenRewritePatternSet.h"

namespace tesk {

class PatternApplicator {
 public:
  explicit PatternApplicator(const FrozenRewritePatternSet& patterns) : patterns_(patterns) {}

  /// Tries each pattern for `op` that `canApply` accepts (all when null) until one succeeds. The
  /// rewriter's listener hears of each pattern begun and ended; `onFailure` is called after each
  /// refusal. After a success `op` may be gone.
  LogicalResult matchAndRewrite(Operation* op, PatternRewriter& rewriter,
                                function_ref<bool(const Pattern&)> canApply = {},
                                function_ref<void(const Pattern&)> onFailure = {}) const;

 private:
  FrozenRewritePatternSet patterns_;
};

}  // namespace tesk
