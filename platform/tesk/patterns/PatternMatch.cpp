/*
 * Builds the common part of a pattern and takes named patterns into a set, which owns them from
 * then on.
 */
#include "tesk/patterns/PatternMatch.h"

namespace tesk {

Pattern::Pattern(StringRef rootName, PatternBenefit benefit, TESKContext* context)
    : Pattern(MatchAnyOpTypeTag(), benefit, context) {
  // The delegated constructor leaves the root kind empty, which would mean any op.
  rootKind_ = OperationName(rootName, context);
}

Pattern::Pattern(MatchAnyOpTypeTag, PatternBenefit benefit, TESKContext* context)
    : benefit_(benefit), context_(context) {}

void Pattern::addDebugLabels(ArrayRef<StringRef> labels) {
  for (StringRef label : labels) debugLabels_.push_back(std::string(label));
}

void RewritePatternSet::addNamed(std::unique_ptr<RewritePattern> pattern, StringRef name,
                                 ArrayRef<StringRef> labels) {
  // A name the pattern's own constructor has set wins over the class name.
  if (pattern->getDebugName().empty()) pattern->setDebugName(name);
  pattern->addDebugLabels(labels);
  patterns_.push_back(std::move(pattern));
}

}  // namespace tesk
