// Structured ops but for products, convolutions and pooling. `linalg.generic` runs through its
// indexing maps and body; every named op has a model here written from its mathematics.
#include "tesk/dialects/linalg/LinalgOps.h"

#include <cmath>

#include "Structured.h"
#include "tesk/ir/Attributes.h"

namespace tesk::eval {
namespace {

// An element-wise function by name, with the number of inputs it must be given.
struct FnName {
  const char* name;
  Fn fn;
  unsigned arity;
};
// The names serve twice: as the `kind` of `linalg.elementwise` and, after the prefix `linalg.`, as
// ops of their own. A row added here is registered under both.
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

// The right length, every entry in range and none repeated together mean that each dimension
// occurs exactly once.
bool isPermutation(ArrayRef<int64_t> perm, size_t rank) {
  if (perm.size() != rank) return false;
  std::vector<bool> seen(rank);
  for (int64_t p : perm) {
    if (p < 0 || p >= static_cast<int64_t>(rank) || seen[p]) return false;
    seen[p] = true;
  }
  return true;
}

const FnName& findFunction(StringRef name) {
  for (const FnName& row : kFunctions)
    if (name == row.name) return row;
  fail("an element-wise function the evaluator does not know: '" + std::string(name) + "'");
}

/// The operands of a structured op: inputs as given, outputs as fresh copies of the inits on
/// tensors or the buffers themselves.
// ---------------------------------------------------------------------------------------------
// Element-wise ops, fill, copy, transpose, broadcast.

void runElementwiseNamed(Machine&, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  RValue& out = st.outs.at(0);
  // The function was chosen at compile time and is kept in the step's variant.
  Fn fn = static_cast<Fn>(s.variant);
  // Only shaped inputs must match the init. A scalar, such as the value of a fill, is used for
  // every element.
  for (RValue* in : st.ins)
    if (in->isShaped()) requireShape(*in, out.shape, "an element-wise input");
  Elem e = st.outElems[0];
  forEachIndex(out.shape, [&](const int64_t* index, int64_t) {
    bool defined = true;
    // A unary function leaves the second entry zero.
    Bits args[2] = {};
    for (size_t i = 0; i < st.ins.size() && i < 2; ++i)
      args[i] = convert(read(*st.ins[i], index, defined), st.inElems[i], e);
    // The function is not applied to undefined operands. A zero marked undefined is written
    // instead.
    writeAt(out, index, defined ? apply(fn, e, args[0], args[1]) : Bits{0}, defined);
  });
  finish(frame, s, st);
}

/// The inputs come first, then the inits; an op without operand groups has one of each.
void compileElementwiseNamed(Machine&, Step& s) {
  compileStructured(s, runElementwiseNamed);
  StringRef name = s.op->getName().getStringRef();
  // Fill and copy keep these defaults: one input, passed on after conversion to the init's element
  // type.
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
  // `imm` holds the number of inputs here and must match the arity, since the run reads at most
  // two inputs and would otherwise leave extra ones out.
  if (s.imm != arity) fail("an element-wise op with the wrong number of inputs");
  s.variant = static_cast<int64_t>(fn);
}

// Result dimension k is input dimension `perm[k]`: with the permutation [2, 0, 1] a 4x5x6 input
// needs a 6x4x5 init.
void runTranspose(Machine&, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  const RValue& in = *st.ins.at(0);
  RValue& out = st.outs.at(0);
  auto perm = s.op->getAttrOfType<DenseI64ArrayAttr>("permutation").getValue();
  // The check also guards the loop below, where a permutation is what makes every entry of
  // `source` be set anew at each point.
  if (!isPermutation(perm, in.shape.size())) fail("a transpose by no permutation of its rank");
  std::vector<int64_t> expected;
  for (int64_t p : perm) expected.push_back(in.shape.at(p));
  requireShape(out, expected, "a transposed init");
  std::vector<int64_t> source(perm.size());
  forEachIndex(out.shape, [&](const int64_t* index, int64_t) {
    // This inverts the permutation for one point: with [2, 0, 1] the output index (1, 2, 3) reads
    // the input at (2, 3, 1).
    for (size_t k = 0; k < perm.size(); ++k) source[perm[k]] = index[k];
    bool defined = true;
    Bits value = convert(read(in, source.data(), defined), st.inElems[0], st.outElems[0]);
    writeAt(out, index, value, defined);
  });
  finish(frame, s, st);
}

// `dimensions` lists the output dimensions the input lacks. With [1] and an output of 2x3x4 the
// input must be 2x4, and the output index (1, 2, 3) reads (1, 3).
void runBroadcast(Machine&, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  const RValue& in = *st.ins.at(0);
  RValue& out = st.outs.at(0);
  auto added = s.op->getAttrOfType<DenseI64ArrayAttr>("dimensions").getValue();
  std::vector<bool> isAdded(out.shape.size());
  // `at` throws on a dimension outside the rank, and `evaluate` turns that into an error.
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

// Folds each input element into the init by running the body once for it. Reducing dimension 1 of
// a 2x3 input runs the body six times and updates each of the two results three times.
void runReduce(Machine& machine, Frame& frame, const Step& s) {
  Structured st = prepare(frame, s);
  auto reduced = s.op->getAttrOfType<DenseI64ArrayAttr>("dimensions").getValue();
  const RValue& first = *st.ins.at(0);
  std::vector<bool> isReduced(first.shape.size());
  for (int64_t d : reduced) isReduced.at(d) = true;
  // The init has the input's dimensions that are not reduced, in their order.
  std::vector<int64_t> kept;
  for (size_t d = 0; d < first.shape.size(); ++d)
    if (!isReduced[d]) kept.push_back(first.shape[d]);
  for (RValue* in : st.ins) requireShape(*in, first.shape, "a reduced input");
  for (RValue& out : st.outs) requireShape(out, kept, "a reduction init");
  const CompiledBlock& body = s.regions[0];
  std::vector<int64_t> target;
  // `target` is the input index without its reduced dimensions, so all elements along those meet
  // in one output element.
  forEachIndex(first.shape, [&](const int64_t* index, int64_t) {
    target.clear();
    for (size_t d = 0; d < first.shape.size(); ++d)
      if (!isReduced[d]) target.push_back(index[d]);
    // The block arguments are one element per input, then one accumulator per init. `arg` runs on
    // across both loops to keep that order.
    size_t arg = 0;
    for (RValue* in : st.ins) {
      RValue& slot = frame[body.args[arg++]];
      slot.type = getElementTypeOrSelf(in->type);
      // The slot still holds the flag of the previous point, so it is reset before the read.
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
    // The yields become the accumulators that the next element with the same target reads.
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
  // When false, `coefficients` may be incomplete and `locateAccess` evaluates `map` instead.
  bool linear = true;
  std::vector<std::vector<int64_t>> coefficients;  // per result, per loop
  std::vector<int64_t> constants;
};

// Splits each result into loop factors and a constant, so that most index computations need no
// walk over expressions. The result d0 + 2 * d1 + 3 becomes the row [1, 2] with the constant 3,
// which is 17 at the point (4, 5).
Access makeAccess(AffineMap map) {
  Access access;
  access.map = map;
  for (AffineExpr expr : map.getResults()) {
    std::vector<int64_t> row(map.getNumDims(), 0);
    for (const AffineExpr::Summand& summand : expr.getSummands()) {
      // A summand that is not a multiple of a plain loop, such as a division, makes the whole map
      // non-linear, not just this result.
      auto dim = summand.atom.getDimPosition();
      if (!dim) {
        access.linear = false;
        break;
      }
      // Added rather than assigned, so that a loop occurring in more than one summand keeps the
      // sum of its factors.
      row[*dim] += summand.factor;
    }
    access.coefficients.push_back(row);
    access.constants.push_back(expr.getConstantOffset());
  }
  return access;
}

// Computes the operand index of a loop point. `out` needs room for one entry per result of the
// map. The linear path is plain arithmetic on the precomputed rows, and the other evaluates the
// map with checked integers.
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
  // -1 stands for an extent not yet known, so an extent of 0 still counts as known.
  std::vector<int64_t> extents(numLoops, -1);
  for (size_t i = 0; i < accesses.size(); ++i) {
    AffineMap map = accesses[i].map;
    if (map.getNumDims() != numLoops) fail("an indexing map with the wrong number of loops");
    // A scalar operand has rank 0, so its map must have no results.
    size_t rank = operands[i]->isShaped() ? operands[i]->shape.size() : 0;
    if (map.getNumResults() != rank) fail("an indexing map whose results do not match its operand");
    for (unsigned r = 0; r < map.getNumResults(); ++r) {
      // A result such as d0 + d1 does not settle the extent of either loop, so it is passed over.
      // Each loop must therefore appear alone in the map of at least one operand, as the window
      // loop of a convolution does in its filter's.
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

// A structured op made ready to loop: `operands` and `accesses` run in parallel, inputs first and
// then inits.
struct MapLoop {
  Structured st;
  // The entries for the inits point into `st.outs`, so that list must not grow afterwards, and a
  // copy of this struct would still point at the original's inits.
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
  // The first map decides the number of loops, and `loopExtents` refuses a map with another
  // number. The maps must be parsed before this.
  loop.extents = loopExtents(loop.accesses, loop.operands,
                             loop.accesses.empty() ? 0 : loop.accesses[0].map.getNumDims());
  return loop;
}

// At each loop point, reads one element per operand into the block arguments, runs the body, and
// writes the yields back to the inits. A reduction needs no special case: when an init's map
// leaves out a loop, its element is read and updated again at each step of that loop.
void runGeneric(Machine& machine, Frame& frame, const Step& s) {
  MapLoop loop = prepareMapLoop(frame, s);
  const CompiledBlock& body = s.regions[0];
  size_t numOperands = loop.operands.size();
  size_t numLoops = loop.extents.size();
  std::vector<std::vector<int64_t>> indices(numOperands);
  std::vector<Type> elementTypes;
  for (size_t i = 0; i < numOperands; ++i) {
    // The extra entry keeps the list from being empty for an operand of rank 0, so `data()` still
    // points at storage.
    indices[i].resize(loop.accesses[i].map.getNumResults() + 1);
    elementTypes.push_back(getElementTypeOrSelf(loop.operands[i]->type));
  }
  // A body may hold another structured op. Putting the old pointer back at the end gives the
  // enclosing op its own indices again, and outside all of them the null that `runIndex` tests
  // for.
  const int64_t* saved = machine.loopIndices;
  size_t numIns = loop.st.ins.size();
  forEachIndex(loop.extents, [&](const int64_t* point, int64_t) {
    // Set before the body runs, because `linalg.index` reads its value from here.
    machine.loopIndices = point;
    for (size_t i = 0; i < numOperands; ++i) {
      locateAccess(loop.accesses[i], point, numLoops, indices[i].data());
      RValue& arg = frame[body.args[i]];
      arg.type = elementTypes[i];
      arg.defined = true;
      arg.bits = read(*loop.operands[i], indices[i].data(), arg.defined);
    }
    machine.runBlock(frame, body);
    // The init elements are written at the indices computed before the body ran, the same ones its
    // arguments were read from.
    for (size_t o = 0; o < loop.st.outs.size(); ++o) {
      const RValue& value = frame[body.yields[o]];
      writeAt(loop.st.outs[o], indices[numIns + o].data(), value.bits, value.defined);
    }
  });
  machine.loopIndices = saved;
  finish(frame, s, loop.st);
}

// A generic op with a fixed body: each point adds the product of the two input elements to the
// init's element, computed in the init's type.
void runContract(Machine&, Frame& frame, const Step& s) {
  MapLoop loop = prepareMapLoop(frame, s);
  if (loop.st.ins.size() != 2 || loop.st.outs.size() != 1)
    fail("linalg.contract needs two inputs and one init");
  size_t numLoops = loop.extents.size();
  // The index arrays below have 16 entries, one per map result, so this must be checked before
  // they are filled.
  for (const Access& access : loop.accesses)
    if (access.map.getNumResults() > 16) fail("a contraction of rank above 16");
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
    // As in the element-wise ops, an undefined term skips the arithmetic and leaves an undefined
    // zero.
    writeAt(loop.st.outs[0], c, defined ? apply(Fn::Add, e, acc, apply(Fn::Mul, e, x, y)) : Bits{0},
            defined);
  });
  finish(frame, s, loop.st);
}

// `imm` is the loop number taken from the op's `dim` attribute at compile time, and the value is
// that loop's current position.
void runIndex(Machine& machine, Frame& frame, const Step& s) {
  if (!machine.loopIndices) fail("linalg.index outside a structured op");
  frame[s.out[0]] = scalar(s.op->getResult(0).getType(), machine.loopIndices[s.imm]);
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
  // With the softmax dimension cut to 1, the loop visits each slice along it once: a 2x3 input
  // with dimension 1 gives the two starts (0, 0) and (1, 0).
  std::vector<int64_t> rows = in.shape;
  rows[dim] = 1;
  std::vector<int64_t> at(in.shape.size());
  forEachIndex(rows, [&](const int64_t* row, int64_t) {
    std::copy(row, row + rows.size(), at.begin());
    bool defined = true;
    // The largest element of the slice is subtracted from each one before the exponential, which
    // does not change the quotient but keeps every finite exponent at or below 0. For 1000 and
    // 1001, exp(1001) would overflow, while exp(-1) and exp(0) give about 0.27 and 0.73. Negative
    // infinity is the neutral start of a maximum.
    Bits largest{.f = -INFINITY};
    for (at[dim] = 0; at[dim] < in.shape[dim]; ++at[dim])
      largest = apply(Fn::Max, e, largest, convert(read(in, at.data(), defined), st.inElems[0], e));
    Bits sum{.f = 0.0};
    for (at[dim] = 0; at[dim] < in.shape[dim]; ++at[dim]) {
      Bits x = convert(read(in, at.data(), defined), st.inElems[0], e);
      sum = apply(Fn::Add, e, sum, apply(Fn::Exp, e, apply(Fn::Sub, e, x, largest), {}));
    }
    // The flag has by now seen the whole slice, and each result depends on all of it through the
    // sum, so one undefined element makes the whole slice undefined.
    for (at[dim] = 0; at[dim] < in.shape[dim]; ++at[dim]) {
      Bits x = convert(read(in, at.data(), defined), st.inElems[0], e);
      Bits value = apply(Fn::Div, e, apply(Fn::Exp, e, apply(Fn::Sub, e, x, largest), {}), sum);
      writeAt(out, at.data(), value, defined);
    }
  });
  finish(frame, s, st);
}

// The layout of a pack, shared by both directions. `innerPos[k]` is the unpacked dimension that
// `tiles[k]` cuts, and outer packed dimension j walks unpacked dimension `outerPerm[j]`.
struct Blocking {
  std::vector<int64_t> innerPos;
  std::vector<int64_t> tiles;
  std::vector<int64_t> outerPerm;
};

// Reads the layout from the op and checks it. `firstTile` is the position of the first dynamic
// tile size among the operands, and `rank` is that of the unpacked value.
Blocking blocking(const Step& s, Frame& frame, size_t firstTile, size_t rank) {
  Blocking b;
  auto pos = s.op->getAttrOfType<DenseI64ArrayAttr>("inner_dims_pos").getValue();
  b.innerPos.assign(pos.begin(), pos.end());
  std::vector<int> dynamic(s.in.begin() + firstTile, s.in.end());
  size_t next = 0;
  // Merges the static tile sizes with the dynamic ones taken from the frame.
  b.tiles = mixed(s.op->getAttrOfType<DenseI64ArrayAttr>("static_inner_tiles").getValue(), frame,
                  dynamic, next);
  // `packedShape` divides by the tiles, so a zero must be stopped here.
  for (int64_t tile : b.tiles)
    if (tile <= 0) fail("a tile size that is not positive: " + std::to_string(tile));
  // A missing or empty permutation means the outer dimensions keep their order.
  if (auto perm = s.op->getAttrOfType<DenseI64ArrayAttr>("outer_dims_perm");
      perm && !perm.getValue().empty())
    b.outerPerm.assign(perm.getValue().begin(), perm.getValue().end());
  else
    for (size_t d = 0; d < rank; ++d) b.outerPerm.push_back(d);
  if (!isPermutation(b.outerPerm, rank) || b.tiles.size() != b.innerPos.size())
    fail("a pack whose lists do not match its rank");
  for (int64_t d : b.innerPos)
    if (d < 0 || d >= static_cast<int64_t>(rank)) fail("a tiled dimension out of range");
  return b;
}

/// The unpacked index of the element at `packed`; false where it lies in the padding.
bool unpackedIndex(const Blocking& b, const int64_t* packed, const std::vector<int64_t>& shape,
                   int64_t* index) {
  size_t rank = shape.size();
  // First the outer position goes back to its unpacked dimension, then each tiled dimension is
  // scaled and offset. The order matters, as the second step multiplies what the first one stored.
  // With `outerPerm` [1, 0], `innerPos` [0, 1] and tiles [2, 4], the packed index (1, 2, 0, 2)
  // gives (2, 1) and then (2 * 2 + 0, 1 * 4 + 2) = (4, 6).
  for (size_t j = 0; j < rank; ++j) index[b.outerPerm[j]] = packed[j];
  for (size_t k = 0; k < b.innerPos.size(); ++k)
    index[b.innerPos[k]] = index[b.innerPos[k]] * b.tiles[k] + packed[rank + k];
  // Only a last, incomplete tile can reach past the end. In a 5x7 value (4, 6) is inside, while
  // the packed index (1, 2, 1, 3) gives (5, 7), which is padding.
  for (size_t d = 0; d < rank; ++d)
    if (index[d] >= shape[d]) return false;
  return true;
}

// Tiled dimensions count their tiles rounded up, then the outer dimensions are permuted and the
// tile sizes appended. For 5x7 with tiles [2, 4] and `outerPerm` [1, 0] the outer sizes are 3 and
// 2, and the packed shape is 2x3x2x4.
std::vector<int64_t> packedShape(const Blocking& b, const std::vector<int64_t>& shape) {
  std::vector<int64_t> outer = shape;
  for (size_t k = 0; k < b.innerPos.size(); ++k)
    outer.at(b.innerPos[k]) = (outer[b.innerPos[k]] + b.tiles[k] - 1) / b.tiles[k];
  std::vector<int64_t> packed;
  for (int64_t d : b.outerPerm) packed.push_back(outer.at(d));
  packed.insert(packed.end(), b.tiles.begin(), b.tiles.end());
  return packed;
}

// Walks the packed destination rather than the source, so that padding positions are written too.
void runPack(Machine&, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  RValue dest = frame[s.in[1]];
  bool hasPadding = s.variant != 0;
  // The operands are source, destination, the padding value if there is one, then the dynamic tile
  // sizes.
  Blocking b = blocking(s, frame, hasPadding ? 3 : 2, source.shape.size());
  requireShape(dest, packedShape(b, source.shape), "a pack destination");
  // A tensor destination is copied so that the operand keeps its value. A buffer is written in
  // place.
  if (isa<TensorType>(dest.type)) dest = copyToTensor(dest, s.op->getResult(0).getType());
  Elem from = elemOf(getElementTypeOrSelf(source.type)),
       to = elemOf(getElementTypeOrSelf(dest.type));
  std::vector<int64_t> index(source.shape.size());
  forEachIndex(dest.shape, [&](const int64_t* packed, int64_t) {
    // Each packed element is a source element, the padding value, or undefined. The last is a
    // fault only if it reaches a result or another place that checks.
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
  // The buffer form may have no result to store.
  if (!s.out.empty()) frame[s.out[0]] = std::move(dest);
}

// The inverse of `runPack`, with the roles swapped: the destination now has the unpacked shape,
// and the source's expected shape is derived from it. There is no padding operand, so tile sizes
// start at position 2.
void runUnpack(Machine&, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  RValue dest = frame[s.in[1]];
  Blocking b = blocking(s, frame, 2, dest.shape.size());
  requireShape(source, packedShape(b, dest.shape), "an unpack source");
  if (isa<TensorType>(dest.type)) dest = copyToTensor(dest, s.op->getResult(0).getType());
  std::vector<int64_t> index(dest.shape.size());
  forEachIndex(source.shape, [&](const int64_t* packed, int64_t) {
    // Padding in the source has no place in the destination and is dropped.
    if (!unpackedIndex(b, packed, dest.shape, index.data())) return;
    bool defined = true;
    Bits value = read(source, packed, defined);
    writeAt(dest, index.data(), value, defined);
  });
  if (!s.out.empty()) frame[s.out[0]] = std::move(dest);
}

}  // namespace

// Fills the table with the compilers of these ops. A compiler runs ahead of the evaluation and
// leaves in the step what its run function reads: the function itself and, where needed, a variant
// or an immediate.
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
  // These three have no row of their own in `kFunctions`, so they are registered by name. Fill and
  // copy use the defaults, and `linalg.elementwise` looks up its kind.
  for (const char* name : {"linalg.fill", "linalg.copy", "linalg.elementwise"})
    table[name] = compileElementwiseNamed;
  for (const FnName& row : kFunctions)
    table["linalg." + std::string(row.name)] = compileElementwiseNamed;
  table["linalg.pack"] = [](Machine&, Step& s) {
    // The variant tells `runPack` whether operand 2 is a padding value or already a tile size.
    s.variant = cast<linalg::PackOp>(s.op).getPaddingValue() ? 1 : 0;
    s.run = runPack;
    // Only a buffer destination is recorded as written, since a tensor one is copied before the
    // write. The same holds for unpack below.
    if (isa<MemRefType>(s.op->getOperand(1).getType())) s.writtenBuffers.push_back(s.in[1]);
  };
  table["linalg.unpack"] = [](Machine&, Step& s) {
    s.run = runUnpack;
    if (isa<MemRefType>(s.op->getOperand(1).getType())) s.writtenBuffers.push_back(s.in[1]);
  };
}
}  // namespace tesk::eval
