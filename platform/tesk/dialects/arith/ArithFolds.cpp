// Folding arith ops: constants of integers up to 64 bits, wrapping at their width, and of each
// float format; and the identities that keep rewritten IR small. What is undefined (division by
// zero, the overflowing signed division, a shift past the width, a float out of an integer's
// range) never folds.
#include <bit>
#include <cmath>
#include <limits>

#include "tesk/dialects/arith/ArithDialect.h"

namespace tesk::arith {
namespace {

/// The type of the one result of `op`.
Type typeOf(OpState op) { return op->getResult(0).getType(); }

// The low `width` bits set, such as 0xFF for 8. Width 64 needs its own branch, since shifting a
// 64-bit value by 64 is undefined in C++.
uint64_t maskOf(unsigned width) { return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1; }

// Reads the low `width` bits as two's complement. Flipping the sign bit and subtracting it again
// carries it into the upper bits: for width 8, 0xFF becomes 0x7F, less 0x80 is -1, while 0x05
// becomes 0x85, less 0x80 is 5. `width` must be at least 1, or the shift for the sign bit is
// undefined.
int64_t signExtend(uint64_t bits, unsigned width) {
  if (width >= 64) return static_cast<int64_t>(bits);
  uint64_t sign = uint64_t(1) << (width - 1);
  return static_cast<int64_t>(((bits & maskOf(width)) ^ sign) - sign);
}

// -128 for width 8. Division and remainder compare the dividend with it to catch the one quotient
// that does not fit.
int64_t minSigned(unsigned width) { return signExtend(uint64_t(1) << (width - 1), width); }

/// The scalar at `index` of a constant operand: the attribute itself, or one of its elements.
TypedAttr elementAt(Attribute attr, size_t index) {
  if (auto dense = dyn_cast<DenseElementsAttr>(attr)) return dense.getElement(index);
  return cast<TypedAttr>(attr);
}

using ElementFn = function_ref<Attribute(ArrayRef<TypedAttr> elements, Type elementType)>;

/// Applies `fn` to constant operands element by element, giving a constant of `resultType`:
/// scalars give a scalar, dense elements dense elements. Null when an operand is not constant
/// or `fn` gives nothing for some element.
Attribute mapConstants(ArrayRef<Attribute> operands, Type resultType, ElementFn fn) {
  bool shaped = isa<ShapedType>(resultType);
  // Stays true for scalars too, so `count` remains 1 for them and for operands that are all
  // splats: `fn` then runs once and its result stands for the whole shape.
  bool allSplat = true;
  for (Attribute operand : operands) {
    if (!operand || !isa<TypedAttr>(operand)) return {};
    auto dense = dyn_cast<DenseElementsAttr>(operand);
    // Scalars and dense elements do not mix: a shaped result needs every operand dense, a scalar
    // result none.
    if (shaped != bool(dense)) return {};
    // Only ops that have not been verified could mix shapes; they are left alone.
    if (dense && dense.getType().getShape() != cast<ShapedType>(resultType).getShape()) return {};
    allSplat &= !dense || dense.isSplat();
  }
  // This is the result's element type, which differs from that of the operands in casts and
  // comparisons.
  Type element = getElementTypeOrSelf(resultType);
  size_t count = 1;
  if (shaped) {
    auto type = cast<ShapedType>(resultType);
    if (!type.hasStaticShape()) return {};
    // One operand that is not a splat makes every element be computed. Splats beside it are then
    // read at each index as well, so getElement has to answer for them at any index.
    if (!allSplat) count = type.getNumElements();
  }
  SmallVector<Attribute> results;
  SmallVector<TypedAttr, 3> elements(operands.size());
  for (size_t index = 0; index < count; ++index) {
    // The buffer is refilled for each index, so `fn` must not keep the array it is given.
    for (size_t i = 0; i < operands.size(); ++i) elements[i] = elementAt(operands[i], index);
    Attribute result = fn(elements, element);
    // One refused element drops the whole constant: dividing [4, 6] by [2, 0] folds nothing, not
    // even the first quotient.
    if (!result) return {};
    results.push_back(result);
  }
  if (!shaped) return results.front();
  return DenseElementsAttr::get(cast<ShapedType>(resultType), results);
}

/// The width of an integer element of at most 64 bits; 0 for wider ones, which stay unfolded.
unsigned foldableWidth(Type type) {
  // Callers must test for 0 before they use the width, because signExtend cannot take it.
  unsigned width = IntegerAttr::getWidth(type);
  return width <= 64 ? width : 0;
}

using IntBinaryFn = function_ref<std::optional<uint64_t>(uint64_t, uint64_t, unsigned)>;

/// Folds two integer constants bit pattern by bit pattern; `fn` sees the low `width` bits.
Attribute foldIntBinary(ArrayRef<Attribute> operands, Type type, IntBinaryFn fn) {
  // Operands and result share one element type here, so a single width serves all three.
  // Comparisons and casts, where the types differ, call mapConstants in their own way.
  return mapConstants(operands, type, [&](ArrayRef<TypedAttr> e, Type element) -> Attribute {
    auto a = dyn_cast<IntegerAttr>(e[0]), b = dyn_cast<IntegerAttr>(e[1]);
    unsigned width = foldableWidth(element);
    if (!a || !b || width == 0) return {};
    uint64_t mask = maskOf(width);
    // Masking on the way in lets `fn` divide and compare plain unsigned values; masking on the way
    // out makes the result wrap. For i8, 200 + 100 is 300, or 0x12C, which is cut to 0x2C, or 44.
    std::optional<uint64_t> result = fn(a.getInt() & mask, b.getInt() & mask, width);
    if (!result) return {};
    return IntegerAttr::get(element, static_cast<int64_t>(*result & mask));
  });
}

using FloatBinaryFn = function_ref<double(double, double)>;

/// Folds two float constants; the exact result in double is rounded to the element's format,
/// which for the formats up to f32 is the correctly rounded result.
Attribute foldFloatBinary(ArrayRef<Attribute> operands, Type type, FloatBinaryFn fn) {
  return mapConstants(operands, type, [&](ArrayRef<TypedAttr> e, Type element) -> Attribute {
    auto a = dyn_cast<FloatAttr>(e[0]), b = dyn_cast<FloatAttr>(e[1]);
    if (!a || !b) return {};
    return FloatAttr::get(element, fn(a.getValue(), b.getValue()));
  });
}

/// Whether `attr` is the integer `value`, cut to its width, as a scalar or a splat.
bool isIntSplat(Attribute attr, int64_t value) {
  if (auto dense = dyn_cast<DenseElementsAttr>(attr)) {
    if (!dense.isSplat()) return false;
    attr = dense.getElement(0);
  }
  auto integer = dyn_cast<IntegerAttr>(attr);
  // Comparing at the attribute's own width makes -1 match all bits set, whatever the width: 0xFF
  // for i8. For i1 a set bit matches both 1 and -1.
  return integer && integer.getValue() == quab::APInt(integer.getValue().getBitWidth(), value);
}

/// Whether `attr` is the float `value`, bit for bit (so the sign of zero counts).
bool isFloatSplat(Attribute attr, double value) {
  if (auto dense = dyn_cast<DenseElementsAttr>(attr)) {
    if (!dense.isSplat()) return false;
    attr = dense.getElement(0);
  }
  auto number = dyn_cast<FloatAttr>(attr);
  // A plain == would take -0.0 for +0.0, and the identities of AddFOp and SubFOp hold for only one
  // of the two zeros.
  return number && std::bit_cast<uint64_t>(number.getValue()) == std::bit_cast<uint64_t>(value);
}

/// `element` as a constant of `type`: itself, or a splat. Null for a shape that is not static.
Attribute splatOf(Type type, Attribute element) {
  auto shaped = dyn_cast<ShapedType>(type);
  if (!shaped) return element;
  // The null reaches the caller of the fold, so x - x, for example, stays as it is on a dynamic
  // shape.
  if (!shaped.hasStaticShape()) return {};
  return DenseElementsAttr::get(shaped, {element});
}

Attribute intConstant(Type type, int64_t value) {
  return splatOf(type, IntegerAttr::get(getElementTypeOrSelf(type), value));
}

/// Signed division rounding as `round` says; nothing for a zero divisor or an overflow.
std::optional<uint64_t> signedDivide(uint64_t a, uint64_t b, unsigned width, int round) {
  int64_t x = signExtend(a, width), y = signExtend(b, width);
  // The check has to precede the C++ division, which is undefined for both cases at 64 bits.
  // Narrower widths need it too: for i8, -128 / -1 is 128, which would wrap back to -128.
  if (y == 0 || (y == -1 && x == minSigned(width))) return std::nullopt;
  int64_t quotient = x / y, remainder = x % y;
  bool inexact = remainder != 0;
  // The sign is taken from the operands because a quotient of 0 has lost it: -1 / 2 truncates to 0
  // but has to floor to -1.
  bool negative = (x < 0) != (y < 0);
  // C++ division truncates toward zero, which is already the ceiling of a negative quotient and
  // the floor of a positive one, so only the other sign is adjusted. 7 / 2 is 3 with remainder 1
  // and its ceiling 4; -7 / 2 is -3 with remainder -1 and its floor -4. A `round` of 0 keeps the
  // truncated quotient.
  if (round > 0 && inexact && !negative) ++quotient;
  if (round < 0 && inexact && negative) --quotient;
  return static_cast<uint64_t>(quotient);
}

// IEEE minimum and maximum: NaN wins, and -0.0 is below +0.0.
double minimum(double a, double b) {
  // NaN makes each comparison below false, so without this test the result would depend on which
  // operand held it.
  if (std::isnan(a) || std::isnan(b)) return NAN;
  // The two zeros compare equal, so the sign bit decides between them: minimum(+0.0, -0.0) returns
  // `b`, which is -0.0.
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
// The mirror of `minimum`: of two zeros it takes the one without the sign bit, in either order.
double maximum(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

}  // namespace

//===--- Integer arithmetic ------------------------------------------------------------------===//

OpFoldResult AddIOp::fold(ArrayRef<Attribute> operands) {
  // The identities come before the constant fold because they need only one constant operand: the
  // result is then the other operand itself, whose value may be unknown.
  if (isIntSplat(operands[1], 0)) return getLhs();
  if (isIntSplat(operands[0], 0)) return getRhs();
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) { return a + b; });
}

OpFoldResult SubIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 0)) return getLhs();
  // This compares the operands as values of the IR, so it holds for an unknown x. Two separate
  // constants that are equal go through the fold below instead.
  if (getLhs() == getRhs()) return intConstant(typeOf(*this), 0);
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) { return a - b; });
}

