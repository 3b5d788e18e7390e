// The interface of ops that can compute a tile of their iteration space on their own, and of
// those among them that can also compute a partial reduction.
//
// An op's iteration domain is a box of loops, each with an offset, a size and a stride (the
// stride is 1 for every op here). A tile is a sub-box given by offsets and sizes, one per loop;
// tiling an op at a tile builds, at the builder's insertion point, ops that compute exactly the
// part of the results that the tile produces, reading slices of the operands.
#pragma once

#include "tesk/dialects/utils/IteratorType.h"
#include "tesk/ir/Builders.h"
#include "tesk/ir/OpDefinition.h"
#include "tesk/ir/OpFoldResult.h"

namespace tesk {

/// One loop of an iteration domain.
struct Range {
  OpFoldResult offset;
  OpFoldResult size;
  OpFoldResult stride;
};

/// What tiling built: the ops that compute the tile, the values of the tile (one per result of
/// the op tiled, or the one result asked for), and the slices of operands taken on the way.
struct TilingResult {
  SmallVector<Operation*> tiledOps;
  SmallVector<Value> tiledValues;
  SmallVector<Operation*> generatedSlices;
};

struct TilingInterfaceMethods {
  SmallVector<utils::IteratorType> (*getLoopIteratorTypes)(Operation* op) = nullptr;
  SmallVector<Range> (*getIterationDomain)(Operation* op, OpBuilder& b) = nullptr;
  FailureOr<TilingResult> (*getTiledImplementation)(Operation* op, OpBuilder& b,
                                                    ArrayRef<OpFoldResult> offsets,
                                                    ArrayRef<OpFoldResult> sizes) = nullptr;
  LogicalResult (*getResultTilePosition)(Operation* op, OpBuilder& b, unsigned resultNumber,
                                         ArrayRef<OpFoldResult> offsets,
                                         ArrayRef<OpFoldResult> sizes,
                                         SmallVector<OpFoldResult>& resultOffsets,
                                         SmallVector<OpFoldResult>& resultSizes) = nullptr;
  FailureOr<TilingResult> (*generateResultTileValue)(Operation* op, OpBuilder& b,
                                                     unsigned resultNumber,
                                                     ArrayRef<OpFoldResult> offsets,
                                                     ArrayRef<OpFoldResult> sizes) = nullptr;
  LogicalResult (*generateScalarImplementation)(Operation* op, OpBuilder& b, Location loc,
                                                ValueRange ivs) = nullptr;
};

class TilingInterface : public OpInterface<TilingInterface, TilingInterfaceMethods> {
 public:
  using OpInterface::OpInterface;

