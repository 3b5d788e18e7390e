/*
 * Turns a 2-D convolution, depthwise convolution or pooling that is 1 wide along one image
 * dimension into the matching 1-D op. The table pairs the op names, `loopNamed` finds the image
 * loops, and `resultsOfLoop` translates a loop into the dimension it reads in each operand.
 * `dropDim` removes that dimension, and for tensors `foldingGroups` serves again to expand the 1-D
 * result to the old shape. Every check precedes the first op built, so a refusal leaves the IR as
 * it was.
 */
#include "tesk/transforms/structure/ConvolutionDownscaling.h"

#include <string>

#include "tesk/dialects/linalg/NamedOps.h"
#include "tesk/dialects/linalg/StructuredOps.h"
#include "tesk/dialects/memref/MemRefOps.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/tensor/TensorOps.h"
#include "tesk/ir/Context.h"

namespace tesk::linalg {
namespace {

/// Each 2-D op and the 1-D op it becomes; the loops of the dropped image dimension are named
/// `o<d>` (output) and `k<d>` (window) in both rows.
struct Downscaling {
  const char* from;
  const char* to;
};

// Both names of a pair must have the same layout: operands are passed on in order with one
// dimension removed and nothing transposed, so NHWC has to map to NWC and not to NCW.
const Downscaling kDownscalings[] = {
    {"linalg.conv_2d", "linalg.conv_1d"},
    {"linalg.conv_2d_nhwc_hwcf", "linalg.conv_1d_nwc_wcf"},
    {"linalg.conv_2d_nchw_fchw", "linalg.conv_1d_ncw_fcw"},
    {"linalg.depthwise_conv_2d_nhwc_hwc", "linalg.depthwise_conv_1d_nwc_wc"},
    {"linalg.depthwise_conv_2d_nchw_chw", "linalg.depthwise_conv_1d_ncw_cw"},
    {"linalg.pooling_nhwc_sum", "linalg.pooling_nwc_sum"},
    {"linalg.pooling_nchw_sum", "linalg.pooling_ncw_sum"},
    {"linalg.pooling_nhwc_max", "linalg.pooling_nwc_max"},
    {"linalg.pooling_nchw_max", "linalg.pooling_ncw_max"},
};

// The index of the word `name` in the space-separated `row.loops`, which callers use as the loop's
// number; ~0u when absent. In "n oh ow", `ow` gives 2. The row must have loop names, since the
// pointer is read at once.
unsigned loopNamed(const NamedOpRow& row, StringRef name) {
  unsigned position = 0;
  std::string word;
  for (const char* c = row.loops;; ++c) {
    if (*c && *c != ' ') {
      word += *c;
      continue;
    }
    // The end of the string passes through here like a space, so the last word is compared too.
    // Repeated spaces leave `word` empty and do not count as loops.
    if (!word.empty()) {
      if (StringRef(word) == name) return position;
      ++position;
    }
    word.clear();
    if (!*c) break;
  }
  return ~0u;
}

/// The grouping that folds unit dimension `dim` of a rank-`rank` value into a neighbour.
SmallVector<SmallVector<int64_t>> foldingGroups(int64_t dim, int64_t rank) {
  SmallVector<SmallVector<int64_t>> groups;
  // The next dimension is preferred, and the last one falls back to the previous: for rank 4,
  // `dim` 1 gives [[0], [1, 2], [3]] and `dim` 3 gives [[0], [1], [2, 3]].
  int64_t partner = dim + 1 < rank ? dim + 1 : dim - 1;
  for (int64_t d = 0; d < rank; ++d) {
    if (d == dim) continue;
    if (d == partner)
      groups.push_back(d < dim ? SmallVector<int64_t>{d, dim} : SmallVector<int64_t>{dim, d});
    else
      groups.push_back({d});
  }
  return groups;
}

/// `value` without dimension `dim`, which is read at 0 only. A tensor is sliced to 1 there and
/// the unit dimension folded into a neighbour, which leaves no doubt which dimension went; a
/// buffer takes a rank-reducing view, whose layout says which.
Value dropDim(RewriterBase& rewriter, Location loc, Value value, int64_t dim) {
  auto shaped = cast<ShapedType>(value.getType());
  int64_t rank = shaped.getRank();
  SmallVector<OpFoldResult> offsets(rank, rewriter.getIndexAttr(0)),
      strides(rank, rewriter.getIndexAttr(1));
  if (auto tensorType = dyn_cast<RankedTensorType>(shaped)) {
    // Any other size, static or known only at run time, needs the slice first: folding a longer
    // dimension would multiply it into its neighbour instead of dropping it.
    if (tensorType.getDimSize(dim) != 1) {
      SmallVector<OpFoldResult> sizes = tensor::getMixedSizes(rewriter, loc, value);
      sizes[dim] = rewriter.getIndexAttr(1);
      value =
          rewriter.create<tensor::ExtractSliceOp>(loc, value, offsets, sizes, strides).getResult();
    }
    return rewriter.create<tensor::CollapseShapeOp>(loc, value, foldingGroups(dim, rank))
        .getResult();
  }
  SmallVector<int64_t> staticSizes(shaped.getShape());
  staticSizes[dim] = 1;
  SmallVector<OpFoldResult> sizes;
  for (int64_t d = 0; d < rank; ++d)
    sizes.push_back(shaped.isDynamicDim(d)
                        ? OpFoldResult(rewriter.create<memref::DimOp>(loc, value, d).getResult())
                        : OpFoldResult(rewriter.getIndexAttr(shaped.getDimSize(d))));
  sizes[dim] = rewriter.getIndexAttr(1);
  // Shapes alone can be ambiguous: 1x1x8x3 without dimension 0 or without dimension 1 is 1x8x3
  // both times. The mask names the one to drop.
  SmallVector<bool> dropped(rank, false);
  dropped[dim] = true;
  MemRefType type = memref::SubViewOp::inferRankReducedResultType(
      cast<MemRefType>(shaped), SmallVector<int64_t>(rank, 0), staticSizes,
      SmallVector<int64_t>(rank, 1), dropped);
  return rewriter.create<memref::SubViewOp>(loc, type, value, offsets, sizes, strides).getResult();
}

/// The result of each operand's map that reads loop `loop`; -1 where none does.
SmallVector<int64_t> resultsOfLoop(ArrayRef<AffineMap> maps, unsigned loop) {
  SmallVector<int64_t> positions;
  for (AffineMap map : maps) {
    int64_t found = -1;
    for (unsigned r = 0; r < map.getNumResults(); ++r)
      if (map.getResult(r).isFunctionOfDim(loop)) found = r;
    positions.push_back(found);
  }
  return positions;
}

}  // namespace

FailureOr<LinalgOp> downscaleSizeOneWindowedConvolution(RewriterBase& rewriter, LinalgOp op) {
  StringRef name = op->getName().getStringRef();
  const Downscaling* entry = nullptr;
  for (const Downscaling& candidate : kDownscalings)
    if (name == candidate.from) entry = &candidate;
  if (!entry) return rewriter.notifyMatchFailure(op, "not a 2-D windowed op with a 1-D form");
  if (!op.hasPureTensorSemantics() && !op.hasPureBufferSemantics())
    return rewriter.notifyMatchFailure(op, "expected tensors only or buffers only");
  const NamedOpRow* row = lookupNamedOp(name);

  // Find the image dimension whose output and window are 1.
  SmallVector<int64_t> ranges = op.getStaticLoopRanges();
  int dropped = -1;
  // Height is tried first, so an op that is 1 wide along both dimensions loses its height and
  // becomes a 1-D op over the width.
  for (int d : {0, 1}) {
    unsigned output = loopNamed(*row, d == 0 ? "oh" : "ow");
    unsigned window = loopNamed(*row, d == 0 ? "kh" : "kw");
    if (ranges[output] == 1 && ranges[window] == 1) {
      dropped = d;
      break;
    }
  }
  if (dropped < 0)
    return rewriter.notifyMatchFailure(op, "no image dimension has a window and output of 1");
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  SmallVector<int64_t> positions = resultsOfLoop(maps, loopNamed(*row, dropped == 0 ? "oh" : "ow"));
  SmallVector<int64_t> windowPositions =
      resultsOfLoop(maps, loopNamed(*row, dropped == 0 ? "kh" : "kw"));
  // The output loop locates the dimension in the input and the init, the window loop in the
  // filter. For `conv_2d_nhwc_hwcf` losing its height, [1, -1, 1] and [1, 0, -1] merge into [1, 0,
  // 1].
  for (size_t i = 0; i < positions.size(); ++i)
    if (positions[i] < 0) positions[i] = windowPositions[i];

  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  Location loc = op->getLoc();
  SmallVector<Value> operands;
  // Views of buffers may be the first memref ops the context meets.
  if (op.hasPureBufferSemantics()) rewriter.getContext()->getOrLoadDialect("memref");
  for (OpOperand& operand : op->getOpOperands()) {
    int64_t position = positions[operand.getOperandNumber()];
    operands.push_back(position < 0 ? operand.get()
                                    : dropDim(rewriter, loc, operand.get(), position));
  }
  unsigned numInputs = op.getNumDpsInputs();
  SmallVector<NamedAttribute> attributes;
  if (row->numWindowDims) {
    // Keeps the entry of the surviving dimension, `1 - dropped`: strides [2, 3] become [3] when
    // the height goes and [2] when the width goes. An absent attribute, or one without exactly two
    // entries, counts as 1.
    auto keep = [&](StringRef attrName) {
      std::optional<Attribute> held = op->getInherentAttr(attrName);
      auto attr = held && *held ? dyn_cast<DenseI64ArrayAttr>(*held) : DenseI64ArrayAttr();
      int64_t value = attr && attr.getValue().size() == 2 ? attr.getValue()[1 - dropped] : 1;
      attributes.push_back(
          NamedAttribute(attrName, DenseI64ArrayAttr::get(op->getContext(), {value})));
    };
    keep("strides");
    keep("dilations");
  }
  OperationState state(loc, entry->to);
  // Operands were pushed one for one in their old order, so the old input count still separates
  // inputs from inits.
  buildStructuredOp(rewriter, state, ValueRange(operands).take_front(numInputs),
                    ValueRange(operands).drop_front(numInputs), attributes);
  Operation* reduced = rewriter.create(state);

  SmallVector<Value> replacements;
  if (op.hasPureTensorSemantics()) {
    // The output is 1 along the dropped dimension: the 1-D result covers all of it.
    Value init = op.getDpsInits()[0];
    auto type = cast<RankedTensorType>(init.getType());
    // The init is the last operand. Using the position at which it was collapsed makes the
    // expansion the exact inverse: 1x6x4 returns to 1x1x6x4 through [[0], [1, 2], [3]].
    int64_t position = positions[op->getNumOperands() - 1];
    SmallVector<OpFoldResult> shape = tensor::getMixedSizes(rewriter, loc, init);
    auto expand = rewriter.create<tensor::ExpandShapeOp>(
        loc, type, reduced->getResult(0), foldingGroups(position, type.getRank()), shape);
    replacements.push_back(expand.getResult());
  }
  // On buffers `replacements` is empty: the 1-D op writes through the views, and the old op just
  // goes away.
  rewriter.replaceOp(op, replacements);
  return LinalgOp(reduced);
}

}  // namespace tesk::linalg
