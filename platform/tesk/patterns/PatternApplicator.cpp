#include "tesk/patterns/PatternApplicator.h"

namespace tesk {

LogicalResult PatternApplicator::matchAndRewrite(
    Operation* op, PatternRewriter& rewriter, function_ref<bool(const Pattern&)> canApply,
    function_ref<void(const Pattern&)> onFailure) const {
  RewriterBase::Listener* listener = rewriter.getRewriteListener();
  for (const RewritePattern* pattern : patterns_.getPatternsFor(op->getName())) {
    if (canApply && !canApply(*pattern)) continue;
    // Each pattern starts from the op, whatever the one before it did with the insertion point.
    rewriter.setInsertionPoint(op);
    if (listener) listener->notifyPatternBegin(*pattern, op);
    LogicalResult result = pattern->matchAndRewrite(op, rewriter);
    if (listener) listener->notifyPatternEnd(*pattern, result);
    if (succeeded(result)) return success();
    if (onFailure) onFailure(*pattern);
  }
  return failure();
}

}  // namespace tesk
