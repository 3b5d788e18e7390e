// A vector that keeps its first few elements inside itself.
#pragma once

#include <cstdint>
#include <iterator>
#include <new>
#include <utility>

#include "quab/ArrayRef.h"
#include "quab/FatalError.h"

namespace quab {

/// A `SmallVector` of any inline capacity: the type to take for an output parameter.
template <class T>
class SmallVectorImpl {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  // Also suppresses the generated move constructor: a new vector needs inline storage, which only
  // `SmallVector` can supply.
  SmallVectorImpl(const SmallVectorImpl&) = delete;

  SmallVectorImpl& operator=(const SmallVectorImpl& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  // Takes over a heap buffer whole, but moves inline elements one by one, as they live inside
  // `other`. Either way `other` ends up empty.
  SmallVectorImpl& operator=(SmallVectorImpl&& other) noexcept {
    if (this == &other) return *this;
    clear();
    if (other.onHeap_) {
      // `clear` destroyed the elements but kept the buffer, which must go before `data_` is
      // overwritten.
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = other.capacity_;
      onHeap_ = true;
      // At capacity 0 the next `push_back` on `other` goes through `grow`; its inline storage is
      // not taken up again.
      other.capacity_ = other.onHeap_ = 0;
    } else {
      for (T& element : other) push_back(std::move(element));
      other.clear();
    }
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  const T* begin() const { return data_; }
  T* end() { return data_ + size_; }
  const T* end() const { return data_ + size_; }
  auto rbegin() const { return std::reverse_iterator(end()); }
  auto rend() const { return std::reverse_iterator(begin()); }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }
  const T& back() const { return (*this)[size() - 1]; }
  T& operator[](size_t index) {
    assert(index < size_);
    return data_[index];
  }
  const T& operator[](size_t index) const {
    assert(index < size_);
    return data_[index];
  }

  // Takes the element by value, so one of the vector's own can be pushed even when `grow` moves
  // them all.
  void push_back(T element) {
    if (size_ == capacity_) grow(size() + 1);
    new (data_ + size_) T(std::move(element));
    ++size_;
  }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    push_back(T(std::forward<Args>(args)...));
    return back();
  }
  void pop_back() { truncate(size() - 1); }
  T pop_back_val() {
    T last = std::move(back());
    pop_back();
    return last;
  }

