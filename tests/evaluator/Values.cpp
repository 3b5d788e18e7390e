/*
 * Builds the evaluator's values, addresses and rounds their elements, and turns them into text and
 * back. Shaped values are allocated by makeShaped, which makeArgument re-lays when a memref type
 * asks for a strided layout; locate then maps an index to a store position and catches freed
 * buffers and bad indices. Allocation and forEachIndex charge a budget kept per thread, so
 * setBudget has to come before the work it bounds. formatValue and parseValue use the same text
 * form, and both rely on roundTo to decide which float a piece of text means.
 */
#include "Values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tesk/ir/Attributes.h"

namespace tesk::eval {

void fail(const std::string& message) { throw Fault(message); }

namespace {

// `left` has a meaning only while `bounded` is true.
struct Budget {
  bool bounded = false;
  int64_t left = 0;
};
thread_local Budget budget;

}  // namespace

// Replaces what was left and does not add to it; a negative number lifts the bound just as 0 does.
void setBudget(int64_t units) { budget = {units > 0, units}; }

void charge(int64_t units) {
  if (!budget.bounded) return;
  // Compared before subtracting, so the rest does not drop below 0. Spending exactly what is left
  // is allowed. After an overrun the rest is 0, and further work on this thread throws until
  // setBudget is called again.
  if (units > budget.left) {
    budget.left = 0;
    throw OverBudget("the evaluation goes past its budget of work");
  }
  budget.left -= units;
}

Elem elemOf(Type type) {
  if (type.isIndex()) return {ElemKind::Index, 64};
  if (auto integer = dyn_cast<IntegerType>(type)) {
    // An element has 64 bits of room in Bits.
    if (integer.getWidth() > 64) fail("integers wider than 64 bits are not evaluated");
    return {ElemKind::Int, integer.getWidth()};
  }
  if (auto real = dyn_cast<FloatType>(type)) {
    switch (real.getFormat()) {
      case FloatType::F16:
        return {ElemKind::F16, 16};
      case FloatType::BF16:
        return {ElemKind::BF16, 16};
      case FloatType::F32:
        return {ElemKind::F32, 32};
      case FloatType::F64:
        return {ElemKind::F64, 64};
    }
  }
  fail("elements of a type that is not an integer, index or float are not evaluated");
}

namespace {

/// Rounds to a binary format of `mantissa` stored bits and exponent range, ties to even.
double roundBinary(double value, int mantissa, int minExponent, int maxExponent) {
  // Zero keeps its sign this way, and frexp gives no usable exponent for infinity or NaN.
  if (!std::isfinite(value) || value == 0) return value;
  int exponent;
  std::frexp(value, &exponent);  // value = m * 2^exponent, 0.5 <= |m| < 1
  // The quantum is the exponent of the spacing between neighbours. Its lower limit gives
  // subnormals their fixed spacing: in F16, 1.0 has the quantum 0 - 10 = -10, while 2^-20 gets -14
  // - 10 = -24.
  int quantum = std::max(exponent - 1, minExponent) - mantissa;
  double scaled = std::ldexp(value, -quantum);
  double rounded = std::nearbyint(scaled);  // the default mode rounds ties to even
  double result = std::ldexp(rounded, quantum);
  // Tested after rounding, since rounding can carry a value past the largest one. For F16 that is
  // 65504: 65519 rounds down to it, while 65520 is a tie that goes to 65536 and so becomes
  // infinite.
  double largest = std::ldexp(2.0 - std::ldexp(1.0, -mantissa), maxExponent);
  if (std::fabs(result) > largest) return std::copysign(INFINITY, value);
  return result;
}

}  // namespace

// The result is still a double, but one the format can hold. F64 and the integer kinds pass
// through unchanged.
double roundTo(ElemKind kind, double value) {
  switch (kind) {
    case ElemKind::F32:
      return static_cast<float>(value);
    case ElemKind::F16:
      return roundBinary(value, 10, -14, 15);
    case ElemKind::BF16:
      return roundBinary(value, 7, -126, 127);
    default:
      return value;
  }
}

// An empty shape counts as one element.
int64_t RValue::numElements() const {
  int64_t count = 1;
  for (int64_t size : shape) count *= size;
  return count;
}

int64_t RValue::locate(const int64_t* indices) const {
  // Comes first, so a freed buffer is reported as such even when the index is bad as well. The
  // value must be shaped, as `store` is used without a test.
  if (store->freed) fail("access to a buffer after its deallocation");
  int64_t position = offset;
  for (size_t d = 0; d < shape.size(); ++d) {
    if (indices[d] < 0 || indices[d] >= shape[d]) {
      std::string where;
      for (size_t k = 0; k < shape.size(); ++k)
        where += (k ? ", " : "") + std::to_string(indices[k]);
      std::string sizes;
      for (size_t k = 0; k < shape.size(); ++k) sizes += (k ? "x" : "") + std::to_string(shape[k]);
      fail("access out of bounds: [" + where + "] of " + sizes);
    }
    // With offset 3 and strides 4 and 1, the index [1, 2] is at 3 + 4 + 2 = 9.
    position += indices[d] * strides[d];
  }
  // An index inside the view's own shape can still fall outside the store when offset and strides
  // reach past its end.
  if (position < 0 || position >= static_cast<int64_t>(store->data.size()))
    fail("access out of bounds of the underlying buffer");
  return position;
}

namespace {

/// A buffer argument laid out as its type says when the layout is static, else contiguous.
RValue makeArgument(Type type, std::vector<int64_t> shape) {
  // This contiguous value is also the answer for each case below in which the type's layout cannot
  // be followed.
  RValue value = makeShaped(type, shape, true, isa<BaseMemRefType>(type));
  auto memref = dyn_cast<MemRefType>(type);
  if (!memref || memref.hasIdentityLayout()) return value;
  StridedLayout layout = memref.getStridedLayout();
  if (ShapedType::isDynamic(layout.offset) ||
      quab::is_contained(layout.strides, ShapedType::kDynamic))
    return value;
  // One past the position of the last element. With offset 2, strides 8 and 1 and shape 3x4 it is
  // 3 + 2 * 8 + 3 * 1 = 22.
  int64_t extent = layout.offset + 1;
  for (size_t d = 0; d < shape.size(); ++d) {
    // Without elements there is nothing to lay out, and with a negative stride the last index
    // would no longer be the farthest position, so the sum would be wrong.
    if (shape[d] == 0) return value;
    if (layout.strides[d] < 0) return value;
    extent += (shape[d] - 1) * layout.strides[d];
  }
  // Charged before the store grows, so an evaluation over its budget stops without allocating.
  charge(extent);
  if (extent > (int64_t(1) << 31)) fail("a buffer argument too large to evaluate");
  value.store->data.assign(extent, Bits{0});
  // The gaps between the strided elements count as defined as well, with zero bits.
  value.store->defined.assign(extent, true);
  value.offset = layout.offset;
  value.strides.assign(layout.strides.begin(), layout.strides.end());
  return value;
}

}  // namespace

RValue makeShaped(Type type, std::vector<int64_t> shape, bool defined, bool isBuffer) {
  RValue value;
  value.type = type;
  value.shape = std::move(shape);
  value.strides.assign(value.shape.size(), 1);
  int64_t count = 1;
  // Goes from the innermost dimension outwards, each stride being the product of the sizes inside
  // it: 2x3x4 gets the strides 12, 4, 1.
  for (size_t d = value.shape.size(); d-- > 0;) {
    if (value.shape[d] < 0) fail("a negative size");
    value.strides[d] = count;
    count *= value.shape[d];
    if (count > (int64_t(1) << 31)) {
      // Charging first lets a bounded evaluation end with OverBudget instead of an ordinary fault.
      charge(count);
      fail("a shaped value too large to evaluate");
    }
  }
  charge(count);
  // Made even for a count of 0: a store that is not null is what marks a value as shaped.
  value.store = std::make_shared<Store>();
  value.store->data.assign(count, Bits{0});
  value.store->defined.assign(count, defined);
  value.store->isBuffer = isBuffer;
  return value;
}

void forEachIndex(const std::vector<int64_t>& shape,
                  const std::function<void(const int64_t*, int64_t)>& visit) {
  int64_t count = 1;
  for (int64_t size : shape) count *= size;
  if (count == 0) return;
  // The whole walk is paid for before the first visit, so it is not cut off halfway by its own
  // charge.
  charge(count);
  // The extra entry keeps the pointer valid for an empty shape, which is visited once. The same
  // array serves all visits, so `visit` must not keep the pointer.
  std::vector<int64_t> index(shape.size() + 1, 0);
  for (int64_t n = 0; n < count; ++n) {
    visit(index.data(), n);
    // Counts up like an odometer, last dimension fastest: in 2x3, [0, 2] is followed by [1, 0].
    for (size_t d = shape.size(); d-- > 0;) {
      if (++index[d] < shape[d]) break;
      index[d] = 0;
    }
  }
}

// The copy is contiguous, so the running number is the position in it, while the source goes
// through locate and may be strided. Undefined elements stay undefined.
RValue copyToTensor(const RValue& value, Type type) {
  RValue copy = makeShaped(type, value.shape, true);
  forEachIndex(value.shape, [&](const int64_t* index, int64_t n) {
    int64_t at = value.locate(index);
    copy.store->data[n] = value.store->data[at];
    copy.store->defined[n] = value.store->defined[at];
  });
  return copy;
}

namespace {

std::string typeText(Type type) {
  std::string text;
  raw_ostream os(text);
  os << type;
  return text;
}

std::string formatElement(Elem elem, Bits bits) {
  // A true i1 is kept as -1 and printed as 1.
  if (!elem.isFloat()) return std::to_string(elem.width == 1 ? (bits.i & 1) : bits.i);
  double value = bits.f;
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest text that reads back to the same value in the element's format.
  char buffer[40];
  // Seventeen digits identify any double, so the loop ends with a text that reads back. An F32
  // nearest to 0.1 prints as 0.1, because rounding that text to F32 gives the same value.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (roundTo(elem.kind, std::strtod(buffer, nullptr)) == value) break;
  }
  return buffer;
}

// Takes back what formatElement writes, including nan and inf, which strtod understands.
Bits parseElement(Elem elem, const std::string& word) {
  const char* begin = word.c_str();
  char* end = nullptr;
  Bits bits{0};
  if (elem.isFloat()) {
    bits.f = roundTo(elem.kind, std::strtod(begin, &end));
  } else {
    errno = 0;
    // Wrapping accepts unsigned spellings: 255 read as i8 is -1, and 1 read as i1 is -1.
    bits.i = wrap(std::strtoll(begin, &end, 10), elem.width);
    // A number beyond 64 bits sets errno; moving `end` back makes the shared test below reject it.
    if (errno) end = const_cast<char*>(begin);
  }
  // Both an empty parse and leftover characters, as in 12x, are faults.
  if (end == begin || *end) fail("not a number of the element type: '" + word + "'");
  return bits;
}

}  // namespace

