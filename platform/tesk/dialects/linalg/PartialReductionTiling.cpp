// Partial reductions of structured ops: the reduction loops are cut into tiles whose results
// are kept apart in a partial tensor and merged into the inits at the end:
//
//   r = sum_k x[k] into init   ->   p = fill(identity); p[j] += x[k0 + j] for each tile k0;
//                                   r = sum_j p[j] into init
//
// A partial tensor of init `i` has the init's shape followed by one dimension per tiled
// reduction loop, in the order the loops are given. Over `scf.for` (strategy 1) that dimension
// holds one slot per element of a tile, and the tiled loops become parallel; over `scf.forall`
// (strategy 2) it holds one slot per iteration, which the iteration reduces its tile into.
//
// The partial tensor starts at the combiner's identity, so the init is counted once, in the
// merge. Each init's combiner must be one op of the table below applied to the init's element
// and one other value.
//
// The loop tiling routine calls these methods with tiles already cut to the iteration domain,
// with the partial tiles already sliced out, and, for strategy 2, with the iteration's slot as
// the offset along each tiled reduction loop.
#include <limits>

#include "quab/Ranges.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {
namespace {

enum class Identity { Zero, NegativeZero, One, Largest, Smallest, AllOnes };

/// The combiners a partial reduction knows, and the value each leaves unchanged. Float addition
/// starts at -0.0, the one zero that keeps a sum of -0.0 negative. Unsigned extremes are bit
/// patterns: all ones is the largest, 0 the smallest.
struct CombinerRow {
  StringRef name;
  Identity identity;
  bool isUnsigned = false;
};
constexpr CombinerRow kCombiners[] = {
    {"arith.addf", Identity::NegativeZero},
    {"arith.addi", Identity::Zero},
    {"arith.mulf", Identity::One},
    {"arith.muli", Identity::One},
    {"arith.minimumf", Identity::Largest},
    {"arith.minnumf", Identity::Largest},
    {"arith.maximumf", Identity::Smallest},
    {"arith.maxnumf", Identity::Smallest},
    {"arith.minsi", Identity::Largest},
    {"arith.maxsi", Identity::Smallest},
    {"arith.minui", Identity::Largest, true},
    {"arith.maxui", Identity::Smallest, true},
    {"arith.andi", Identity::AllOnes},
    {"arith.ori", Identity::Zero},
    {"arith.xori", Identity::Zero},
};

struct Combiner {
  Operation* op = nullptr;
  const CombinerRow* row = nullptr;
};

/// The op of the body that folds init `init` into the value yielded for it: one of the table,
/// reading the init once, the init being read nowhere else.
Combiner findCombiner(LinalgOp op, unsigned init) {
  Block* body = op.getBlock();
  if (!body || init >= op.getNumDpsInits()) return {};
  BlockArgument out = op.getRegionOutputArgs()[init];
  Operation* combiner = body->getTerminator()->getOperand(init).getDefiningOp();
  if (!combiner || combiner->getBlock() != body || combiner->getNumOperands() != 2 ||
      !out.hasOneUse() || (combiner->getOperand(0) != out && combiner->getOperand(1) != out))
    return {};
  for (const CombinerRow& row : kCombiners)
    if (combiner->getName().getStringRef() == row.name) return {combiner, &row};
  return {};
}

TypedAttr identityOf(const CombinerRow& row, Type type) {
  if (auto floatType = dyn_cast<FloatType>(type)) {
    double inf = std::numeric_limits<double>::infinity();
    switch (row.identity) {
      case Identity::Zero:
        return FloatAttr::get(type, 0.0);
      case Identity::NegativeZero:
        return FloatAttr::get(type, -0.0);
      case Identity::One:
        return FloatAttr::get(type, 1.0);
      case Identity::Largest:
        return FloatAttr::get(type, inf);
      case Identity::Smallest:
        return FloatAttr::get(type, -inf);
      case Identity::AllOnes:
        return {};
    }
  }
  if (!type.isIntOrIndex()) return {};
  unsigned width = IntegerAttr::getWidth(type);
  switch (row.identity) {
    case Identity::Zero:
    case Identity::NegativeZero:
      return IntegerAttr::get(type, 0);
    case Identity::One:
      return IntegerAttr::get(type, 1);
    case Identity::AllOnes:
      return IntegerAttr::get(type, -1);
    // The signed extremes are built for the widths a number holds; wider ones are refused.
    case Identity::Largest:
      if (row.isUnsigned) return IntegerAttr::get(type, -1);
      if (width > 64) return {};
      return IntegerAttr::get(type, width == 64 ? std::numeric_limits<int64_t>::max()
                                                : (int64_t(1) << (width - 1)) - 1);
    case Identity::Smallest:
      if (row.isUnsigned) return IntegerAttr::get(type, 0);
      if (width > 64) return {};
      return IntegerAttr::get(
          type, width == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (width - 1)));
  }
  return {};
}

