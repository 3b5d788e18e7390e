// Views of elements that someone else owns.
#pragma once

#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace quab {

using StringRef = std::string_view;

/// A view of consecutive elements, which may be changed through it unless `T` is const.
template <class T>
class Span {
 public:
  using value_type = std::remove_const_t<T>;

  constexpr Span() = default;
  constexpr Span(T* data, size_t size) : data_(data), size_(size) {}
  template <size_t N>
  constexpr Span(T (&array)[N]) : Span(array, N) {}
  /// The list lives to the end of the full expression, so this is for arguments only.
  constexpr Span(std::initializer_list<value_type> list) requires std::is_const_v<T>
      : Span(std::data(list), list.size()) {}
  template <class Container>
  requires requires(Container& c) {
    { c.data() } -> std::convertible_to<T*>;
    requires std::same_as<std::remove_cvref_t<decltype(*c.data())>, value_type>;
  }
  constexpr Span(Container&& container) : Span(container.data(), container.size()) {}

  constexpr T* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr T* begin() const { return data_; }
  constexpr T* end() const { return data_ + size_; }
  constexpr T& front() const { return (*this)[0]; }
  constexpr T& back() const { return (*this)[size_ - 1]; }
  constexpr T& operator[](size_t index) const {
    assert(index < size_);
    return data_[index];
  }

  Span slice(size_t start, size_t length) const {
    assert(start <= size_ && length <= size_ - start);
    return {data_ + start, length};
  }
  Span take_front(size_t count) const { return slice(0, count); }
  Span drop_front(size_t count = 1) const { return slice(count, size_ - count); }
  Span drop_back(size_t count = 1) const { return slice(0, size_ - count); }

  friend bool operator==(Span lhs, Span rhs) {
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end());
  }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

template <class T>
using ArrayRef = Span<const T>;
template <class T>
using MutableArrayRef = Span<T>;

}  // namespace quab
