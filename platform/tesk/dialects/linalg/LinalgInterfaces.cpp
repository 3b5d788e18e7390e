/*
 * Derives the indexing maps, iterator types, operand roles and loop ranges of structured ops from
 * their attributes and operand types. LinalgOpModel hands out computeIndexingMaps and
 * computeIteratorTypes as function pointers together with the op's table row, and the LinalgOp
 * queries work on the resulting lists. The code relies on one layout throughout: inputs come first
 * among the operands, inits follow, and map i and body argument i belong to operand i.
 */
#include "tesk/dialects/linalg/LinalgInterfaces.h"

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/NamedOps.h"
#include "tesk/ir/Invariants.h"

namespace tesk::linalg {

// Whatever is not parallel reads as "reduction", so a further kind would need a case both here and
// in symbolizeIteratorType.
StringRef stringifyIteratorType(IteratorType kind) {
  return kind == IteratorType::parallel ? "parallel" : "reduction";
}

std::optional<IteratorType> symbolizeIteratorType(StringRef text) {
  if (text == "parallel") return IteratorType::parallel;
  if (text == "reduction") return IteratorType::reduction;
  return std::nullopt;
}

namespace {

// Asking for group 1 presumes that the op declares its inputs as group 0 and its inits as group 1.
GroupRange getInitGroup(Operation* op) {
  return getOperandGroup(*op->getDescription(), op->getPropertiesStorage(), op->getNumOperands(),
                         1);
}

// The first init stands for all of them. The result 0 also covers a missing init, a scalar and an
// unranked type, so callers cannot tell these from a true rank of 0.
unsigned getInitRank(Operation* op) {
  GroupRange inits = getInitGroup(op);
  if (inits.length == 0) return 0;
  auto shaped = dyn_cast<ShapedType>(op->getOperand(inits.start).getType());
  return shaped && shaped.hasRank() ? shaped.getRank() : 0;
}

// A missing attribute and one of another kind both give an empty list.
ArrayRef<int64_t> getArrayProperty(Operation* op, StringRef name) {
  std::optional<Attribute> attr = op->getInherentAttr(name);
  auto array = attr ? dyn_cast<DenseI64ArrayAttr>(*attr) : DenseI64ArrayAttr();
  return array ? array.getValue() : ArrayRef<int64_t>();
}

SmallVector<AffineMap> readMaps(ArrayAttr maps) {
  SmallVector<AffineMap> result;
  if (maps)
    for (Attribute map : maps) result.push_back(cast<AffineMapAttr>(map).getValue());
  return result;
}

/// The dimensions of `rank` loops that are not in `dropped`.
SmallVector<int64_t> keptDims(unsigned rank, ArrayRef<int64_t> dropped) {
  // The result is in increasing order: rank 4 without [1, 3] keeps [0, 2].
  SmallVector<int64_t> kept;
  for (int64_t d = 0; d < rank; ++d)
    if (!quab::is_contained(dropped, d)) kept.push_back(d);
  return kept;
}

// Each map leads from the loop indices to the indices of one operand, listed in operand order.
// Generic and contract ops carry their maps as attributes, the next four kinds have them worked
// out from ranks and attributes, and the rest take them from their table row.
SmallVector<AffineMap> computeIndexingMaps(Operation* op) {
  TESKContext* context = op->getContext();
  if (auto generic = dyn_cast<GenericOp>(op)) return readMaps(generic.getIndexingMapsAttr());
  if (auto contract = dyn_cast<ContractOp>(op)) return readMaps(contract.getIndexingMapsAttr());
  unsigned rank = getInitRank(op);
  if (auto transpose = dyn_cast<TransposeOp>(op)) {
    // Loops run over the init; input dimension permutation[i] is loop i.
    ArrayRef<int64_t> perm = transpose.getPermutation();
    // The projection needs the loop for each input dimension, which is the inverse. Permutation
    // [2, 0, 1] sets inverse[2] = 0, inverse[0] = 1 and inverse[1] = 2, so the input is read at
    // (d1, d2, d0).
    SmallVector<int64_t> inverse(perm.size(), 0);
    // An entry out of range is passed over, since it would write outside `inverse`.
    for (size_t i = 0; i < perm.size(); ++i)
      if (perm[i] >= 0 && size_t(perm[i]) < perm.size()) inverse[perm[i]] = i;
    return {AffineMap::getProjection(rank, inverse, context),
            AffineMap::getIdentity(rank, context)};
  }
  // `dimensions` names the init dimensions that the input lacks: with rank 3 and [1], the input is
  // read at (d0, d2).
  if (auto broadcast = dyn_cast<BroadcastOp>(op))
    return {AffineMap::getProjection(rank, keptDims(rank, broadcast.getDimensions()), context),
            AffineMap::getIdentity(rank, context)};
  if (auto reduce = dyn_cast<ReduceOp>(op)) {
    // Loops run over the inputs.
    unsigned inputRank = 0;
    if (!reduce.getInputs().empty())
      if (auto shaped = dyn_cast<ShapedType>(reduce.getInputs()[0].getType()))
        inputRank = shaped.getRank();
    // One identity map per input comes first, then one projection per init, to keep operand order.
    // The rank of the first input is used for all.
    SmallVector<AffineMap> maps(reduce.getInputs().size(),
                                AffineMap::getIdentity(inputRank, context));
    // Reducing [1] of a rank-3 input indexes each init by (d0, d2).
    AffineMap initMap =
        AffineMap::getProjection(inputRank, keptDims(inputRank, reduce.getDimensions()), context);
    maps.append(reduce.getOutputs().size(), initMap);
    return maps;
  }
  GroupRange inits = getInitGroup(op);
  SmallVector<bool> scalars;
  for (unsigned i = 0; i < inits.start; ++i)
    scalars.push_back(!isa<ShapedType>(op->getOperand(i).getType()));
  if (auto elementwise = dyn_cast<ElementwiseOp>(op)) {
    SmallVector<AffineMap> maps;
    // A scalar has nothing to index, so its map has no results. It still takes an entry, or the
    // maps after it would shift to the wrong operands.
    for (bool scalar : scalars)
      maps.push_back(scalar ? AffineMap::get(rank, 0, {}, context)
                            : AffineMap::getIdentity(rank, context));
    maps.push_back(AffineMap::getIdentity(rank, context));
    return maps;
  }
  // Every op kind without a branch above must have a row. Ops that lack strides or dilations pass
  // empty lists.
  const NamedOpRow* row = lookupNamedOp(op->getName());
  assert(row && "a structured op without a row");
  return getRowIndexingMaps(*row, context, rank, scalars, getArrayProperty(op, "strides"),
                            getArrayProperty(op, "dilations"));
}

// Gives one kind per loop, so the length of this list is also what getNumLoops reports.
SmallVector<IteratorType> computeIteratorTypes(Operation* op) {
  if (auto generic = dyn_cast<GenericOp>(op)) {
    SmallVector<IteratorType> kinds;
    // An unknown name still takes a place, so the loop count stays right until GenericOp::verify
    // reports it.
    if (ArrayAttr attr = generic.getIteratorTypesAttr())
      for (Attribute kind : attr)
        kinds.push_back(symbolizeIteratorType(cast<StringAttr>(kind).getValue())
                            .value_or(IteratorType::parallel));
    return kinds;
  }
  if (auto contract = dyn_cast<ContractOp>(op)) {
    SmallVector<AffineMap> maps = readMaps(contract.getIndexingMapsAttr());
    if (maps.empty()) return {};
    SmallVector<IteratorType> kinds;
    // The last map is taken as the init's. For (d0, d1, d2) -> (d0, d1), loops 0 and 1 are
    // parallel and loop 2, absent from the results, is a reduction.
    for (unsigned d = 0; d < maps.back().getNumDims(); ++d)
      kinds.push_back(maps.back().isFunctionOfDim(d) ? IteratorType::parallel
                                                     : IteratorType::reduction);
    return kinds;
  }
  if (auto reduce = dyn_cast<ReduceOp>(op)) {
    SmallVector<AffineMap> maps = computeIndexingMaps(op);
    // The loop count comes from the first input's map; `dimensions` [1] of a rank-3 input gives
    // parallel, reduction, parallel.
    SmallVector<IteratorType> kinds(maps.empty() ? 0 : maps[0].getNumDims(),
                                    IteratorType::parallel);
    for (int64_t d : reduce.getDimensions())
      if (d >= 0 && size_t(d) < kinds.size()) kinds[d] = IteratorType::reduction;
    return kinds;
  }
  unsigned rank = getInitRank(op);
  // These loop over the whole init, so no loop is left to reduce.
  if (isa<TransposeOp, BroadcastOp, ElementwiseOp>(op))
    return SmallVector<IteratorType>(rank, IteratorType::parallel);
  const NamedOpRow* row = lookupNamedOp(op->getName());
  assert(row && "a structured op without a row");
  return getRowIteratorTypes(*row, rank);
}

}  // namespace

// The two functions are the same for every op name, since they branch on the op itself when
// called; only the row differs.
LinalgOpMethods LinalgOpModel::getMethodsFor(StringRef opName) {
  return {&computeIndexingMaps, &computeIteratorTypes, lookupNamedOp(opName)};
}

const MemoryEffectOpInterfaceMethods& StructuredEffectsModel::getMethods() {
  static const MemoryEffectOpInterfaceMethods methods{
      [](Operation* op, SmallVectorImpl<EffectInstance>& effects) {
        GroupRange inits = getInitGroup(op);
        for (OpOperand& operand : op->getOpOperands()) {
          // Tensors and scalars are plain values and have no memory effects.
          if (!isa<MemRefType>(operand.get().getType())) continue;
          effects.emplace_back(MemoryEffect::Read, operand.get());
          // An init is reported as both read and written, because the computation may use its old
          // contents, as an accumulation does.
          if (operand.getOperandNumber() >= inits.start)
            effects.emplace_back(MemoryEffect::Write, operand.get());
        }
      }};
  return methods;
}

// --- LinalgOp ------------------------------------------------------------------------------

unsigned LinalgOp::getNumDpsInputs() const { return getInitGroup(*this).start; }
unsigned LinalgOp::getNumDpsInits() const { return getInitGroup(*this).length; }
OperandRange LinalgOp::getDpsInputs() const {
  return getOperation()->getOperands().take_front(getNumDpsInputs());
}
OperandRange LinalgOp::getDpsInits() const {
  GroupRange inits = getInitGroup(*this);
  return getOperation()->getOperands().slice(inits.start, inits.length);
}
OpOperand* LinalgOp::getDpsInputOperand(unsigned index) const {
  return &getOperation()->getOpOperand(index);
}
OpOperand* LinalgOp::getDpsInitOperand(unsigned index) const {
  return &getOperation()->getOpOperand(getNumDpsInputs() + index);
}
SmallVector<OpOperand*> LinalgOp::getDpsInputOperands() const {
  SmallVector<OpOperand*> operands;
  for (unsigned i = 0, e = getNumDpsInputs(); i < e; ++i) operands.push_back(getDpsInputOperand(i));
  return operands;
}
MutableOperandRange LinalgOp::getDpsInitsMutable() const {
  Operation* op = getOperation();
  GroupRange inits = getInitGroup(op);
  const OpDescription* description = op->getDescription();
  // Without segment sizes there is no stored count to pass along with the range.
  if (!description->hasOperandSegments) return MutableOperandRange(op, inits.start, inits.length);
  // The segment sizes follow the record's attributes; the inits are group 1.
  auto* segments = reinterpret_cast<int32_t*>(static_cast<char*>(op->getPropertiesStorage()) +
                                              description->properties.size() * sizeof(void*));
  // segments[0] counts the inputs and segments[1] the inits; the range gets the address of the
  // latter so that it can keep the count in step with its edits. With three attributes and 8-byte
  // pointers, the sizes start at byte 24 and the init count lies at byte 28. A change to the
  // record's layout must be mirrored here.
  return MutableOperandRange(op, inits.start, inits.length, segments + 1);
}
bool LinalgOp::isDpsInput(OpOperand* operand) const {
  return operand->getOwner() == getOperation() && operand->getOperandNumber() < getNumDpsInputs();
}
// Every operand from the first init onward counts, which presumes that no group follows the inits.
bool LinalgOp::isDpsInit(OpOperand* operand) const {
  return operand->getOwner() == getOperation() && operand->getOperandNumber() >= getNumDpsInputs();
}

OpResult LinalgOp::getTiedOpResult(OpOperand* init) const {
  if (!isDpsInit(init) || !isa<TensorType>(init->get().getType())) return nullptr;
  // Results belong to the tensor inits, in order.
  unsigned index = 0;
  // Inits that are not tensors yield no result and do not advance the index: with (tensor, memref,
  // tensor), the last init is tied to result 1.
  for (OpOperand& other : getDpsInitsMutable()) {
    if (&other == init) break;
    if (isa<TensorType>(other.get().getType())) ++index;
  }
  if (index >= getOperation()->getNumResults()) return nullptr;
  return getOperation()->getResult(index);
}

// The reverse of getTiedOpResult, counting tensor inits until the result's number is reached. The
// two must skip the same inits to stay consistent.
OpOperand* LinalgOp::getTiedOpOperand(OpResult result) const {
  unsigned index = 0;
  for (OpOperand& init : getDpsInitsMutable()) {
    if (!isa<TensorType>(init.get().getType())) continue;
    if (index++ == result.getResultNumber()) return &init;
  }
  return nullptr;
}

// An op that mixes tensors and memrefs has neither pure semantics, and nor has one with scalars
// alone.
bool LinalgOp::hasPureTensorSemantics() const {
  OperandRange operands = getOperation()->getOperands();
  return std::ranges::none_of(operands, [](Value v) { return isa<BaseMemRefType>(v.getType()); }) &&
         std::ranges::any_of(operands, [](Value v) { return isa<TensorType>(v.getType()); });
}
bool LinalgOp::hasPureBufferSemantics() const {
  OperandRange operands = getOperation()->getOperands();
  return std::ranges::none_of(operands, [](Value v) { return isa<TensorType>(v.getType()); }) &&
         std::ranges::any_of(operands, [](Value v) { return isa<BaseMemRefType>(v.getType()); });
}

bool LinalgOp::isScalar(OpOperand* operand) const {
  return !isa<ShapedType>(operand->get().getType());
}
// A scalar has rank 0, just like a zero-dimensional tensor; isScalar tells them apart.
int64_t LinalgOp::getRank(OpOperand* operand) const { return getShape(operand).size(); }
ArrayRef<int64_t> LinalgOp::getShape(OpOperand* operand) const {
  auto shaped = dyn_cast<ShapedType>(operand->get().getType());
  return shaped ? shaped.getShape() : ArrayRef<int64_t>();
}

bool LinalgOp::hasDynamicShape() const {
  return quab::is_contained(createFlatListOfOperandStaticDims(), ShapedType::kDynamic);
}

// Gives a null map when the op has fewer maps than operands.
AffineMap LinalgOp::getMatchingIndexingMap(OpOperand* operand) const {
  SmallVector<AffineMap> maps = getIndexingMapsArray();
  unsigned index = operand->getOperandNumber();
  return index < maps.size() ? maps[index] : AffineMap();
}

unsigned LinalgOp::getNumLoops() const { return getIteratorTypesArray().size(); }
unsigned LinalgOp::getNumParallelLoops() const { return getParallelDims().size(); }
unsigned LinalgOp::getNumReductionLoops() const { return getReductionDims().size(); }
SmallVector<unsigned> LinalgOp::getParallelDims() const {
  SmallVector<unsigned> dims;
  getParallelDims(dims);
  return dims;
}
SmallVector<unsigned> LinalgOp::getReductionDims() const {
  SmallVector<unsigned> dims;
  getReductionDims(dims);
  return dims;
}
// Appends in increasing loop order and leaves existing entries in place.
void LinalgOp::getParallelDims(SmallVectorImpl<unsigned>& dims) const {
  SmallVector<IteratorType> kinds = getIteratorTypesArray();
  for (unsigned d = 0; d < kinds.size(); ++d)
    if (kinds[d] == IteratorType::parallel) dims.push_back(d);
}
void LinalgOp::getReductionDims(SmallVectorImpl<unsigned>& dims) const {
  SmallVector<IteratorType> kinds = getIteratorTypesArray();
  for (unsigned d = 0; d < kinds.size(); ++d)
    if (kinds[d] == IteratorType::reduction) dims.push_back(d);
}

// The results follow operand order, as the sizes in createFlatListOfOperandStaticDims do, so
// result i and size i describe the same operand dimension.
AffineMap LinalgOp::getLoopsToShapesMap() const {
  SmallVector<AffineMap> maps = getIndexingMapsArray();
  if (maps.empty()) return AffineMap();
  return concatAffineMaps(maps);
}
AffineMap LinalgOp::getShapesToLoopsMap() const {
  AffineMap loopsToShapes = getLoopsToShapesMap();
  return loopsToShapes ? inversePermutation(loopsToShapes) : AffineMap();
}

// Scalars add nothing, which agrees with their maps having no results.
SmallVector<int64_t> LinalgOp::createFlatListOfOperandStaticDims() const {
  SmallVector<int64_t> dims;
  for (OpOperand& operand : getOperation()->getOpOperands()) {
    ArrayRef<int64_t> shape = getShape(&operand);
    dims.append(shape.begin(), shape.end());
  }
  return dims;
}

// A loop's range is read off the operand dimensions it indexes. For a matrix product with maps
// (d0, d2), (d2, d1), (d0, d1) and shapes 4x?, 8x16, 4x16, d2 is dynamic at first and then becomes
// 8, giving [4, 16, 8].
SmallVector<int64_t> LinalgOp::getStaticLoopRanges() const {
  SmallVector<int64_t> ranges(getNumLoops(), ShapedType::kDynamic);
  AffineMap loopsToShapes = getLoopsToShapesMap();
  if (!loopsToShapes) return ranges;
  SmallVector<int64_t> sizes = createFlatListOfOperandStaticDims();
  for (unsigned i = 0; i < loopsToShapes.getNumResults() && i < sizes.size(); ++i) {
    // Only a result that is a bare loop index reveals a range; a sum such as d0 + d1 fixes neither
    // loop.
    std::optional<unsigned> loop = loopsToShapes.getResult(i).getDimPosition();
    // The first static size stays; later ones are not compared with it.
    if (loop && *loop < ranges.size() && ShapedType::isDynamic(ranges[*loop]))
      ranges[*loop] = sizes[i];
  }
  return ranges;
}

// Null for an op without a region or with an empty one; the body queries below depend on this and
// test for it.
Block* LinalgOp::getBlock() const {
  Operation* op = getOperation();
  if (op->getNumRegions() == 0 || op->getRegion(0).empty()) return nullptr;
  return &op->getRegion(0).front();
}
ArrayRef<BlockArgument> LinalgOp::getRegionInputArgs() const {
  Block* block = getBlock();
  return block ? block->getArguments().take_front(getNumDpsInputs()) : ArrayRef<BlockArgument>();
}
// Whatever follows the input arguments belongs to the inits, as the arguments are in operand
// order.
ArrayRef<BlockArgument> LinalgOp::getRegionOutputArgs() const {
  Block* block = getBlock();
  return block ? block->getArguments().drop_front(getNumDpsInputs()) : ArrayRef<BlockArgument>();
}
BlockArgument LinalgOp::getMatchingBlockArgument(OpOperand* operand) const {
  Block* block = getBlock();
  unsigned index = operand->getOperandNumber();
  return block && index < block->getNumArguments() ? block->getArgument(index) : BlockArgument();
}
// Without a body or a matching argument the answer is false, the same as for an argument that is
// not used.
bool LinalgOp::payloadUsesValueFromOperand(OpOperand* operand) const {
  BlockArgument argument = getMatchingBlockArgument(operand);
  return argument && !argument.use_empty();
}
bool LinalgOp::hasIndexSemantics() const {
  Block* block = getBlock();
  if (!block) return false;
  bool found = false;
  // The walk goes into nested regions, so an index op inside a loop in the body is found too.
  for (Operation& nested : *block)
    nested.walk([&](Operation* inner) { found |= isa<IndexOp>(inner); });
  return found;
}

}  // namespace tesk::linalg