OpFoldResult MulIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 1)) return getLhs();
  if (isIntSplat(operands[0], 1)) return getRhs();
  // Zero absorbs an unknown factor as well. MulFOp has no such rule, because NaN * 0.0 is NaN and
  // -1.0 * 0.0 is -0.0.
  if (isIntSplat(operands[0], 0) || isIntSplat(operands[1], 0))
    return intConstant(typeOf(*this), 0);
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) { return a * b; });
}

OpFoldResult DivSIOp::fold(ArrayRef<Attribute> operands) {
  // Only the divisor is tested for an identity. 0 / x is not replaced by 0, since an unknown x may
  // be zero.
  if (isIntSplat(operands[1], 1)) return getLhs();
  return foldIntBinary(operands, typeOf(*this), [](uint64_t a, uint64_t b, unsigned width) {
    return signedDivide(a, b, width, 0);
  });
}

OpFoldResult DivUIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 1)) return getLhs();
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) -> std::optional<uint64_t> {
                         if (b == 0) return std::nullopt;
                         return a / b;
                       });
}

OpFoldResult CeilDivSIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 1)) return getLhs();
  return foldIntBinary(operands, typeOf(*this), [](uint64_t a, uint64_t b, unsigned width) {
    // Rounds up, so -7 / 2 gives -3 where FloorDivSIOp gives -4.
    return signedDivide(a, b, width, 1);
  });
}

