/*
 * Lets structured ops on tensors split their reduction loops into tiles whose partial results are
 * combined at the end. A body is first matched against a table of known combiners, which also
 * gives the value to start from. The partial tensors are then filled with that value, each tile
 * folds its elements into a slice of them, and a final reduce folds them into the op's original
 * init. The callers must pass the same dims in the same order to each step, because the partial
 * tensors carry one trailing dimension per entry of dims. A registration hook attaches these steps
 * to the structured ops of the linalg dialect.
 */
#include "tesk/transforms/tiling/PartialReduction.h"

#include <limits>

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/ContextImpl.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {
namespace {

// Zero and NegativeZero differ only for floats: 0.0 + -0.0 is 0.0, so starting a float sum from
// 0.0 would lose the sign of an all -0.0 sum, while -0.0 + x is x. For integers both become 0.
enum class Identity { Zero, NegativeZero, One, Largest, Smallest, AllOnes };

/// The combiners a partial reduction knows, and the value each leaves unchanged. Unsigned
/// extremes are bit patterns: all ones is the largest, 0 the smallest.
struct CombinerRow {
  StringRef name;
  Identity identity;
  // Read only for the integer extremes. It is tested before the width limit there, so the unsigned
  // minimum and maximum work at widths where the signed ones are refused.
  bool isUnsigned = false;
};
// Tiling regroups the elements and merges them later, so an entry must tolerate a different
// grouping and order. An op that is not listed, such as arith.subf, makes the whole reduction
// refused rather than tiled with a wrong start value. A new entry needs an identity that
// identityOf can build for its element types.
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

// Both pointers are null when no combiner was found, so testing op is enough. The op still belongs
// to the body it was found in, and row points into the static table.
struct Combiner {
  Operation* op = nullptr;
  const CombinerRow* row = nullptr;
};

/// The op of the body that folds init `init` into the value yielded for it: one of the table,
/// reading the init once, the init being read nowhere else.
Combiner findCombiner(LinalgOp op, unsigned init) {
  // Works backwards from the yield: the value yielded for the init must come from a two-operand op
  // of this same body that takes the init's block argument directly. For a body that computes s =
  // mulf(a, b), r = addf(s, out) and yields r, the combiner is the addf. A body that yields a
  // block argument has no defining op there and gets the empty answer, as does an init index out
  // of range.
  Block* body = op.getBlock();
  if (!body || init >= op.getNumDpsInits()) return {};
  BlockArgument out = op.getRegionOutputArgs()[init];
  Operation* combiner = body->getTerminator()->getOperand(init).getDefiningOp();
  // With a single use, the combiner is the only reader of the running value. Everything else in
  // the body is then independent of it, which is what allows starting from the identity and
  // merging with the combiner alone.
  if (!combiner || combiner->getBlock() != body || combiner->getNumOperands() != 2 ||
      !out.hasOneUse() || (combiner->getOperand(0) != out && combiner->getOperand(1) != out))
    return {};
  for (const CombinerRow& row : kCombiners)
    if (combiner->getName().getStringRef() == row.name) return {combiner, &row};
  return {};
}

// Returns a null attribute when the type has no such value: all ones for a float, a signed extreme
// wider than 64 bits, or an element that is neither float, integer nor index.
// checkPartialReduction turns that null into a refusal.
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
      // For i8 this is (1 << 7) - 1 = 127, and the smallest below is -(1 << 7) = -128. At width 64
      // the same arithmetic would overflow int64_t, so the limits are taken directly.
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
  // Pure analysis that builds no ops, so the entry points call it before they create anything. An
  // empty dims is refused too, as there would be nothing to split.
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
    // Checked here so that generateInitialTensors can build its constant from the identity without
    // testing it for null.
    if (!identityOf(*combiner.row, element)) return failure();
    // The partial result gets a separate trailing dimension for each tiled loop; that layout
    // presumes that the init's own dimensions do not vary with those loops.
    AffineMap map = op.getMatchingIndexingMap(op.getDpsInitOperand(init));
    for (unsigned dim : dims)
      if (map.isFunctionOfDim(dim)) return failure();
  }
  return success();
}

/// A tile cut to the iteration domain: a tile past its end, as of more threads than elements,
/// is empty and starts at the end.
struct Tile {
  SmallVector<OpFoldResult> offsets;
  SmallVector<OpFoldResult> sizes;
};

