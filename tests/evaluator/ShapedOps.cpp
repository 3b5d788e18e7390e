// Tensor and memref ops. Tensors are never changed in place, so slices share their source's
// store; buffer views share theirs by design, and a deallocated store refuses every access.
#include "Machine.h"
#include "tesk/ir/Attributes.h"

namespace tesk::eval {

// Runs the tensor, memref and bufferization ops of the evaluator: a run function reads its
// operands from the frame slots in `s.in` and puts its result, if it has one, in `s.out[0]`. The
// two functions at the end enter them by op name in a table whose entries bind a run function to a
// step. Slices of both kinds read their lists with `sliceLists` and then let `sliceView` lay a new
// shape over the same store. Tensor inserts copy the destination first and write to the copy,
// except in a parallel loop, where they write to the loop's pending results. Buffer writes go
// straight to the store that the views share.
std::vector<int64_t> shapeOf(Type type, Frame& frame, const std::vector<int>& slots, size_t first) {
  auto shaped = cast<ShapedType>(type);
  std::vector<int64_t> shape;
  for (int64_t size : shaped.getShape()) {
    if (!ShapedType::isDynamic(size)) {
      shape.push_back(size);
      continue;
    }
    // `first` moves on by one slot per dynamic size, so the slots must be in the order of the
    // dynamic dimensions: 4x?x8x? with slots holding 5 and 7 gives 4x5x8x7.
    if (first >= slots.size()) fail("a dynamic size without its value");
    int64_t value = frame[slots[first++]].bits.i;
    if (value < 0) fail("a negative dynamic size: " + std::to_string(value));
    shape.push_back(value);
  }
  return shape;
}

// Copies no elements: the view keeps the store and changes only offset, shape and strides. A 4x6
// source with strides 6 and 1, sliced from (1, 2) with sizes 2x2 and strides (2, 3), moves the
// offset by 1*6 + 2*1 = 8 and gets strides 12 and 3, so it reads positions 8, 11, 20 and 23 of a
// source that starts at 0.
RValue sliceView(const RValue& source, const std::vector<int64_t>& offsets,
                 const std::vector<int64_t>& sizes, const std::vector<int64_t>& strides,
                 ArrayRef<int64_t> staticSizes, Type resultType) {
  size_t rank = source.shape.size();
  if (offsets.size() != rank || sizes.size() != rank || strides.size() != rank ||
      staticSizes.size() != rank)
    fail("a slice whose lists do not match the rank of its source");
  RValue view = source;
  view.type = resultType;
  view.shape.clear();
  view.strides.clear();
  auto resultShape = cast<ShapedType>(resultType).getShape();
  size_t kept = 0;
  for (size_t d = 0; d < rank; ++d) {
    if (sizes[d] < 0) fail("a slice of negative size");
    // Index of the last element read in this dimension: offset 1, size 3 and stride 4 give 9,
    // which needs an extent of at least 10. The sum is done in 128 bits because large run-time
    // values could wrap in 64 and slip under the bound.
    __int128 last =
        static_cast<__int128>(offsets[d]) + static_cast<__int128>(sizes[d] - 1) * strides[d];
    // An empty dimension reads nothing, so its offset is not checked. Otherwise the first and last
    // index are enough, given that `sliceLists` lets through positive strides only.
    if (sizes[d] > 0 &&
        (offsets[d] < 0 || offsets[d] >= source.shape[d] || last >= source.shape[d]))
      fail("slice out of bounds: dimension " + std::to_string(d) + " from " +
           std::to_string(offsets[d]) + " of size " + std::to_string(sizes[d]) + " by " +
           std::to_string(strides[d]) + " in " + std::to_string(source.shape[d]));
    // Must stay ahead of the `continue` below: a dropped dimension still moves the start. Row 2 of
    // a 3x4 tensor, taken as a plain 4, needs its 2*4 = 8 although the row dimension disappears.
    view.offset += offsets[d] * source.strides[d];
    // A rank-reducing slice drops what its type does, which follows from the sizes written in
    // it, not from those it runs with: a size given by a value is kept even when it is 1. The
    // written sizes are matched to the result's extents in order, and a unit size that does
    // not match is dropped: 1x9x1x1 to 1x9x1 keeps the first three. Which of several unit
    // sizes is dropped moves no element, since each is read at 0 only.
    bool keep = kept < resultShape.size() && resultShape[kept] == staticSizes[d];
    // Tests the written size, so a size given by a value cannot be dropped even if it turns out to
    // be 1.
    if (!keep && staticSizes[d] != 1) fail("a rank-reducing slice drops a size that is not 1");
    if (!keep) continue;
    view.shape.push_back(sizes[d]);
    // Strides multiply, so a slice of a slice still addresses the original store directly: every
    // 2nd element of every 3rd is a step of 6.
    view.strides.push_back(source.strides[d] * strides[d]);
    ++kept;
  }
  // Catches result extents that no size matched. For written sizes 1x4 and a result of 4x1, the 1
  // is dropped, the 4 is kept, and the result's last 1 is left over.
  if (kept != resultShape.size()) fail("a slice whose sizes do not give its result's rank");
  checkShape(resultType, view.shape, "a slice");
  return view;
}

// The sizes as written in the op, which `sliceView` needs beside the run-time ones to decide which
// dimensions to drop. The returned `ArrayRef` does not own its elements.
ArrayRef<int64_t> staticSizes(const Step& s) {
  return s.op->getAttrOfType<DenseI64ArrayAttr>("static_sizes").getValue();
}

// `first` is the number of operands ahead of the dynamic values: 1 when the op takes only a
// source, 2 when it takes a source and a destination.
void sliceLists(const Step& s, Frame& frame, size_t first, std::vector<int64_t>& offsets,
                std::vector<int64_t>& sizes, std::vector<int64_t>& strides) {
  std::vector<int> dynamic(s.in.begin() + first, s.in.end());
  // One cursor serves all three lists, since their dynamic values follow one another in the
  // operands. Offsets, sizes and strides must therefore be read in exactly this order, or a list
  // would take the values of another.
  size_t next = 0;
  auto list = [&](const char* name) {
    return mixed(s.op->getAttrOfType<DenseI64ArrayAttr>(name).getValue(), frame, dynamic, next);
  };
  offsets = list("static_offsets");
  sizes = list("static_sizes");
  strides = list("static_strides");
  for (int64_t stride : strides)
    if (stride <= 0) fail("a slice with a stride that is not positive");
}

// Each group names the expanded dimensions that make up one collapsed dimension: [[0, 1], [2]]
// relates 2x3x4 to 6x4.
std::vector<std::vector<int64_t>> reassociation(Operation* op) {
  std::vector<std::vector<int64_t>> groups;
  for (Attribute group : op->getAttrOfType<ArrayAttr>("reassociation")) {
    auto dims = cast<ArrayAttr>(group).getIntegers();
    groups.emplace_back(dims.begin(), dims.end());
  }
  return groups;
}

namespace {

// Reading an undefined element is no failure here: the flag travels with the bits into the result.
RValue element(const RValue& tensor, const int64_t* index) {
  int64_t at = tensor.locate(index);
  RValue result;
  result.type = getElementTypeOrSelf(tensor.type);
  result.bits = tensor.store->data[at];
  result.defined = tensor.store->defined[at];
  return result;
}

// An undefined index fails at once, unlike an undefined element, because its bits would pick an
// arbitrary place.
std::vector<int64_t> indices(Frame& frame, const std::vector<int>& slots, size_t first) {
  std::vector<int64_t> values;
  for (size_t i = first; i < slots.size(); ++i) {
    if (!frame[slots[i]].defined) fail("an access at an undefined index");
    values.push_back(frame[slots[i]].bits.i);
  }
  return values;
}

// To be called before `locate`, which gets a bare pointer and so cannot tell how many indices
// stand behind it.
void checkRank(const RValue& value, size_t rank) {
  if (value.shape.size() != rank) fail("an access with the wrong number of indices");
}

// `const` covers the handle, not the elements behind it. For a tensor, the caller must pass a
// fresh copy, since slices of the old value may share its store.
void write(const RValue& dest, const int64_t* index, const RValue& value) {
  int64_t at = dest.locate(index);
  dest.store->data[at] = value.bits;
  dest.store->defined[at] = value.defined;
}

/// Copies each element of `source` to the same place in a view of its shape.
void copyInto(const RValue& source, const RValue& dest) {
  if (source.shape != dest.shape)
    fail("shape mismatch: " + shapeText(source.shape) + " into " + shapeText(dest.shape));
  // Each side locates the index for itself, because equal shapes can still have different offsets
  // and strides.
  forEachIndex(source.shape, [&](const int64_t* index, int64_t) {
    int64_t from = source.locate(index), to = dest.locate(index);
    dest.store->data[to] = source.store->data[from];
    dest.store->defined[to] = source.store->defined[from];
  });
}

void runEmpty(Machine&, Frame& frame, const Step& s) {
  Type type = s.op->getResult(0).getType();
  frame[s.out[0]] = makeShaped(type, shapeOf(type, frame, s.in, 0), false);
}

// Serves tensors and memrefs alike, and answers from the run-time shape, so a dynamic extent needs
// no special case.
void runDim(Machine&, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  int64_t dim = frame[s.in[1]].bits.i;
  if (dim < 0 || dim >= static_cast<int64_t>(source.shape.size()))
    fail("a dimension index out of bounds: " + std::to_string(dim));
  frame[s.out[0]] = scalar(s.op->getResult(0).getType(), source.shape[dim]);
}

// Changes the type alone: store, offset, shape and strides carry over, so a cast buffer still
// aliases its source. The run-time shape is checked against the new type.
void runCast(Machine&, Frame& frame, const Step& s) {
  RValue value = frame[s.in[0]];
  value.type = s.op->getResult(0).getType();
  checkShape(value.type, value.shape, std::string(s.op->getName().getStringRef()).c_str());
  frame[s.out[0]] = std::move(value);
}

void runExtract(Machine&, Frame& frame, const Step& s) {
  const RValue& tensor = frame[s.in[0]];
  std::vector<int64_t> index = indices(frame, s.in, 1);
  checkRank(tensor, index.size());
  frame[s.out[0]] = element(tensor, index.data());
}

void runInsert(Machine&, Frame& frame, const Step& s) {
  // The copy keeps the old tensor, and any slice sharing its store, as they were.
  RValue result = copyToTensor(frame[s.in[1]], s.op->getResult(0).getType());
  std::vector<int64_t> index = indices(frame, s.in, 2);
  checkRank(result, index.size());
  write(result, index.data(), frame[s.in[0]]);
  frame[s.out[0]] = std::move(result);
}

void runExtractSlice(Machine&, Frame& frame, const Step& s) {
  std::vector<int64_t> offsets, sizes, strides;
  sliceLists(s, frame, 1, offsets, sizes, strides);
  frame[s.out[0]] = sliceView(frame[s.in[0]], offsets, sizes, strides, staticSizes(s),
                              s.op->getResult(0).getType());
}

void runInsertSlice(Machine&, Frame& frame, const Step& s) {
  std::vector<int64_t> offsets, sizes, strides;
  sliceLists(s, frame, 2, offsets, sizes, strides);
  RValue result = copyToTensor(frame[s.in[1]], s.op->getResult(0).getType());
  // `target` aliases the fresh copy in `result`, so filling it fills the result. The view takes
  // the type of the inserted tensor, which lets a rank-reduced source fit: a 4 goes into a 1x4
  // slice of a 3x4 tensor.
  RValue target =
      sliceView(result, offsets, sizes, strides, staticSizes(s), s.op->getOperand(0).getType());
  copyInto(frame[s.in[0]], target);
  frame[s.out[0]] = std::move(result);
}

// Has no result slot: it writes into the results that the enclosing loop holds in
// `machine.forall`.
void runParallelInsertSlice(Machine& machine, Frame& frame, const Step& s) {
  Machine::ForallWrites* writes = machine.forall;
  if (!writes) fail("tensor.parallel_insert_slice outside a parallel loop");
  // The destination is recognised by its slot number, and its position in `outputSlots` also
  // selects the entry in `results` and `writer`.
  auto found = std::find(writes->outputSlots.begin(), writes->outputSlots.end(), s.in[1]);
  if (found == writes->outputSlots.end())
    fail("tensor.parallel_insert_slice into a tensor that is no shared output of its loop");
  size_t output = found - writes->outputSlots.begin();
  std::vector<int64_t> offsets, sizes, strides;
  sliceLists(s, frame, 2, offsets, sizes, strides);
  RValue& result = writes->results[output];
  RValue target =
      sliceView(result, offsets, sizes, strides, staticSizes(s), s.op->getOperand(0).getType());
  const RValue& source = frame[s.in[0]];
  if (source.shape != target.shape)
    fail("shape mismatch: " + shapeText(source.shape) + " into " + shapeText(target.shape));
  // Holds, for each position in the output's store, the iteration that wrote it, or a negative
  // number if none has.
  std::vector<int64_t>& writer = writes->writer[output];
  forEachIndex(source.shape, [&](const int64_t* index, int64_t) {
    int64_t to = target.locate(index);
    // An iteration may write an element again, but not one that another iteration wrote: if
    // iteration 0 fills 0 to 3 and iteration 1 starts at 3, element 3 fails. This test per element
    // is why `copyInto` is not used here.
    if (writer[to] >= 0 && writer[to] != writes->iteration)
      fail("two scf.forall iterations write element " + std::to_string(to) + " of shared output #" +
           std::to_string(output));
    writer[to] = writes->iteration;
    int64_t from = source.locate(index);
    target.store->data[to] = source.store->data[from];
    target.store->defined[to] = source.store->defined[from];
  });
}

void runPad(Machine& machine, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  std::vector<int> dynamic(s.in.begin() + 1, s.in.end());
  size_t next = 0;
  std::vector<int64_t> low =
      mixed(s.op->getAttrOfType<DenseI64ArrayAttr>("static_low").getValue(), frame, dynamic, next);
  std::vector<int64_t> high =
      mixed(s.op->getAttrOfType<DenseI64ArrayAttr>("static_high").getValue(), frame, dynamic, next);
  std::vector<int64_t> shape = source.shape;
  for (size_t d = 0; d < shape.size(); ++d) {
    if (low[d] < 0 || high[d] < 0) fail("tensor.pad by a negative amount");
    // A source extent of 3 with low 1 and high 2 gives 6.
    shape[d] += low[d] + high[d];
  }
  Type type = s.op->getResult(0).getType();
  checkShape(type, shape, "tensor.pad");
  RValue result = makeShaped(type, shape, true);
  const CompiledBlock& body = s.regions[0];
  Type index = IndexType::get(s.op->getContext());
  std::vector<int64_t> inner(shape.size());
  forEachIndex(shape, [&](const int64_t* at, int64_t n) {
    bool inside = true;
    for (size_t d = 0; d < shape.size(); ++d) {
      // Moves the result index back into the source. With low 1 and extent 3, result indices 1 to
      // 3 map to 0 to 2, while 0 maps to -1 and 4 to 3, both outside. One dimension outside is
      // enough to make the element padding.
      inner[d] = at[d] - low[d];
      inside &= inner[d] >= 0 && inner[d] < source.shape[d];
    }
    RValue value;
    if (inside) {
      value = element(source, inner.data());
    } else {
      // The body gets the index in the padded result, not the one in the source, and runs for
      // padding elements only.
      for (size_t d = 0; d < shape.size(); ++d) frame[body.args[d]] = scalar(index, at[d]);
      machine.runBlock(frame, body);
      value = frame[body.yields[0]];
    }
    // The running number `n` serves as the store position because the new result is contiguous in
    // row-major order.
    result.store->data[n] = value.bits;
    result.store->defined[n] = value.defined;
  });
  frame[s.out[0]] = std::move(result);
}

// The sizes in each group must multiply to the collapsed size: 6x4 against 2x3x4 with [[0, 1],
// [2]] checks 2*3 = 6 and 4 = 4. An empty group has product 1 and so fits a unit size only. `at`
// throws for a dimension outside the expanded shape.
void checkGroups(const std::vector<std::vector<int64_t>>& groups,
                 const std::vector<int64_t>& collapsed, const std::vector<int64_t>& expanded) {
  if (groups.size() != collapsed.size()) fail("a reassociation that does not match the rank");
  for (size_t g = 0; g < groups.size(); ++g) {
    int64_t product = 1;
    for (int64_t d : groups[g]) product *= expanded.at(d);
    if (product != collapsed[g])
      fail("shape mismatch: a reshape of " + shapeText(collapsed) + " to " + shapeText(expanded));
  }
}

void runExpandShape(Machine&, Frame& frame, const Step& s) {
  std::vector<int> dynamic(s.in.begin() + 1, s.in.end());
  size_t next = 0;
  std::vector<int64_t> shape =
      mixed(s.op->getAttrOfType<DenseI64ArrayAttr>("static_output_shape").getValue(), frame,
            dynamic, next);
  Type type = s.op->getResult(0).getType();
  checkShape(type, shape, "tensor.expand_shape");
  // The source may be a slice with gaps: a 2x2 corner of a 4x4 tensor lies at 0, 1, 4 and 5. The
  // copy packs it into 0 to 3. It carries the result's type but still the source's shape, which
  // `checkGroups` relies on.
  RValue source = copyToTensor(frame[s.in[0]], type);
  checkGroups(reassociation(s.op), source.shape, shape);
  // A contiguous tensor reads the same in row-major order under either shape.
  RValue result = makeShaped(type, shape, true);
  // `makeShaped` is wanted for its shape and strides; the elements come from the packed copy.
  result.store = source.store;
  frame[s.out[0]] = std::move(result);
}

void runCollapseShape(Machine&, Frame& frame, const Step& s) {
  Type type = s.op->getResult(0).getType();
  // Packs the source for the same reason as in `runExpandShape`: without gaps, the store can be
  // read under the new shape.
  RValue source = copyToTensor(frame[s.in[0]], type);
  std::vector<int64_t> shape;
  for (const auto& group : reassociation(s.op)) {
    int64_t product = 1;
    // With [[0, 1], [2]], 2x3x4 becomes 6x4.
    for (int64_t d : group) product *= source.shape.at(d);
    shape.push_back(product);
  }
  checkShape(type, shape, "tensor.collapse_shape");
  RValue result = makeShaped(type, shape, true);
  result.store = source.store;
  frame[s.out[0]] = std::move(result);
}

void runFromElements(Machine&, Frame& frame, const Step& s) {
  Type type = s.op->getResult(0).getType();
  auto shaped = cast<ShapedType>(type);
  RValue result = makeShaped(
      type, std::vector<int64_t>(shaped.getShape().begin(), shaped.getShape().end()), true);
  // The loop below writes one element per operand, so the counts must agree first.
  if (result.numElements() != static_cast<int64_t>(s.in.size()))
    fail("tensor.from_elements with a wrong number of elements");
  // Operands come in row-major order: for 2x3, operand 4 lands at (1, 1), since 1*3 + 1 = 4.
  for (size_t n = 0; n < s.in.size(); ++n) {
    result.store->data[n] = frame[s.in[n]].bits;
    result.store->defined[n] = frame[s.in[n]].defined;
  }
  frame[s.out[0]] = std::move(result);
}

void runGenerate(Machine& machine, Frame& frame, const Step& s) {
  Type type = s.op->getResult(0).getType();
  RValue result = makeShaped(type, shapeOf(type, frame, s.in, 0), true);
  const CompiledBlock& body = s.regions[0];
  Type index = IndexType::get(s.op->getContext());
  // The body runs once per element and reuses the same slots each time, so its yielded value is
  // stored before the next run overwrites it. An empty shape never runs the body.
  forEachIndex(result.shape, [&](const int64_t* at, int64_t n) {
    for (size_t d = 0; d < result.shape.size(); ++d) frame[body.args[d]] = scalar(index, at[d]);
    machine.runBlock(frame, body);
    const RValue& value = frame[body.yields[0]];
    result.store->data[n] = value.bits;
    result.store->defined[n] = value.defined;
  });
  frame[s.out[0]] = std::move(result);
}

// Buffers: views share their store, and a deallocated store refuses every access.

void runAlloc(Machine&, Frame& frame, const Step& s) {
  Type type = s.op->getResult(0).getType();
  frame[s.out[0]] = makeShaped(type, shapeOf(type, frame, s.in, 0), false, true);
}

void runDealloc(Machine&, Frame& frame, const Step& s) {
  const RValue& buffer = frame[s.in[0]];
  if (buffer.store->freed) fail("deallocation of a buffer already deallocated");
  // The mark is in the shared store, so deallocation through one view counts for all of them, and
  // a second one through another view is caught. The store itself is not released here, which
  // leaves the mark there for later accesses to find.
  buffer.store->freed = true;
}

void runLoad(Machine&, Frame& frame, const Step& s) {
  const RValue& buffer = frame[s.in[0]];
  std::vector<int64_t> index = indices(frame, s.in, 1);
  checkRank(buffer, index.size());
  frame[s.out[0]] = element(buffer, index.data());
}

void runStore(Machine& machine, Frame& frame, const Step& s) {
  const RValue& buffer = frame[s.in[1]];
  std::vector<int64_t> index = indices(frame, s.in, 2);
  checkRank(buffer, index.size());
  write(buffer, index.data(), frame[s.in[0]]);
  // Inside a parallel loop the write is also reported with its view and index, which together
  // identify the element.
  if (machine.forall) machine.noteBufferWrite(buffer, index.data());
}

void runCopy(Machine&, Frame& frame, const Step& s) { copyInto(frame[s.in[0]], frame[s.in[1]]); }

void runSubView(Machine&, Frame& frame, const Step& s) {
  std::vector<int64_t> offsets, sizes, strides;
  sliceLists(s, frame, 1, offsets, sizes, strides);
  frame[s.out[0]] = sliceView(frame[s.in[0]], offsets, sizes, strides, staticSizes(s),
                              s.op->getResult(0).getType());
}

// Cannot pack the elements as the tensor version does, because writes through the result must
// reach the source. It works out strides for the existing layout instead.
void runMemRefExpandShape(Machine&, Frame& frame, const Step& s) {
  std::vector<int> dynamic(s.in.begin() + 1, s.in.end());
  size_t next = 0;
  std::vector<int64_t> shape =
      mixed(s.op->getAttrOfType<DenseI64ArrayAttr>("static_output_shape").getValue(), frame,
            dynamic, next);
  RValue view = frame[s.in[0]];
  view.type = s.op->getResult(0).getType();
  checkShape(view.type, shape, "memref.expand_shape");
  auto groups = reassociation(s.op);
  checkGroups(groups, view.shape, shape);
  std::vector<int64_t> strides(shape.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    int64_t stride = view.strides[g];
    // Goes from the innermost dimension outwards, each stride being the one inside it times that
    // extent. A dimension of 6 with stride 2, expanded to 2x3, gets strides 6 and 2: element (1,
    // 2) is at 6 + 4 = 10, where element 5 was.
    for (size_t k = groups[g].size(); k-- > 0;) {
      strides[groups[g][k]] = stride;
      stride *= shape[groups[g][k]];
    }
  }
  view.shape = shape;
  view.strides = strides;
  frame[s.out[0]] = std::move(view);
}

// Collapses without copying, so it accepts only groups whose elements one stride can walk.
void runMemRefCollapseShape(Machine&, Frame& frame, const Step& s) {
  RValue view = frame[s.in[0]];
  view.type = s.op->getResult(0).getType();
  std::vector<int64_t> shape, strides;
  for (const auto& group : reassociation(s.op)) {
    // Unit dimensions step nowhere: each other one must step over the next other one.
    int64_t product = 1, inner = -1, innermost = -1;
    for (size_t k = group.size(); k-- > 0;) {
      int64_t d = group[k];
      product *= view.shape[d];
      if (view.shape[d] == 1) continue;
      // 2x3 with strides 3 and 1 passes, since 3 = 1*3, and becomes 6 with stride 1. With strides
      // 4 and 1 there is a gap after each row, which no single stride can express.
      if (inner >= 0 && view.strides[d] != view.strides[inner] * view.shape[inner])
        fail("memref.collapse_shape of dimensions that are not contiguous");
      inner = d;
      if (innermost < 0) innermost = d;
    }
    shape.push_back(product);
    // The merged dimension steps like its innermost dimension that is not 1. If all are 1, or the
    // group is empty, the only index is 0, so the stride chosen moves no element.
    strides.push_back(innermost >= 0  ? view.strides[innermost]
                      : group.empty() ? 1
                                      : view.strides[group.back()]);
  }
  checkShape(view.type, shape, "memref.collapse_shape");
  view.shape = shape;
  view.strides = strides;
  frame[s.out[0]] = std::move(view);
}

}  // namespace

// The casts between tensors and buffers copy: a tensor never changes, so it cannot share the
// store of a buffer that may be written later.
void runAllocTensor(Machine&, Frame& frame, const Step& s) {
  Type type = s.op->getResult(0).getType();
  // `imm` is set when the step is compiled and says that the last operand is a tensor to copy;
  // otherwise the operands are the dynamic sizes.
  if (s.imm) {
    frame[s.out[0]] = copyToTensor(frame[s.in.back()], type);
    return;
  }
  frame[s.out[0]] = makeShaped(type, shapeOf(type, frame, s.in, 0), false);
}

void runMaterializeInDestination(Machine&, Frame& frame, const Step& s) {
  const RValue& source = frame[s.in[0]];
  const RValue& dest = frame[s.in[1]];
  // A buffer destination is written in place and no result slot is set. For a tensor destination
  // only the shape matters: the result is a copy of the source.
  if (dest.store->isBuffer) {
    copyInto(source, dest);
    return;
  }
  if (source.shape != dest.shape)
    fail("shape mismatch: " + shapeText(source.shape) + " into " + shapeText(dest.shape));
  frame[s.out[0]] = copyToTensor(source, s.op->getResult(0).getType());
}

void runToTensor(Machine&, Frame& frame, const Step& s) {
  frame[s.out[0]] = copyToTensor(frame[s.in[0]], s.op->getResult(0).getType());
}

void runToBuffer(Machine&, Frame& frame, const Step& s) {
  const RValue& tensor = frame[s.in[0]];
  // The buffer gets a store of its own in the tensor's run-time shape, so later writes to it leave
  // the tensor alone.
  RValue buffer = makeShaped(s.op->getResult(0).getType(), tensor.shape, false, true);
  copyInto(tensor, buffer);
  frame[s.out[0]] = std::move(buffer);
}

// Iterations run one after another, so every write before a barrier is already done.
void runBarrier(Machine&, Frame&, const Step&) {}

// The entries only choose the run function; types, attributes and operands are read from the step
// each time it runs.
void addTensorOps(std::unordered_map<std::string, Compiler>& table) {
  table["tensor.empty"] = [](Machine&, Step& s) { s.run = runEmpty; };
  table["tensor.dim"] = [](Machine&, Step& s) { s.run = runDim; };
  table["tensor.cast"] = [](Machine&, Step& s) { s.run = runCast; };
  table["tensor.extract"] = [](Machine&, Step& s) { s.run = runExtract; };
  table["tensor.insert"] = [](Machine&, Step& s) { s.run = runInsert; };
  table["tensor.extract_slice"] = [](Machine&, Step& s) { s.run = runExtractSlice; };
  table["tensor.insert_slice"] = [](Machine&, Step& s) { s.run = runInsertSlice; };
  table["tensor.parallel_insert_slice"] = [](Machine&, Step& s) { s.run = runParallelInsertSlice; };
  table["tensor.pad"] = [](Machine&, Step& s) { s.run = runPad; };
  table["tensor.expand_shape"] = [](Machine&, Step& s) { s.run = runExpandShape; };
  table["tensor.collapse_shape"] = [](Machine&, Step& s) { s.run = runCollapseShape; };
  table["tensor.from_elements"] = [](Machine&, Step& s) { s.run = runFromElements; };
  table["tensor.generate"] = [](Machine&, Step& s) { s.run = runGenerate; };
}

// Also enters the bufferization ops and the barrier. `runDim`, `runCast` and `runAlloc` each serve
// more than one op name.
void addMemRefOps(std::unordered_map<std::string, Compiler>& table) {
  table["memref.alloc"] = [](Machine&, Step& s) { s.run = runAlloc; };
  table["memref.alloca"] = [](Machine&, Step& s) { s.run = runAlloc; };
  table["memref.dealloc"] = [](Machine&, Step& s) { s.run = runDealloc; };
  table["memref.dim"] = [](Machine&, Step& s) { s.run = runDim; };
  table["memref.load"] = [](Machine&, Step& s) { s.run = runLoad; };
  table["memref.store"] = [](Machine&, Step& s) { s.run = runStore; };
  table["memref.copy"] = [](Machine&, Step& s) {
    s.run = runCopy;
    // Unlike `runStore`, `runCopy` does not report its writes while running, so the destination's
    // slot is recorded here.
    s.writtenBuffers.push_back(s.in[1]);
  };
  table["memref.cast"] = [](Machine&, Step& s) { s.run = runCast; };
  table["memref.subview"] = [](Machine&, Step& s) { s.run = runSubView; };
  table["memref.expand_shape"] = [](Machine&, Step& s) { s.run = runMemRefExpandShape; };
  table["memref.collapse_shape"] = [](Machine&, Step& s) { s.run = runMemRefCollapseShape; };
  table["bufferization.alloc_tensor"] = [](Machine&, Step& s) {
    s.run = runAllocTensor;
    // Sizes are indices; a copy operand, which comes last, is a tensor.
    unsigned n = s.op->getNumOperands();
    // The test for `n > 0` comes first because an op with a static shape may have no operands, and
    // `n - 1` would then wrap around.
    s.imm = n > 0 && isa<TensorType>(s.op->getOperand(n - 1).getType());
  };
  table["bufferization.materialize_in_destination"] = [](Machine&, Step& s) {
    s.run = runMaterializeInDestination;
    // Recorded for a buffer only, since a tensor destination is never written.
    if (isa<MemRefType>(s.op->getOperand(1).getType())) s.writtenBuffers.push_back(s.in[1]);
  };
  table["bufferization.to_tensor"] = [](Machine&, Step& s) { s.run = runToTensor; };
  table["bufferization.to_buffer"] = [](Machine&, Step& s) { s.run = runToBuffer; };
  table["gpu.barrier"] = [](Machine&, Step& s) { s.run = runBarrier; };
}

}  // namespace tesk::eval
