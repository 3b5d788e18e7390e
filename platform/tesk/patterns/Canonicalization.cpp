#include "tesk/patterns/Canonicalization.h"

#include <algorithm>

#include "tesk/ir/ContextImpl.h"

namespace tesk {

void populateCanonicalizationPatterns(TESKContext* context, RewritePatternSet& patterns) {
  // By name, so that the order does not depend on when each dialect was loaded.
  std::vector<const OpDescription*> descriptions;
  for (const auto& name : context->getImpl().opNames)
    if (name->description && name->dialect && name->description->hooks.getCanonicalizationPatterns)
      descriptions.push_back(name->description);
  std::sort(
      descriptions.begin(), descriptions.end(),
      [](const OpDescription* lhs, const OpDescription* rhs) { return lhs->name < rhs->name; });
  for (const OpDescription* description : descriptions)
    description->hooks.getCanonicalizationPatterns(patterns, context);
}

}  // namespace tesk