// Example with a domain of 10 elements from 0 and tiles of 4: the tile at 8 gets size min(4, 10 -
// 8) = 2, and a tile at 12 moves to offset 10 with size min(4, 10 - 10) = 0. Expects an offset for
// each entry of sizes, in loop order.
Tile clampTile(OpBuilder& b, Location loc, TilingInterface op, ArrayRef<OpFoldResult> offsets,
               ArrayRef<OpFoldResult> sizes) {
  TESKContext* context = b.getContext();
  AffineExpr s0 = getAffineSymbolExpr(0, context), s1 = getAffineSymbolExpr(1, context),
             s2 = getAffineSymbolExpr(2, context), s3 = getAffineSymbolExpr(3, context);
  AffineMap before = AffineMap::get(0, 3, {s0, s1 + s2}, context);
  // s3 is the offset already clamped by the first map, not the caller's. With the raw offset 12
  // the remainder would be 10 - 12 = -2 instead of 0.
  AffineMap within = AffineMap::get(0, 4, {s0, s1 + s2 - s3}, context);
  AffineMap nonNegative = AffineMap::get(0, 1, {s0, getAffineConstantExpr(0, context)}, context);
  SmallVector<Range> domain = op.getIterationDomain(b);
  Tile tile;
  for (size_t loop = 0; loop < sizes.size(); ++loop) {
    OpFoldResult offset = affine::makeComposedFoldedAffineMin(
        b, loc, before, {offsets[loop], domain[loop].size, domain[loop].offset});
    OpFoldResult size = affine::makeComposedFoldedAffineMin(
        b, loc, within, {sizes[loop], domain[loop].size, domain[loop].offset, offset});
    // A size that is a known constant of 0 or more stays as it is. One that is unknown, or known
    // to be negative, is raised to at least 0.
    std::optional<int64_t> known = getConstantIntValue(size);
    if (!known || *known < 0)
      size = affine::makeComposedFoldedAffineMax(b, loc, nonNegative, {size});
    tile.offsets.push_back(offset);
    tile.sizes.push_back(size);
  }
  return tile;
}

/// Where the tile lands in the partial result of init `init`: its box in the init, then along
/// each tiled loop the tile's positions (strategy 1) or the tile's own entry (strategy 2).
LogicalResult partialTilePosition(OpBuilder& b, Location loc, TilingInterface op, unsigned init,
                                  ReductionTilingStrategy strategy, ArrayRef<OpFoldResult> offsets,
                                  ArrayRef<OpFoldResult> sizes, const Tile& clamped,
                                  ArrayRef<unsigned> dims, SmallVector<OpFoldResult>& tileOffsets,
                                  SmallVector<OpFoldResult>& tileSizes) {
  // Appends the init's own dimensions to both lists first. The loop below then adds one entry per
  // tiled loop, in the order of dims, matching the shape that generateInitialTensors gives the
  // partial tensors.
  if (failed(op.getResultTilePosition(b, init, clamped.offsets, clamped.sizes, tileOffsets,
                                      tileSizes)))
    return failure();
  AffineExpr s0 = getAffineSymbolExpr(0, b.getContext()),
             s1 = getAffineSymbolExpr(1, b.getContext());
  for (unsigned dim : dims) {
    // Here each tile starts again at position 0, so entry i gathers the i-th element of each tile.
    // With 10 elements in tiles of 4, entry 1 folds elements 1, 5 and 9, while the last tile, of
    // size 2, touches only entries 0 and 1.
    if (strategy == ReductionTilingStrategy::PartialReductionOuterReduction) {
      tileOffsets.push_back(b.getIndexAttr(0));
      tileSizes.push_back(clamped.sizes[dim]);
    } else {
      // Uses the caller's offset and size, not the clamped ones. With tiles of 4, the tile at 8
      // owns entry 8 / 4 = 2; its clamped size of 2 would give entry 4, and an empty tile would
      // divide by 0.
      tileOffsets.push_back(affine::makeComposedFoldedAffineApply(b, loc, s0.floorDiv(s1),
                                                                  {offsets[dim], sizes[dim]}));
      tileSizes.push_back(b.getIndexAttr(1));
    }
  }
  return success();
}

