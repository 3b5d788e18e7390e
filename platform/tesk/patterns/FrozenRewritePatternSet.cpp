/*
 * Prepares the pattern lists once, so that finding the patterns for an op name is a single lookup.
 * The constructor filters the patterns, groups them by root in order of addition, merges the
 * any-op ones into each group and then sorts by benefit. Copies of a set share one `Impl`, which
 * is not changed after construction.
 */
#include "tesk/patterns/FrozenRewritePatternSet.h"

#include <algorithm>

namespace tesk {

struct FrozenRewritePatternSet::Impl {
  // Owns the patterns; the lists below hold plain pointers to them and must not outlive it.
  std::vector<std::unique_ptr<RewritePattern>> owned;
  std::vector<const RewritePattern*> anyOp;
  /// Each list for one root name, the any-op patterns merged in. Looked up only, never walked.
  DenseMap<detail::OperationNameImpl*, std::vector<const RewritePattern*>> byRoot;
};

namespace {

bool isNamedIn(const Pattern& pattern, ArrayRef<std::string> names) {
  auto named = [&](StringRef name) { return quab::is_contained(names, name); };
  return named(pattern.getDebugName()) || quab::any_of(pattern.getDebugLabels(), named);
}

/// Better benefit first; the stable sort keeps the order of addition among equals.
void sortByBenefit(std::vector<const RewritePattern*>& patterns) {
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const RewritePattern* lhs, const RewritePattern* rhs) {
                     return lhs->getBenefit() > rhs->getBenefit();
                   });
}

}  // namespace

FrozenRewritePatternSet::FrozenRewritePatternSet() : impl_(std::make_shared<Impl>()) {}

FrozenRewritePatternSet::FrozenRewritePatternSet(RewritePatternSet&& patterns,
                                                 ArrayRef<std::string> disabledLabels,
                                                 ArrayRef<std::string> enabledLabels) {
  auto impl = std::make_shared<Impl>();
  for (std::unique_ptr<RewritePattern>& pattern : patterns.takePatterns()) {
    // Tested before the enabled labels, so a pattern named in both lists is left out.
    if (isNamedIn(*pattern, disabledLabels)) continue;
    if (!enabledLabels.empty() && !isNamedIn(*pattern, enabledLabels)) continue;
    impl->owned.push_back(std::move(pattern));
  }

  // Roots in order of first appearance, so that building the lists is repeatable.
  std::vector<detail::OperationNameImpl*> roots;
  for (const auto& pattern : impl->owned) {
    std::optional<OperationName> root = pattern->getRootKind();
    if (!root) {
      impl->anyOp.push_back(pattern.get());
      continue;
    }
    std::vector<const RewritePattern*>& list = impl->byRoot[root->getImpl()];
    // Asked before the push below: an empty list means that this root is new, so each root is
    // noted once.
    if (list.empty()) roots.push_back(root->getImpl());
    list.push_back(pattern.get());
  }
  // Merging keeps the order of addition between a root's patterns and the any-op ones.
  DenseMap<const RewritePattern*, size_t> order;
  for (size_t i = 0; i < impl->owned.size(); ++i) order[impl->owned[i].get()] = i;
  auto position = [&](const RewritePattern* pattern) { return *order.find(pattern); };
  for (detail::OperationNameImpl* root : roots) {
    std::vector<const RewritePattern*>& list = impl->byRoot[root];
    if (!impl->anyOp.empty()) {
      std::vector<const RewritePattern*> merged;
      // Both inputs are in order of addition, as `std::merge` needs. Say A (root x, benefit 1), B
      // (any op, 1) and C (root x, 2) are added in turn: [A, C] and [B] merge to [A, B, C], which
      // the sort turns into [C, A, B].
      std::merge(list.begin(), list.end(), impl->anyOp.begin(), impl->anyOp.end(),
                 std::back_inserter(merged),
                 [&](const RewritePattern* lhs, const RewritePattern* rhs) {
                   return position(lhs) < position(rhs);
                 });
      list = std::move(merged);
    }
    sortByBenefit(list);
  }
  // Must wait until the merges are done, because they need this list in order of addition, not of
  // benefit.
  sortByBenefit(impl->anyOp);
  impl_ = std::move(impl);
}

ArrayRef<const RewritePattern*> FrozenRewritePatternSet::getPatternsFor(OperationName name) const {
  // A name that no pattern has as its root gets the any-op list, which may be empty. Either result
  // points into `impl_`, so it is valid only while some copy of the set keeps that alive.
  if (const auto* list = impl_->byRoot.find(name.getImpl())) return *list;
  return impl_->anyOp;
}

size_t FrozenRewritePatternSet::size() const { return impl_->owned.size(); }

}  // namespace tesk
