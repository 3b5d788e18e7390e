// Partial reductions of structured ops: the reduction loops are cut into tiles whose results
// are kept apart in a partial tensor, one slot per element of a reduction tile, and merged into
// the inits at the end:
//
//   r = sum_k x[k] into init   ->   p = fill(identity); p[j] += x[k0 + j] for each tile k0;
//                                   r = sum_j p[j] into init
//
// The partial tensor starts at the combiner's identity, so the init is counted once, in the
// merge. Each init's combiner must be one op of the table below applied to the init's element
// and one other value.
#include <limits>

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/IRMapping.h"

namespace tesk::linalg {
namespace {

/// The combiners and their identities.
enum class Identity { Zero, One, LowestFloat, HighestFloat, SignedMin, SignedMax, AllOnes };
struct Combiner {
  StringRef name;
  Identity identity;
};
constexpr Combiner kCombiners[] = {
    {"arith.addf", Identity::Zero},
    {"arith.mulf", Identity::One},
    {"arith.maximumf", Identity::LowestFloat},
    {"arith.maxnumf", Identity::LowestFloat},
    {"arith.minimumf", Identity::HighestFloat},
    {"arith.minnumf", Identity::HighestFloat},
    {"arith.addi", Identity::Zero},
    {"arith.muli", Identity::One},
    {"arith.maxsi", Identity::SignedMin},
    {"arith.minsi", Identity::SignedMax},
    {"arith.maxui", Identity::Zero},
    {"arith.minui", Identity::AllOnes},
    {"arith.andi", Identity::AllOnes},
    {"arith.ori", Identity::Zero},
    {"arith.xori", Identity::Zero},
};

/// The op that folds each element into init `index`, and its identity; null when the body
/// does not reduce that way.
std::pair<Operation*, const Combiner*> findCombiner(LinalgOp op, unsigned index) {
  Block* body = op.getBlock();
  BlockArgument out = op.getRegionOutputArgs()[index];
  Value yielded = body->getTerminator()->getOperand(index);
  Operation* combiner = yielded.getDefiningOp();
  if (!combiner || combiner->getBlock() != body || combiner->getNumOperands() != 2)
    return {nullptr, nullptr};
  Value lhs = combiner->getOperand(0), rhs = combiner->getOperand(1);
  if ((lhs == out) == (rhs == out)) return {nullptr, nullptr};
  for (OpOperand& use : out.getUses())
    if (use.getOwner() != combiner) return {nullptr, nullptr};
  for (const Combiner& known : kCombiners)
    if (combiner->getName().getStringRef() == known.name) return {combiner, &known};
  return {nullptr, nullptr};
}

Value makeIdentity(OpBuilder& b, Location loc, Identity identity, Type type) {
  Attribute value;
  if (auto floatType = dyn_cast<FloatType>(type)) {
    double infinity = std::numeric_limits<double>::infinity();
    double number = identity == Identity::Zero          ? 0.0
                    : identity == Identity::One         ? 1.0
                    : identity == Identity::LowestFloat ? -infinity
                                                        : infinity;
    value = FloatAttr::get(floatType, number);
  } else {
    unsigned width = IntegerAttr::getWidth(type);
    int64_t number = 0;
    switch (identity) {
      case Identity::One:
        number = 1;
        break;
      case Identity::SignedMin:
        number = width >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t(1) << (width - 1));
        break;
      case Identity::SignedMax:
        number =
            width >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (width - 1)) - 1;
        break;
      case Identity::AllOnes:
        number = -1;
        break;
      default:
        break;
    }
    value = IntegerAttr::get(type, number);
  }
  Operation* constant = arith::makeConstant(b, value, type, loc);
  return constant ? constant->getResult(0) : Value();
}

/// Every init must be written through a permutation of some loops and reduced by a known op.
bool isPartiallyReducible(LinalgOp op) {
  if (!op.hasPureTensorSemantics()) return false;
  for (unsigned i = 0; i < op.getNumDpsInits(); ++i) {
    if (!op.getMatchingIndexingMap(op.getDpsInitOperand(i)).isProjectedPermutation()) return false;
    if (!findCombiner(op, i).first) return false;
  }
  return true;
}