bool isPartialStrategy(ReductionTilingStrategy strategy) {
  return strategy == ReductionTilingStrategy::PartialReductionOuterReduction ||
         strategy == ReductionTilingStrategy::PartialReductionOuterParallel;
}

// --- The model --------------------------------------------------------------------------------

FailureOr<SmallVector<Value>> generateInitialTensors(Operation* op, OpBuilder& b, Location loc,
                                                     ArrayRef<OpFoldResult> sizes,
                                                     ArrayRef<unsigned> dims) {
  LinalgOp linalgOp(op);
  if (failed(checkPartialReduction(linalgOp, dims))) return failure();
  for (unsigned dim : dims)
    if (dim >= sizes.size()) return failure();
  SmallVector<Value> partials;
  for (unsigned init = 0; init < linalgOp.getNumDpsInits(); ++init) {
    Value original = linalgOp.getDpsInits()[init];
    Type element = getElementTypeOrSelf(original.getType());
    // The init's own dimensions come first and the tiled loops after them, which is the layout
    // mergeReductions relies on. An init of shape 5 with one tiled loop of size 4 gives a 5x4
    // partial tensor.
    SmallVector<OpFoldResult> shape = tensor::getMixedSizes(b, loc, original);
    for (unsigned dim : dims) shape.push_back(sizes[dim]);
    Value empty = tensor::EmptyOp::create(b, loc, shape, element).getResult();
    // The partials start from the identity and not from the original init, whose values would
    // otherwise be folded in once per entry.
    Value identity =
        arith::ConstantOp::create(b, loc, getReductionIdentity(linalgOp, init)).getResult();
    partials.push_back(
        FillOp::create(b, loc, ValueRange{identity}, ValueRange{empty})->getResult(0));
  }
  return partials;
}