OpFoldResult FloorDivSIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 1)) return getLhs();
  return foldIntBinary(operands, typeOf(*this), [](uint64_t a, uint64_t b, unsigned width) {
    return signedDivide(a, b, width, -1);
  });
}

OpFoldResult CeilDivUIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 1)) return getLhs();
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) -> std::optional<uint64_t> {
                         if (b == 0) return std::nullopt;
                         // Written this way because the usual (a + b - 1) / b could overflow 64
                         // bits. 7 by 2 is 6 / 2 + 1 = 4, and 6 by 2 is 5 / 2 + 1 = 3. Zero is
                         // split off since a - 1 would wrap to the largest value.
                         return a == 0 ? 0 : (a - 1) / b + 1;
                       });
}

OpFoldResult RemSIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 1)) return intConstant(typeOf(*this), 0);
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned width) -> std::optional<uint64_t> {
                         int64_t x = signExtend(a, width), y = signExtend(b, width);
                         // The remainder by -1 would be 0 in mathematics, but the division behind
                         // it overflows for the lowest value. C++ leaves that undefined for
                         // int64_t, and the fold refuses it at every width.
                         if (y == 0 || (y == -1 && x == minSigned(width))) return std::nullopt;
                         // The remainder takes the sign of the dividend, as C++ defines it: -7 % 2
                         // is -1.
                         return static_cast<uint64_t>(x % y);
                       });
}

OpFoldResult RemUIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 1)) return intConstant(typeOf(*this), 0);
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) -> std::optional<uint64_t> {
                         if (b == 0) return std::nullopt;
                         return a % b;
                       });
}

