// Integer and float arithmetic, comparisons, casts and math functions, on scalars and element by
// element on vectors and tensors; and poison.
#include <cmath>
#include <cstring>
#include <limits>

#include "Machine.h"
#include "tesk/dialects/ub/PoisonAttr.h"
#include "tesk/ir/Attributes.h"

namespace tesk::eval {
namespace {

using Kernel = Bits (*)(const Step&, Bits, Bits, Bits);

// Does not wrap: the caller must pass a value already in the form that W gives for the result
// width.
Bits I(int64_t value) { return Bits{.i = value}; }
// Arithmetic is done in double and rounded here to the kind of the result element, so a kernel
// that computes a new float must return through this.
Bits F(const Step& s, double value) {
  Bits bits;
  bits.f = roundTo(s.elem.kind, value);
  return bits;
}
// Integers are held sign-extended from their width: at width 8, 200 is held as -56. Kernels whose
// result may leave the width must pass it through here.
int64_t W(const Step& s, int64_t value) { return wrap(value, s.elem.width); }
// The unsigned reading of a held integer: at width 8, -56 gives 200.
uint64_t U(const Step& s, Bits value) { return asUnsigned(value.i, s.elem.width); }

// Hands the value back so that the check can sit inside the dividing expression.
int64_t divisor(int64_t value) {
  if (value == 0) fail("division by zero");
  return value;
}
void checkSignedDivision(const Step& s, Bits a, Bits b) {
  divisor(b.i);
  // The smallest value divided by -1 has no result in the width: at width 8, -128 / -1 would be
  // 128. Remainders use this check too, since in C++ both operators are undefined for that pair at
  // 64 bits.
  if (b.i == -1 && a.i == wrap(int64_t(1) << (s.elem.width - 1), s.elem.width))
    fail("signed division overflows");
}
int64_t shiftAmount(const Step& s, Bits b) {
  // Reading the amount as unsigned makes a negative one large, so it fails as well: at width 8, -1
  // reads as 255. The limit also keeps the C++ shift defined.
  uint64_t amount = U(s, b);
  if (amount >= s.elem.width) fail("a shift by at least the bit width");
  return static_cast<int64_t>(amount);
}
double minimum(double a, double b) {
  // A NaN on either side wins here, while the minnumf and maxnumf rows use fmin and fmax, which
  // prefer the number.
  if (std::isnan(a) || std::isnan(b)) return NAN;
  // Equal operands may still be zeros of different sign, so the sign bit decides: -0.0 is the
  // smaller one, whichever side it is on.
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
double maximum(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

bool compareInts(int64_t predicate, const Step& s, Bits a, Bits b) {
  // Predicates 2 to 5 compare the held values as signed, 6 to 9 compare these unsigned readings.
  // At width 8, -1 against 1 holds for predicate 2, but not for 6, which sees 255 < 1.
  uint64_t ua = U(s, a), ub = U(s, b);
  switch (predicate) {
    case 0:
      return a.i == b.i;
    case 1:
      return a.i != b.i;
    case 2:
      return a.i < b.i;
    case 3:
      return a.i <= b.i;
    case 4:
      return a.i > b.i;
    case 5:
      return a.i >= b.i;
    case 6:
      return ua < ub;
    case 7:
      return ua <= ub;
    case 8:
      return ua > ub;
    case 9:
      return ua >= ub;
  }
  fail("an unknown integer comparison");
}

bool compareFloats(int64_t predicate, double a, double b) {
  bool unordered = std::isnan(a) || std::isnan(b);
  // With a NaN operand, predicates 1 to 7 are false and 8 to 14 true. The wrapper matters for
  // predicate 6, since a plain C++ != is true on NaN.
  auto ordered = [&](bool holds) { return !unordered && holds; };
  auto either = [&](bool holds) { return unordered || holds; };
  switch (predicate) {
    case 0:
      return false;
    case 1:
      return ordered(a == b);
    case 2:
      return ordered(a > b);
    case 3:
      return ordered(a >= b);
    case 4:
      return ordered(a < b);
    case 5:
      return ordered(a <= b);
    case 6:
      return ordered(a != b);
    case 7:
      return !unordered;
    case 8:
      return either(a == b);
    case 9:
      return either(a > b);
    case 10:
      return either(a >= b);
    case 11:
      return either(a < b);
    case 12:
      return either(a <= b);
    case 13:
      return either(a != b);
    case 14:
      return unordered;
    case 15:
      return true;
  }
  fail("an unknown float comparison");
}

int64_t floatToInt(const Step& s, double value, bool isSigned) {
  // Truncating before the range test lets fractions next to a bound through: at signed width 8,
  // 127.9 becomes 127 and passes, as does -128.5, while 128.0 fails. For unsigned results, -0.5
  // becomes a zero and passes.
  double truncated = std::trunc(value);
  unsigned width = s.elem.width;
  double low = isSigned ? -std::ldexp(1.0, width - 1) : 0.0;
  // The upper bound is exclusive because a power of two is exact in a double, whereas the largest
  // 64-bit integer is not.
  double high = isSigned ? std::ldexp(1.0, width - 1) : std::ldexp(1.0, width);
  // Written as a negated range so that NaN, for which both comparisons are false, fails too.
  if (!(truncated >= low && truncated < high)) fail("a float to integer conversion out of range");
  // Unsigned values from 2^63 up do not fit int64_t, so they are converted through uint64_t and
  // keep their bit pattern.
  if (!isSigned && width == 64) return static_cast<int64_t>(static_cast<uint64_t>(truncated));
  // An unsigned result is held sign-extended like the others: 200 at width 8 becomes -56.
  return wrap(static_cast<int64_t>(truncated), width);
}

Bits bitcast(const Step& s, Bits a) {
  // Holds the source's bit pattern in its low bits, between the two halves of the conversion:
  // first from the held value to the pattern, then from the pattern to the result type.
  uint64_t raw;
  if (s.source.isFloat()) {
    if (s.source.kind == ElemKind::F64) {
      std::memcpy(&raw, &a.f, 8);
    } else if (s.source.kind == ElemKind::F32 || s.source.kind == ElemKind::BF16) {
      // Floats are held as doubles, so the pattern of a narrower kind appears only after
      // narrowing. As f32, 1.0 gives the word 0x3F800000.
      float narrow = static_cast<float>(a.f);
      uint32_t word;
      std::memcpy(&word, &narrow, 4);
      // A bf16 is the upper half of the f32 word: 1.0 gives 0x3F80.
      raw = s.source.kind == ElemKind::F32 ? word : word >> 16;
    } else {
      fail("bitcast of f16 is not evaluated");
    }
  } else {
    raw = asUnsigned(a.i, s.source.width);
  }
  // Wrapping restores the sign-extended form: f32 -1.0 has the word 0xBF800000, which as i32 is
  // -1082130432.
  if (!s.elem.isFloat()) return I(wrap(static_cast<int64_t>(raw), s.elem.width));
  Bits result;
  if (s.elem.kind == ElemKind::F64) {
    std::memcpy(&result.f, &raw, 8);
  } else if (s.elem.kind == ElemKind::F32 || s.elem.kind == ElemKind::BF16) {
    // Puts the bf16 bits back into the upper half of an f32 word, with zeros below.
    uint32_t word = static_cast<uint32_t>(s.elem.kind == ElemKind::F32 ? raw : raw << 16);
    float narrow;
    std::memcpy(&narrow, &word, 4);
    result.f = narrow;
  } else {
    fail("bitcast to f16 is not evaluated");
  }
  return result;
}

// One row serves scalars and shaped values alike, since a kernel sees one element at a time. A
// kernel runs only on defined operands, so it need not deal with poison.
struct KernelRow {
  // The full op name, used both to register the op and to find its kernel when compiling.
  const char* name;
  // Gets zero bits for operands the op lacks. Adding, subtracting and multiplying go through
  // uint64_t because signed overflow is undefined in C++. Comparisons return -1 for true, the
  // sign-extended form of a set i1. The rounding divisions correct C++'s truncated quotient:
  // ceildivsi of 7 by 2 goes from 3 to 4, floordivsi of -7 by 2 from -3 to -4.
  Kernel kernel;
};

// clang-format off
const KernelRow kKernels[] = {
  {"arith.addi", [](const Step& s, Bits a, Bits b, Bits) { return I(W(s, static_cast<int64_t>(uint64_t(a.i) + uint64_t(b.i)))); }},
  {"arith.subi", [](const Step& s, Bits a, Bits b, Bits) { return I(W(s, static_cast<int64_t>(uint64_t(a.i) - uint64_t(b.i)))); }},
  {"arith.muli", [](const Step& s, Bits a, Bits b, Bits) { return I(W(s, static_cast<int64_t>(uint64_t(a.i) * uint64_t(b.i)))); }},
  {"arith.divsi", [](const Step& s, Bits a, Bits b, Bits) { checkSignedDivision(s, a, b); return I(W(s, a.i / b.i)); }},
  {"arith.divui", [](const Step& s, Bits a, Bits b, Bits) { return I(W(s, static_cast<int64_t>(U(s, a) / uint64_t(divisor(U(s, b)))))); }},
  {"arith.remsi", [](const Step& s, Bits a, Bits b, Bits) { checkSignedDivision(s, a, b); return I(W(s, a.i % b.i)); }},
  {"arith.remui", [](const Step& s, Bits a, Bits b, Bits) { return I(W(s, static_cast<int64_t>(U(s, a) % uint64_t(divisor(U(s, b)))))); }},
  {"arith.ceildivsi", [](const Step& s, Bits a, Bits b, Bits) { checkSignedDivision(s, a, b); int64_t q = a.i / b.i; return I(W(s, q + ((a.i % b.i != 0) && ((a.i < 0) == (b.i < 0))))); }},
  {"arith.floordivsi", [](const Step& s, Bits a, Bits b, Bits) { checkSignedDivision(s, a, b); int64_t q = a.i / b.i; return I(W(s, q - ((a.i % b.i != 0) && ((a.i < 0) != (b.i < 0))))); }},
  {"arith.ceildivui", [](const Step& s, Bits a, Bits b, Bits) { uint64_t d = divisor(U(s, b)); uint64_t n = U(s, a); return I(W(s, static_cast<int64_t>(n / d + (n % d != 0)))); }},
  {"arith.minsi", [](const Step&, Bits a, Bits b, Bits) { return I(std::min(a.i, b.i)); }},
  {"arith.maxsi", [](const Step&, Bits a, Bits b, Bits) { return I(std::max(a.i, b.i)); }},
  {"arith.minui", [](const Step& s, Bits a, Bits b, Bits) { return U(s, a) <= U(s, b) ? a : b; }},
  {"arith.maxui", [](const Step& s, Bits a, Bits b, Bits) { return U(s, a) >= U(s, b) ? a : b; }},
  {"arith.andi", [](const Step&, Bits a, Bits b, Bits) { return I(a.i & b.i); }},
  {"arith.ori", [](const Step&, Bits a, Bits b, Bits) { return I(a.i | b.i); }},
  {"arith.xori", [](const Step&, Bits a, Bits b, Bits) { return I(a.i ^ b.i); }},
  {"arith.shli", [](const Step& s, Bits a, Bits b, Bits) { return I(W(s, static_cast<int64_t>(uint64_t(a.i) << shiftAmount(s, b)))); }},
  {"arith.shrsi", [](const Step& s, Bits a, Bits b, Bits) { return I(a.i >> shiftAmount(s, b)); }},
  {"arith.shrui", [](const Step& s, Bits a, Bits b, Bits) { return I(W(s, static_cast<int64_t>(U(s, a) >> shiftAmount(s, b)))); }},
  {"arith.addf", [](const Step& s, Bits a, Bits b, Bits) { return F(s, a.f + b.f); }},
  {"arith.subf", [](const Step& s, Bits a, Bits b, Bits) { return F(s, a.f - b.f); }},
  {"arith.mulf", [](const Step& s, Bits a, Bits b, Bits) { return F(s, a.f * b.f); }},
  {"arith.divf", [](const Step& s, Bits a, Bits b, Bits) { return F(s, a.f / b.f); }},
  {"arith.remf", [](const Step& s, Bits a, Bits b, Bits) { return F(s, std::fmod(a.f, b.f)); }},
  {"arith.minimumf", [](const Step& s, Bits a, Bits b, Bits) { return F(s, minimum(a.f, b.f)); }},
  {"arith.maximumf", [](const Step& s, Bits a, Bits b, Bits) { return F(s, maximum(a.f, b.f)); }},
  {"arith.minnumf", [](const Step& s, Bits a, Bits b, Bits) { return F(s, std::fmin(a.f, b.f)); }},
  {"arith.maxnumf", [](const Step& s, Bits a, Bits b, Bits) { return F(s, std::fmax(a.f, b.f)); }},
  {"arith.negf", [](const Step& s, Bits a, Bits, Bits) { return F(s, -a.f); }},
  {"math.exp", [](const Step& s, Bits a, Bits, Bits) { return F(s, std::exp(a.f)); }},
  {"math.log", [](const Step& s, Bits a, Bits, Bits) { return F(s, std::log(a.f)); }},
  {"math.tanh", [](const Step& s, Bits a, Bits, Bits) { return F(s, std::tanh(a.f)); }},
  {"math.sqrt", [](const Step& s, Bits a, Bits, Bits) { return F(s, std::sqrt(a.f)); }},
  {"math.rsqrt", [](const Step& s, Bits a, Bits, Bits) { return F(s, 1.0 / std::sqrt(a.f)); }},
  {"math.erf", [](const Step& s, Bits a, Bits, Bits) { return F(s, std::erf(a.f)); }},
  {"math.floor", [](const Step& s, Bits a, Bits, Bits) { return F(s, std::floor(a.f)); }},
  {"math.ceil", [](const Step& s, Bits a, Bits, Bits) { return F(s, std::ceil(a.f)); }},
  {"math.absi", [](const Step& s, Bits a, Bits, Bits) { return I(W(s, a.i < 0 ? static_cast<int64_t>(0 - uint64_t(a.i)) : a.i)); }},
  {"math.absf", [](const Step& s, Bits a, Bits, Bits) { return F(s, std::fabs(a.f)); }},
  {"math.powf", [](const Step& s, Bits a, Bits b, Bits) { return F(s, std::pow(a.f, b.f)); }},
  {"arith.cmpi", [](const Step& s, Bits a, Bits b, Bits) { Step source = s; source.elem = s.source; return I(compareInts(s.imm, source, a, b) ? -1 : 0); }},
  {"arith.cmpf", [](const Step& s, Bits a, Bits b, Bits) { return I(compareFloats(s.imm, a.f, b.f) ? -1 : 0); }},
  {"arith.select", [](const Step&, Bits c, Bits a, Bits b) { return c.i & 1 ? a : b; }},
  {"arith.extsi", [](const Step&, Bits a, Bits, Bits) { return a; }},
  {"arith.extui", [](const Step& s, Bits a, Bits, Bits) { return I(static_cast<int64_t>(asUnsigned(a.i, s.source.width))); }},
  {"arith.trunci", [](const Step& s, Bits a, Bits, Bits) { return I(W(s, a.i)); }},
  {"arith.index_cast", [](const Step& s, Bits a, Bits, Bits) { return I(W(s, a.i)); }},
  {"arith.index_castui", [](const Step& s, Bits a, Bits, Bits) { return I(W(s, static_cast<int64_t>(asUnsigned(a.i, s.source.width)))); }},
  {"arith.sitofp", [](const Step& s, Bits a, Bits, Bits) { return F(s, static_cast<double>(a.i)); }},
  {"arith.uitofp", [](const Step& s, Bits a, Bits, Bits) { return F(s, static_cast<double>(asUnsigned(a.i, s.source.width))); }},
  {"arith.fptosi", [](const Step& s, Bits a, Bits, Bits) { return I(floatToInt(s, a.f, true)); }},
  {"arith.fptoui", [](const Step& s, Bits a, Bits, Bits) { return I(floatToInt(s, a.f, false)); }},
  {"arith.extf", [](const Step&, Bits a, Bits, Bits) { return a; }},
  {"arith.truncf", [](const Step& s, Bits a, Bits, Bits) { return F(s, a.f); }},
  {"arith.bitcast", [](const Step& s, Bits a, Bits, Bits) { return bitcast(s, a); }},
};
// clang-format on

void runScalar(Machine&, Frame& frame, const Step& s) {
  // Zeroed because an op may have fewer than three operands; more would overrun the array.
  Bits args[3] = {};
  bool defined = true;
  for (size_t i = 0; i < s.in.size(); ++i) {
    args[i] = frame[s.in[i]].bits;
    defined &= frame[s.in[i]].defined;
  }
  RValue& result = frame[s.out[0]];
  result.type = s.op->getResult(0).getType();
  result.store.reset();
  result.defined = defined;
  // The kernel is skipped on an undefined operand, so an undefined divisor yields an undefined
  // result instead of a division fault.
  if (defined) result.bits = s.kernel(s, args[0], args[1], args[2]);
}

/// The same element by element; a scalar operand (the condition of a select) serves all.
void runElementwise(Machine&, Frame& frame, const Step& s) {
  // Ends as the last shaped operand, whose shape the result takes. At least one operand must be
  // shaped, as the pointer is used without a test.
  const RValue* shaped = nullptr;
  for (int slot : s.in)
    if (frame[slot].isShaped()) shaped = &frame[slot];
  for (int slot : s.in)
    if (frame[slot].isShaped() && frame[slot].shape != shaped->shape)
      fail("shape mismatch between the operands of '" +
           std::string(s.op->getName().getStringRef()) + "'");
  RValue result = makeShaped(s.op->getResult(0).getType(), shaped->shape, true);
  // `n` counts the elements of the fresh result, while each operand finds its own position from
  // the index, as its layout may differ.
  forEachIndex(shaped->shape, [&](const int64_t* index, int64_t n) {
    Bits args[3] = {};
    bool defined = true;
    for (size_t i = 0; i < s.in.size(); ++i) {
      const RValue& operand = frame[s.in[i]];
      if (operand.isShaped()) {
        int64_t at = operand.locate(index);
        args[i] = operand.store->data[at];
        defined &= operand.store->defined[at] != 0;
      } else {
        args[i] = operand.bits;
        defined &= operand.defined;
      }
    }
    // Definedness is kept for each element, so one undefined element does not spoil its
    // neighbours.
    result.store->defined[n] = defined;
    if (defined) result.store->data[n] = s.kernel(s, args[0], args[1], args[2]);
  });
  // Stored only once complete, after the operands have been read from the frame.
  frame[s.out[0]] = std::move(result);
}

/// A select of buffers picks one of them: the result is that buffer, not a copy of it.
void runSelectBuffer(Machine&, Frame& frame, const Step& s) {
  const RValue& condition = frame[s.in[0]];
  // The kernels pass an undefined operand on as an undefined result; here the condition must
  // choose a buffer, so it is a fault.
  if (!condition.defined) fail("a select of buffers on an undefined condition");
  // Only the lowest bit counts, so a true held as -1 picks operand 1 and a false picks operand 2.
  frame[s.out[0]] = frame[s.in[condition.bits.i & 1 ? 1 : 2]];
}

void compileKernel(Machine&, Step& s) {
  Operation* op = s.op;
  // Buffers are selected whole, so no element kind or kernel is set up for them.
  if (isa<MemRefType>(op->getResult(0).getType())) {
    s.run = runSelectBuffer;
    return;
  }
  s.elem = elemOf(getElementTypeOrSelf(op->getResult(0).getType()));
  // The source kind is that of the first operand, except for a select, whose operand 0 is the
  // condition. For a comparison `elem` is the i1 result and `source` the compared type, which is
  // why the cmpi kernel swaps them before reading operands as unsigned.
  Value first = op->getOperand(op->getName().getStringRef() == "arith.select" ? 1 : 0);
  s.source = elemOf(getElementTypeOrSelf(first.getType()));
  if (auto predicate = op->getAttrOfType<IntegerAttr>("predicate")) s.imm = predicate.getInt();
  for (const KernelRow& row : kKernels)
    if (op->getName().getStringRef() == row.name) s.kernel = row.kernel;
  // The choice between one element and many depends on the result type alone, so it is made once
  // here and not at each run.
  bool shaped = isa<ShapedType>(op->getResult(0).getType());
  s.run = shaped ? runElementwise : runScalar;
}

// Brings a literal into the held form that kernels expect: integers sign-extended from their
// width, so that an i1 true becomes -1, and floats rounded to their kind.
Bits elementOf(Attribute attr, Elem elem) {
  Bits bits{0};
  if (auto integer = dyn_cast<IntegerAttr>(attr))
    bits.i = wrap(integer.getInt(), elem.width);
  else if (auto real = dyn_cast<FloatAttr>(attr))
    bits.f = roundTo(elem.kind, real.getValue());
  else
    fail("a constant element that is neither an integer nor a float");
  return bits;
}

void compileConstant(Machine& machine, Step& s) {
  s.run = [](Machine& machine, Frame& frame, const Step& s) {
    // Set for scalar constants once compiling is done; running them then only copies the kept
    // value.
    if (s.constant) {
      frame[s.out[0]] = *s.constant;
      return;
    }
    Type type = s.op->getResult(0).getType();
    Attribute value = s.op->getAttr("value");
    Elem elem = elemOf(getElementTypeOrSelf(type));
    if (auto dense = dyn_cast<DenseElementsAttr>(value)) {
      auto shaped = cast<ShapedType>(type);
      std::vector<int64_t> shape(shaped.getShape().begin(), shaped.getShape().end());
      // A scalable vector constant is a splat, as long as the run's scale makes it.
      if (auto vector = dyn_cast<VectorType>(type)) {
        // The number of elements depends on vscale, so only a value repeated throughout can fill
        // the vector.
        if (vector.isScalable() && !dense.isSplat()) fail("a scalable constant that is no splat");
        for (size_t d = 0; d < shape.size(); ++d)
          if (vector.getScalableDims()[d]) shape[d] *= machine.vscale;
      }
      RValue result = makeShaped(type, shape, true);
      for (int64_t n = 0; n < result.numElements(); ++n)
        result.store->data[n] = elementOf(dense.getElement(n), elem);
      frame[s.out[0]] = std::move(result);
      return;
    }
    RValue result;
    result.type = type;
    result.bits = elementOf(value, elem);
    frame[s.out[0]] = std::move(result);
  };
  // A scalar is evaluated once, by running the step itself while `constant` is still null. Shaped
  // constants are built at each run, as their size may follow vscale and each result needs
  // elements of its own.
  if (!isa<ShapedType>(s.op->getResult(0).getType())) {
    // Just large enough for the step to write to its usual slot.
    Frame scratch(s.out[0] + 1);
    s.run(machine, scratch, s);
    s.constant = std::make_shared<RValue>(scratch[s.out[0]]);
  }
}

void compilePoison(Machine&, Step& s) {
  s.run = [](Machine&, Frame& frame, const Step& s) {
    Type type = s.op->getResult(0).getType();
    if (auto shaped = dyn_cast<ShapedType>(type)) {
      // A dynamic size of poison is poison too: it is empty, and the value as a whole undefined.
      std::vector<int64_t> shape;
      for (int64_t size : shaped.getShape())
        shape.push_back(ShapedType::isDynamic(size) ? 0 : size);
      RValue result = makeShaped(type, shape, false);
      // An empty value has no element that could be marked undefined, so the flag on the whole
      // value has to carry it.
      result.defined = false;
      frame[s.out[0]] = std::move(result);
      return;
    }
    RValue result;
    result.type = type;
    result.defined = false;
    frame[s.out[0]] = std::move(result);
  };
}

void compileVectorScale(Machine&, Step& s) {
  s.run = [](Machine& machine, Frame& frame, const Step& s) {
    // Reads the factor when the step runs, so a change to `vscale` after compiling still takes
    // effect.
    frame[s.out[0]] = scalar(s.op->getResult(0).getType(), machine.vscale);
  };
}

}  // namespace

void addScalarOps(std::unordered_map<std::string, Compiler>& table) {
  // Registration follows the kernel table, so a new row there is enough to add an op that
  // compileKernel can handle.
  for (const KernelRow& row : kKernels) table[row.name] = compileKernel;
  table["arith.constant"] = compileConstant;
  table["ub.poison"] = compilePoison;
  table["vector.vscale"] = compileVectorScale;
}

}  // namespace tesk::eval