/// Whether the loops `dims` can be tiled into partial results: distinct reduction loops of an
/// op on tensors, whose every init has a known combiner and is not indexed by them.
LogicalResult checkPartialReduction(LinalgOp op, ArrayRef<unsigned> dims) {
  if (!op.hasPureTensorSemantics() || dims.empty()) return failure();
  SmallVector<IteratorType> kinds = op.getIteratorTypesArray();
  for (size_t i = 0; i < dims.size(); ++i) {
    if (dims[i] >= kinds.size() || kinds[dims[i]] != IteratorType::reduction) return failure();
    for (size_t j = 0; j < i; ++j)
      if (dims[j] == dims[i]) return failure();
  }
  for (unsigned init = 0; init < op.getNumDpsInits(); ++init) {
    Combiner combiner = findCombiner(op, init);
    if (!combiner.op) return failure();
    Type element = getElementTypeOrSelf(op.getDpsInits()[init].getType());
    if (!identityOf(*combiner.row, element)) return failure();
    AffineMap map = op.getMatchingIndexingMap(op.getDpsInitOperand(init));
    if (!map.isProjectedPermutation()) return failure();
    for (unsigned dim : dims)
      if (map.isFunctionOfDim(dim)) return failure();
  }
  return success();
}

bool isPerThread(ReductionTilingStrategy strategy) {
  return strategy == ReductionTilingStrategy::PartialReductionOuterParallel;
}

bool isPartialStrategy(ReductionTilingStrategy strategy) {
  return strategy == ReductionTilingStrategy::PartialReductionOuterReduction ||
         isPerThread(strategy);
}

/// `sizes` are the extents of the extra dimensions, one per loop: the tile sizes over
/// `scf.for`, the number of iterations over `scf.forall`.
FailureOr<SmallVector<Value>> generateInitialTensors(Operation* operation, OpBuilder& b,
                                                     Location loc, ArrayRef<OpFoldResult> sizes,
                                                     ArrayRef<unsigned> dims) {
  LinalgOp op(operation);
  if (failed(checkPartialReduction(op, dims))) return failure();
  for (unsigned dim : dims)
    if (dim >= sizes.size()) return failure();
  SmallVector<Value> partials;
  for (unsigned init = 0; init < op.getNumDpsInits(); ++init) {
    Value original = op.getDpsInits()[init];
    Type element = getElementTypeOrSelf(original.getType());
    SmallVector<OpFoldResult> shape;
    for (int64_t dim = 0; dim < cast<ShapedType>(original.getType()).getRank(); ++dim)
      shape.push_back(makeDimSize(b, loc, original, dim));
    for (unsigned dim : dims) shape.push_back(sizes[dim]);
    Value empty = tensor::EmptyOp::create(b, loc, shape, element).getResult();
    Value identity = arith::ConstantOp::create(b, loc, getReductionIdentity(op, init)).getResult();
    partials.push_back(
        FillOp::create(b, loc, ValueRange{identity}, ValueRange{empty})->getResult(0));
  }
  return partials;
}