OpFoldResult MinSIOp::fold(ArrayRef<Attribute> operands) {
  if (getLhs() == getRhs()) return getLhs();
  return foldIntBinary(operands, typeOf(*this), [](uint64_t a, uint64_t b, unsigned width) {
    // Only the comparison is signed; what is returned is the bit pattern. For i8, 0xFF against
    // 0x01 picks 0xFF, which is -1, where MinUIOp picks 0x01.
    return signExtend(a, width) < signExtend(b, width) ? a : b;
  });
}

OpFoldResult MaxSIOp::fold(ArrayRef<Attribute> operands) {
  if (getLhs() == getRhs()) return getLhs();
  return foldIntBinary(operands, typeOf(*this), [](uint64_t a, uint64_t b, unsigned width) {
    return signExtend(a, width) > signExtend(b, width) ? a : b;
  });
}

OpFoldResult MinUIOp::fold(ArrayRef<Attribute> operands) {
  if (getLhs() == getRhs()) return getLhs();
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) { return std::min(a, b); });
}

OpFoldResult MaxUIOp::fold(ArrayRef<Attribute> operands) {
  if (getLhs() == getRhs()) return getLhs();
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) { return std::max(a, b); });
}

//===--- Bit operations ----------------------------------------------------------------------===//

OpFoldResult AndIOp::fold(ArrayRef<Attribute> operands) {
  // -1 stands for all bits set, which is the neutral operand of a bitwise and; zero below is the
  // absorbing one. OrIOp has the two roles swapped.
  if (getLhs() == getRhs() || isIntSplat(operands[1], -1)) return getLhs();
  if (isIntSplat(operands[0], -1)) return getRhs();
  if (isIntSplat(operands[0], 0) || isIntSplat(operands[1], 0))
    return intConstant(typeOf(*this), 0);
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) { return a & b; });
}

OpFoldResult OrIOp::fold(ArrayRef<Attribute> operands) {
  if (getLhs() == getRhs() || isIntSplat(operands[1], 0)) return getLhs();
  if (isIntSplat(operands[0], 0)) return getRhs();
  if (isIntSplat(operands[0], -1) || isIntSplat(operands[1], -1))
    return intConstant(typeOf(*this), -1);
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) { return a | b; });
}

OpFoldResult XOrIOp::fold(ArrayRef<Attribute> operands) {
  // Equal bits cancel, so x ^ x is zero for an unknown x too.
  if (getLhs() == getRhs()) return intConstant(typeOf(*this), 0);
  if (isIntSplat(operands[1], 0)) return getLhs();
  if (isIntSplat(operands[0], 0)) return getRhs();
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned) { return a ^ b; });
}

OpFoldResult ShLIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 0)) return getLhs();
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned width) -> std::optional<uint64_t> {
                         // The amount is read as unsigned, so a negative one is refused as well:
                         // -1 in i8 is 255. The test also keeps the C++ shift below 64, where it
                         // is defined. Bits pushed past the width are cut by foldIntBinary: in i8,
                         // 0x81 << 1 is 0x102 and leaves 0x02.
                         if (b >= width) return std::nullopt;
                         return a << b;
                       });
}

OpFoldResult ShRSIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 0)) return getLhs();
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned width) -> std::optional<uint64_t> {
                         if (b >= width) return std::nullopt;
                         // Extending first makes the shift bring in copies of the sign bit. For
                         // i8, 0x80 is -128 and shifted by 1 gives -64, or 0xC0, where ShRUIOp
                         // gives 0x40.
                         return static_cast<uint64_t>(signExtend(a, width) >> b);
                       });
}

OpFoldResult ShRUIOp::fold(ArrayRef<Attribute> operands) {
  if (isIntSplat(operands[1], 0)) return getLhs();
  return foldIntBinary(operands, typeOf(*this),
                       [](uint64_t a, uint64_t b, unsigned width) -> std::optional<uint64_t> {
                         if (b >= width) return std::nullopt;
                         return a >> b;
                       });
}

//===--- Float arithmetic --------------------------------------------------------------------===//

OpFoldResult AddFOp::fold(ArrayRef<Attribute> operands) {
  // Only -0.0 leaves every value alone: +0.0 turns -0.0 into +0.0.
  if (isFloatSplat(operands[1], -0.0)) return getLhs();
  if (isFloatSplat(operands[0], -0.0)) return getRhs();
  return foldFloatBinary(operands, typeOf(*this), [](double a, double b) { return a + b; });
}