// Gives the sizes, each followed by x, then the element type, a colon and the elements in
// row-major order. Strides do not show in the text, nor do the flags of undefined elements.
std::string formatValue(const RValue& value) {
  Type elementType = getElementTypeOrSelf(value.type);
  std::string text;
  for (int64_t size : value.shape) text += std::to_string(size) + "x";
  text += typeText(elementType) + ":";
  Elem elem = elemOf(elementType);
  if (!value.isShaped()) return text + " " + formatElement(elem, value.bits);
  forEachIndex(value.shape, [&](const int64_t* index, int64_t) {
    text += " " + formatElement(elem, value.store->data[value.locate(index)]);
  });
  return text;
}

RValue parseValue(const std::string& line, Type type) {
  size_t colon = line.find(':');
  if (colon == std::string::npos) fail("an argument line without ':': '" + line + "'");
  std::string head = line.substr(0, colon);
  std::vector<int64_t> shape;
  size_t start = 0;
  // The digit test separates sizes from the element type, whose name may itself contain an x: in
  // 4xindex the 4 is taken as a size and the search stops at the i.
  for (size_t x; (x = head.find('x', start)) != std::string::npos && isdigit(head[start]);
       start = x + 1)
    shape.push_back(std::strtoll(head.c_str() + start, nullptr, 10));
  Type elementType = getElementTypeOrSelf(type);
  if (head.substr(start) != typeText(elementType))
    fail("an argument of element type '" + head.substr(start) + "' where '" +
         typeText(elementType) + "' is expected");
  Elem elem = elemOf(elementType);
  std::istringstream words(line.substr(colon + 1));
  std::vector<std::string> elements;
  for (std::string word; words >> word;) elements.push_back(word);
  auto shaped = dyn_cast<ShapedType>(type);
  if (!shaped) {
    if (!shape.empty() || elements.size() != 1) fail("a scalar argument needs one value");
    RValue value;
    value.type = type;
    value.bits = parseElement(elem, elements[0]);
    return value;
  }
  if (static_cast<int64_t>(shape.size()) != shaped.getRank())
    fail("an argument of rank " + std::to_string(shape.size()) + " where rank " +
         std::to_string(shaped.getRank()) + " is expected");
  // A dynamic dimension takes the size given in the line.
  for (size_t d = 0; d < shape.size(); ++d)
    if (!shaped.isDynamicDim(d) && shaped.getDimSize(d) != shape[d])
      fail("shape mismatch: argument size " + std::to_string(shape[d]) + " of dimension " +
           std::to_string(d) + " where the type has " + std::to_string(shaped.getDimSize(d)));
  RValue value = makeArgument(type, shape);
  if (static_cast<int64_t>(elements.size()) != value.numElements())
    fail("an argument with " + std::to_string(elements.size()) + " values where its shape has " +
         std::to_string(value.numElements()));
  forEachIndex(value.shape, [&](const int64_t* index, int64_t n) {
    // The words are in row-major order whatever the strides are, so the position has to come from
    // locate.
    value.store->data[value.locate(index)] = parseElement(elem, elements[n]);
  });
  return value;
}

