// Small helpers over ranges.
#pragma once

#include "quab/SmallVector.h"

namespace quab {

// Wraps common loops over anything with `begin` and `end`, and gives views that have just an
// `operator[]` an iterator to take part with. The tests stop at the first element that decides
// them. The functions that return a `SmallVector` fill it in order.
template <class Range, class Element>
bool is_contained(const Range& range, const Element& wanted) {
  for (auto&& element : range)
    if (element == wanted) return true;
  return false;
}

template <class Range, class Predicate>
bool any_of(const Range& range, Predicate holds) {
  for (auto&& element : range)
    if (holds(element)) return true;
  return false;
}

template <class Range, class Predicate>
bool all_of(const Range& range, Predicate holds) {
  // All hold when none fails, so an empty range gives true.
  return !quab::any_of(range, [&](auto&& element) { return !holds(element); });
}

template <class Range, class Function>
auto map_to_vector(const Range& range, Function function) {
  SmallVector<std::decay_t<decltype(function(*range.begin()))>> mapped;
  for (auto&& element : range) mapped.push_back(function(element));
  return mapped;
}

/// first, first + 1, ..., last - 1.
inline SmallVector<int64_t> sequence(int64_t first, int64_t last) {
  SmallVector<int64_t> numbers;
  // Empty when `first >= last`; 2 and 5 give 2, 3, 4.
  for (int64_t number = first; number < last; ++number) numbers.push_back(number);
  return numbers;
}

/// The iterator of a cheap view whose `operator[]` computes its elements.
template <class View, class Element>
class IndexIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Element;
  using difference_type = ptrdiff_t;
  using reference = Element;
  using pointer = void;

  IndexIterator() = default;
  IndexIterator(View view, size_t index) : view_(view), index_(index) {}

  // Returns a value, not a reference, as the element may exist only for this call.
  Element operator*() const { return view_[index_]; }
  IndexIterator& operator++() {
    ++index_;
    return *this;
  }
  IndexIterator operator++(int) { return {view_, index_++}; }
  // Compares positions alone, so both iterators must belong to the same view.
  bool operator==(const IndexIterator& other) const { return index_ == other.index_; }

 private:
  View view_;
  size_t index_ = 0;
};

}  // namespace quab