OpFoldResult SubFOp::fold(ArrayRef<Attribute> operands) {
  // Here +0.0 is the neutral one: -0.0 - (+0.0) stays -0.0, while -0.0 - (-0.0) is +0.0. Unlike in
  // SubIOp, x - x is not folded to zero, because it is NaN when x is NaN or infinite.
  if (isFloatSplat(operands[1], 0.0)) return getLhs();
  return foldFloatBinary(operands, typeOf(*this), [](double a, double b) { return a - b; });
}

OpFoldResult MulFOp::fold(ArrayRef<Attribute> operands) {
  if (isFloatSplat(operands[1], 1.0)) return getLhs();
  if (isFloatSplat(operands[0], 1.0)) return getRhs();
  return foldFloatBinary(operands, typeOf(*this), [](double a, double b) { return a * b; });
}

OpFoldResult DivFOp::fold(ArrayRef<Attribute> operands) {
  if (isFloatSplat(operands[1], 1.0)) return getLhs();
  // No divisor is refused, unlike in the integer divisions: under IEEE rules a division by zero
  // has a result, an infinity or NaN.
  return foldFloatBinary(operands, typeOf(*this), [](double a, double b) { return a / b; });
}

OpFoldResult RemFOp::fold(ArrayRef<Attribute> operands) {
  return foldFloatBinary(operands, typeOf(*this),
                         [](double a, double b) { return std::fmod(a, b); });
}

OpFoldResult MinimumFOp::fold(ArrayRef<Attribute> operands) {
  if (getLhs() == getRhs()) return getLhs();
  return foldFloatBinary(operands, typeOf(*this), minimum);
}

OpFoldResult MaximumFOp::fold(ArrayRef<Attribute> operands) {
  if (getLhs() == getRhs()) return getLhs();
  return foldFloatBinary(operands, typeOf(*this), maximum);
}

OpFoldResult MinNumFOp::fold(ArrayRef<Attribute> operands) {
  if (getLhs() == getRhs()) return getLhs();
  // fmin ignores a single NaN and returns the other operand, where MinimumFOp gives NaN. MaxNumFOp
  // and MaximumFOp differ in the same way.
  return foldFloatBinary(operands, typeOf(*this),
                         [](double a, double b) { return std::fmin(a, b); });
}

OpFoldResult MaxNumFOp::fold(ArrayRef<Attribute> operands) {
  if (getLhs() == getRhs()) return getLhs();
  return foldFloatBinary(operands, typeOf(*this),
                         [](double a, double b) { return std::fmax(a, b); });
}

OpFoldResult NegFOp::fold(ArrayRef<Attribute> operands) {
  // Flipping the sign twice restores the value, so this needs no constant and looks through to
  // what the inner negation was given.
  if (auto inner = getOperand().getDefiningOp<NegFOp>()) return inner.getOperand();
  return mapConstants(operands, typeOf(*this),
                      [](ArrayRef<TypedAttr> e, Type element) -> Attribute {
                        auto a = dyn_cast<FloatAttr>(e[0]);
                        return a ? FloatAttr::get(element, -a.getValue()) : Attribute();
                      });
}

//===--- Comparisons and select --------------------------------------------------------------===//

namespace {

// Expects `a` and `b` already masked to `width`: equality and the unsigned predicates use them
// directly, the signed ones use the extended x and y. For i8, 0x80 against 0x01 satisfies slt, as
// -128 < 1, and also ugt, as 128 > 1.
bool compareIntegers(CmpIPredicate predicate, uint64_t a, uint64_t b, unsigned width) {
  int64_t x = signExtend(a, width), y = signExtend(b, width);
  switch (predicate) {
    case CmpIPredicate::eq:
      return a == b;
    case CmpIPredicate::ne:
      return a != b;
    case CmpIPredicate::slt:
      return x < y;
    case CmpIPredicate::sle:
      return x <= y;
    case CmpIPredicate::sgt:
      return x > y;
    case CmpIPredicate::sge:
      return x >= y;
    case CmpIPredicate::ult:
      return a < b;
    case CmpIPredicate::ule:
      return a <= b;
    case CmpIPredicate::ugt:
      return a > b;
    case CmpIPredicate::uge:
      return a >= b;
  }
  return false;
}

bool compareFloats(CmpFPredicate predicate, double a, double b) {
  // With a NaN operand the ordered predicates are false and the unordered ones true. The test is
  // essential for ONE, because in C++ `a != b` is true for NaN, and for the unordered relations,
  // whose plain comparisons would be false.
  bool unordered = std::isnan(a) || std::isnan(b);
  switch (predicate) {
    case CmpFPredicate::AlwaysFalse:
      return false;
    case CmpFPredicate::OEQ:
      return !unordered && a == b;
    case CmpFPredicate::OGT:
      return !unordered && a > b;
    case CmpFPredicate::OGE:
      return !unordered && a >= b;
    case CmpFPredicate::OLT:
      return !unordered && a < b;
    case CmpFPredicate::OLE:
      return !unordered && a <= b;
    case CmpFPredicate::ONE:
      return !unordered && a != b;
    case CmpFPredicate::ORD:
      return !unordered;
    case CmpFPredicate::UEQ:
      return unordered || a == b;
    case CmpFPredicate::UGT:
      return unordered || a > b;
    case CmpFPredicate::UGE:
      return unordered || a >= b;
    case CmpFPredicate::ULT:
      return unordered || a < b;
    case CmpFPredicate::ULE:
      return unordered || a <= b;
    case CmpFPredicate::UNE:
      return unordered || a != b;
    case CmpFPredicate::UNO:
      return unordered;
    case CmpFPredicate::AlwaysTrue:
      return true;
  }
  return false;
}

}  // namespace

