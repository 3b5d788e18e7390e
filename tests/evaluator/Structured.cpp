/*
 * Computes the scalar functions and conversions of structured ops and carries their operands from
 * the frame to the results. compileStructured stores the number of inputs in the step, and prepare
 * later splits the operands at that number. In between prepare and finish, elements are fetched
 * with read, brought to the init's type with convert, combined with apply and stored with writeAt.
 * Elements are untagged Bits, so the Elem passed along must match what was stored; converted and
 * computed values are rounded or wrapped to their type again before they are returned.
 */
#include "Structured.h"

#include <cmath>

#include "tesk/ir/Attributes.h"

namespace tesk::eval {
namespace {

// std::fmax would drop a NaN and may return either zero. Equal operands are therefore told apart
// by sign: for -0 and +0 the result is +0, in either order.
double fmaximum(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}
// The mirror of fmaximum: for -0 and +0 the result is -0.
double fminimum(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

}  // namespace

Bits convert(Bits value, Elem from, Elem to) {
  if (from.kind == to.kind && from.width == to.width) return value;
  Bits result;
  if (from.isFloat() && to.isFloat()) {
    result.f = roundTo(to.kind, value.f);
  } else if (!from.isFloat() && !to.isFloat()) {
    // Widening leaves the number as it is, since it is already sign-extended; narrowing drops high
    // bits, so 300 becomes 44 in i8.
    result.i = wrap(value.i, to.width);
  } else if (!from.isFloat()) {
    // Signed, so a true i1, kept as -1, becomes -1.0.
    result.f = roundTo(to.kind, static_cast<double>(value.i));
  } else {
    double truncated = std::trunc(value.f);
    // The check precedes the cast because casting an out-of-range double is undefined. For i8,
    // -128.7 truncates to -128 and passes, 128.0 fails, and NaN fails because both comparisons are
    // false.
    if (!(std::fabs(truncated) < std::ldexp(1.0, to.width - 1) ||
          truncated == -std::ldexp(1.0, to.width - 1)))
      fail("a float to integer conversion out of range");
    result.i = wrap(static_cast<int64_t>(truncated), to.width);
  }
  return result;
}

// Functions of one operand ignore `b`. Floats are computed in double and rounded once at the end.
Bits apply(Fn fn, Elem e, Bits a, Bits b) {
  Bits r;
  if (e.isFloat()) {
    double x = a.f, y = b.f, v = 0;
    switch (fn) {
      case Fn::Add:
        v = x + y;
        break;
      case Fn::Sub:
        v = x - y;
        break;
      case Fn::Mul:
        v = x * y;
        break;
      case Fn::Div:
        v = x / y;
        break;
      case Fn::Max:
        v = fmaximum(x, y);
        break;
      case Fn::Min:
        v = fminimum(x, y);
        break;
      case Fn::Pow:
        v = std::pow(x, y);
        break;
      case Fn::Exp:
        v = std::exp(x);
        break;
      case Fn::Log:
        v = std::log(x);
        break;
      case Fn::Abs:
        v = std::fabs(x);
        break;
      case Fn::Neg:
        v = -x;
        break;
      case Fn::Floor:
        v = std::floor(x);
        break;
      case Fn::Ceil:
        v = std::ceil(x);
        break;
      case Fn::Sqrt:
        v = std::sqrt(x);
        break;
      case Fn::Rsqrt:
        v = 1.0 / std::sqrt(x);
        break;
      case Fn::Tanh:
        v = std::tanh(x);
        break;
      case Fn::Erf:
        v = std::erf(x);
        break;
      case Fn::Square:
        v = x * x;
        break;
      case Fn::Copy:
        v = x;
        break;
      case Fn::DivUnsigned:
        fail("an unsigned division of floats");
    }
    r.f = roundTo(e.kind, v);
    return r;
  }
  int64_t x = a.i, y = b.i;
  uint64_t ux = asUnsigned(x, e.width), uy = asUnsigned(y, e.width);
  int64_t v = 0;
  switch (fn) {
    case Fn::Add:
      // Unsigned arithmetic avoids signed overflow; the wrap at the end cuts to the width, so 100
      // + 100 in i8 gives -56.
      v = static_cast<int64_t>(uint64_t(x) + uint64_t(y));
      break;
    case Fn::Sub:
      v = static_cast<int64_t>(uint64_t(x) - uint64_t(y));
      break;
    case Fn::Mul:
      v = static_cast<int64_t>(uint64_t(x) * uint64_t(y));
      break;
    case Fn::Square:
      v = static_cast<int64_t>(uint64_t(x) * uint64_t(x));
      break;
    case Fn::Div:
      if (y == 0) fail("division by zero");
      // The smallest number divided by -1 does not fit its type: -128 / -1 would be 128 in i8.
      if (y == -1 && x == wrap(int64_t(1) << (e.width - 1), e.width))
        fail("signed division overflows");
      v = x / y;
      break;
    case Fn::DivUnsigned:
      if (uy == 0) fail("division by zero");
      // Divides the zero-extended readings: -1 by 2 in i8 is 255 / 2 = 127.
      v = static_cast<int64_t>(ux / uy);
      break;
    case Fn::Max:
      v = std::max(x, y);
      break;
    case Fn::Min:
      v = std::min(x, y);
      break;
    case Fn::Abs:
      // The smallest number has no positive counterpart and wraps back to itself: -128 stays -128
      // in i8.
      v = x < 0 ? static_cast<int64_t>(0 - uint64_t(x)) : x;
      break;
    case Fn::Copy:
      v = x;
      break;
    // Neg and Pow end up here too, along with the functions that are plainly float.
    default:
      fail("a float function of integers");
  }
  r.i = wrap(v, e.width);
  return r;
}

Structured prepare(Frame& frame, const Step& s) {
  Structured st;
  size_t numInputs = s.imm;
  for (size_t i = 0; i < s.in.size(); ++i) {
    RValue& operand = frame[s.in[i]];
    Elem elem = elemOf(getElementTypeOrSelf(operand.type));
    if (i < numInputs) {
      // Points into the frame, so the input slots must stay in place and unchanged until the op is
      // done.
      st.ins.push_back(&operand);
      st.inElems.push_back(elem);
      continue;
    }
    if (!operand.isShaped()) fail("an init that is not shaped");
    size_t result = st.outs.size();
    // Init k belongs to result k. A tensor init is copied so that its other users keep the old
    // elements; a buffer init shares its store, so writes reach the buffer itself.
    st.outs.push_back(isa<TensorType>(operand.type) && result < s.out.size()
                          ? copyToTensor(operand, s.op->getResult(result).getType())
                          : operand);
    st.outElems.push_back(elem);
  }
  return st;
}

// Moves the outputs away, so `st` is spent afterwards. An op without results, as on buffers,
// leaves the frame alone.
void finish(Frame& frame, const Step& s, Structured& st) {
  for (size_t i = 0; i < s.out.size(); ++i) frame[s.out[i]] = std::move(st.outs[i]);
}

/// Reads an element, or the scalar itself; `defined` learns whether it was.
Bits read(const RValue& value, const int64_t* index, bool& defined) {
  if (!value.isShaped()) {
    // Combined with the old flag and not assigned, so one flag can gather several reads; the
    // caller starts it at true.
    defined &= value.defined;
    return value.bits;
  }
  int64_t at = value.locate(index);
  defined &= value.store->defined[at] != 0;
  return value.store->data[at];
}

// The value is const but its store is shared: the write shows in each RValue that views the same
// store.
void writeAt(const RValue& value, const int64_t* index, Bits bits, bool defined) {
  int64_t at = value.locate(index);
  value.store->data[at] = bits;
  value.store->defined[at] = defined;
}

void requireShape(const RValue& value, const std::vector<int64_t>& shape, const char* what) {
  if (value.shape != shape)
    fail(std::string("shape mismatch: ") + what + " of " + shapeText(value.shape) + " where " +
         shapeText(shape) + " is expected");
}

int64_t numInputs(Operation* op) {
  if (auto segments = op->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes"))
    return segments.getValue()[0];
  return 1;
}

void compileStructured(Step& s, Handler run) {
  s.imm = numInputs(s.op);
  s.run = run;
  // Just memref inits are listed, since prepare copies tensor inits that have a result.
  for (size_t i = s.imm; i < s.in.size(); ++i)
    if (isa<MemRefType>(s.op->getOperand(i).getType())) s.writtenBuffers.push_back(s.in[i]);
}

}  // namespace tesk::eval
