// The values the evaluator computes with: scalars, and shaped values (tensors, vectors, memrefs)
// that view a shared store of elements through an offset and strides.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tesk/ir/Types.h"

namespace tesk::eval {

/// A fault of the evaluated program; the evaluator stops at the first and reports it.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string& message);

/// The evaluation went past the bound its caller set on its work. The program may be sound; it
/// is too large to judge.
struct OverBudget : Fault {
  using Fault::Fault;
};

/// Bounds the work of the evaluations this thread runs from now on, in units of elements
/// allocated or visited and steps run; 0 lifts the bound.
void setBudget(int64_t units);
/// Counts `units` of work against the bound, if there is one; an `OverBudget` past it.
void charge(int64_t units);

/// How an element type computes. Integers are kept sign-extended from their width, floats as the
/// double nearest to their value in their format.
enum class ElemKind : uint8_t { Int, Index, F16, BF16, F32, F64 };

struct Elem {
  ElemKind kind = ElemKind::Int;
  unsigned width = 64;
  bool isFloat() const { return kind >= ElemKind::F16; }
};
Elem elemOf(Type scalarType);

/// `value` wrapped to `width` bits and sign-extended.
inline int64_t wrap(int64_t value, unsigned width) {
  if (width >= 64) return value;
  unsigned shift = 64 - width;
  return static_cast<int64_t>(static_cast<uint64_t>(value) << shift) >> shift;
}
/// The unsigned reading of a wrapped integer.
inline uint64_t asUnsigned(int64_t value, unsigned width) {
  return width >= 64 ? static_cast<uint64_t>(value)
                     : static_cast<uint64_t>(value) & ((uint64_t(1) << width) - 1);
}
double roundTo(ElemKind kind, double value);

/// One element: an integer or a float by its type.
union Bits {
  int64_t i;
  double f;
};

struct Store {
  std::vector<Bits> data;
  std::vector<uint8_t> defined;
  bool freed = false;
  bool isBuffer = false;
};

struct RValue {
  Type type;
  // A scalar.
  Bits bits{0};
  bool defined = true;
  // A shaped value.
  std::shared_ptr<Store> store;
  int64_t offset = 0;
  std::vector<int64_t> shape;
  std::vector<int64_t> strides;

  bool isShaped() const { return store != nullptr; }
  int64_t numElements() const;
  /// The position in the store of the element at `indices`; a fault when out of bounds or freed.
  int64_t locate(const int64_t* indices) const;
};

/// A fresh contiguous value of `shape` whose elements are undefined unless `defined`.
RValue makeShaped(Type type, std::vector<int64_t> shape, bool defined, bool isBuffer = false);
/// A contiguous copy of the elements of `value`, as a tensor of type `type`.
RValue copyToTensor(const RValue& value, Type type);
/// Calls `visit` with each index of `shape` in row-major order and its running number.
void forEachIndex(const std::vector<int64_t>& shape,
                  const std::function<void(const int64_t*, int64_t)>& visit);

/// Writes `value` as a line of output (without the newline).
std::string formatValue(const RValue& value);
/// Reads a line of output as a value of `type`; a fault when it does not fit.
RValue parseValue(const std::string& line, Type type);
/// A value of `type` with small seeded elements; every dynamic size is 13.
RValue seededValue(Type type, uint64_t& state);

}  // namespace tesk::eval
