// Views of values and types, whatever holds them: an array, an op's operands or its results.
#pragma once

#include <initializer_list>

#include "tesk/ir/Value.h"

namespace tesk {

/// An iterator that calls `Range::at(index)`.
template <class Range, class Element>
class IndexedIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = Element;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Element;

  IndexedIterator() = default;
  IndexedIterator(const Range* range, size_t index) : range_(range), index_(index) {}
  Element operator*() const { return range_->at(index_); }
  Element operator[](difference_type offset) const { return range_->at(index_ + offset); }
  IndexedIterator& operator++() { return ++index_, *this; }
  IndexedIterator operator++(int) { return {range_, index_++}; }
  IndexedIterator& operator--() { return --index_, *this; }
  IndexedIterator& operator+=(difference_type offset) { return index_ += offset, *this; }
  IndexedIterator operator+(difference_type offset) const { return {range_, index_ + offset}; }
  difference_type operator-(const IndexedIterator& other) const { return index_ - other.index_; }
  bool operator==(const IndexedIterator& other) const { return index_ == other.index_; }
  auto operator<=>(const IndexedIterator& other) const { return index_ <=> other.index_; }

 private:
  const Range* range_ = nullptr;
  size_t index_ = 0;
};

/// Shared members of the indexed ranges.
template <class Range, class Element>
class IndexedRange {
 public:
  using iterator = IndexedIterator<Range, Element>;
  using value_type = Element;
  iterator begin() const { return {self(), 0}; }
  iterator end() const { return {self(), self()->size()}; }
  bool empty() const { return self()->size() == 0; }
  Element operator[](size_t index) const { return self()->at(index); }
  Element front() const { return self()->at(0); }
  Element back() const { return self()->at(self()->size() - 1); }

 private:
  const Range* self() const { return static_cast<const Range*>(this); }
};

/// The values of a slice of an op's operands.
class OperandRange : public IndexedRange<OperandRange, Value> {
 public:
  OperandRange() = default;
  OperandRange(OpOperand* operands, size_t size) : operands_(operands), size_(size) {}
  size_t size() const { return size_; }
  Value at(size_t index) const { return operands_[index].get(); }
  OpOperand* getBase() const { return operands_; }
  OperandRange slice(size_t start, size_t length) const { return {operands_ + start, length}; }
  OperandRange drop_front(size_t count = 1) const { return slice(count, size_ - count); }
  OperandRange take_front(size_t count) const { return slice(0, count); }
  MutableArrayRef<OpOperand> getOperands() const { return {operands_, size_}; }

 private:
  OpOperand* operands_ = nullptr;
  size_t size_ = 0;
};

/// A slice of an op's results.
class ResultRange : public IndexedRange<ResultRange, OpResult> {
 public:
  ResultRange() = default;
  /// `first` is the impl of the first result of the slice.
  ResultRange(detail::ValueImpl* first, size_t size) : first_(first), size_(size) {}
  size_t size() const { return size_; }
  OpResult at(size_t index) const { return OpResult(first_ - index); }
  ResultRange slice(size_t start, size_t length) const { return {first_ - start, length}; }
  ResultRange drop_front(size_t count = 1) const { return slice(count, size_ - count); }
  ResultRange take_front(size_t count) const { return slice(0, count); }
  bool use_empty() const;
  void replaceAllUsesWith(class ValueRange values) const;

 private:
  detail::ValueImpl* first_ = nullptr;
  size_t size_ = 0;
};

/// Any list of values.
class ValueRange : public IndexedRange<ValueRange, Value> {
 public:
  ValueRange() = default;
  ValueRange(const Value& value) : ValueRange(&value, 1) {}
  ValueRange(std::initializer_list<Value> values) : ValueRange(values.begin(), values.size()) {}
  ValueRange(ArrayRef<Value> values) : ValueRange(values.data(), values.size()) {}
  template <class V>
  requires std::derived_from<V, Value> &&(sizeof(V) == sizeof(Value)) ValueRange(ArrayRef<V> values)
      : ValueRange(values.data(), values.size()) {}
  template <class V, unsigned N>
  requires std::derived_from<V, Value> &&(sizeof(V) == sizeof(Value))
      ValueRange(const SmallVector<V, N>& values)
      : ValueRange(values.data(), values.size()) {}
  ValueRange(const Value* values, size_t size) : base_(values), size_(size), kind_(Kind::Values) {}
  ValueRange(OperandRange operands)
      : base_(operands.getBase()), size_(operands.size()), kind_(Kind::Operands) {}
  ValueRange(ResultRange results)
      : base_(results.size() ? results[0].getImpl() : nullptr),
        size_(results.size()),
        kind_(Kind::Results) {}

  size_t size() const { return size_; }
  Value at(size_t index) const {
    switch (kind_) {
      case Kind::Values:
        return static_cast<const Value*>(base_)[index];
      case Kind::Operands:
        return static_cast<const OpOperand*>(base_)[index].get();
      case Kind::Results:
        return Value(const_cast<detail::ValueImpl*>(static_cast<const detail::ValueImpl*>(base_)) -
                     index);
    }
    return nullptr;
  }
  ValueRange slice(size_t start, size_t length) const;
  ValueRange drop_front(size_t count = 1) const { return slice(count, size_ - count); }
  ValueRange take_front(size_t count) const { return slice(0, count); }
  ValueRange drop_back(size_t count = 1) const { return slice(0, size_ - count); }
  SmallVector<Value> vec() const { return SmallVector<Value>(begin(), end()); }
  SmallVector<Type> getTypes() const;

 private:
  enum class Kind : uint8_t { Values, Operands, Results };
  const void* base_ = nullptr;
  size_t size_ = 0;
  Kind kind_ = Kind::Values;
};

/// Any list of types, or the types of a list of values.
class TypeRange : public IndexedRange<TypeRange, Type> {
 public:
  TypeRange() = default;
  TypeRange(const Type& type) : types_(&type, 1) {}
  TypeRange(std::initializer_list<Type> types) : types_(types.begin(), types.size()) {}
  TypeRange(ArrayRef<Type> types) : types_(types) {}
  template <class T>
  requires std::derived_from<T, Type> &&(sizeof(T) == sizeof(Type)) TypeRange(ArrayRef<T> types)
      : types_(types.data(), types.size()) {}
  template <class T, unsigned N>
  requires std::derived_from<T, Type> &&(sizeof(T) == sizeof(Type))
      TypeRange(const SmallVector<T, N>& types)
      : types_(types.data(), types.size()) {}
  TypeRange(ValueRange values) : values_(values), ofValues_(true) {}
  TypeRange(OperandRange values) : TypeRange(ValueRange(values)) {}
  TypeRange(ResultRange values) : TypeRange(ValueRange(values)) {}

  size_t size() const { return ofValues_ ? values_.size() : types_.size(); }
  Type at(size_t index) const { return ofValues_ ? values_[index].getType() : types_[index]; }
  SmallVector<Type> vec() const { return SmallVector<Type>(begin(), end()); }
  friend bool operator==(const TypeRange& lhs, const TypeRange& rhs) {
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end());
  }

 private:
  ArrayRef<Type> types_;
  ValueRange values_;
  bool ofValues_ = false;
};

}  // namespace tesk