  /// One kind per loop of the iteration domain, in loop order.
  SmallVector<utils::IteratorType> getLoopIteratorTypes() const {
    return getMethods()->getLoopIteratorTypes(getOperation());
  }
  /// The loops' offsets, sizes and strides; builds at `b` what a dynamic size needs.
  SmallVector<Range> getIterationDomain(OpBuilder& b) const {
    return getMethods()->getIterationDomain(getOperation(), b);
  }
  /// Builds the ops computing the tile at `offsets` and `sizes` (one each per loop); the tiled
  /// values are the tile of every result, in result order. Leaves the op itself alone.
  FailureOr<TilingResult> getTiledImplementation(OpBuilder& b, ArrayRef<OpFoldResult> offsets,
                                                 ArrayRef<OpFoldResult> sizes) const {
    return getMethods()->getTiledImplementation(getOperation(), b, offsets, sizes);
  }
  /// Where the tile at `offsets` and `sizes` lands in result `resultNumber`.
  LogicalResult getResultTilePosition(OpBuilder& b, unsigned resultNumber,
                                      ArrayRef<OpFoldResult> offsets, ArrayRef<OpFoldResult> sizes,
                                      SmallVector<OpFoldResult>& resultOffsets,
                                      SmallVector<OpFoldResult>& resultSizes) const {
    return getMethods()->getResultTilePosition(getOperation(), b, resultNumber, offsets, sizes,
                                               resultOffsets, resultSizes);
  }
  /// Builds the ops computing the part of result `resultNumber` at `offsets` and `sizes`, which
  /// are positions in that result, not loops. Fails where that part is not one tile of loops.
  FailureOr<TilingResult> generateResultTileValue(OpBuilder& b, unsigned resultNumber,
                                                  ArrayRef<OpFoldResult> offsets,
                                                  ArrayRef<OpFoldResult> sizes) const {
    return getMethods()->generateResultTileValue(getOperation(), b, resultNumber, offsets, sizes);
  }
  /// Builds the body of the innermost loop of a scalar loop nest, given one induction variable
  /// per loop; works on buffers only.
  LogicalResult generateScalarImplementation(OpBuilder& b, Location loc, ValueRange ivs) const {
    // Not every model has a scalar form.
    if (!getMethods()->generateScalarImplementation) return failure();
    return getMethods()->generateScalarImplementation(getOperation(), b, loc, ivs);
  }
};

/// How a partial reduction keeps its partial results: one per tile of the reduction loops, each
/// the size of a tile (strategy 1, `scf.for`), or one per thread of an `scf.forall` (strategy 2).
enum class ReductionTilingStrategy : uint8_t {
  FullReduction = 0,
  PartialReductionOuterReduction = 1,
  PartialReductionOuterParallel = 2,
};

/// What merging partial results built: the merging ops and the values replacing the op's
/// results.
struct MergeResult {
  SmallVector<Operation*> mergeOps;
  SmallVector<Value> replacements;
};

struct PartialReductionOpInterfaceMethods {
  FailureOr<SmallVector<Value>> (*generateInitialTensorForPartialReduction)(
      Operation* op, OpBuilder& b, Location loc, ArrayRef<OpFoldResult> sizes,
      ArrayRef<unsigned> reductionDims) = nullptr;
  FailureOr<TilingResult> (*tileToPartialReduction)(Operation* op, OpBuilder& b, Location loc,
                                                    ReductionTilingStrategy strategy,
                                                    ValueRange init, ArrayRef<OpFoldResult> offsets,
                                                    ArrayRef<OpFoldResult> sizes,
                                                    ArrayRef<unsigned> reductionDims) = nullptr;
  FailureOr<MergeResult> (*mergeReductions)(Operation* op, OpBuilder& b, Location loc,
                                            ValueRange partialReduce,
                                            ArrayRef<unsigned> reductionDims) = nullptr;
  LogicalResult (*getPartialResultTilePosition)(Operation* op, OpBuilder& b, unsigned resultNumber,
                                                ReductionTilingStrategy strategy,
                                                ArrayRef<OpFoldResult> offsets,
                                                ArrayRef<OpFoldResult> sizes,
                                                ArrayRef<unsigned> reductionDims,
                                                SmallVector<OpFoldResult>& resultOffsets,
                                                SmallVector<OpFoldResult>& resultSizes) = nullptr;
};

/// Ops whose reduction loops can be tiled into partial results that are merged afterwards. Every
/// such op also implements `TilingInterface`, which `getTilingInterface` gives.
class PartialReductionOpInterface
    : public OpInterface<PartialReductionOpInterface, PartialReductionOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;

  TilingInterface getTilingInterface() const { return TilingInterface(getOperation()); }
  SmallVector<utils::IteratorType> getLoopIteratorTypes() const {
    return getTilingInterface().getLoopIteratorTypes();
  }

  /// The partial-result tensors, each filled with its combiner's identity; `sizes` are the tile
  /// sizes, one per loop.
  FailureOr<SmallVector<Value>> generateInitialTensorForPartialReduction(
      OpBuilder& b, Location loc, ArrayRef<OpFoldResult> sizes,
      ArrayRef<unsigned> reductionDims) const {
    return getMethods()->generateInitialTensorForPartialReduction(getOperation(), b, loc, sizes,
                                                                  reductionDims);
  }
  /// Builds the ops that fold the tile at `offsets` and `sizes` into the partial results `init`.
  FailureOr<TilingResult> tileToPartialReduction(OpBuilder& b, Location loc,
                                                 ReductionTilingStrategy strategy, ValueRange init,
                                                 ArrayRef<OpFoldResult> offsets,
                                                 ArrayRef<OpFoldResult> sizes,
                                                 ArrayRef<unsigned> reductionDims) const {
    return getMethods()->tileToPartialReduction(getOperation(), b, loc, strategy, init, offsets,
                                                sizes, reductionDims);
  }
  /// Combines the partial results into the op's results, the original inits counted once.
  FailureOr<MergeResult> mergeReductions(OpBuilder& b, Location loc, ValueRange partialReduce,
                                         ArrayRef<unsigned> reductionDims) const {
    return getMethods()->mergeReductions(getOperation(), b, loc, partialReduce, reductionDims);
  }
  /// Where the partial tile lands in partial result `resultNumber`.
  LogicalResult getPartialResultTilePosition(OpBuilder& b, unsigned resultNumber,
                                             ReductionTilingStrategy strategy,
                                             ArrayRef<OpFoldResult> offsets,
                                             ArrayRef<OpFoldResult> sizes,
                                             ArrayRef<unsigned> reductionDims,
                                             SmallVector<OpFoldResult>& resultOffsets,
                                             SmallVector<OpFoldResult>& resultSizes) const {
    return getMethods()->getPartialResultTilePosition(getOperation(), b, resultNumber, strategy,
                                                      offsets, sizes, reductionDims, resultOffsets,
                                                      resultSizes);
  }
};

}  // namespace tesk
