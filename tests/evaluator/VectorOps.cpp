// The vector ops, from their meaning: every lane computed on its own. Scalable sizes are the
// static size times the run's vector scale. A transfer lane past the extents reads the padding
// or writes nothing, unless its dimension is marked in bounds, which makes it a fault; a lane
// whose mask is off is neither read nor written nor combined.
#include <cmath>

#include "Structured.h"
#include "tesk/ir/AffineMap.h"
#include "tesk/ir/Attributes.h"

namespace tesk::eval {
namespace {

// With a vector scale of 2, a vector of 2 by scalable 4 has the shape 2x8. The rest of the file
// works on these run-time sizes.
std::vector<int64_t> vectorShape(Machine& machine, Type type) {
  auto vector = cast<VectorType>(type);
  std::vector<int64_t> shape;
  for (int64_t d = 0; d < vector.getRank(); ++d)
    shape.push_back(vector.getShape()[d] * (vector.getScalableDims()[d] ? machine.vscale : 1));
  return shape;
}

std::vector<int64_t> indexValues(Frame& frame, const Step& s, size_t first, size_t count) {
  std::vector<int64_t> values;
  for (size_t i = 0; i < count; ++i) values.push_back(frame[s.in[first + i]].bits.i);
  return values;
}

/// The mask of the op: its own operand, or that of the `vector.mask` around it; null when none.
const RValue* maskOf(Machine& machine, Frame& frame, const Step& s, int operand) {
  // The op's own mask operand goes before a surrounding one.
  if (operand >= 0) return &frame[s.in[operand]];
  // Asks the direct parent, because activeMask stays set for all that runs inside the region, and
  // an op nested deeper is not the one being masked.
  if (s.op->getParentOp() && s.op->getParentOp()->getName().getStringRef() == "vector.mask")
    return machine.activeMask;
  return nullptr;
}

bool laneOn(const RValue* mask, const int64_t* index) {
  if (!mask) return true;
  bool defined = true;
  Bits bits = read(*mask, index, defined);
  if (!defined) fail("a mask lane that is undefined");
  // A lane that is on holds -1 as a sign-extended i1, hence the test against 0 and not 1.
  return bits.i != 0;
}

std::vector<int64_t> i64s(Operation* op, const char* name) {
  // The attribute must be present, as its value is read without a test.
  auto values = op->getAttrOfType<DenseI64ArrayAttr>(name).getValue();
  return std::vector<int64_t>(values.begin(), values.end());
}

/// The source position of vector lane `lane` of a transfer; false when the lane runs past an
/// extent that is not in bounds. Faults when an in-bounds lane, or an untransferred index, does.
bool transferPosition(const RValue& base, AffineMap map, ArrayRef<bool> inBounds,
                      const std::vector<int64_t>& start, const int64_t* lane,
                      std::vector<int64_t>& position) {
  // Set afresh on each call, so callers can reuse one vector for all lanes.
  position = start;
  std::vector<bool> moved(position.size(), false);
  for (unsigned r = 0; r < map.getNumResults(); ++r) {
    std::optional<unsigned> dim = map.getResult(r).getDimPosition();
    // A map result that is not a dimension stands for a broadcast: the lane index along it does
    // not move the position in the base.
    if (!dim) continue;
    position[*dim] += lane[r];
    moved[*dim] = true;
  }
  bool inside = true;
  for (size_t d = 0; d < position.size(); ++d) {
    if (position[d] >= 0 && position[d] < base.shape[d]) continue;
    // A dimension no lane moves along depends on the start index alone, and that has to be in
    // bounds whatever the flags say.
    bool flagged = !moved[d];
    for (unsigned r = 0; r < map.getNumResults(); ++r)
      if (map.getResult(r).getDimPosition() == std::optional<unsigned>(d) && inBounds[r])
        flagged = true;
    if (flagged)
      fail("transfer out of bounds in dimension " + std::to_string(d) + " at " +
           std::to_string(position[d]) + " of " + std::to_string(base.shape[d]) +
           " where it is in bounds");
    // The loop goes on, so that a later dimension marked in bounds still gets its fault. With
    // extent 10, start 8 and four lanes not marked in bounds, lanes 0 and 1 are at 8 and 9, while
    // lanes 2 and 3 give false.
    inside = false;
  }
  return inside;
}

// vector.transfer_read: base, indices..., padding, [mask]
void runTransferRead(Machine& machine, Frame& frame, const Step& s) {
  Operation* op = s.op;
  const RValue& base = frame[s.in[0]];
  size_t rank = base.shape.size();
  std::vector<int64_t> start = indexValues(frame, s, 1, rank);
  const RValue& padding = frame[s.in[1 + rank]];
  // The mask is there only when an operand follows the padding: for rank 2 the indices are
  // operands 1 and 2, the padding is 3 and the mask 4.
  const RValue* mask = maskOf(machine, frame, s, s.in.size() > rank + 2 ? int(rank + 2) : -1);
  AffineMap map = op->getAttrOfType<AffineMapAttr>("permutation_map").getValue();
  ArrayRef<bool> inBounds = op->getAttrOfType<DenseBoolArrayAttr>("in_bounds").getValue();
  Type type = op->getResult(0).getType();
  RValue result = makeShaped(type, vectorShape(machine, type), true);
  std::vector<int64_t> position;
  forEachIndex(result.shape, [&](const int64_t* lane, int64_t n) {
    // The mask is asked first, so a lane that is off cannot cause an out-of-bounds fault. Lanes
    // that are off and lanes outside both take the padding, with its defined flag.
    if (!laneOn(mask, lane) || !transferPosition(base, map, inBounds, start, lane, position)) {
      result.store->data[n] = padding.bits;
      result.store->defined[n] = padding.defined;
      return;
    }
    bool defined = true;
    // The result is contiguous, so `n` is the lane's position in it; the base may be strided and
    // is read by index.
    result.store->data[n] = read(base, position.data(), defined);
    result.store->defined[n] = defined;
  });
  frame[s.out[0]] = std::move(result);
}

// vector.transfer_write: value, base, indices..., [mask]
void runTransferWrite(Machine& machine, Frame& frame, const Step& s) {
  Operation* op = s.op;
  const RValue& value = frame[s.in[0]];
  // A copy of the handle, not of the elements. On a buffer it still shares the store, so the
  // writes below reach the memory.
  RValue base = frame[s.in[1]];
  size_t rank = base.shape.size();
  std::vector<int64_t> start = indexValues(frame, s, 2, rank);
  // Value and base take two operands, so the mask again comes at rank + 2, behind the indices.
  const RValue* mask = maskOf(machine, frame, s, s.in.size() > rank + 2 ? int(rank + 2) : -1);
  AffineMap map = op->getAttrOfType<AffineMapAttr>("permutation_map").getValue();
  ArrayRef<bool> inBounds = op->getAttrOfType<DenseBoolArrayAttr>("in_bounds").getValue();
  bool onTensor = op->getNumResults() == 1;
  // The old tensor may have other users, so the lanes go into a copy that becomes the result.
  if (onTensor) base = copyToTensor(base, op->getResult(0).getType());
  std::vector<int64_t> position;
  forEachIndex(value.shape, [&](const int64_t* lane, int64_t) {
    if (!laneOn(mask, lane) || !transferPosition(base, map, inBounds, start, lane, position))
      return;
    int64_t at = value.locate(lane);
    // Told to the machine for each position and before the element changes. Writes to a tensor go
    // to the private copy and need no note.
    if (!onTensor) machine.noteBufferWrite(base, position.data());
    writeAt(base, position.data(), value.store->data[at], value.store->defined[at] != 0);
  });
  if (onTensor) frame[s.out[0]] = std::move(base);
}

void runCreateMask(Machine& machine, Frame& frame, const Step& s) {
  Type type = s.op->getResult(0).getType();
  RValue result = makeShaped(type, vectorShape(machine, type), true);
  std::vector<int64_t> bounds = indexValues(frame, s, 0, s.in.size());
  forEachIndex(result.shape, [&](const int64_t* lane, int64_t n) {
    bool on = true;
    // A lane is on when its index is below the bound in each dimension: with bounds 2 and 3, [1,
    // 2] is on and [2, 0] is off. A bound of 0 or less turns all lanes off; one past the size
    // turns all on along that dimension.
    for (size_t d = 0; d < bounds.size(); ++d) on &= lane[d] < bounds[d];
    result.store->data[n].i = on ? -1 : 0;
  });
  frame[s.out[0]] = std::move(result);
}

void runConstantMask(Machine& machine, Frame& frame, const Step& s) {
  Type type = s.op->getResult(0).getType();
  RValue result = makeShaped(type, vectorShape(machine, type), true);
  std::vector<int64_t> bounds = i64s(s.op, "mask_dim_sizes");
  auto vector = cast<VectorType>(type);
  // Sizes along scalable dimensions are given per unit of the vector scale: 4 with a scale of 2
  // means 8 lanes.
  for (size_t d = 0; d < bounds.size(); ++d)
    if (vector.getScalableDims()[d]) bounds[d] *= machine.vscale;
  forEachIndex(result.shape, [&](const int64_t* lane, int64_t n) {
    bool on = true;
    for (size_t d = 0; d < bounds.size(); ++d) on &= lane[d] < bounds[d];
    result.store->data[n].i = on ? -1 : 0;
  });
  frame[s.out[0]] = std::move(result);
}

void runBroadcast(Machine& machine, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  Type type = s.op->getResult(0).getType();
  RValue result = makeShaped(type, vectorShape(machine, type), true);
  // The source lines up with the last dimensions of the result; a scalar source has none, so all
  // dimensions lead.
  size_t lead = result.shape.size() - (source.isShaped() ? source.shape.size() : 0);
  std::vector<int64_t> at(source.isShaped() ? source.shape.size() : 0);
  forEachIndex(result.shape, [&](const int64_t* lane, int64_t n) {
    // A source dimension of size 1 is stretched by reading its only element. From 1x4 to 2x3x4,
    // the lane [1, 2, 3] reads [0, 3].
    for (size_t d = 0; d < at.size(); ++d) at[d] = source.shape[d] == 1 ? 0 : lane[lead + d];
    bool defined = true;
    result.store->data[n] = read(source, at.data(), defined);
    result.store->defined[n] = defined;
  });
  frame[s.out[0]] = std::move(result);
}

void runTranspose(Machine& machine, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  Type type = s.op->getResult(0).getType();
  RValue result = makeShaped(type, vectorShape(machine, type), true);
  std::vector<int64_t> perm = i64s(s.op, "permutation");
  std::vector<int64_t> at(perm.size());
  forEachIndex(result.shape, [&](const int64_t* lane, int64_t n) {
    // Entry d of the permutation names the source dimension that becomes result dimension d. With
    // [2, 0, 1], the lane [i, j, k] reads the source at [j, k, i].
    for (size_t d = 0; d < perm.size(); ++d) at[perm[d]] = lane[d];
    bool defined = true;
    result.store->data[n] = read(source, at.data(), defined);
    result.store->defined[n] = defined;
  });
  frame[s.out[0]] = std::move(result);
}

/// Copies the elements of `source` in row-major order into a new value of `type`.
void runShapeCast(Machine& machine, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  Type type = s.op->getResult(0).getType();
  RValue result = makeShaped(type, vectorShape(machine, type), true);
  // The loop below runs over the source and uses its running number as a position in the result,
  // so unequal counts would write past the store or leave lanes unset. From 2x6 to 3x4, element
  // [1, 0] has number 6 and lands at [1, 2].
  if (result.numElements() != source.numElements()) fail("a shape cast that changes the count");
  forEachIndex(source.shape, [&](const int64_t* lane, int64_t n) {
    int64_t at = source.locate(lane);
    result.store->data[n] = source.store->data[at];
    result.store->defined[n] = source.store->defined[at];
  });
  frame[s.out[0]] = std::move(result);
}

/// The static position of an extract or insert with its dynamic entries from operand `first`.
std::vector<int64_t> positionOf(Frame& frame, const Step& s, size_t first) {
  // The position is the last group of operands, so all from `first` on belong to it.
  std::vector<int> dynamic(s.in.begin() + first, s.in.end());
  size_t next = 0;
  return mixed(s.op->getAttrOfType<DenseI64ArrayAttr>("static_position").getValue(), frame, dynamic,
               next);
}

// The position may be shorter than the rank; it then covers the leading dimensions and picks a
// whole subvector.
void checkPosition(const RValue& vector, const std::vector<int64_t>& position) {
  for (size_t d = 0; d < position.size(); ++d)
    if (position[d] < 0 || position[d] >= vector.shape[d])
      fail("vector position " + std::to_string(position[d]) + " out of bounds of dimension " +
           std::to_string(d));
}

void runExtract(Machine&, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  std::vector<int64_t> position = positionOf(frame, s, 1);
  checkPosition(source, position);
  Type type = s.op->getResult(0).getType();
  // A full position names one element, and the result is a scalar without a store.
  if (position.size() == source.shape.size()) {
    RValue result;
    result.type = type;
    result.defined = true;
    // The flag has to be true before the call, because read only combines it with the element's
    // own flag.
    result.bits = read(source, position.data(), result.defined);
    frame[s.out[0]] = std::move(result);
    return;
  }
  // The sizes left over come from the source value, where scalable dimensions are already
  // multiplied out.
  std::vector<int64_t> shape(source.shape.begin() + position.size(), source.shape.end());
  RValue result = makeShaped(type, shape, true);
  std::vector<int64_t> at = position;
  // The leading entries stay fixed at the position; the loop rewrites just the trailing ones.
  at.resize(source.shape.size());
  forEachIndex(shape, [&](const int64_t* lane, int64_t n) {
    for (size_t d = 0; d < shape.size(); ++d) at[position.size() + d] = lane[d];
    bool defined = true;
    result.store->data[n] = read(source, at.data(), defined);
    result.store->defined[n] = defined;
  });
  frame[s.out[0]] = std::move(result);
}

void runInsert(Machine&, Frame& frame, const Step& s) {
  const RValue& value = frame[s.in[0]];
  // The destination operand keeps its elements; the insert changes a copy.
  RValue result = copyToTensor(frame[s.in[1]], s.op->getResult(0).getType());
  std::vector<int64_t> position = positionOf(frame, s, 2);
  checkPosition(result, position);
  std::vector<int64_t> at = position;
  at.resize(result.shape.size());
  // With a full position this shape is empty, the loop runs once, and read takes the scalar as it
  // is.
  std::vector<int64_t> shape(result.shape.begin() + position.size(), result.shape.end());
  forEachIndex(shape, [&](const int64_t* lane, int64_t) {
    for (size_t d = 0; d < shape.size(); ++d) at[position.size() + d] = lane[d];
    bool defined = true;
    Bits bits = read(value, lane, defined);
    writeAt(result, at.data(), bits, defined);
  });
  frame[s.out[0]] = std::move(result);
}

void runExtractStridedSlice(Machine& machine, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  std::vector<int64_t> offsets = i64s(s.op, "offsets"), strides = i64s(s.op, "strides");
  Type type = s.op->getResult(0).getType();
  RValue result = makeShaped(type, vectorShape(machine, type), true);
  std::vector<int64_t> at(source.shape.size());
  forEachIndex(result.shape, [&](const int64_t* lane, int64_t n) {
    for (size_t d = 0; d < at.size(); ++d)
      at[d] = d < offsets.size() ? offsets[d] + lane[d] * strides[d] : lane[d];
    bool defined = true;
    result.store->data[n] = read(source, at.data(), defined);
    result.store->defined[n] = defined;
  });
  frame[s.out[0]] = std::move(result);
}

void runInsertStridedSlice(Machine&, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  RValue result = copyToTensor(frame[s.in[1]], s.op->getResult(0).getType());
  std::vector<int64_t> offsets = i64s(s.op, "offsets"), strides = i64s(s.op, "strides");
  // The destination may have more dimensions than the source. The offsets cover all of them, while
  // the strides belong to the source's dimensions only.
  size_t lead = result.shape.size() - source.shape.size();
  std::vector<int64_t> at(result.shape.size());
  forEachIndex(source.shape, [&](const int64_t* lane, int64_t) {
    // Leading dimensions stay at their offset. Putting 4 lanes into 2x8 with offsets 1 and 2 and
    // stride 1 writes lane 3 at [1, 5].
    for (size_t d = 0; d < at.size(); ++d)
      at[d] = d < lead ? offsets[d] : offsets[d] + lane[d - lead] * strides[d - lead];
    bool defined = true;
    Bits bits = read(source, lane, defined);
    writeAt(result, at.data(), bits, defined);
  });
  frame[s.out[0]] = std::move(result);
}

void runStep(Machine& machine, Frame& frame, const Step& s) {
  Type type = s.op->getResult(0).getType();
  RValue result = makeShaped(type, vectorShape(machine, type), true);
  // Each lane holds its own number; the value is contiguous, so the store can be filled directly.
  for (int64_t n = 0; n < result.numElements(); ++n) result.store->data[n].i = n;
  frame[s.out[0]] = std::move(result);
}

// vector.gather: base, indices..., index_vec, mask, pass_thru
void runGather(Machine&, Frame& frame, const Step& s) {
  const RValue& base = frame[s.in[0]];
  size_t rank = base.shape.size();
  std::vector<int64_t> start = indexValues(frame, s, 1, rank);
  const RValue& offsets = frame[s.in[1 + rank]];
  const RValue& mask = frame[s.in[2 + rank]];
  const RValue& pass = frame[s.in[3 + rank]];
  // Starting from a copy of the pass-through value means that a lane whose mask is off needs no
  // work.
  RValue result = copyToTensor(pass, s.op->getResult(0).getType());
  forEachIndex(result.shape, [&](const int64_t* lane, int64_t n) {
    // Comes before the offset is looked at, so an undefined or wild offset in a lane that is off
    // does no harm.
    if (!laneOn(&mask, lane)) return;
    bool defined = true;
    Bits offset = read(offsets, lane, defined);
    if (!defined) fail("a gather offset that is undefined");
    if (rank == 0) fail("a gather from a rank-0 value");
    // A fresh copy for each lane, so the offsets do not add up from lane to lane.
    std::vector<int64_t> at = start;
    // The offset moves the last index only: start [2, 1] with offset 5 reads [2, 6]. An index that
    // leaves the base is a fault in locate, with no padding as in a transfer.
    at[rank - 1] += offset.i;
    bool elementDefined = true;
    result.store->data[n] = read(base, at.data(), elementDefined);
    result.store->defined[n] = elementDefined;
  });
  frame[s.out[0]] = std::move(result);
}

/// Combines `acc` and `x` by a combining kind.
Bits combine(StringRef kind, Elem e, Bits acc, Bits x) {
  Bits r{0};
  if (e.isFloat()) {
    double a = acc.f, b = x.f;
    if (kind == "add")
      r.f = a + b;
    else if (kind == "mul")
      r.f = a * b;
    else if (kind == "minnumf")
      r.f = std::fmin(a, b);
    else if (kind == "maxnumf")
      r.f = std::fmax(a, b);
    else if (kind == "minimumf")
      r.f = (std::isnan(a) || std::isnan(b)) ? NAN : std::fmin(a, b);
    else if (kind == "maximumf")
      r.f = (std::isnan(a) || std::isnan(b)) ? NAN : std::fmax(a, b);
    else
      fail("a combining kind that does not apply to floats: " + std::string(kind));
    r.f = roundTo(e.kind, r.f);
    return r;
  }
  int64_t a = acc.i, b = x.i;
  // Needed for the unsigned kinds only. In i8, -1 reads as 255, so minui of -1 and 1 is 1; the
  // value kept is still the sign-extended one.
  uint64_t ua = asUnsigned(a, e.width), ub = asUnsigned(b, e.width);
  if (kind == "add")
    r.i = int64_t(uint64_t(a) + uint64_t(b));
  else if (kind == "mul")
    r.i = int64_t(uint64_t(a) * uint64_t(b));
  else if (kind == "minsi")
    r.i = std::min(a, b);
  else if (kind == "maxsi")
    r.i = std::max(a, b);
  else if (kind == "minui")
    r.i = ua < ub ? a : b;
  else if (kind == "maxui")
    r.i = ua > ub ? a : b;
  else if (kind == "and")
    r.i = a & b;
  else if (kind == "or")
    r.i = a | b;
  else if (kind == "xor")
    r.i = a ^ b;
  else
    fail("a combining kind that does not apply to integers: " + std::string(kind));
  r.i = wrap(r.i, e.kind == ElemKind::Index ? 64 : e.width);
  return r;
}

/// A fresh copy of `acc`, shaped or scalar.
RValue copyValue(const RValue& acc, Type type) {
  // A shaped accumulator needs its own store, as the reductions write into it lane by lane; for a
  // scalar, copying the RValue is enough.
  if (acc.isShaped()) return copyToTensor(acc, type);
  RValue copy = acc;
  copy.type = type;
  return copy;
}

void runMultiReduction(Machine& machine, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  Type type = s.op->getResult(0).getType();
  // The accumulator operand is the starting value, so a source without lanes, or with all lanes
  // off, returns it unchanged.
  RValue result = copyValue(frame[s.in[1]], type);
  // The op has no mask operand of its own here; -1 leaves only a surrounding vector.mask, indexed
  // like the source.
  const RValue* mask = maskOf(machine, frame, s, -1);
  std::vector<int64_t> dims = i64s(s.op, "reduction_dims");
  std::vector<bool> reduced(source.shape.size(), false);
  for (int64_t d : dims) reduced[d] = true;
  StringRef kind = s.op->getAttrOfType<StringAttr>("kind").getValue();
  Elem e = elemOf(getElementTypeOrSelf(type));
  std::vector<int64_t> at;
  forEachIndex(source.shape, [&](const int64_t* lane, int64_t) {
    if (!laneOn(mask, lane)) return;
    at.clear();
    for (size_t d = 0; d < source.shape.size(); ++d)
      if (!reduced[d]) at.push_back(lane[d]);
    bool defined = true;
    Bits x = read(source, lane, defined);
    if (result.isShaped()) {
      // The flag already holds the lane's state and now takes in the accumulator's, so one
      // undefined lane makes its result element undefined for good.
      Bits acc = read(result, at.data(), defined);
      writeAt(result, at.data(), combine(kind, e, acc, x), defined);
    } else {
      defined &= result.defined;
      result.bits = combine(kind, e, result.bits, x);
      result.defined = defined;
    }
  });
  frame[s.out[0]] = std::move(result);
}

/// The element of `value` at the results of `map` applied to the loop point `loops`.
Bits readAtMap(const RValue& value, AffineMap map, const int64_t* loops, bool& defined) {
  std::vector<int64_t> at;
  // Each map result must be a plain dimension, which picks one loop index.
  for (unsigned r = 0; r < map.getNumResults(); ++r) at.push_back(loops[map.getDimPosition(r)]);
  return read(value, at.data(), defined);
}

void runContraction(Machine& machine, Frame& frame, const Step& s) {
  Operation* op = s.op;
  const RValue& lhs = frame[s.in[0]];
  const RValue& rhs = frame[s.in[1]];
  Type type = op->getResult(0).getType();
  RValue result = copyValue(frame[s.in[2]], type);
  const RValue* mask = maskOf(machine, frame, s, -1);
  ArrayAttr maps = op->getAttrOfType<ArrayAttr>("indexing_maps");
  AffineMap lhsMap = cast<AffineMapAttr>(maps[0]).getValue();
  AffineMap rhsMap = cast<AffineMapAttr>(maps[1]).getValue();
  AffineMap accMap = cast<AffineMapAttr>(maps[2]).getValue();
  unsigned numLoops = lhsMap.getNumDims();
  // The loop sizes come from the operands' run-time shapes. For a 2x3 by 3x4 matrix product with
  // loops i, j, k they are 2, 4 and 3. A loop must appear in one of the two maps, or its size
  // stays 0 and the walk is empty.
  std::vector<int64_t> extents(numLoops, 0);
  for (unsigned r = 0; r < lhsMap.getNumResults(); ++r)
    extents[lhsMap.getDimPosition(r)] = lhs.shape[r];
  for (unsigned r = 0; r < rhsMap.getNumResults(); ++r)
    extents[rhsMap.getDimPosition(r)] = rhs.shape[r];
  StringRef kind = op->getAttrOfType<StringAttr>("kind").getValue();
  Elem e = elemOf(getElementTypeOrSelf(type));
  Elem le = elemOf(getElementTypeOrSelf(lhs.type)), re = elemOf(getElementTypeOrSelf(rhs.type));
  // Brings an operand element to the accumulator's kind. Narrower integers are already
  // sign-extended and narrower floats already doubles, so their bits pass unchanged.
  auto widen = [&](Bits b, Elem from) {
    Bits out{0};
    if (e.isFloat())
      out.f = from.isFloat() ? b.f : double(b.i);
    else
      out.i = from.isFloat() ? int64_t(b.f) : b.i;
    return out;
  };
  forEachIndex(extents, [&](const int64_t* loops, int64_t) {
    // The mask is indexed by the loops, so it has the shape of the iteration space and not of an
    // operand.
    if (!laneOn(mask, loops)) return;
    bool defined = true;
    Bits a = widen(readAtMap(lhs, lhsMap, loops, defined), le);
    Bits b = widen(readAtMap(rhs, rhsMap, loops, defined), re);
    // The product is rounded or wrapped to the accumulator's type before it is combined, so this
    // is not a fused multiply-add.
    Bits product = combine("mul", e, a, b);
    if (result.isShaped()) {
      std::vector<int64_t> at;
      for (unsigned r = 0; r < accMap.getNumResults(); ++r)
        at.push_back(loops[accMap.getDimPosition(r)]);
      Bits acc = read(result, at.data(), defined);
      writeAt(result, at.data(), combine(kind, e, acc, product), defined);
    } else {
      defined &= result.defined;
      result.bits = combine(kind, e, result.bits, product);
      result.defined = defined;
    }
  });
  frame[s.out[0]] = std::move(result);
}

void runMask(Machine& machine, Frame& frame, const Step& s) {
  const RValue* outer = machine.activeMask;
  // A pointer to the frame slot, which must stay in place while the block runs; maskOf hands it to
  // the op directly inside.
  machine.activeMask = &frame[s.in[0]];
  machine.runBlock(frame, s.regions[0]);
  // Put back to the former mask and not to null, so that a mask nested in another leaves the outer
  // one active.
  machine.activeMask = outer;
  std::vector<RValue> results = machine.yielded(frame, s.regions[0]);
  for (size_t i = 0; i < s.out.size(); ++i) frame[s.out[i]] = std::move(results[i]);
}

// runMask takes the yielded values from the block, so vector.yield has nothing to do.
void runNothing(Machine&, Frame&, const Step&) {}

// Makes a table entry from a handler known at compile time, for ops that need nothing worked out
// in advance. No written buffers are listed here; runTransferWrite reports its writes while it
// runs.
template <Handler H>
void compileAs(Machine&, Step& s) {
  s.run = H;
}

}  // namespace

// Keyed by the full op name; a name already in the table gets the entry from here instead.
void addVectorOps(std::unordered_map<std::string, Compiler>& table) {
  table["vector.transfer_read"] = compileAs<runTransferRead>;
  table["vector.transfer_write"] = compileAs<runTransferWrite>;
  table["vector.create_mask"] = compileAs<runCreateMask>;
  table["vector.constant_mask"] = compileAs<runConstantMask>;
  table["vector.broadcast"] = compileAs<runBroadcast>;
  table["vector.transpose"] = compileAs<runTranspose>;
  table["vector.shape_cast"] = compileAs<runShapeCast>;
  table["vector.extract"] = compileAs<runExtract>;
  table["vector.insert"] = compileAs<runInsert>;
  table["vector.extract_strided_slice"] = compileAs<runExtractStridedSlice>;
  table["vector.insert_strided_slice"] = compileAs<runInsertStridedSlice>;
  table["vector.step"] = compileAs<runStep>;
  table["vector.gather"] = compileAs<runGather>;
  table["vector.multi_reduction"] = compileAs<runMultiReduction>;
  table["vector.contract"] = compileAs<runContraction>;
  table["vector.mask"] = compileAs<runMask>;
  table["vector.yield"] = compileAs<runNothing>;
}

}  // namespace tesk::eval