/// The partial tensor of init `index` is indexed by the init's loops, then the reduction
/// loops.
AffineMap getPartialMap(LinalgOp op, unsigned index, ArrayRef<unsigned> reductionDims,
                        bool perThread) {
  AffineMap map = op.getMatchingIndexingMap(op.getDpsInitOperand(index));
  SmallVector<AffineExpr> results(map.getResults().begin(), map.getResults().end());
  for (unsigned dim : reductionDims)
    results.push_back(perThread ? getAffineConstantExpr(0, op->getContext())
                                : getAffineDimExpr(dim, op->getContext()));
  return map.withResults(results);
}

FailureOr<SmallVector<Value>> generateInitialTensors(Operation* operation, OpBuilder& b,
                                                     Location loc, ArrayRef<OpFoldResult> sizes,
                                                     ArrayRef<unsigned> reductionDims) {
  LinalgOp op(operation);
  if (!isPartiallyReducible(op) || sizes.size() != op.getNumLoops()) return failure();
  SmallVector<Value> partials;
  for (unsigned i = 0; i < op.getNumDpsInits(); ++i) {
    Value init = op.getDpsInitOperand(i)->get();
    SmallVector<OpFoldResult> shape;
    for (int64_t dim = 0; dim < cast<ShapedType>(init.getType()).getRank(); ++dim)
      shape.push_back(makeDimSize(b, loc, init, dim));
    for (unsigned dim : reductionDims) shape.push_back(sizes[dim]);
    Type elementType = cast<ShapedType>(init.getType()).getElementType();
    Value identity = makeIdentity(b, loc, findCombiner(op, i).second->identity, elementType);
    if (!identity) return failure();
    Value empty = tensor::EmptyOp::create(b, loc, shape, elementType).getResult();
    partials.push_back(
        FillOp::create(b, loc, ValueRange{identity}, ValueRange{empty})->getResult(0));
  }
  return partials;
}

LogicalResult getPartialResultTilePosition(
    Operation* operation, OpBuilder&, unsigned resultNumber, ReductionTilingStrategy strategy,
    ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes, ArrayRef<unsigned> reductionDims,
    SmallVector<OpFoldResult>& resultOffsets, SmallVector<OpFoldResult>& resultSizes) {
  LinalgOp op(operation);
  if (resultNumber >= op.getNumDpsInits()) return failure();
  AffineMap map = op.getMatchingIndexingMap(op.getDpsInitOperand(resultNumber));
  resultOffsets.clear();
  resultSizes.clear();
  for (unsigned dim = 0; dim < map.getNumResults(); ++dim) {
    resultOffsets.push_back(offsets[map.getDimPosition(dim)]);
    resultSizes.push_back(sizes[map.getDimPosition(dim)]);
  }
  OpBuilder b(operation->getContext());
  for (unsigned dim : reductionDims) {
    // Over threads the offset names the iteration's slot, which holds one element.
    bool perThread = strategy == ReductionTilingStrategy::PartialReductionOuterParallel;
    resultOffsets.push_back(perThread ? offsets[dim] : OpFoldResult(b.getIndexAttr(0)));
    resultSizes.push_back(perThread ? OpFoldResult(b.getIndexAttr(1)) : sizes[dim]);
  }
  return success();
}