OpFoldResult CmpIOp::fold(ArrayRef<Attribute> operands) {
  CmpIPredicate predicate = getPredicate();
  // A value compared with itself needs no constant: the predicates that include equality hold,
  // while ne and the strict ones do not.
  if (getLhs() == getRhs()) {
    bool reflexive = predicate == CmpIPredicate::eq || predicate == CmpIPredicate::sle ||
                     predicate == CmpIPredicate::sge || predicate == CmpIPredicate::ule ||
                     predicate == CmpIPredicate::uge;
    return intConstant(typeOf(*this), reflexive);
  }
  return mapConstants(
      operands, typeOf(*this), [&](ArrayRef<TypedAttr> e, Type element) -> Attribute {
        auto a = dyn_cast<IntegerAttr>(e[0]), b = dyn_cast<IntegerAttr>(e[1]);
        // The width comes from the operand, because `element` is the type of the comparison's
        // result and says nothing about the integers compared.
        unsigned width = a ? foldableWidth(a.getType()) : 0;
        if (!a || !b || width == 0) return {};
        uint64_t mask = maskOf(width);
        return IntegerAttr::get(
            element, compareIntegers(predicate, a.getInt() & mask, b.getInt() & mask, width));
      });
}

OpFoldResult CmpFOp::fold(ArrayRef<Attribute> operands) {
  CmpFPredicate predicate = getPredicate();
  // These two predicates ignore their operands and so fold without constants. There is no shortcut
  // for equal operands as in CmpIOp, since x OEQ x is false when x is NaN.
  if (predicate == CmpFPredicate::AlwaysFalse) return intConstant(typeOf(*this), 0);
  if (predicate == CmpFPredicate::AlwaysTrue) return intConstant(typeOf(*this), 1);
  return mapConstants(
      operands, typeOf(*this), [&](ArrayRef<TypedAttr> e, Type element) -> Attribute {
        auto a = dyn_cast<FloatAttr>(e[0]), b = dyn_cast<FloatAttr>(e[1]);
        if (!a || !b) return {};
        return IntegerAttr::get(element, compareFloats(predicate, a.getValue(), b.getValue()));
      });
}

OpFoldResult SelectOp::fold(ArrayRef<Attribute> operands) {
  if (getTrueValue() == getFalseValue()) return getTrueValue();
  if (isIntSplat(operands[0], 1)) return getTrueValue();
  if (isIntSplat(operands[0], 0)) return getFalseValue();
  // select(c, true, false) is c itself.
  if (typeOf(*this) == getCondition().getType() && isIntSplat(operands[1], 1) &&
      isIntSplat(operands[2], 0))
    return getCondition();
  // A constant condition that mixes true and false elements ends here unfolded, even when both
  // sides are constant.
  return {};
}

//===--- Casts -------------------------------------------------------------------------------===//

