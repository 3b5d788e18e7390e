// Lowering `linalg.pack` and `linalg.unpack` to tensor reshapes and a `linalg.transpose`.
#pragma once

#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

struct LowerPackResult {
  tensor::PadOp padOp;
  tensor::ExpandShapeOp expandShapeOp;
  TransposeOp transposeOp;
};

/// Lowers a pack:
///
///   p = pack x: 30x64 tiles [8, 16] dims [0, 1]
///     ->  x' = pad x to 32x64;  e = expand_shape x' to 4x8x4x16;  p = transpose e to 4x4x8x16
///
/// The pad fills with the pack's padding value (0 when it has none, for tiles that divide). With
/// `lowerPadLikeWithInsertSlice`, a pack whose outer dimensions are all 1, whose inner
/// dimensions keep their order and whose padded source is the destination with unit dimensions
/// left out becomes the pad and a `tensor.insert_slice` into the destination; the expand_shape
/// and the transpose are then null. Refuses an element type without a 0 when
/// the pack has no padding value.
FailureOr<LowerPackResult> lowerPack(RewriterBase& rewriter, PackOp packOp,
                                     bool lowerPadLikeWithInsertSlice = true);

struct LowerUnPackOpResult {
  tensor::EmptyOp emptyOp;
  TransposeOp transposeOp;
  tensor::CollapseShapeOp collapseShapeOp;
  tensor::ExtractSliceOp extractSliceOp;
  CopyOp copyOp;
};

/// Lowers an unpack:
///
///   u = unpack p: 4x4x8x16 into d: 30x64
///     ->  t = transpose p into empty 4x8x4x16;  c = collapse_shape t to 32x64;
///         s = extract_slice c[0, 0][30, 64];  u = copy s into d
///
/// With `lowerUnpadLikeWithExtractSlice`, an unpack whose outer dimensions are all 1, whose inner
/// dimensions keep their order and whose destination is the packed slice with unit dimensions
/// left out becomes one `tensor.extract_slice` of its source; the other four are then null.
FailureOr<LowerUnPackOpResult> lowerUnPack(RewriterBase& rewriter, UnPackOp unPackOp,
                                           bool lowerUnpadLikeWithExtractSlice = true);

}  // namespace tesk::linalg
