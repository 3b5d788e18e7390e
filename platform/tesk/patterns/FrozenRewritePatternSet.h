// A pattern set made ready for matching: filtered by label, ordered by benefit, cheap to copy.
#pragma once

#include "tesk/patterns/PatternMatch.h"

namespace tesk {

class FrozenRewritePatternSet {
 public:
  FrozenRewritePatternSet();
  /// Takes the patterns of `patterns`. A pattern whose debug name or one of whose labels is in
  /// `disabledLabels` is left out; when `enabledLabels` is not empty, only patterns named there
  /// stay.
  FrozenRewritePatternSet(RewritePatternSet&& patterns, ArrayRef<std::string> disabledLabels = {},
                          ArrayRef<std::string> enabledLabels = {});

  /// The patterns to try on an op named `name`, best first: those for that name and those for
  /// any op, by benefit, then in the order they were added.
  ArrayRef<const RewritePattern*> getPatternsFor(OperationName name) const;
  size_t size() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace tesk