namespace {

/// Folds a constant cast from integers: `fn` gets the low bits and the operand's width.
Attribute foldFromInt(ArrayRef<Attribute> operands, Type resultType,
                      function_ref<Attribute(uint64_t bits, unsigned width, Type element)> fn) {
  return mapConstants(operands, resultType, [&](ArrayRef<TypedAttr> e, Type element) {
    auto a = dyn_cast<IntegerAttr>(e[0]);
    unsigned width = a ? foldableWidth(a.getType()) : 0;
    // A float result has no integer width to check, so the operand's type is asked again and
    // passes. An integer result wider than 64 bits stops the fold.
    if (!a || width == 0 || foldableWidth(element.isIntOrIndex() ? element : a.getType()) == 0)
      return Attribute();
    return fn(a.getInt() & maskOf(width), width, element);
  });
}

Attribute foldFromFloat(ArrayRef<Attribute> operands, Type resultType,
                        function_ref<Attribute(double value, Type element)> fn) {
  return mapConstants(operands, resultType, [&](ArrayRef<TypedAttr> e, Type element) {
    auto a = dyn_cast<FloatAttr>(e[0]);
    return a ? fn(a.getValue(), element) : Attribute();
  });
}

/// An integer to a float, when the value is exact in a double so that one rounding is done.
Attribute intToFloat(double value, Type element) {
  // The bound is 2^53. Beyond it doubles no longer hold every integer, so the conversion to double
  // could round once and the element's format a second time.
  if (std::abs(value) > 9007199254740992.0) return {};
  return FloatAttr::get(element, value);
}

/// A float to an integer of `element`, rounding toward zero; nothing when out of range.
Attribute floatToInt(double value, Type element, bool isSigned) {
  unsigned width = foldableWidth(element);
  // NaN has to be refused here, because both comparisons of the range test below are false for it
  // and would let it reach the integer cast.
  if (!std::isfinite(value) || width == 0) return {};
  double truncated = std::trunc(value);
  double low = isSigned ? -std::ldexp(1, width - 1) : 0;
  // The upper bound is exclusive because the largest integer itself may have no double: 2^63 is
  // exact, 2^63 - 1 is not. Testing the truncated value admits fractions at the edges: for an
  // unsigned i8, 255.7 gives 255 and -0.5 gives 0, while 256 is refused.
  double high = isSigned ? std::ldexp(1, width - 1) : std::ldexp(1, width);
  if (truncated < low || truncated >= high) return {};
  if (isSigned) return IntegerAttr::get(element, static_cast<int64_t>(truncated));
  // Values from 2^63 up do not fit int64_t, and casting such a double to it directly is undefined,
  // so the cast goes through uint64_t to keep the bits.
  return IntegerAttr::get(element, static_cast<int64_t>(static_cast<uint64_t>(truncated)));
}

/// `op`'s operand when it is the result of a cast of class `Inner` from a value of the type of
/// `op`'s result; the null value otherwise.
template <class... Inner>
Value castSource(Operation* op) {
  Operation* inner = op->getOperand(0).getDefiningOp();
  // A value that no operation defines, such as a block argument, has no cast to look through.
  if (!inner || !(isa<Inner>(inner) || ...)) return {};
  Value source = inner->getOperand(0);
  // The types must be equal in full. An i8 extended to i32 and then truncated to i16 gives null,
  // because the i8 source cannot replace an i16 result.
  return source.getType() == op->getResult(0).getType() ? source : Value();
}

}  // namespace

OpFoldResult ExtSIOp::fold(ArrayRef<Attribute> operands) {
  return foldFromInt(operands, typeOf(*this), [](uint64_t bits, unsigned width, Type element) {
    // For i8, 0xFF becomes -1 in the wider type, where ExtUIOp makes it 255.
    return Attribute(IntegerAttr::get(element, signExtend(bits, width)));
  });
}

OpFoldResult ExtUIOp::fold(ArrayRef<Attribute> operands) {
  return foldFromInt(operands, typeOf(*this), [](uint64_t bits, unsigned, Type element) {
    return Attribute(IntegerAttr::get(element, static_cast<int64_t>(bits)));
  });
}

OpFoldResult TruncIOp::fold(ArrayRef<Attribute> operands) {
  // Truncating what was extended from the same type gives back the original value.
  if (Value source = castSource<ExtSIOp, ExtUIOp>(getOperation())) return source;
  return foldFromInt(operands, typeOf(*this), [](uint64_t bits, unsigned, Type element) {
    return Attribute(IntegerAttr::get(element, static_cast<int64_t>(bits)));
  });
}

OpFoldResult SIToFPOp::fold(ArrayRef<Attribute> operands) {
  return foldFromInt(operands, typeOf(*this), [](uint64_t bits, unsigned width, Type element) {
    return intToFloat(static_cast<double>(signExtend(bits, width)), element);
  });
}

OpFoldResult UIToFPOp::fold(ArrayRef<Attribute> operands) {
  return foldFromInt(operands, typeOf(*this), [](uint64_t bits, unsigned, Type element) {
    return intToFloat(static_cast<double>(bits), element);
  });
}

OpFoldResult FPToSIOp::fold(ArrayRef<Attribute> operands) {
  return foldFromFloat(operands, typeOf(*this), [](double value, Type element) {
    return floatToInt(value, element, /*isSigned=*/true);
  });
}

