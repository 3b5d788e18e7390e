// Failures as return values. The reason travels separately, as a diagnostic.
#pragma once

#include <cassert>
#include <concepts>
#include <optional>
#include <utility>

namespace quab {

class [[nodiscard]] LogicalResult {
 public:
  explicit constexpr LogicalResult(bool succeeded) : succeeded_(succeeded) {}
  constexpr bool succeeded() const { return succeeded_; }
  constexpr bool failed() const { return !succeeded_; }

 private:
  bool succeeded_;
};

constexpr LogicalResult success(bool isSuccess = true) { return LogicalResult(isSuccess); }
constexpr LogicalResult failure(bool isFailure = true) { return LogicalResult(!isFailure); }
constexpr bool succeeded(LogicalResult result) { return result.succeeded(); }
constexpr bool failed(LogicalResult result) { return result.failed(); }

/// True on *failure*, so that the steps of a parser chain: `if (a() || b()) return failure();`.
class [[nodiscard]] ParseResult : public LogicalResult {
 public:
  constexpr ParseResult(LogicalResult result) : LogicalResult(result) {}
  explicit constexpr operator bool() const { return failed(); }
};

/// A value, or a failure.
template <class T>
class [[nodiscard]] FailureOr {
 public:
  FailureOr([[maybe_unused]] LogicalResult result) { assert(result.failed()); }
  template <std::convertible_to<T> U = T>
  FailureOr(U&& value) : value_(std::forward<U>(value)) {}

  operator LogicalResult() const { return success(value_.has_value()); }
  T& operator*() { return value_.value(); }
  const T& operator*() const { return value_.value(); }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }

 private:
  std::optional<T> value_;
};

}  // namespace quab
