/*
 * Fills a registry with the payload dialects and then adds the tiling interface models for linalg.
 * Only the registry passed in is touched: no context is taken here, and nothing is returned or
 * checked.
 */
#include "tesk/dialects/Registration.h"

#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/bufferization/BufferizationDialect.h"
#include "tesk/dialects/builtin/BuiltinDialect.h"
#include "tesk/dialects/func/FuncDialect.h"
#include "tesk/dialects/gpu/GPUDialect.h"
#include "tesk/dialects/index/IndexDialect.h"
#include "tesk/dialects/linalg/LinalgDialect.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/math/MathDialect.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/ub/UBDialect.h"
#include "tesk/dialects/vector/VectorDialect.h"

namespace tesk {

void registerPayloadDialects(DialectRegistry& registry) {
  registry.insert<BuiltinDialect>();
  registry.insert<arith::ArithDialect>();
  registry.insert<func::FuncDialect>();
  registry.insert<index::IndexDialect>();
  registry.insert<math::MathDialect>();
  registry.insert<ub::UBDialect>();
  registry.insert<tensor::TensorDialect>();
  registry.insert<memref::MemRefDialect>();
  registry.insert<affine::AffineDialect>();
  registry.insert<scf::SCFDialect>();
  registry.insert<linalg::LinalgDialect>();
  registry.insert<vector::VectorDialect>();
  registry.insert<gpu::GPUDialect>();
  registry.insert<bufferization::BufferizationDialect>();
  // A separate call, made once LinalgDialect has been inserted. A host that inserted the dialects
  // one by one would have to make this call too to end up with the same registry.
  linalg::registerTilingInterfaceModels(registry);
}

}  // namespace tesk