/// The tile's box in the init, then along each tiled loop the tile's positions (strategy 1) or
/// the iteration's one slot (strategy 2, whose offset there is the slot).
LogicalResult getPartialResultTilePosition(Operation* operation, OpBuilder& b,
                                           unsigned resultNumber, ReductionTilingStrategy strategy,
                                           ArrayRef<OpFoldResult> offsets,
                                           ArrayRef<OpFoldResult> sizes, ArrayRef<unsigned> dims,
                                           SmallVector<OpFoldResult>& resultOffsets,
                                           SmallVector<OpFoldResult>& resultSizes) {
  LinalgOp op(operation);
  if (!isPartialStrategy(strategy) || failed(checkPartialReduction(op, dims)) ||
      resultNumber >= op.getNumDpsInits() || offsets.size() != op.getNumLoops() ||
      sizes.size() != offsets.size())
    return failure();
  AffineMap map = op.getMatchingIndexingMap(op.getDpsInitOperand(resultNumber));
  resultOffsets.clear();
  resultSizes.clear();
  for (unsigned dim = 0; dim < map.getNumResults(); ++dim) {
    resultOffsets.push_back(offsets[map.getDimPosition(dim)]);
    resultSizes.push_back(sizes[map.getDimPosition(dim)]);
  }
  for (unsigned dim : dims) {
    resultOffsets.push_back(isPerThread(strategy) ? offsets[dim] : OpFoldResult(b.getIndexAttr(0)));
    resultSizes.push_back(isPerThread(strategy) ? OpFoldResult(b.getIndexAttr(1)) : sizes[dim]);
  }
  return success();
}

/// A generic op over the tile that folds it into `partials`, the tiles of the partial tensors:
/// over scf.for the loops in `dims` become parallel, each element folded into its own slot;
/// over scf.forall they stay reductions into the iteration's one slot.
FailureOr<TilingResult> tileToPartialReduction(Operation* operation, OpBuilder& b, Location loc,
                                               ReductionTilingStrategy strategy,
                                               ValueRange partials, ArrayRef<OpFoldResult> offsets,
                                               ArrayRef<OpFoldResult> sizes,
                                               ArrayRef<unsigned> dims) {
  LinalgOp op(operation);
  unsigned numLoops = op.getNumLoops();
  if (!isPartialStrategy(strategy) || failed(checkPartialReduction(op, dims)) ||
      partials.size() != op.getNumDpsInits() || offsets.size() != numLoops ||
      sizes.size() != numLoops)
    return failure();

  // The tile of the op itself gives the slices of the inputs, windows and shifted indices
  // included; its body and input maps move to an op that writes the partial tiles.
  FailureOr<TilingResult> tile =
      cast<TilingInterface>(operation).getTiledImplementation(b, offsets, sizes);
  if (failed(tile) || tile->tiledOps.size() != 1) return failure();
  LinalgOp tiled(tile->tiledOps.front());

  TESKContext* context = b.getContext();
  SmallVector<AffineMap> maps;
  for (OpOperand* input : tiled.getDpsInputOperands())
    maps.push_back(tiled.getMatchingIndexingMap(input));
  for (unsigned init = 0; init < partials.size(); ++init) {
    AffineMap map = op.getMatchingIndexingMap(op.getDpsInitOperand(init));
    SmallVector<AffineExpr> results(map.getResults().begin(), map.getResults().end());
    for (unsigned dim : dims)
      results.push_back(isPerThread(strategy) ? getAffineConstantExpr(0, context)
                                              : getAffineDimExpr(dim, context));
    maps.push_back(map.withResults(results));
  }
  SmallVector<IteratorType> kinds = op.getIteratorTypesArray();
  if (!isPerThread(strategy))
    for (unsigned dim : dims) kinds[dim] = IteratorType::parallel;

  SmallVector<Value> inputs(tiled.getDpsInputs().begin(), tiled.getDpsInputs().end());
  SmallVector<Value> outputs(partials.begin(), partials.end());
  Block* body = tiled.getBlock();
  auto partial = GenericOp::create(b, loc, TypeRange(ValueRange(outputs)), inputs, outputs, maps,
                                   kinds, [&](OpBuilder& nested, Location, ValueRange args) {
                                     IRMapping mapping;
                                     mapping.map(body->getArguments(), args);
                                     for (Operation& bodyOp : *body) nested.clone(bodyOp, mapping);
                                   });

  // The tile of the op has served; it and the slices of the original inits it read go, through
  // a rewriter of the builder's listener, so that what heard of them being built hears of them
  // going.
  SmallVector<Operation*> initSlices;
  for (Value init : tiled.getDpsInits())
    if (Operation* def = init.getDefiningOp();
        def && quab::is_contained(tile->generatedSlices, def))
      initSlices.push_back(def);
  IRRewriter eraser(b);
  eraser.eraseOp(tiled.getOperation());
  for (Operation* slice : initSlices)
    if (slice->use_empty()) eraser.eraseOp(slice);

  TilingResult result;
  for (Operation* slice : tile->generatedSlices)
    if (!quab::is_contained(initSlices, slice)) result.generatedSlices.push_back(slice);
  result.tiledOps.push_back(partial.getOperation());
  for (Value value : partial->getResults()) result.tiledValues.push_back(value);
  return result;
}

