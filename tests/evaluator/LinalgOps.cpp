// Structured ops. `linalg.generic` runs through its indexing maps and body; every named op has a
// model here written from its mathematics: an index pattern per operand over named loops and a
// way to combine the elements. Mixed element types follow one rule: each input element is
// converted to the init's element type before it is used (integers by sign extension or
// truncation, floats by rounding, between the two as signed numbers).
#include "tesk/dialects/linalg/LinalgOps.h"

#include <cmath>

#include "Machine.h"
#include "tesk/ir/Attributes.h"

namespace tesk::eval {
namespace {

Bits convert(Bits value, Elem from, Elem to) {
  if (from.kind == to.kind && from.width == to.width) return value;
  Bits result;
  if (from.isFloat() && to.isFloat()) {
    result.f = roundTo(to.kind, value.f);
  } else if (!from.isFloat() && !to.isFloat()) {
    result.i = wrap(value.i, to.width);
  } else if (!from.isFloat()) {
    result.f = roundTo(to.kind, static_cast<double>(value.i));
  } else {
    double truncated = std::trunc(value.f);
    if (!(std::fabs(truncated) < std::ldexp(1.0, to.width - 1) ||
          truncated == -std::ldexp(1.0, to.width - 1)))
      fail("a float to integer conversion out of range");
    result.i = wrap(static_cast<int64_t>(truncated), to.width);
  }
  return result;
}

double fmaximum(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}
double fminimum(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

// The scalar functions of named ops, in the init's element type.
enum class Fn {
  Add,
  Sub,
  Mul,
  Div,
  DivUnsigned,
  Max,
  Min,
  Pow,
  Exp,
  Log,
  Abs,
  Neg,
  Floor,
  Ceil,
  Sqrt,
  Rsqrt,
  Tanh,
  Erf,
  Square,
  Copy,
};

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
      if (y == -1 && x == wrap(int64_t(1) << (e.width - 1), e.width))
        fail("signed division overflows");
      v = x / y;
      break;
    case Fn::DivUnsigned:
      if (uy == 0) fail("division by zero");
      v = static_cast<int64_t>(ux / uy);
      break;
    case Fn::Max:
      v = std::max(x, y);
      break;
    case Fn::Min:
      v = std::min(x, y);
      break;
    case Fn::Abs:
      v = x < 0 ? static_cast<int64_t>(0 - uint64_t(x)) : x;
      break;
    case Fn::Copy:
      v = x;
      break;
    default:
      fail("a float function of integers");
  }
  r.i = wrap(v, e.width);
  return r;
}

struct FnName {
  const char* name;
  Fn fn;
  unsigned arity;
};
const FnName kFunctions[] = {
    {"add", Fn::Add, 2},
    {"sub", Fn::Sub, 2},
    {"mul", Fn::Mul, 2},
    {"div", Fn::Div, 2},
    {"div_unsigned", Fn::DivUnsigned, 2},
    {"max", Fn::Max, 2},
    {"min", Fn::Min, 2},
    {"powf", Fn::Pow, 2},
    {"exp", Fn::Exp, 1},
    {"log", Fn::Log, 1},
    {"abs", Fn::Abs, 1},
    {"negf", Fn::Neg, 1},
    {"floor", Fn::Floor, 1},
    {"ceil", Fn::Ceil, 1},
    {"sqrt", Fn::Sqrt, 1},
    {"rsqrt", Fn::Rsqrt, 1},
    {"tanh", Fn::Tanh, 1},
    {"erf", Fn::Erf, 1},
    {"square", Fn::Square, 1},
};

const FnName& findFunction(StringRef name) {
  for (const FnName& row : kFunctions)
    if (name == row.name) return row;
  fail("an element-wise function the evaluator does not know: '" + std::string(name) + "'");
}

/// The operands of a structured op: inputs as given, outputs as fresh copies of the inits on
/// tensors or the buffers themselves.
struct Structured {
  std::vector<RValue*> ins;
  std::vector<RValue> outs;
  std::vector<Elem> inElems;
  std::vector<Elem> outElems;
};

Structured prepare(Frame& frame, const Step& s) {
  Structured st;
  size_t numInputs = s.imm;
  for (size_t i = 0; i < s.in.size(); ++i) {
    RValue& operand = frame[s.in[i]];
    Elem elem = elemOf(getElementTypeOrSelf(operand.type));
    if (i < numInputs) {
      st.ins.push_back(&operand);
      st.inElems.push_back(elem);
      continue;
    }
    if (!operand.isShaped()) fail("an init that is not shaped");
    size_t result = st.outs.size();
    st.outs.push_back(isa<TensorType>(operand.type) && result < s.out.size()
                          ? copyToTensor(operand, s.op->getResult(result).getType())
                          : operand);
    st.outElems.push_back(elem);
  }
  return st;
}

void finish(Frame& frame, const Step& s, Structured& st) {
  for (size_t i = 0; i < s.out.size(); ++i) frame[s.out[i]] = std::move(st.outs[i]);
}

/// Reads an element, or the scalar itself; `defined` learns whether it was.
Bits read(const RValue& value, const int64_t* index, bool& defined) {
  if (!value.isShaped()) {
    defined &= value.defined;
    return value.bits;
  }
  int64_t at = value.locate(index);
  defined &= value.store->defined[at] != 0;
  return value.store->data[at];
}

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

// ---------------------------------------------------------------------------------------------
// Element-wise ops, fill, copy, transpose, broadcast.

void runElementwiseNamed(Machine&, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  RValue& out = st.outs.at(0);
  Fn fn = static_cast<Fn>(s.source.width);
  for (RValue* in : st.ins)
    if (in->isShaped()) requireShape(*in, out.shape, "an element-wise input");
  Elem e = st.outElems[0];
  forEachIndex(out.shape, [&](const int64_t* index, int64_t) {
    bool defined = true;
    Bits args[2] = {};
    for (size_t i = 0; i < st.ins.size() && i < 2; ++i)
      args[i] = convert(read(*st.ins[i], index, defined), st.inElems[i], e);
    writeAt(out, index, defined ? apply(fn, e, args[0], args[1]) : Bits{0}, defined);
  });
  finish(frame, s, st);
}

/// The inputs come first, then the inits; an op without operand groups has one of each.
int64_t numInputs(Operation* op) {
  if (auto segments = op->getAttrOfType<DenseI32ArrayAttr>("operandSegmentSizes"))
    return segments.getValue()[0];
  return 1;
}

void compileElementwiseNamed(Machine&, Step& s) {
  s.imm = numInputs(s.op);
  StringRef name = s.op->getName().getStringRef();
  Fn fn = Fn::Copy;
  unsigned arity = 1;
  if (name == "linalg.elementwise") {
    auto kind = s.op->getAttrOfType<StringAttr>("kind");
    if (!kind) fail("linalg.elementwise without a kind");
    const FnName& row = findFunction(kind.getValue());
    fn = row.fn;
    arity = row.arity;
  } else if (name != "linalg.fill" && name != "linalg.copy") {
    const FnName& row = findFunction(name.substr(std::string_view("linalg.").size()));
    fn = row.fn;
    arity = row.arity;
  }
  if (s.imm != arity) fail("an element-wise op with the wrong number of inputs");
  s.source.width = static_cast<unsigned>(fn);
  s.run = runElementwiseNamed;
}

void runTranspose(Machine&, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  const RValue& in = *st.ins.at(0);
  RValue& out = st.outs.at(0);
  auto perm = s.op->getAttrOfType<DenseI64ArrayAttr>("permutation").getValue();
  std::vector<int64_t> expected;
  for (int64_t p : perm) expected.push_back(in.shape.at(p));
  requireShape(out, expected, "a transposed init");
  std::vector<int64_t> source(perm.size());
  forEachIndex(out.shape, [&](const int64_t* index, int64_t) {
    for (size_t k = 0; k < perm.size(); ++k) source[perm[k]] = index[k];
    bool defined = true;
    Bits value = convert(read(in, source.data(), defined), st.inElems[0], st.outElems[0]);
    writeAt(out, index, value, defined);
  });
  finish(frame, s, st);
}

void runBroadcast(Machine&, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  const RValue& in = *st.ins.at(0);
  RValue& out = st.outs.at(0);
  auto added = s.op->getAttrOfType<DenseI64ArrayAttr>("dimensions").getValue();
  std::vector<bool> isAdded(out.shape.size());
  for (int64_t d : added) isAdded.at(d) = true;
  std::vector<int64_t> kept;
  for (size_t d = 0; d < out.shape.size(); ++d)
    if (!isAdded[d]) kept.push_back(out.shape[d]);
  requireShape(in, kept, "a broadcast input");
  std::vector<int64_t> source;
  forEachIndex(out.shape, [&](const int64_t* index, int64_t) {
    source.clear();
    for (size_t d = 0; d < out.shape.size(); ++d)
      if (!isAdded[d]) source.push_back(index[d]);
    bool defined = true;
    Bits value = convert(read(in, source.data(), defined), st.inElems[0], st.outElems[0]);
    writeAt(out, index, value, defined);
  });
  finish(frame, s, st);
}

void runReduce(Machine& machine, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  auto reduced = s.op->getAttrOfType<DenseI64ArrayAttr>("dimensions").getValue();
  const RValue& first = *st.ins.at(0);
  std::vector<bool> isReduced(first.shape.size());
  for (int64_t d : reduced) isReduced.at(d) = true;
  std::vector<int64_t> kept;
  for (size_t d = 0; d < first.shape.size(); ++d)
    if (!isReduced[d]) kept.push_back(first.shape[d]);
  for (RValue* in : st.ins) requireShape(*in, first.shape, "a reduced input");
  for (RValue& out : st.outs) requireShape(out, kept, "a reduction init");
  const CompiledBlock& body = s.regions[0];
  std::vector<int64_t> target;
  forEachIndex(first.shape, [&](const int64_t* index, int64_t) {
    target.clear();
    for (size_t d = 0; d < first.shape.size(); ++d)
      if (!isReduced[d]) target.push_back(index[d]);
    size_t arg = 0;
    for (RValue* in : st.ins) {
      RValue& slot = frame[body.args[arg++]];
      slot.type = getElementTypeOrSelf(in->type);
      slot.defined = true;
      slot.bits = read(*in, index, slot.defined);
    }
    for (RValue& out : st.outs) {
      RValue& slot = frame[body.args[arg++]];
      slot.type = getElementTypeOrSelf(out.type);
      slot.defined = true;
      slot.bits = read(out, target.data(), slot.defined);
    }
    machine.runBlock(frame, body);
    for (size_t i = 0; i < st.outs.size(); ++i) {
      const RValue& value = frame[body.yields[i]];
      writeAt(st.outs[i], target.data(), value.bits, value.defined);
    }
  });
  finish(frame, s, st);
}

// ---------------------------------------------------------------------------------------------
// linalg.generic and linalg.contract: loops given by indexing maps.

/// One indexing map, as linear coefficients of the loops where it is affine without divisions.
struct Access {
  AffineMap map;
  bool linear = true;
  std::vector<std::vector<int64_t>> coefficients;  // per result, per loop
  std::vector<int64_t> constants;
};

Access makeAccess(AffineMap map) {
  Access access;
  access.map = map;
  for (AffineExpr expr : map.getResults()) {
    std::vector<int64_t> row(map.getNumDims(), 0);
    for (const AffineExpr::Summand& summand : expr.getSummands()) {
      auto dim = summand.atom.getDimPosition();
      if (!dim) {
        access.linear = false;
        break;
      }
      row[*dim] += summand.factor;
    }
    access.coefficients.push_back(row);
    access.constants.push_back(expr.getConstantOffset());
  }
  return access;
}

void locateAccess(const Access& access, const int64_t* loops, size_t numLoops, int64_t* out) {
  if (access.linear) {
    for (size_t r = 0; r < access.constants.size(); ++r) {
      int64_t value = access.constants[r];
      const int64_t* row = access.coefficients[r].data();
      for (size_t d = 0; d < numLoops; ++d) value += row[d] * loops[d];
      out[r] = value;
    }
    return;
  }
  for (size_t r = 0; r < access.map.getNumResults(); ++r) {
    quab::CheckedInt value = access.map.getResult(r).evaluate(ArrayRef<int64_t>(loops, numLoops));
    if (!value) fail("an indexing map that overflows or divides by a non-positive number");
    out[r] = *value;
  }
}

/// The extent of each loop, from the operand dimensions that are just that loop.
std::vector<int64_t> loopExtents(const std::vector<Access>& accesses,
                                 const std::vector<const RValue*>& operands, unsigned numLoops) {
  std::vector<int64_t> extents(numLoops, -1);
  for (size_t i = 0; i < accesses.size(); ++i) {
    AffineMap map = accesses[i].map;
    if (map.getNumDims() != numLoops) fail("an indexing map with the wrong number of loops");
    size_t rank = operands[i]->isShaped() ? operands[i]->shape.size() : 0;
    if (map.getNumResults() != rank) fail("an indexing map whose results do not match its operand");
    for (unsigned r = 0; r < map.getNumResults(); ++r) {
      auto dim = map.getResult(r).getDimPosition();
      if (!dim) continue;
      int64_t size = operands[i]->shape[r];
      if (extents[*dim] >= 0 && extents[*dim] != size)
        fail("shape mismatch: loop " + std::to_string(*dim) + " runs " +
             std::to_string(extents[*dim]) + " times by one operand and " + std::to_string(size) +
             " by another");
      extents[*dim] = size;
    }
  }
  for (unsigned d = 0; d < numLoops; ++d)
    if (extents[d] < 0) fail("the extent of loop " + std::to_string(d) + " is not determined");
  return extents;
}

struct MapLoop {
  Structured st;
  std::vector<const RValue*> operands;
  std::vector<Access> accesses;
  std::vector<int64_t> extents;
};

MapLoop prepareMapLoop(Frame& frame, const Step& s) {
  MapLoop loop;
  loop.st = prepare(frame, s);
  for (RValue* in : loop.st.ins) loop.operands.push_back(in);
  for (RValue& out : loop.st.outs) loop.operands.push_back(&out);
  auto maps = s.op->getAttrOfType<ArrayAttr>("indexing_maps");
  if (!maps || maps.size() != loop.operands.size())
    fail("a structured op without one indexing map per operand");
  for (Attribute map : maps)
    loop.accesses.push_back(makeAccess(cast<AffineMapAttr>(map).getValue()));
  loop.extents = loopExtents(loop.accesses, loop.operands,
                             loop.accesses.empty() ? 0 : loop.accesses[0].map.getNumDims());
  return loop;
}

void runGeneric(Machine& machine, Frame& frame, const Step& s) {
  MapLoop loop = prepareMapLoop(frame, s);
  const CompiledBlock& body = s.regions[0];
  size_t numOperands = loop.operands.size();
  size_t numLoops = loop.extents.size();
  std::vector<std::vector<int64_t>> indices(numOperands);
  std::vector<Type> elementTypes;
  for (size_t i = 0; i < numOperands; ++i) {
    indices[i].resize(loop.accesses[i].map.getNumResults() + 1);
    elementTypes.push_back(getElementTypeOrSelf(loop.operands[i]->type));
  }
  const int64_t* saved = machine.loopIndices;
  size_t numIns = loop.st.ins.size();
  forEachIndex(loop.extents, [&](const int64_t* point, int64_t) {
    machine.loopIndices = point;
    for (size_t i = 0; i < numOperands; ++i) {
      locateAccess(loop.accesses[i], point, numLoops, indices[i].data());
      RValue& arg = frame[body.args[i]];
      arg.type = elementTypes[i];
      arg.defined = true;
      arg.bits = read(*loop.operands[i], indices[i].data(), arg.defined);
    }
    machine.runBlock(frame, body);
    for (size_t o = 0; o < loop.st.outs.size(); ++o) {
      const RValue& value = frame[body.yields[o]];
      writeAt(loop.st.outs[o], indices[numIns + o].data(), value.bits, value.defined);
    }
  });
  machine.loopIndices = saved;
  finish(frame, s, loop.st);
}

void runContract(Machine&, Frame& frame, const Step& s) {
  MapLoop loop = prepareMapLoop(frame, s);
  if (loop.st.ins.size() != 2 || loop.st.outs.size() != 1)
    fail("linalg.contract needs two inputs and one init");
  size_t numLoops = loop.extents.size();
  int64_t a[16], b[16], c[16];
  Elem e = loop.st.outElems[0];
  forEachIndex(loop.extents, [&](const int64_t* point, int64_t) {
    locateAccess(loop.accesses[0], point, numLoops, a);
    locateAccess(loop.accesses[1], point, numLoops, b);
    locateAccess(loop.accesses[2], point, numLoops, c);
    bool defined = true;
    Bits x = convert(read(*loop.st.ins[0], a, defined), loop.st.inElems[0], e);
    Bits y = convert(read(*loop.st.ins[1], b, defined), loop.st.inElems[1], e);
    Bits acc = read(loop.st.outs[0], c, defined);
    writeAt(loop.st.outs[0], c, defined ? apply(Fn::Add, e, acc, apply(Fn::Mul, e, x, y)) : Bits{0},
            defined);
  });
  finish(frame, s, loop.st);
}

void runIndex(Machine& machine, Frame& frame, const Step& s) {
  if (!machine.loopIndices) fail("linalg.index outside a structured op");
  frame[s.out[0]] = scalar(s.op->getResult(0).getType(), machine.loopIndices[s.imm]);
}

// ---------------------------------------------------------------------------------------------
// Products, convolutions and pooling: each operand dimension is a loop, or for the spatial
// dimensions of a convolution input, `output position * stride + window position * dilation`.

enum class Combine { MulAdd, QuantizedMulAdd, Sum, Max };

struct Pattern {
  const char* name;
  /// The dimensions of input, filter (or window) and output, one letter each. Lower-case letters
  /// are loops; `Y` stands for `y * stride + h * dilation` and `X` for `x * stride + w *
  /// dilation`. An empty output is a scalar.
  const char* input;
  const char* filter;
  const char* output;
  Combine combine;
};

// clang-format off
const Pattern kPatterns[] = {
  {"linalg.dot", "k", "k", "", Combine::MulAdd},
  {"linalg.matvec", "mk", "k", "m", Combine::MulAdd},
  {"linalg.vecmat", "k", "kn", "n", Combine::MulAdd},
  {"linalg.matmul", "mk", "kn", "mn", Combine::MulAdd},
  {"linalg.matmul_transpose_a", "km", "kn", "mn", Combine::MulAdd},
  {"linalg.matmul_transpose_b", "mk", "nk", "mn", Combine::MulAdd},
  {"linalg.batch_matmul", "bmk", "bkn", "bmn", Combine::MulAdd},
  {"linalg.batch_matmul_transpose_a", "bkm", "bkn", "bmn", Combine::MulAdd},
  {"linalg.batch_matmul_transpose_b", "bmk", "bnk", "bmn", Combine::MulAdd},
  {"linalg.conv_1d", "X", "w", "x", Combine::MulAdd},
  {"linalg.conv_2d", "YX", "hw", "yx", Combine::MulAdd},
  {"linalg.conv_1d_nwc_wcf", "nXc", "wcf", "nxf", Combine::MulAdd},
  {"linalg.conv_1d_ncw_fcw", "ncX", "fcw", "nfx", Combine::MulAdd},
  {"linalg.conv_2d_nhwc_hwcf", "nYXc", "hwcf", "nyxf", Combine::MulAdd},
  {"linalg.conv_2d_nhwc_fhwc", "nYXc", "fhwc", "nyxf", Combine::MulAdd},
  {"linalg.conv_2d_nchw_fchw", "ncYX", "fchw", "nfyx", Combine::MulAdd},
  {"linalg.conv_2d_ngchw_fgchw", "ngcYX", "fgchw", "ngfyx", Combine::MulAdd},
  {"linalg.conv_2d_nhwc_hwcf_q", "nYXc", "hwcf", "nyxf", Combine::QuantizedMulAdd},
  {"linalg.conv_2d_nhwc_fhwc_q", "nYXc", "fhwc", "nyxf", Combine::QuantizedMulAdd},
  {"linalg.conv_2d_nchw_fchw_q", "ncYX", "fchw", "nfyx", Combine::QuantizedMulAdd},
  {"linalg.depthwise_conv_1d_nwc_wc", "nXc", "wc", "nxc", Combine::MulAdd},
  {"linalg.depthwise_conv_1d_ncw_cw", "ncX", "cw", "ncx", Combine::MulAdd},
  {"linalg.depthwise_conv_2d_nhwc_hwc", "nYXc", "hwc", "nyxc", Combine::MulAdd},
  {"linalg.depthwise_conv_2d_nchw_chw", "ncYX", "chw", "ncyx", Combine::MulAdd},
  {"linalg.depthwise_conv_2d_nhwc_hwc_q", "nYXc", "hwc", "nyxc", Combine::QuantizedMulAdd},
  {"linalg.depthwise_conv_2d_nhwc_hwcm", "nYXc", "hwcm", "nyxcm", Combine::MulAdd},
  {"linalg.pooling_nhwc_sum", "nYXc", "hw", "nyxc", Combine::Sum},
  {"linalg.pooling_nhwc_max", "nYXc", "hw", "nyxc", Combine::Max},
  {"linalg.pooling_nchw_sum", "ncYX", "hw", "ncyx", Combine::Sum},
  {"linalg.pooling_nchw_max", "ncYX", "hw", "ncyx", Combine::Max},
  {"linalg.pooling_nwc_sum", "nXc", "w", "nxc", Combine::Sum},
  {"linalg.pooling_nwc_max", "nXc", "w", "nxc", Combine::Max},
  {"linalg.pooling_ncw_sum", "ncX", "w", "ncx", Combine::Sum},
  {"linalg.pooling_ncw_max", "ncX", "w", "ncx", Combine::Max},
};
// clang-format on

/// One operand dimension: `loop * scale` plus, for a window dimension, `window * dilation`.
struct Term {
  int loop;
  int64_t scale;
  int window = -1;
  int64_t dilation = 0;
};

struct PatternLoops {
  std::vector<char> names;
  int find(char name) {
    auto at = std::find(names.begin(), names.end(), name);
    if (at != names.end()) return at - names.begin();
    names.push_back(name);
    return names.size() - 1;
  }
};

void runPattern(Machine&, Frame& frame, const Step& s) {
  const Pattern& pattern = kPatterns[s.source.width];
  Structured st = prepare(frame, s);
  if (st.outs.size() != 1) fail("a named op with other than one init");
  RValue& out = st.outs[0];
  const RValue& input = *st.ins.at(0);
  const RValue& filter = *st.ins.at(1);
  // The spatial dimensions in order: y then x, or x alone.
  std::string spatial;
  for (const char* c = pattern.input; *c; ++c)
    if (*c == 'Y' || *c == 'X') spatial += *c;
  std::vector<int64_t> strides(spatial.size(), 1), dilations(spatial.size(), 1);
  for (auto [name, list] : {std::pair{"strides", &strides}, std::pair{"dilations", &dilations}}) {
    auto attr = s.op->getAttrOfType<DenseI64ArrayAttr>(name);
    if (!attr) continue;
    if (attr.getValue().size() != spatial.size())
      fail(std::string("a convolution with the wrong number of ") + name);
    list->assign(attr.getValue().begin(), attr.getValue().end());
  }
  for (size_t k = 0; k < spatial.size(); ++k)
    if (strides[k] <= 0 || dilations[k] <= 0) fail("a stride or dilation that is not positive");
  PatternLoops loops;
  auto terms = [&](const char* dims) {
    std::vector<Term> list;
    for (const char* c = dims; *c; ++c) {
      if (*c == 'Y' || *c == 'X') {
        size_t k = spatial.find(*c);
        list.push_back({loops.find(*c == 'Y' ? 'y' : 'x'), strides[k],
                        loops.find(*c == 'Y' ? 'h' : 'w'), dilations[k]});
      } else {
        list.push_back({loops.find(*c), 1});
      }
    }
    return list;
  };
  std::vector<Term> outTerms = terms(pattern.output);
  std::vector<Term> filterTerms = terms(pattern.filter);
  std::vector<Term> inTerms = terms(pattern.input);
  // Every loop is a whole dimension of the output, the filter or the input, in that order.
  std::vector<int64_t> extents(loops.names.size(), -1);
  auto learn = [&](const std::vector<Term>& list, const RValue& value, const char* what) {
    if (value.shape.size() != list.size())
      fail(std::string("shape mismatch: ") + what + " of rank " +
           std::to_string(value.shape.size()) + " where rank " + std::to_string(list.size()) +
           " is expected");
    for (size_t d = 0; d < list.size(); ++d) {
      if (list[d].window >= 0) continue;
      int64_t& extent = extents[list[d].loop];
      if (extent >= 0 && extent != value.shape[d])
        fail(std::string("shape mismatch: dimension ") + std::to_string(d) + " of the " + what +
             " is " + std::to_string(value.shape[d]) + " where " + std::to_string(extent) +
             " is expected");
      extent = value.shape[d];
    }
  };
  learn(outTerms, out, "init");
  learn(filterTerms, filter, "second input");
  learn(inTerms, input, "first input");
  for (size_t d = 0; d < inTerms.size(); ++d) {
    const Term& t = inTerms[d];
    if (t.window < 0) continue;
    if (extents[t.loop] > 0 && extents[t.window] > 0 &&
        (extents[t.loop] - 1) * t.scale + (extents[t.window] - 1) * t.dilation >= input.shape[d])
      fail("shape mismatch: the windows of the output leave input dimension " + std::to_string(d) +
           " of size " + std::to_string(input.shape[d]));
  }
  Bits zeroIn{0}, zeroFilter{0};
  Elem e = st.outElems[0];
  if (pattern.combine == Combine::QuantizedMulAdd) {
    if (st.ins.size() != 4) fail("a quantized convolution needs two zero points");
    bool defined = true;
    zeroIn = convert(read(*st.ins[2], nullptr, defined), st.inElems[2], e);
    zeroFilter = convert(read(*st.ins[3], nullptr, defined), st.inElems[3], e);
    if (!defined) fail("an undefined zero point");
  } else if (st.ins.size() != 2) {
    fail("a named op with the wrong number of inputs");
  }
  int64_t inIndex[8], filterIndex[8], outIndex[8];
  auto place = [](const std::vector<Term>& list, const int64_t* point, int64_t* index) {
    for (size_t d = 0; d < list.size(); ++d) {
      const Term& t = list[d];
      index[d] = point[t.loop] * t.scale + (t.window >= 0 ? point[t.window] * t.dilation : 0);
    }
  };
  forEachIndex(extents, [&](const int64_t* point, int64_t) {
    place(outTerms, point, outIndex);
    place(inTerms, point, inIndex);
    bool defined = true;
    Bits acc = read(out, outIndex, defined);
    Bits x = convert(read(input, inIndex, defined), st.inElems[0], e);
    Bits result;
    switch (pattern.combine) {
      case Combine::Sum:
        result = apply(Fn::Add, e, acc, x);
        break;
      case Combine::Max:
        result = apply(Fn::Max, e, acc, x);
        break;
      default: {
        place(filterTerms, point, filterIndex);
        Bits y = convert(read(filter, filterIndex, defined), st.inElems[1], e);
        if (pattern.combine == Combine::QuantizedMulAdd) {
          x = apply(Fn::Sub, e, x, zeroIn);
          y = apply(Fn::Sub, e, y, zeroFilter);
        }
        result = apply(Fn::Add, e, acc, apply(Fn::Mul, e, x, y));
      }
    }
    writeAt(out, outIndex, result, defined);
  });
  finish(frame, s, st);
}

// ---------------------------------------------------------------------------------------------
// Softmax, pack and unpack.

void runSoftmax(Machine&, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  const RValue& in = *st.ins.at(0);
  RValue& out = st.outs.at(0);
  requireShape(out, in.shape, "a softmax init");
  int64_t dim = s.op->getAttrOfType<IntegerAttr>("dimension").getInt();
  if (dim < 0 || dim >= static_cast<int64_t>(in.shape.size()))
    fail("a softmax dimension out of range");
  Elem e = st.outElems[0];
  if (!e.isFloat()) fail("a softmax of integers");
  std::vector<int64_t> rows = in.shape;
  rows[dim] = 1;
  std::vector<int64_t> at(in.shape.size());
  forEachIndex(rows, [&](const int64_t* row, int64_t) {
    std::copy(row, row + rows.size(), at.begin());
    bool defined = true;
    Bits largest{.f = -INFINITY};
    for (at[dim] = 0; at[dim] < in.shape[dim]; ++at[dim])
      largest = apply(Fn::Max, e, largest, convert(read(in, at.data(), defined), st.inElems[0], e));
    Bits sum{.f = 0.0};
    for (at[dim] = 0; at[dim] < in.shape[dim]; ++at[dim]) {
      Bits x = convert(read(in, at.data(), defined), st.inElems[0], e);
      sum = apply(Fn::Add, e, sum, apply(Fn::Exp, e, apply(Fn::Sub, e, x, largest), {}));
    }
    for (at[dim] = 0; at[dim] < in.shape[dim]; ++at[dim]) {
      Bits x = convert(read(in, at.data(), defined), st.inElems[0], e);
      Bits value = apply(Fn::Div, e, apply(Fn::Exp, e, apply(Fn::Sub, e, x, largest), {}), sum);
      writeAt(out, at.data(), value, defined);
    }
  });
  finish(frame, s, st);
}

struct Blocking {
  std::vector<int64_t> innerPos;
  std::vector<int64_t> tiles;
  std::vector<int64_t> outerPerm;
};

Blocking blocking(const Step& s, Frame& frame, size_t firstTile, size_t rank) {
  Blocking b;
  auto pos = s.op->getAttrOfType<DenseI64ArrayAttr>("inner_dims_pos").getValue();
  b.innerPos.assign(pos.begin(), pos.end());
  std::vector<int> dynamic(s.in.begin() + firstTile, s.in.end());
  size_t next = 0;
  b.tiles = mixed(s.op->getAttrOfType<DenseI64ArrayAttr>("static_inner_tiles").getValue(), frame,
                  dynamic, next);
  for (int64_t tile : b.tiles)
    if (tile <= 0) fail("a tile size that is not positive: " + std::to_string(tile));
  if (auto perm = s.op->getAttrOfType<DenseI64ArrayAttr>("outer_dims_perm");
      perm && !perm.getValue().empty())
    b.outerPerm.assign(perm.getValue().begin(), perm.getValue().end());
  else
    for (size_t d = 0; d < rank; ++d) b.outerPerm.push_back(d);
  if (b.outerPerm.size() != rank || b.tiles.size() != b.innerPos.size())
    fail("a pack whose lists do not match its rank");
  return b;
}

/// The unpacked index of the element at `packed`; false where it lies in the padding.
bool unpackedIndex(const Blocking& b, const int64_t* packed, const std::vector<int64_t>& shape,
                   int64_t* index) {
  size_t rank = shape.size();
  for (size_t j = 0; j < rank; ++j) index[b.outerPerm[j]] = packed[j];
  for (size_t k = 0; k < b.innerPos.size(); ++k)
    index[b.innerPos[k]] = index[b.innerPos[k]] * b.tiles[k] + packed[rank + k];
  for (size_t d = 0; d < rank; ++d)
    if (index[d] >= shape[d]) return false;
  return true;
}

std::vector<int64_t> packedShape(const Blocking& b, const std::vector<int64_t>& shape) {
  std::vector<int64_t> outer = shape;
  for (size_t k = 0; k < b.innerPos.size(); ++k)
    outer.at(b.innerPos[k]) = (outer[b.innerPos[k]] + b.tiles[k] - 1) / b.tiles[k];
  std::vector<int64_t> packed;
  for (int64_t d : b.outerPerm) packed.push_back(outer.at(d));
  packed.insert(packed.end(), b.tiles.begin(), b.tiles.end());
  return packed;
}

void runPack(Machine&, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  RValue dest = frame[s.in[1]];
  bool hasPadding = s.source.width != 0;
  Blocking b = blocking(s, frame, hasPadding ? 3 : 2, source.shape.size());
  requireShape(dest, packedShape(b, source.shape), "a pack destination");
  if (isa<TensorType>(dest.type)) dest = copyToTensor(dest, s.op->getResult(0).getType());
  Elem from = elemOf(getElementTypeOrSelf(source.type)),
       to = elemOf(getElementTypeOrSelf(dest.type));
  std::vector<int64_t> index(source.shape.size());
  forEachIndex(dest.shape, [&](const int64_t* packed, int64_t) {
    bool defined = true;
    Bits value{0};
    if (unpackedIndex(b, packed, source.shape, index.data()))
      value = convert(read(source, index.data(), defined), from, to);
    else if (hasPadding)
      value = read(frame[s.in[2]], nullptr, defined);
    else
      defined = false;  // an incomplete tile without a padding value
    writeAt(dest, packed, value, defined);
  });
  if (!s.out.empty()) frame[s.out[0]] = std::move(dest);
}

void runUnpack(Machine&, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  RValue dest = frame[s.in[1]];
  Blocking b = blocking(s, frame, 2, dest.shape.size());
  requireShape(source, packedShape(b, dest.shape), "an unpack source");
  if (isa<TensorType>(dest.type)) dest = copyToTensor(dest, s.op->getResult(0).getType());
  std::vector<int64_t> index(dest.shape.size());
  forEachIndex(source.shape, [&](const int64_t* packed, int64_t) {
    if (!unpackedIndex(b, packed, dest.shape, index.data())) return;
    bool defined = true;
    Bits value = read(source, packed, defined);
    writeAt(dest, index.data(), value, defined);
  });
  if (!s.out.empty()) frame[s.out[0]] = std::move(dest);
}

void compileStructured(Step& s, Handler run) {
  s.imm = numInputs(s.op);
  s.run = run;
}

}  // namespace

