#include "tesk/patterns/PatternMatch.h"

namespace tesk {

Pattern::Pattern(StringRef rootName, PatternBenefit benefit, TESKContext* context,
                 ArrayRef<StringRef> generatedNames)
    : Pattern(MatchAnyOpTypeTag(), benefit, context, generatedNames) {
  rootKind_ = OperationName(rootName, context);
}

Pattern::Pattern(MatchAnyOpTypeTag, PatternBenefit benefit, TESKContext* context,
                 ArrayRef<StringRef> generatedNames)
    : benefit_(benefit), context_(context) {
  for (StringRef name : generatedNames) generatedOps_.push_back(OperationName(name, context));
}

void Pattern::addDebugLabels(ArrayRef<StringRef> labels) {
  for (StringRef label : labels) debugLabels_.push_back(std::string(label));
}

void RewritePatternSet::addNamed(std::unique_ptr<RewritePattern> pattern, StringRef name,
                                 ArrayRef<StringRef> labels) {
  if (pattern->getDebugName().empty()) pattern->setDebugName(name);
  pattern->addDebugLabels(labels);
  patterns_.push_back(std::move(pattern));
}

}  // namespace tesk
