/*
 * Collects the canonicalization patterns of a fixed list of ops through the hooks the ops
 * registered, then adds the patterns that merge consecutive slices.
 */
#include "tesk/transforms/rewrites/TilingCanonicalization.h"

#include "tesk/ir/OpDescription.h"
#include "tesk/ir/OperationName.h"
#include "tesk/transforms/tiling/SliceCleanup.h"

namespace tesk::linalg {

// The ops whose canonicalizations serve tiled code, by name so that dialects not loaded are
// skipped.
static const char* const kTiledOps[] = {
    "affine.apply",
    "affine.max",
    "affine.min",
    "linalg.fill",
    "memref.alloc",
    "memref.alloca",
    "scf.for",
    "scf.forall",
    "scf.if",
    "tensor.empty",
    "tensor.extract_slice",
    "tensor.insert_slice",
    "tensor.pad",
    "tensor.parallel_insert_slice",
};

void populateLinalgTilingCanonicalizationPatterns(RewritePatternSet& patterns) {
  TESKContext* context = patterns.getContext();
  for (const char* name : kTiledOps) {
    // Names are looked up during this call, so ops registered in the context later add nothing to
    // `patterns`.
    std::optional<RegisteredOperationName> op = RegisteredOperationName::lookup(name, context);
    if (!op) continue;
    // The hook is optional; an op without one is passed over.
    if (auto hook = op->getDescription()->hooks.getCanonicalizationPatterns)
      hook(patterns, context);
  }
  tensor::populateMergeConsecutiveInsertExtractSlicePatterns(patterns);
}

}  // namespace tesk::linalg
