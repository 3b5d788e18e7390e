// Tiling an op of the tiling interface into loops of scf: a nest of `scf.for`, one loop per
// tiled dimension, that threads the destinations through iteration arguments, or one
// `scf.forall` whose iterations write disjoint tiles of shared outputs.
#pragma once

#include <functional>

#include "quab/Ranges.h"
#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/dialects/utils/LoopLikeInterface.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::scf {

struct SCFTilingOptions {
  /// Sizes (or thread counts) per loop, built at the builder's insertion point, before the op.
  using SizeComputationFunction = std::function<SmallVector<OpFoldResult>(OpBuilder&, Operation*)>;
  enum class LoopType : uint8_t { ForOp = 0, ForallOp = 1 };

  LoopType loopType = LoopType::ForOp;
  /// One size per loop; missing trailing entries and 0 leave a loop untiled.
  SizeComputationFunction tileSizeComputationFunction;
  /// One count of iterations per loop, for `scf.forall` only; when set, the tile sizes are not
  /// read: each loop is cut into that many tiles of ceildiv(extent, count) elements.
  SizeComputationFunction numThreadsComputationFunction;
  /// The order of the loops, outermost first, over loop positions; loops it leaves out follow
  /// in their own order.
  SmallVector<int64_t> interchangeVector;
  /// One device mapping attribute per dimension of the `scf.forall`.
  SmallVector<Attribute> mappingVector;
  ReductionTilingStrategy reductionStrategy = ReductionTilingStrategy::FullReduction;
  /// The reduction loops that a partial reduction tiles.
  SmallVector<unsigned> reductionDims;

  SCFTilingOptions& setLoopType(LoopType type) {
    loopType = type;
    return *this;
  }
  SCFTilingOptions& setTileSizeComputationFunction(SizeComputationFunction function) {
    tileSizeComputationFunction = std::move(function);
    return *this;
  }
  SCFTilingOptions& setTileSizes(ArrayRef<OpFoldResult> sizes);
  SCFTilingOptions& setNumThreads(ArrayRef<OpFoldResult> counts);
  SCFTilingOptions& setInterchange(ArrayRef<int64_t> interchange) {
    interchangeVector.assign(interchange.begin(), interchange.end());
    return *this;
  }
  SCFTilingOptions& setMapping(ArrayRef<Attribute> mapping) {
    mappingVector.assign(mapping.begin(), mapping.end());
    return *this;
  }
  SCFTilingOptions& setReductionTilingStrategy(ReductionTilingStrategy strategy) {
    reductionStrategy = strategy;
    return *this;
  }
  /// Keeps each dimension once, in the order of its first occurrence.
  SCFTilingOptions& setReductionDims(ArrayRef<unsigned> dims) {
    reductionDims.clear();
    for (unsigned dim : dims)
      if (!quab::is_contained(reductionDims, dim)) reductionDims.push_back(dim);
    return *this;
  }
};

struct SCFTilingResult {
  /// The ops that compute one tile.
  SmallVector<Operation*> tiledOps;
  /// The partial-result tensors a partial reduction starts from; empty otherwise.
  SmallVector<Value> initialValues;
  /// Outermost first: the `scf.for` nest, or the one `scf.forall`; empty when nothing is tiled.
  SmallVector<LoopLikeOpInterface> loops;
  /// One per result of the op tiled: what replaces it.
  SmallVector<Value> replacements;
  /// The ops that merge partial results; empty but for a partial reduction.
  SmallVector<Operation*> mergeOps;
  /// The slices of operands that the tile reads.
  SmallVector<Operation*> generatedSlices;
};

/// Tiles `op` at the rewriter's insertion point, which it keeps:
///
///   r = op(x)   ->   r = for i in 0..n step t { y = op(x[i : min(t, n - i)]) into r[i : ...] }
///
/// or one `scf.forall` over every tiled loop. A tile that divides its loop leaves no
/// `affine.min`, and tiles of static shape get static types. With no tiled loop the result is an
/// untiled copy of `op` and no loop. Leaves `op` itself in place: the caller replaces it by the
/// replacements. Refuses, with the reason, and changes nothing: a negative size or count, more
/// sizes than loops, an interchange that repeats or leaves the loops, thread counts with
/// `scf.for`, a reduction loop spread over `scf.forall` iterations, and a mapping of another
/// length than the `scf.forall`.
///
/// A partial reduction keeps what the tiles of `reductionDims` (all tiled reduction loops when
/// empty) compute apart, in partial tensors that start at the combiners' identities, and merges
/// them into the inits after the loops: over `scf.for` (`PartialReductionOuterReduction`) one
/// slot per element of a tile, over `scf.forall` (`PartialReductionOuterParallel`) one slot per
/// iteration. It also refuses an op whose combiner it does not know, a listed loop that is no
/// tiled reduction, and a loop kind that is not the strategy's.
FailureOr<SCFTilingResult> tileUsingSCF(RewriterBase& rewriter, TilingInterface op,
                                        const SCFTilingOptions& options);

/// The tensors that the results of `op` are written into: its tensor inits, or for an op
/// without inits (`tensor.pad`) new empty tensors of its result shapes. Fails when it cannot
/// tell them.
LogicalResult getOrCreateDestinations(OpBuilder& b, Location loc, Operation* op,
                                      SmallVectorImpl<Value>& destinations);

}  // namespace tesk::scf