namespace {

// The state advances by a fixed amount on each call, so the same starting state gives the same
// sequence.
uint64_t nextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

/// Integers from -4 to 4 (0 or -1 for i1), floats in quarters from -2 to 2: small enough that
/// sums of products stay exact in every format.
Bits seededElement(Elem elem, uint64_t& state) {
  // The remainder is 0 to 8, shifted to -4 to 4. A float takes a second draw for its quarter, so
  // the element type decides how far the state moves.
  int64_t draw = static_cast<int64_t>(nextRandom(state) % 9) - 4;
  Bits bits{0};
  if (elem.isFloat())
    bits.f = draw * 0.5 + (nextRandom(state) % 2 ? 0.25 : 0.0);
  else
    bits.i = wrap(draw, elem.width);
  return bits;
}

}  // namespace

// The state is passed by reference, so several arguments made in turn continue one sequence and
// depend on their order.
RValue seededValue(Type type, uint64_t& state) {
  auto shaped = dyn_cast<ShapedType>(type);
  if (!shaped) {
    RValue value;
    value.type = type;
    if (type.isIndex())
      value.bits.i = 13;
    else
      value.bits = seededElement(elemOf(type), state);
    return value;
  }
  if (!shaped.hasRank()) fail("an argument of unranked type cannot be made");
  std::vector<int64_t> shape(shaped.getShape().begin(), shaped.getShape().end());
  for (int64_t& size : shape)
    if (ShapedType::isDynamic(size)) size = 13;
  RValue value = makeArgument(type, shape);
  Elem elem = elemOf(shaped.getElementType());
  // Drawn in row-major order, which gives a strided buffer the same elements as a contiguous one.
  forEachIndex(value.shape, [&](const int64_t* index, int64_t) {
    value.store->data[value.locate(index)] = seededElement(elem, state);
  });
  return value;
}

}  // namespace tesk::eval