void addLinalgOps(std::unordered_map<std::string, Compiler>& table) {
  table["linalg.generic"] = [](Machine&, Step& s) { compileStructured(s, runGeneric); };
  table["linalg.contract"] = [](Machine&, Step& s) { compileStructured(s, runContract); };
  table["linalg.transpose"] = [](Machine&, Step& s) { compileStructured(s, runTranspose); };
  table["linalg.broadcast"] = [](Machine&, Step& s) { compileStructured(s, runBroadcast); };
  table["linalg.reduce"] = [](Machine&, Step& s) { compileStructured(s, runReduce); };
  table["linalg.softmax"] = [](Machine&, Step& s) { compileStructured(s, runSoftmax); };
  table["linalg.index"] = [](Machine&, Step& s) {
    s.imm = s.op->getAttrOfType<IntegerAttr>("dim").getInt();
    s.run = runIndex;
  };
  for (const char* name : {"linalg.fill", "linalg.copy", "linalg.elementwise"})
    table[name] = compileElementwiseNamed;
  for (const FnName& row : kFunctions)
    table["linalg." + std::string(row.name)] = compileElementwiseNamed;
  for (const Pattern& pattern : kPatterns)
    table[pattern.name] = [](Machine&, Step& s) {
      StringRef name = s.op->getName().getStringRef();
      size_t row = 0;
      while (name != kPatterns[row].name) ++row;
      compileStructured(s, runPattern);
      s.source.width = static_cast<unsigned>(row);
    };
  table["linalg.pack"] = [](Machine&, Step& s) {
    s.source.width = cast<linalg::PackOp>(s.op).getPaddingValue() ? 1 : 0;
    s.run = runPack;
  };
  table["linalg.unpack"] = [](Machine&, Step& s) { s.run = runUnpack; };
}

}  // namespace tesk::eval
