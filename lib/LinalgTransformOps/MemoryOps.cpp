// Moving payload data into new buffers: promotion.
#include "tesk/dialects/gpu/GPUDialect.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/TransformTraits.h"
#include "tesk/transforms/memory/Promotion.h"

namespace tesk::transform {

// --- transform.structured.promote ------------------------------------------------------------

DiagnosedSilenceableFailure PromoteOp::applyToOne(TransformRewriter& rewriter,
                                                  linalg::LinalgOp target,
                                                  ApplyToEachResultList& results, TransformState&) {
  auto definite = [&]() { return emitDefaultDefiniteFailure(getOperation(), target); };
  linalg::LinalgPromotionOptions options;
  if (!getOperandsToPromote().empty()) {
    SmallVector<int64_t> positions;
    for (Attribute element : getOperandsToPromote().getValue())
      positions.push_back(static_cast<uint32_t>(cast<IntegerAttr>(element).getInt()));
    options.setOperandsToPromote(positions);
  }
  if (getUseFullTilesByDefault()) options.setUseFullTileBuffersByDefault(true);
  if (getUseOriginalSubviewSize()) options.setUseOriginalSubviewSize(true);
  if (getUseAlloca()) options.setUseAlloca(true);
  if (!getUseFullTileBuffers().empty()) {
    SmallVector<bool> flags;
    for (Attribute element : getUseFullTileBuffers().getValue())
      flags.push_back(cast<BoolAttr>(element).getValue());
    options.setUseFullTileBuffers(flags);
  }
  if (std::optional<uint64_t> alignment = getAlignment())
    options.setAlignment(static_cast<uint32_t>(*alignment));
  if (std::optional<Attribute> memorySpace = getMemorySpace()) options.setMemorySpace(*memorySpace);

  if (std::optional<ArrayAttr> mapping = getMapping()) {
    // Exactly one GPU memory-space mapping: an empty list, a longer one or a mapping of
    // another kind says nothing about where the buffers go.
    if (mapping->getValue().size() != 1) return definite();
    auto space = dyn_cast<gpu::GPUMemorySpaceMappingAttr>(mapping->getValue()[0]);
    if (!space) return definite();
    switch (space.getAddressSpace()) {
      case gpu::AddressSpace::Workgroup:
        options
            .setAllocationDeallocationFns(linalg::allocateWorkgroupMemory,
                                          linalg::deallocateWorkgroupMemory)
            .setCopyInOutFns(linalg::copyToWorkgroupMemory, linalg::copyToWorkgroupMemory);
        break;
      case gpu::AddressSpace::Private:
        options
            .setAllocationDeallocationFns(linalg::allocateGPUPrivateMemory,
                                          linalg::deallocateGPUPrivateMemory)
            .setCopyInOutFns(linalg::copyToGPUPrivateMemory, linalg::copyToGPUPrivateMemory);
        break;
      default:
        return definite();
    }
    options.setUseFullTileBuffers({false, false});
  }

  if (failed(linalg::promoteSubviewsPrecondition(target, options))) return definite();
  rewriter.setInsertionPoint(target);
  if (failed(linalg::promoteSubViews(rewriter, target, options))) return definite();
  results.push_back(target);
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
