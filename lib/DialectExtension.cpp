#include "tesk/linalg/DialectExtension.h"

#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/gpu/GPUDialect.h"
#include "tesk/dialects/index/IndexDialect.h"
#include "tesk/dialects/linalg/LinalgDialect.h"
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/vector/VectorDialect.h"
#include "tesk/interpreter/TransformDialect.h"
#include "tesk/linalg/LinalgMatchOps.h"
#include "tesk/linalg/LinalgTransformOps.h"

namespace tesk::linalg {
namespace {

class LinalgTransformDialectExtension
    : public transform::TransformDialectExtension<LinalgTransformDialectExtension> {
 public:
  LinalgTransformDialectExtension() {
    declareDependentDialect<LinalgDialect>();
    // The dialects whose ops the transformations create.
    declareGeneratedDialect<affine::AffineDialect>();
    declareGeneratedDialect<arith::ArithDialect>();
    declareGeneratedDialect<index::IndexDialect>();
    declareGeneratedDialect<scf::SCFDialect>();
    declareGeneratedDialect<vector::VectorDialect>();
    declareGeneratedDialect<gpu::GPUDialect>();
    declareGeneratedDialect<tensor::TensorDialect>();
    // The transform ops, one a line, alphabetical by class name; the structured matchers come
    // after them.
    registerTransformOps<transform::ApplyDataLayoutPropagationPatternsOp>();
    registerTransformOps<transform::ApplyDecomposeTensorPackUnpackPatternsOp>();
    registerTransformOps<transform::ApplyDecomposeTensorPadPatternsOp>();
    registerTransformOps<transform::ApplyEraseUnnecessaryInputsPatternsOp>();
    registerTransformOps<transform::ApplyExtractSliceSinkingPatternsOp>();
    registerTransformOps<transform::ApplyFoldAddIntoDestPatternsOp>();
    registerTransformOps<transform::ApplyFoldIntoPackAndUnpackPatternsOp>();
    registerTransformOps<transform::ApplyFoldPackUnpackIntoEmptyPatternsOp>();
    registerTransformOps<transform::ApplyFoldUnitExtentDimsViaReshapesPatternsOp>();
    registerTransformOps<transform::ApplyFoldUnitExtentDimsViaSlicesPatternsOp>();
    registerTransformOps<transform::ApplyPadVectorizationPatternsOp>();
    registerTransformOps<transform::ApplyTilingCanonicalizationPatternsOp>();
    registerTransformOps<transform::BufferizeToAllocationOp>();
    registerTransformOps<transform::ContinuousTileSizesOp>();
    registerTransformOps<transform::ConvertConv2DToImg2ColOp>();
    registerTransformOps<transform::ConvertToLoopsOp>();
    registerTransformOps<transform::DecomposeInterfaceOp>();
    registerTransformOps<transform::DecomposeOp>();
    registerTransformOps<transform::DecomposeWinogradOp>();
    registerTransformOps<transform::EliminateLinalgOpAnchoredEmptyTensorsOp>();
    registerTransformOps<transform::FlattenElementwiseLinalgOp>();
    registerTransformOps<transform::FuseIntoContainingOp>();
    registerTransformOps<transform::FuseOp>();
    registerTransformOps<transform::GeneralizeOp>();
    registerTransformOps<transform::HoistPadBuildPackingLoopNestOp>();
    registerTransformOps<transform::HoistPadOp>();
    registerTransformOps<transform::HoistRedundantVectorBroadcastsOp>();
    registerTransformOps<transform::HoistRedundantVectorTransfersOp>();
    registerTransformOps<transform::InsertSliceToCopyOp>();
    registerTransformOps<transform::InterchangeOp>();
    registerTransformOps<transform::LinalgCopyToMemrefOp>();
    registerTransformOps<transform::LowerPackOp>();
    registerTransformOps<transform::LowerUnPackOp>();
    registerTransformOps<transform::MapCopyToThreadsOp>();
    registerTransformOps<transform::MatchOp>();
    registerTransformOps<transform::MultiTileSizesOp>();
    registerTransformOps<transform::PackGreedilyOp>();
    registerTransformOps<transform::PackOp>();
    registerTransformOps<transform::PackTransposeOp>();
    registerTransformOps<transform::PadOp>();
    registerTransformOps<transform::PadTilingInterfaceOp>();
    registerTransformOps<transform::PromoteOp>();
    registerTransformOps<transform::PromoteTensorOp>();
    registerTransformOps<transform::ReplaceOp>();
    registerTransformOps<transform::RewriteInDestinationPassingStyleOp>();
    registerTransformOps<transform::ScalarizeOp>();
    registerTransformOps<transform::SpecializeOp>();
    registerTransformOps<transform::SplitOp>();
    registerTransformOps<transform::SplitReductionOp>();
    registerTransformOps<transform::TileReductionUsingForOp>();
    registerTransformOps<transform::TileReductionUsingForallOp>();
    registerTransformOps<transform::TileUsingForOp>();
    registerTransformOps<transform::TileUsingForallOp>();
    registerTransformOps<transform::TransposeConv2DOp>();
    registerTransformOps<transform::TransposeMatmulOp>();
    registerTransformOps<transform::VectorizeChildrenAndApplyPatternsOp>();
    registerTransformOps<transform::VectorizeOp>();
    registerTransformOps<transform::WinogradConv2DOp>();
    registerTransformOps<
        transform::MatchStructuredBodyOp, transform::MatchStructuredClassifyContractionDimsOp,
        transform::MatchStructuredClassifyConvolutionDimsOp, transform::MatchStructuredDimOp,
        transform::MatchStructuredElementalBitwidthOp, transform::MatchStructuredInitOp,
        transform::MatchStructuredInputOp, transform::MatchStructuredNumInitsOp,
        transform::MatchStructuredNumInputsOp, transform::MatchStructuredOp,
        transform::MatchStructuredRankOp, transform::MatchStructuredResultOp,
        transform::MatchStructuredYieldOp>();
  }
};

}  // namespace

void registerTransformDialectExtension(DialectRegistry& registry) {
  registry.addExtension(std::make_unique<LinalgTransformDialectExtension>());
}

}  // namespace tesk::linalg
