// Padding a structured op to static shapes: each operand grows, by a `tensor.pad` at its high
// end, to the size that the padded loops need, the op is computed on the padded operands, and
// the part of each result that the original op computes is sliced out and copied back. Two
// forms: by padding dimensions and multiples, and, for any tileable op with indexing maps, by one
// padding size per loop.
#pragma once

#include <map>
#include <optional>

#include "tesk/dialects/interfaces/TilingInterface.h"
#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

struct LinalgPaddingOptions {
  /// One per operand, in operand order: a typed attribute of the operand's element type or a
  /// poison attribute. An operand without an entry gets a value that cannot change the result,
  /// or the rewrite refuses.
  SmallVector<Attribute> paddingValues;
  /// The loops whose ranges grow.
  SmallVector<int64_t> paddingDimensions;
  /// One per padding dimension: its range grows to the next multiple of this. Absent means 1.
  std::optional<SmallVector<int64_t>> padToMultipleOf;
  /// Sizes given for (operand number, operand dimension), which win over the computed ones.
  std::map<std::pair<unsigned, unsigned>, OpFoldResult> sizeToPadTo;
  /// One per operand: pad it even where its shape does not change.
  SmallVector<bool> nofoldFlags;
  /// Kept for the options' callers; the rewrite does not read them.
  SmallVector<SmallVector<int64_t>> transposePaddings;
  SmallVector<int64_t> hoistPaddings;
  enum class CopyBackOp : int8_t {
    None = 0,
    BufferizationMaterializeInDestination = 1,
    LinalgCopy = 2,
  };
  CopyBackOp copyBackOp = CopyBackOp::BufferizationMaterializeInDestination;
};

/// Pads `op` as `options` say:
///
///   r = op(a: 100x60, b: 60x?)   ->   pa = pad a to 128x64;  pb = pad b to 64x?
///                                     p = op(pa, pb);  r' = copy(p[0:100, 0:?]) into init
///
/// Each padded loop grows to the next multiple of its multiple above the constant upper bound
/// of its range, so that a partial tile pads to a full one. An operand dimension that a padded
/// loop indexes directly takes that size; one that a window indexes (a convolution's `h + kh`)
/// takes the extent the grown loops reach. Sets `padded`, one replacement value per result of
/// `op` (it does not replace `op`), and the new pads in operand order. Refuses, changing nothing,
/// buffers, a padding dimension out of range, a multiple below 1 or a count of multiples unlike
/// that of the dimensions, a loop without a constant upper bound, a padding value of another
/// type, an operand without a value where no value leaves the result unchanged, and a copy-back
/// op whose dialect the context lacks.
LogicalResult rewriteAsPaddedOp(RewriterBase& rewriter, LinalgOp op,
                                const LinalgPaddingOptions& options, LinalgOp& padded,
                                SmallVector<Value>& replacements,
                                SmallVector<tensor::PadOp>& padOps);

struct PadTilingInterfaceOptions {
  /// As in `LinalgPaddingOptions`.
  SmallVector<Attribute> paddingValues;
  /// One per leading loop: the range it grows to, or with `padToMultipleOf` the number whose next
  /// multiple it grows to. 0, and loops past the list, stay as they are. Each a constant.
  SmallVector<OpFoldResult> paddingSizes;
  bool padToMultipleOf = false;
};

struct PadTilingInterfaceResult {
  SmallVector<tensor::PadOp> padOps;
  TilingInterface paddedOp;
  SmallVector<Value> replacements;
};

/// Pads `op` so that each loop runs over its padding size, as the other form does, at the
/// rewriter's insertion point; the results are sliced back out without a copy. Refuses, changing
/// nothing, an op without indexing maps, more sizes than loops, a size that is negative or not a
/// constant, a size below the loop's constant upper bound, and what the other form refuses.
FailureOr<PadTilingInterfaceResult> rewriteAsPaddedOp(RewriterBase& rewriter, TilingInterface op,
                                                      const PadTilingInterfaceOptions& options);

/// The padding value for input `operand` of `op` that leaves every result unchanged when the
/// padded elements take part in a reduction: the combiner's identity when the input reaches it
/// directly, 0 when it reaches a sum through a product. Null when there is none.
TypedAttr getNeutralPaddingValue(LinalgOp op, OpOperand* operand);

}  // namespace tesk::linalg
