/*
 * Plugs the structured transform ops and matchers into the transform dialect. The one public
 * function hands an extension object to a dialect registry, and the object's constructor does all
 * the declaring: first the dialect the ops depend on, then the dialects whose ops the rewrites may
 * create, then the op classes in two groups. No transformation runs here and no state is kept
 * outside the extension object.
 */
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

// The class passes itself to its base as the template argument and adds no members of its own, so
// everything it contributes is declared in the constructor. Being in an unnamed namespace, it can
// be reached only through the registration function below.
class LinalgTransformDialectExtension
    : public transform::TransformDialectExtension<LinalgTransformDialectExtension> {
 public:
  LinalgTransformDialectExtension() {
    // Linalg is the one dialect declared as a dependency; the seven that follow are declared as
    // generated.
    declareDependentDialect<LinalgDialect>();
    // The dialects whose ops the transformations create.
    declareGeneratedDialect<affine::AffineDialect>();
    // An op added to the lists below whose rewrite creates ops of a dialect not named here needs
    // that dialect declared here as well.
    declareGeneratedDialect<arith::ArithDialect>();
    declareGeneratedDialect<index::IndexDialect>();
    declareGeneratedDialect<scf::SCFDialect>();
    declareGeneratedDialect<vector::VectorDialect>();
    declareGeneratedDialect<gpu::GPUDialect>();
    declareGeneratedDialect<tensor::TensorDialect>();
    // Two registrars: the transform ops, alphabetical by class name, then the structured
    // matchers.
    registerTransformOps<
        transform::ApplyDataLayoutPropagationPatternsOp,
        transform::ApplyDecomposeTensorPackUnpackPatternsOp,
        transform::ApplyDecomposeTensorPadPatternsOp,
        transform::ApplyEraseUnnecessaryInputsPatternsOp,
        transform::ApplyExtractSliceSinkingPatternsOp, transform::ApplyFoldAddIntoDestPatternsOp,
        transform::ApplyFoldIntoPackAndUnpackPatternsOp,
        transform::ApplyFoldPackUnpackIntoEmptyPatternsOp,
        transform::ApplyFoldUnitExtentDimsViaReshapesPatternsOp,
        transform::ApplyFoldUnitExtentDimsViaSlicesPatternsOp,
        transform::ApplyPadVectorizationPatternsOp,
        transform::ApplyTilingCanonicalizationPatternsOp, transform::BufferizeToAllocationOp,
        transform::ContinuousTileSizesOp, transform::ConvertConv2DToImg2ColOp,
        transform::ConvertToLoopsOp, transform::DecomposeInterfaceOp, transform::DecomposeOp,
        transform::DecomposeWinogradOp, transform::EliminateLinalgOpAnchoredEmptyTensorsOp,
        transform::FlattenElementwiseLinalgOp, transform::FuseIntoContainingOp, transform::FuseOp,
        transform::GeneralizeOp, transform::HoistPadBuildPackingLoopNestOp, transform::HoistPadOp,
        transform::HoistRedundantVectorBroadcastsOp, transform::HoistRedundantVectorTransfersOp,
        transform::InsertSliceToCopyOp, transform::InterchangeOp, transform::LinalgCopyToMemrefOp,
        transform::LowerPackOp, transform::LowerUnPackOp, transform::MapCopyToThreadsOp,
        transform::MatchOp, transform::MultiTileSizesOp, transform::PackGreedilyOp,
        transform::PackOp, transform::PackTransposeOp, transform::PadOp,
        transform::PadTilingInterfaceOp, transform::PromoteOp, transform::PromoteTensorOp,
        transform::ReplaceOp, transform::RewriteInDestinationPassingStyleOp, transform::ScalarizeOp,
        transform::SpecializeOp, transform::SplitOp, transform::SplitReductionOp,
        transform::TileReductionUsingForOp, transform::TileReductionUsingForallOp,
        transform::TileUsingForOp, transform::TileUsingForallOp, transform::TransposeConv2DOp,
        transform::TransposeMatmulOp, transform::VectorizeChildrenAndApplyPatternsOp,
        transform::VectorizeOp, transform::WinogradConv2DOp>();
    // MatchStructuredOp has to be registered along with its predicates: the predicate trait's
    // verifier accepts an op only directly inside a MatchStructuredOp. MatchOp is not part of this
    // group and stands in the first list.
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

// The extension is constructed during this call, so its declarations are recorded at once; the
// registry then owns the object.
void registerTransformDialectExtension(DialectRegistry& registry) {
  registry.addExtension(std::make_unique<LinalgTransformDialectExtension>());
}

}  // namespace tesk::linalg