OpFoldResult FPToUIOp::fold(ArrayRef<Attribute> operands) {
  return foldFromFloat(operands, typeOf(*this), [](double value, Type element) {
    return floatToInt(value, element, /*isSigned=*/false);
  });
}

OpFoldResult ExtFOp::fold(ArrayRef<Attribute> operands) {
  return foldFromFloat(operands, typeOf(*this), [](double value, Type element) {
    return Attribute(FloatAttr::get(element, value));
  });
}

OpFoldResult TruncFOp::fold(ArrayRef<Attribute> operands) {
  // This holds in one direction only: widening a float is exact, so narrowing it again returns the
  // original. ExtFOp has no counterpart, because a truncation before it may have rounded.
  if (Value source = castSource<ExtFOp>(getOperation())) return source;
  return foldFromFloat(operands, typeOf(*this), [](double value, Type element) {
    return Attribute(FloatAttr::get(element, value));
  });
}

namespace {

/// An index cast of a constant: extended by the sign or with zeros when it widens, cut when it
/// narrows.
Attribute foldIndexCast(ArrayRef<Attribute> operands, Type resultType, bool isSigned) {
  return foldFromInt(operands, resultType, [isSigned](uint64_t bits, unsigned width, Type element) {
    // For an i8 operand of 0xFF this is -1 when signed and 255 when not.
    int64_t value = isSigned ? signExtend(bits, width) : static_cast<int64_t>(bits);
    return Attribute(IntegerAttr::get(element, value));
  });
}

/// index_cast(index_cast(x)) is x when the inner cast lost nothing: it did not narrow.
template <class CastOp>
Value undoneIndexCast(Operation* op) {
  auto inner = op->getOperand(0).getDefiningOp<CastOp>();
  if (!inner || inner.getIn().getType() != op->getResult(0).getType()) return {};
  unsigned from = IntegerAttr::getWidth(getElementTypeOrSelf(inner.getIn().getType()));
  unsigned to = IntegerAttr::getWidth(getElementTypeOrSelf(inner.getOut().getType()));
  // From i32 to a 64-bit integer type and back, x is unchanged. In the other order the inner cast
  // has dropped the upper 32 bits, so the pair must stay.
  return from <= to ? inner.getIn() : Value();
}

}  // namespace

OpFoldResult IndexCastOp::fold(ArrayRef<Attribute> operands) {
  if (Value source = undoneIndexCast<IndexCastOp>(getOperation())) return source;
  return foldIndexCast(operands, typeOf(*this), /*isSigned=*/true);
}

OpFoldResult IndexCastUIOp::fold(ArrayRef<Attribute> operands) {
  if (Value source = undoneIndexCast<IndexCastUIOp>(getOperation())) return source;
  return foldIndexCast(operands, typeOf(*this), /*isSigned=*/false);
}

OpFoldResult BitcastOp::fold(ArrayRef<Attribute> operands) {
  // Casting back to the first type restores the same bits, so the pair vanishes for an unknown
  // value too. The next test does the same for a cast that changes nothing.
  if (Value source = castSource<BitcastOp>(getOperation())) return source;
  if (getIn().getType() == typeOf(*this)) return getIn();
  return mapConstants(
      operands, typeOf(*this), [](ArrayRef<TypedAttr> e, Type element) -> Attribute {
        // Index elements are turned away before any bit width is asked for.
        if (element.isIndex() || e[0].getType().isIndex()) return {};
        unsigned width = element.getIntOrFloatBitWidth();
        // Bit patterns of the half formats are not kept; only 32 and 64 bits fold.
        if (width != 32 && width != 64) return {};
        uint64_t bits;
        if (auto number = dyn_cast<FloatAttr>(e[0])) {
          // The attribute hands its value over as a double, so a 32-bit element has to become a
          // float again before its bits are read: 1.0 gives 0x3F800000, not the upper or lower
          // half of the double's pattern.
          bits = width == 32 ? std::bit_cast<uint32_t>(static_cast<float>(number.getValue()))
                             : std::bit_cast<uint64_t>(number.getValue());
        } else {
          bits = cast<IntegerAttr>(e[0]).getInt() & maskOf(width);
        }
        if (element.isInteger()) return IntegerAttr::get(element, static_cast<int64_t>(bits));
        // The reverse step: the 32-bit pattern is read as a float and then widened, so 0x3F800000
        // becomes 1.0. Reading it directly as a double would give an unrelated tiny number.
        double value = width == 32 ? std::bit_cast<float>(static_cast<uint32_t>(bits))
                                   : std::bit_cast<double>(bits);
        return FloatAttr::get(element, value);
      });
}

}  // namespace tesk::arith