/// A generic op over the tile that folds it into `partials`, the tiles of the partial tensors:
/// over scf.for the reduction loops in `reductionDims` become parallel, each element folded
/// into its own slot; over scf.forall they stay reductions into the iteration's one slot.
FailureOr<TilingResult> tileToPartialReduction(Operation* operation, OpBuilder& b, Location loc,
                                               ReductionTilingStrategy strategy,
                                               ValueRange partials, ArrayRef<OpFoldResult> offsets,
                                               ArrayRef<OpFoldResult> sizes,
                                               ArrayRef<unsigned> reductionDims) {
  LinalgOp op(operation);
  if (!isPartiallyReducible(op) || partials.size() != op.getNumDpsInits() ||
      offsets.size() != op.getNumLoops())
    return failure();
  // Untouched: the tile of every input is that of ordinary tiling.
  bool perThread = strategy == ReductionTilingStrategy::PartialReductionOuterParallel;
  TilingResult result;
  FailureOr<TilingResult> ordinary =
      cast<TilingInterface>(operation).getTiledImplementation(b, offsets, sizes);
  if (failed(ordinary)) return failure();
  Operation* full = ordinary->tiledOps.front();
  SmallVector<Value> inputs;
  for (unsigned i = 0; i < op.getNumDpsInputs(); ++i) inputs.push_back(full->getOperand(i));
  SmallVector<Value> outputs(partials.begin(), partials.end());
  SmallVector<AffineMap> maps;
  for (unsigned i = 0; i < op.getNumDpsInputs(); ++i)
    maps.push_back(op.getMatchingIndexingMap(op.getDpsInputOperand(i)));
  for (unsigned i = 0; i < op.getNumDpsInits(); ++i)
    maps.push_back(getPartialMap(op, i, reductionDims, perThread));
  SmallVector<IteratorType> kinds = op.getIteratorTypesArray();
  if (!perThread)
    for (unsigned dim : reductionDims) kinds[dim] = IteratorType::parallel;
  // The tiled copy's body, already shifted to the tile, moves into the generic op.
  Block* body = LinalgOp(full).getBlock();
  auto generic = GenericOp::create(b, loc, TypeRange(ValueRange(outputs)), inputs, outputs, maps,
                                   kinds, [&](OpBuilder& inner, Location, ValueRange args) {
                                     IRMapping mapping;
                                     mapping.map(body->getArguments(), args);
                                     for (Operation& nested : *body) inner.clone(nested, mapping);
                                   });
  // The slices that ordinary tiling took of the inits are not needed.
  SmallVector<Operation*> unused;
  for (unsigned i = op.getNumDpsInputs(); i < full->getNumOperands(); ++i)
    if (Operation* slice = full->getOperand(i).getDefiningOp();
        slice && isa<tensor::ExtractSliceOp>(slice))
      unused.push_back(slice);
  full->erase();
  for (Operation* slice : unused)
    if (slice->use_empty()) slice->erase();
  for (unsigned i = 0; i < op.getNumDpsInputs(); ++i)
    if (Operation* slice = inputs[i].getDefiningOp()) result.generatedSlices.push_back(slice);
  result.tiledOps.push_back(generic);
  for (Value value : generic->getResults()) result.tiledValues.push_back(value);
  return result;
}

/// Folds the slots of each partial tensor into its init with the init's combiner.
FailureOr<MergeResult> mergeReductions(Operation* operation, OpBuilder& b, Location loc,
                                       ValueRange partials, ArrayRef<unsigned> reductionDims) {
  LinalgOp op(operation);
  if (!isPartiallyReducible(op) || partials.size() != op.getNumDpsInits()) return failure();
  TESKContext* context = b.getContext();
  MergeResult merge;
  for (unsigned i = 0; i < partials.size(); ++i) {
    Value init = op.getDpsInitOperand(i)->get();
    unsigned rank = cast<ShapedType>(init.getType()).getRank();
    unsigned numLoops = rank + reductionDims.size();
    SmallVector<int64_t> kept;
    for (unsigned dim = 0; dim < rank; ++dim) kept.push_back(dim);
    SmallVector<AffineMap> maps = {AffineMap::getIdentity(numLoops, context),
                                   AffineMap::getProjection(numLoops, kept, context)};
    SmallVector<IteratorType> kinds(rank, IteratorType::parallel);
    kinds.append(reductionDims.size(), IteratorType::reduction);
    auto [combiner, known] = findCombiner(op, i);
    BlockArgument out = op.getRegionOutputArgs()[i];
    auto generic = GenericOp::create(
        b, loc, TypeRange{init.getType()}, ValueRange{partials[i]}, ValueRange{init}, maps, kinds,
        [&](OpBuilder& inner, Location innerLoc, ValueRange args) {
          IRMapping mapping;
          Value other =
              combiner->getOperand(0) == out ? combiner->getOperand(1) : combiner->getOperand(0);
          mapping.map(other, args[0]);
          mapping.map(out, args[1]);
          Operation* folded = inner.clone(*combiner, mapping);
          YieldOp::create(inner, innerLoc, folded->getResults());
        });
    merge.mergeOps.push_back(generic);
    merge.replacements.push_back(generic->getResult(0));
  }
  return merge;
}

}  // namespace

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