/// One `linalg.reduce` that folds the slots of the partial tensors of `inits` into those inits,
/// each with its init's combiner. The inits share one indexing map.
ReduceOp buildMerge(OpBuilder& b, Location loc, LinalgOp op, ValueRange partials,
                    ArrayRef<unsigned> inits, size_t numDims) {
  SmallVector<Value> ins, outs;
  for (unsigned init : inits) {
    ins.push_back(partials[init]);
    outs.push_back(op.getDpsInits()[init]);
  }
  int64_t rank = cast<ShapedType>(outs.front().getType()).getRank();
  SmallVector<int64_t> reduced;
  for (size_t i = 0; i < numDims; ++i) reduced.push_back(rank + i);
  auto merge = ReduceOp::create(b, loc, TypeRange(ValueRange(outs)), ins, outs, reduced);
  SmallVector<Type> elements;
  for (int pass = 0; pass < 2; ++pass)
    for (Value out : outs) elements.push_back(getElementTypeOrSelf(out.getType()));
  SmallVector<Location> locs(elements.size(), loc);
  OpBuilder::InsertionGuard guard(b);
  Block* block = b.createBlock(&merge->getRegion(0), nullptr, elements, locs);
  SmallVector<Value> combined;
  for (size_t i = 0; i < inits.size(); ++i) {
    Combiner combiner = findCombiner(op, inits[i]);
    BlockArgument out = op.getRegionOutputArgs()[inits[i]];
    Value other =
        combiner.op->getOperand(0) == out ? combiner.op->getOperand(1) : combiner.op->getOperand(0);
    IRMapping mapping;
    mapping.map(other, block->getArgument(i));
    mapping.map(Value(out), block->getArgument(inits.size() + i));
    combined.push_back(b.clone(*combiner.op, mapping)->getResult(0));
  }
  YieldOp::create(b, loc, combined);
  return merge;
}

/// Folds the slots of the partial tensors into the inits: the inits are counted once, here. One
/// `linalg.reduce` merges them all when they share their indexing map, and one per init
/// otherwise.
FailureOr<MergeResult> mergeReductions(Operation* operation, OpBuilder& b, Location loc,
                                       ValueRange partials, ArrayRef<unsigned> dims) {
  LinalgOp op(operation);
  if (failed(checkPartialReduction(op, dims)) || partials.size() != op.getNumDpsInits())
    return failure();
  unsigned numInits = op.getNumDpsInits();
  SmallVector<AffineMap> maps;
  for (unsigned init = 0; init < numInits; ++init)
    maps.push_back(op.getMatchingIndexingMap(op.getDpsInitOperand(init)));
  bool shared = quab::all_of(maps, [&](AffineMap map) { return map == maps.front(); });
  SmallVector<SmallVector<unsigned>> groups;
  for (unsigned init = 0; init < numInits; ++init) {
    if (!shared || groups.empty()) groups.emplace_back();
    groups.back().push_back(init);
  }
  MergeResult result;
  for (const SmallVector<unsigned>& group : groups) {
    ReduceOp merge = buildMerge(b, loc, op, partials, group, dims.size());
    result.mergeOps.push_back(merge.getOperation());
    for (Value value : merge->getResults()) result.replacements.push_back(value);
  }
  return result;
}

}  // namespace

TypedAttr getReductionIdentity(LinalgOp op, unsigned init) {
  Combiner combiner = findCombiner(op, init);
  if (!combiner.op) return {};
  return identityOf(*combiner.row, getElementTypeOrSelf(op.getDpsInits()[init].getType()));
}

const PartialReductionOpInterfaceMethods& getStructuredPartialReductionMethods() {
  static const PartialReductionOpInterfaceMethods methods{
      .generateInitialTensorForPartialReduction = generateInitialTensors,
      .tileToPartialReduction = tileToPartialReduction,
      .mergeReductions = mergeReductions,
      .getPartialResultTilePosition = getPartialResultTilePosition,
  };
  return methods;
}

}  // namespace tesk::linalg