// Builds the op for one tile in three stages: tile the original op, take slices of the partial
// tensors as outputs, then build a generic op with the tiled op's inputs and body that writes
// those slices. Offsets and sizes need one entry per loop of the op, including the loops that are
// not being split, and partials one value per init.
FailureOr<TilingResult> tileToPartialReduction(Operation* op, OpBuilder& b, Location loc,
                                               ReductionTilingStrategy strategy,
                                               ValueRange partials, ArrayRef<OpFoldResult> offsets,
                                               ArrayRef<OpFoldResult> sizes,
                                               ArrayRef<unsigned> dims) {
  LinalgOp linalgOp(op);
  TilingInterface tileable(op);
  unsigned numLoops = linalgOp.getNumLoops();
  if (!isPartialStrategy(strategy) || failed(checkPartialReduction(linalgOp, dims)) ||
      offsets.size() != numLoops || sizes.size() != numLoops ||
      partials.size() != linalgOp.getNumDpsInits())
    return failure();

  // The tile of the op itself gives the slices of the inputs, windows and shifted indices
  // included; its body and input maps move to an op that writes the partial results.
  Tile clamped = clampTile(b, loc, tileable, offsets, sizes);
  FailureOr<TilingResult> tile = tileable.getTiledImplementation(b, clamped.offsets, clamped.sizes);
  // Only the first op is used below, so a tiling that yields several ops cannot be represented
  // here.
  if (failed(tile) || tile->tiledOps.size() != 1) return failure();
  LinalgOp tiled(tile->tiledOps.front());

  TilingResult result;
  SmallVector<Value> outputs;
  for (unsigned init = 0; init < partials.size(); ++init) {
    SmallVector<OpFoldResult> tileOffsets, tileSizes;
    if (failed(partialTilePosition(b, loc, tileable, init, strategy, offsets, sizes, clamped, dims,
                                   tileOffsets, tileSizes)))
      return failure();
    SmallVector<OpFoldResult> strides(tileOffsets.size(), b.getIndexAttr(1));
    auto slice =
        tensor::ExtractSliceOp::create(b, loc, partials[init], tileOffsets, tileSizes, strides);
    result.generatedSlices.push_back(slice);
    outputs.push_back(slice.getResult());
  }

  TESKContext* context = b.getContext();
  SmallVector<AffineMap> maps;
  // Maps go in operand order, inputs first and then inits, as the generic op expects them. The
  // input maps come from the tiled op because its inputs are the slices.
  for (OpOperand* input : tiled.getDpsInputOperands())
    maps.push_back(tiled.getMatchingIndexingMap(input));
  for (unsigned init = 0; init < partials.size(); ++init) {
    // Extends the init's original map by one result per split loop. For (d0, d1) -> (d0) with loop
    // 1 split, the outer-reduction form is (d0, d1) -> (d0, d1), and the outer-parallel form is
    // (d0, d1) -> (d0, 0), since its slice has size 1 there.
    AffineMap map = linalgOp.getMatchingIndexingMap(linalgOp.getDpsInitOperand(init));
    SmallVector<AffineExpr> results(map.getResults().begin(), map.getResults().end());
    for (unsigned dim : dims)
      results.push_back(strategy == ReductionTilingStrategy::PartialReductionOuterReduction
                            ? getAffineDimExpr(dim, context)
                            : getAffineConstantExpr(0, context));
    maps.push_back(AffineMap::get(numLoops, 0, results, context));
  }
  SmallVector<IteratorType> kinds = linalgOp.getIteratorTypesArray();
  // Each iteration of a split loop now writes its own entry, so the loop is no longer a reduction
  // inside the tile. In the other strategy the tile still reduces along it into a single entry,
  // and the kind stays.
  if (strategy == ReductionTilingStrategy::PartialReductionOuterReduction)
    for (unsigned dim : dims) kinds[dim] = IteratorType::parallel;

  SmallVector<Type> types;
  for (Value output : outputs) types.push_back(output.getType());
  Block* body = tiled.getBlock();
  SmallVector<Value> inputs(tiled.getDpsInputs().begin(), tiled.getDpsInputs().end());
  auto partial = GenericOp::create(b, loc, types, inputs, outputs, maps, kinds,
                                   [&](OpBuilder& nested, Location, ValueRange args) {
                                     // The new op has the same inputs and the same number of
                                     // outputs, so its block arguments line up one to one with the
                                     // old ones. The clone includes the terminator, which gives
                                     // the new body its yield.
                                     IRMapping mapping;
                                     mapping.map(body->getArguments(), args);
                                     for (Operation& bodyOp : *body) nested.clone(bodyOp, mapping);
                                   });

  // The tile of the op has served; it and the slice of the original init it read go.
  SmallVector<Operation*> initSlices;
  for (Value init : tiled.getDpsInits())
    if (Operation* def = init.getDefiningOp();
        def && std::find(tile->generatedSlices.begin(), tile->generatedSlices.end(), def) !=
                   tile->generatedSlices.end())
      initSlices.push_back(def);
  // Through a rewriter of the builder's listener, so that what heard of them being built hears
  // of them going.
  IRRewriter eraser(b);
  // Must come after the body has been cloned, since that block belongs to this op, and before the
  // slices, which have no free use count until their reader is gone.
  eraser.eraseOp(tiled.getOperation());
  for (Operation* slice : initSlices)
    if (slice->use_empty()) eraser.eraseOp(slice);
  // The remaining slices feed the new op's inputs, so they are kept and reported after the slices
  // of the partial tensors.
  for (Operation* slice : tile->generatedSlices)
    if (std::find(initSlices.begin(), initSlices.end(), slice) == initSlices.end())
      result.generatedSlices.push_back(slice);

  result.tiledOps.push_back(partial.getOperation());
  for (Value value : partial->getResults()) result.tiledValues.push_back(value);
  return result;
}