  /// Appends elements, which must not be this vector's own.
  template <std::input_iterator It>
  void append(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  template <class Range>
  void append(const Range& range) {
    for (auto&& element : range) push_back(element);
  }
  void append(std::initializer_list<T> list) { append(list.begin(), list.end()); }
  void append(size_t count, T element) {
    reserve(size() + count);
    while (count--) push_back(element);
  }
  template <std::input_iterator It>
  void assign(It first, It last) {
    // Destroys the old elements first, so the range must not lie in this vector.
    clear();
    append(first, last);
  }
  void assign(size_t count, T element) {
    clear();
    append(count, std::move(element));
  }

  T* insert(const T* position, T element) {
    // Taken before `push_back`, which may move the elements and leave `position` dangling. The new
    // element is then rotated into place: 7 at index 1 turns 1, 2, 3, 7 into 1, 7, 2, 3.
    size_t index = position - data_;
    push_back(std::move(element));
    std::rotate(begin() + index, end() - 1, end());
    return begin() + index;
  }
  template <std::input_iterator It>
  T* insert(const T* position, It first, It last) {
    size_t index = position - data_, oldSize = size_;
    append(first, last);
    std::rotate(begin() + index, begin() + oldSize, end());
    return begin() + index;
  }
  T* erase(T* first, T* last) {
    // Moves the tail down over the gap, then destroys what is left at the end: erasing indices 1
    // and 2 of five elements moves two and truncates to 3. An empty range is skipped, as the tail
    // would be moved onto itself.
    if (first != last) truncate(std::move(last, end(), first) - begin());
    return first;
  }
  T* erase(T* position) { return erase(position, position + 1); }

  // Keeps the buffer, so refilling up to the same capacity does not allocate.
  void clear() { truncate(0); }
  void truncate(size_t size) {
    assert(size <= size_);
    for (size_t i = size; i < size_; ++i) data_[i].~T();
    size_ = size;
  }
  void resize(size_t size) {
    // Makes growth allocate at most once. When shrinking, this and the loop do nothing and
    // `truncate` does the work.
    reserve(size);
    while (size_ < size) push_back(T());
    truncate(size);
  }
  void resize(size_t size, T element) {
    if (size > size_) append(size - size_, std::move(element));
    truncate(size);
  }
  void reserve(size_t capacity) {
    if (capacity > capacity_) grow(capacity);
  }

  bool operator==(const SmallVectorImpl& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
  }

 protected:
  SmallVectorImpl(T* inlineStorage, uint32_t capacity)
      : data_(inlineStorage), capacity_(capacity) {}
  // Destroys no elements and frees nothing; that is left to `~SmallVector`. Being protected, it
  // cannot be reached by deleting through this type.
  ~SmallVectorImpl() = default;

  // Leaves `data_` and `onHeap_` as they were, so the caller must set them anew or be ending the
  // vector's life.
  void release() {
    if (onHeap_) ::operator delete(data_);
  }

 private:
  [[gnu::noinline]] void grow(size_t needed) {
    // Doubling keeps the cost of many pushes linear. After a move the capacity can be 0, where
    // `needed` supplies the 1. The wider type keeps the doubling from wrapping.
    size_t capacity = std::max(needed, 2 * size_t{capacity_});
    // The largest value that the 31 bits of `capacity_` can hold.
    if (capacity > INT32_MAX) report_fatal_error("SmallVector is too large");
    T* larger = static_cast<T*>(::operator new(capacity * sizeof(T)));
    for (size_t i = 0; i < size_; ++i) {
      new (larger + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    release();
    data_ = larger;
    capacity_ = capacity;
    onHeap_ = true;
  }

  // Points at the inline storage or at a heap buffer; `onHeap_` tells which.
  T* data_;
  uint32_t size_ = 0;
  uint32_t capacity_ : 31;
  uint32_t onHeap_ : 1 = false;
};

// By default holds what fits in 48 bytes, but at least one: six elements of 8 bytes, one of 64.
template <class T, unsigned N = std::max<size_t>(1, 48 / sizeof(T))>
class SmallVector : public SmallVectorImpl<T> {
 public:
  SmallVector() : SmallVectorImpl<T>(reinterpret_cast<T*>(storage_), N) {}
  explicit SmallVector(size_t count) : SmallVector() { this->resize(count); }
  SmallVector(size_t count, T element) : SmallVector() { this->append(count, std::move(element)); }
  SmallVector(std::initializer_list<T> list) : SmallVector() { this->append(list); }
  template <std::input_iterator It>
  SmallVector(It first, It last) : SmallVector() {
    this->append(first, last);
  }
  template <class Range>
  requires requires(const Range& range) {
    { *range.begin() } -> std::convertible_to<T>;
  }
  explicit SmallVector(const Range& range) : SmallVector() { this->append(range); }
  SmallVector(const SmallVector& other) : SmallVector() { this->append(other); }
  // Starts as an empty inline vector, since the assignment needs somewhere to move inline elements
  // to.
  SmallVector(SmallVector&& other) noexcept : SmallVector() { *this = std::move(other); }
  // Done here and not in the base, because `storage_` is gone by the time the base destructor
  // runs.
  ~SmallVector() {
    this->clear();
    this->release();
  }

  // Leaves `storage_` to the base: a memberwise assignment would also copy its bytes over the
  // elements just assigned.
  SmallVector& operator=(const SmallVector& other) {
    SmallVectorImpl<T>::operator=(other);
    return *this;
  }
  SmallVector& operator=(SmallVector&& other) noexcept {
    SmallVectorImpl<T>::operator=(std::move(other));
    return *this;
  }

 private:
  alignas(T) std::byte storage_[N * sizeof(T)];
};

}  // namespace quab