// Builds one reduce op per init. Each returned replacement has the type of the original init, so
// it can stand for the op's result of the same number.
FailureOr<MergeResult> mergeReductions(Operation* op, OpBuilder& b, Location loc,
                                       ValueRange partials, ArrayRef<unsigned> dims) {
  LinalgOp linalgOp(op);
  if (failed(checkPartialReduction(linalgOp, dims)) || partials.size() != linalgOp.getNumDpsInits())
    return failure();
  MergeResult result;
  for (unsigned init = 0; init < partials.size(); ++init) {
    Value original = linalgOp.getDpsInits()[init];
    auto type = cast<ShapedType>(original.getType());
    SmallVector<int64_t> reduced;
    // The split loops are the trailing dimensions of the partial tensor. An init of rank 1 with
    // two split loops has a rank 3 partial, reduced over dimensions 1 and 2.
    for (size_t i = 0; i < dims.size(); ++i) reduced.push_back(type.getRank() + i);
    // The partial results fold into the original init: it is counted once, here.
    auto merge = ReduceOp::create(b, loc, TypeRange{type}, ValueRange{partials[init]},
                                  ValueRange{original}, reduced);
    Combiner combiner = findCombiner(linalgOp, init);
    Type element = type.getElementType();
    // createBlock moves the insertion point into the reduce op's region. Restoring it at the end
    // of each iteration puts the next init's reduce op beside this one and not inside it.
    OpBuilder::InsertionGuard guard(b);
    Block* block = b.createBlock(&merge->getRegion(0), nullptr, {element, element}, {loc, loc});
    BlockArgument out = linalgOp.getRegionOutputArgs()[init];
    // The operand that is not the running value stood for one element's contribution; in the merge
    // a partial result takes its place. Mapping by role keeps the combiner's operand order,
    // whichever side the init was on.
    Value other =
        combiner.op->getOperand(0) == out ? combiner.op->getOperand(1) : combiner.op->getOperand(0);
    IRMapping mapping;
    mapping.map(other, block->getArgument(0));
    mapping.map(Value(out), block->getArgument(1));
    // Only the combiner is cloned, not the rest of the body: the work on each element was already
    // done in the tiles. Repeating a multiply-and-add body here would multiply again.
    Operation* combined = b.clone(*combiner.op, mapping);
    YieldOp::create(b, loc, combined->getResults());
    result.mergeOps.push_back(merge.getOperation());
    result.replacements.push_back(merge->getResult(0));
  }
  return result;
}

LogicalResult getPartialResultTilePosition(Operation* op, OpBuilder& b, unsigned resultNumber,
                                           ReductionTilingStrategy strategy,
                                           ArrayRef<OpFoldResult> offsets,
                                           ArrayRef<OpFoldResult> sizes, ArrayRef<unsigned> dims,
                                           SmallVector<OpFoldResult>& resultOffsets,
                                           SmallVector<OpFoldResult>& resultSizes) {
  LinalgOp linalgOp(op);
  if (!isPartialStrategy(strategy) || failed(checkPartialReduction(linalgOp, dims)) ||
      offsets.size() != linalgOp.getNumLoops() || sizes.size() != offsets.size())
    return failure();
  TilingInterface tileable(op);
  // Clamps in the same way as tileToPartialReduction, so for equal arguments the position returned
  // is the one its slice was taken at, and a tile can be written back where it was read.
  // resultNumber serves as the init index.
  Tile clamped = clampTile(b, op->getLoc(), tileable, offsets, sizes);
  return partialTilePosition(b, op->getLoc(), tileable, resultNumber, strategy, offsets, sizes,
                             clamped, dims, resultOffsets, resultSizes);
}

// The entries are positional, so their order must follow the fields of the interface's method
// struct.
const PartialReductionOpInterfaceMethods kPartialReductionMethods{
    &generateInitialTensors, &tileToPartialReduction, &mergeReductions,
    &getPartialResultTilePosition};

// An empty tag: only its TypeID is used, as the key under which the extension is registered.
struct PartialReductionExtension {};

}  // namespace

// Null when the init is out of range, its combiner is unknown, or the element type cannot hold the
// identity; callers that have not run checkPartialReduction must test for it.
TypedAttr getReductionIdentity(LinalgOp op, unsigned init) {
  Combiner combiner = findCombiner(op, init);
  if (!combiner.op) return {};
  return identityOf(*combiner.row, getElementTypeOrSelf(op.getDpsInits()[init].getType()));
}

void registerPartialReductionModels(DialectRegistry& registry) {
  registry.addExtension(TypeID::get<PartialReductionExtension>(), {"linalg"},
                        [](TESKContext* context, ArrayRef<Dialect*> dialects) {
                          for (const auto& impl : context->getImpl().opNames) {
                            OperationName name(impl.get());
                            // The context's op names span its dialects, so the names are narrowed
                            // to linalg, the only dialect this extension asks for, and then to the
                            // structured ops, because the methods treat the op as a LinalgOp
                            // without checking.
                            if (name.getDialect() != dialects[0] || !name.hasInterface<LinalgOp>())
                              continue;
                            name.attachInterface(TypeID::get<PartialReductionOpInterface>(),
                                                 &kPartialReductionMethods);
                          }
                        });
}

}  // namespace tesk::linalg
