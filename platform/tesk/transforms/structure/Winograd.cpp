// The Winograd form of a convolution, and its transform ops as ordinary structured ops.
#include "tesk/transforms/structure/Winograd.h"

#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/arith/MakeConstant.h"
#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/linalg/Winograd.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/Context.h"

namespace tesk::linalg {
namespace {

/// The extents of `value`: index attributes where static, `tensor.dim` where dynamic.
SmallVector<OpFoldResult> sizesOf(RewriterBase& rewriter, Location loc, Value value) {
  SmallVector<OpFoldResult> sizes;
  for (int64_t dim = 0; dim < cast<ShapedType>(value.getType()).getRank(); ++dim)
    sizes.push_back(makeDimSize(rewriter, loc, value, dim));
  return sizes;
}

// A new tensor of `sizes` holding zeros, for ops that accumulate into their init. `element` must
// be a float type, since the zero is built as a `FloatAttr`.
Value zeroFilled(RewriterBase& rewriter, Location loc, ArrayRef<OpFoldResult> sizes, Type element) {
  Value empty = tensor::EmptyOp::create(rewriter, loc, sizes, element)->getResult(0);
  Value zero =
      arith::makeConstant(rewriter, FloatAttr::get(element, 0.0), element, loc)->getResult(0);
  return FillOp::create(rewriter, loc, ValueRange{zero}, ValueRange{empty})->getResult(0);
}

/// The product of `sizes`: a constant, or a multiple of the dynamic ones.
OpFoldResult productOf(RewriterBase& rewriter, Location loc, ArrayRef<OpFoldResult> sizes) {
  // Static factors are gathered into one number and dynamic ones into a chain of multiplications,
  // so {3, ?, 4} becomes the unknown extent times 12, and {3, 3, 2} becomes the attribute 18 with
  // no op built. An empty list gives 1.
  int64_t constant = 1;
  Value dynamic;
  for (OpFoldResult size : sizes) {
    if (std::optional<int64_t> value = getConstantIntValue(size)) {
      constant *= *value;
      continue;
    }
    Value factor = getValueOrCreateConstantIndexOp(rewriter, loc, size);
    dynamic =
        dynamic ? arith::MulIOp::create(rewriter, loc, dynamic, factor)->getResult(0) : factor;
  }
  if (!dynamic) return rewriter.getIndexAttr(constant);
  return affine::makeComposedFoldedAffineApply(
      rewriter, loc, getAffineSymbolExpr(0, rewriter.getContext()) * constant, {dynamic});
}

/// The static shape of `sizes`, dynamic where a size is a value.
SmallVector<int64_t> shapeOf(ArrayRef<OpFoldResult> sizes) {
  SmallVector<int64_t> shape;
  for (OpFoldResult size : sizes)
    shape.push_back(getConstantIntValue(size).value_or(ShapedType::kDynamic));
  return shape;
}

/// A `rows x cols` constant tensor of `values`, row-major.
Value matrixConstant(RewriterBase& rewriter, Location loc, const std::vector<double>& values,
                     int64_t rows, int64_t cols, Type element) {
  // `values` must hold exactly rows * cols numbers. They are doubles, and each is converted to the
  // precision of `element` when its attribute is made.
  auto type = RankedTensorType::get({rows, cols}, element);
  SmallVector<Attribute> elements;
  for (double value : values) elements.push_back(FloatAttr::get(element, value));
  Attribute dense = DenseElementsAttr::get(type, elements);
  return arith::makeConstant(rewriter, dense, type, loc)->getResult(0);
}

AffineMap mapOf(unsigned numLoops, ArrayRef<AffineExpr> results, TESKContext* context) {
  return AffineMap::get(numLoops, 0, results, context);
}

/// The body out + x * y * z of the decompositions.
void productBody(OpBuilder& b, Location loc, ValueRange args) {
  // The argument order is fixed by the operand order of the generic ops: the row matrix, the
  // column matrix, the data, then the running sum. As the sum starts from the init's element,
  // those ops need a zero-filled init.
  Value product = arith::MulFOp::create(b, loc, args[0], args[1])->getResult(0);
  product = arith::MulFOp::create(b, loc, product, args[2])->getResult(0);
  Value sum = arith::AddFOp::create(b, loc, args[3], product)->getResult(0);
  YieldOp::create(b, loc, ValueRange{sum});
}

}  // namespace

FailureOr<Operation*> winogradConv2D(RewriterBase& rewriter, Conv2DNhwcFhwcOp op,
                                     WinogradConv2DFmr fmr) {
  LinalgOp linalgOp(op);
  if (!linalgOp.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(op, "expected an op on tensors");
  // Absent attributes pass, as they mean 1 along both dimensions.
  for (std::optional<ArrayRef<int64_t>> values : {op.getStrides(), op.getDilations()})
    if (values)
      for (int64_t value : *values)
        if (value != 1)
          return rewriter.notifyMatchFailure(op, "expected strides and dilations of 1");
  Value input = linalgOp.getDpsInputs()[0], filter = linalgOp.getDpsInputs()[1];
  Value init = linalgOp.getDpsInits()[0];
  auto inputType = cast<RankedTensorType>(input.getType());
  auto filterType = cast<RankedTensorType>(filter.getType());
  auto outputType = cast<RankedTensorType>(init.getType());
  // The window selects the matrices and fixes the static extents of the transformed tensors, so it
  // must be known now. Other extents may stay dynamic.
  if (filterType.isDynamicDim(1) || filterType.isDynamicDim(2))
    return rewriter.notifyMatchFailure(op, "expected a static filter window");
  Type element = outputType.getElementType();
  if (!isa<FloatType>(element) || inputType.getElementType() != element ||
      filterType.getElementType() != element)
    return rewriter.notifyMatchFailure(op, "expected float elements of one type");
  WinogradMatrices full = getWinogradMatrices(fmr);
  int64_t kh = filterType.getDimSize(1), kw = filterType.getDimSize(2);
  // With r = 3 this admits windows of 3x3, 3x1 and 1x3. It refuses 5x5, and also 1x1, where
  // neither dimension would be transformed.
  if ((kh != full.r && kh != 1) || (kw != full.r && kw != 1) || (kh == 1 && kw == 1))
    return rewriter.notifyMatchFailure(op, "the filter does not fit the configuration");
  // An image with no outputs along a dimension has no tile to transform.
  for (int64_t dim : {1, 2}) {
    // Just what the types show can be refused here; a dynamic extent passes this test.
    int64_t window = filterType.getDimSize(dim);
    if (outputType.getDimSize(dim) == 0 ||
        (!inputType.isDynamicDim(dim) && inputType.getDimSize(dim) < window))
      return rewriter.notifyMatchFailure(op, "the output image is empty");
  }

  // From here on ops are created, so every refusal has to stay above this line to keep the promise
  // that a refused op leaves the IR unchanged.
  Location loc = op->getLoc();
  // The two dimensions get their matrices separately, so a window of r x 1 is transformed along
  // the rows alone.
  WinogradMatrices h = getWinogradMatricesAlong(fmr, kh), w = getWinogradMatricesAlong(fmr, kw);
  // Each extent from an operand where it is static, if one is.
  auto extent = [&](Value a, int64_t dimA, Value b, int64_t dimB) {
    // Both operands describe the same extent, so either may be asked. The second is used only when
    // it is static and the first is not: a batch of `?` in the input and 2 in the init yields the
    // constant 2, which keeps the types below as static as possible.
    bool fromB = cast<ShapedType>(a.getType()).isDynamicDim(dimA) &&
                 !cast<ShapedType>(b.getType()).isDynamicDim(dimB);
    return fromB ? makeDimSize(rewriter, loc, b, dimB) : makeDimSize(rewriter, loc, a, dimA);
  };
  OpFoldResult n = extent(input, 0, init, 0), c = extent(input, 3, filter, 3);
  OpFoldResult f = extent(filter, 0, init, 3);
  // Enough tiles of m outputs to cover the output.
  auto tilesAlong = [&](int64_t dim, int64_t m) {
    // Rounds up so that a partial last tile is still computed: 10 output rows with m = 4 take 3
    // tiles, which yield 12 rows, and the output transform later cuts the extra 2. A static extent
    // folds to an attribute.
    return affine::makeComposedFoldedAffineApply(
        rewriter, loc, getAffineSymbolExpr(0, rewriter.getContext()).ceilDiv(m),
        {makeDimSize(rewriter, loc, init, dim)});
  };
  OpFoldResult th = tilesAlong(1, h.m), tw = tilesAlong(2, w.m);
  auto attr = [&](int64_t value) -> OpFoldResult { return rewriter.getIndexAttr(value); };
  // The dimension orders of u and v are chosen for the matrix product: the two alpha dimensions
  // lead in both, and the channels come last in v but directly after them in u. Collapsing
  // adjacent dimensions is then enough, with no transpose.
  SmallVector<OpFoldResult> uSizes{attr(h.alpha), attr(w.alpha), c, f};
  SmallVector<OpFoldResult> vSizes{attr(h.alpha), attr(w.alpha), th, tw, n, c};
  Value u = WinogradFilterTransformOp::create(
                rewriter, loc, RankedTensorType::get(shapeOf(uSizes), element), filter,
                tensor::EmptyOp::create(rewriter, loc, uSizes, element)->getResult(0), fmr)
                ->getResult(0);
  Value v = WinogradInputTransformOp::create(
                rewriter, loc, RankedTensorType::get(shapeOf(vSizes), element), input,
                tensor::EmptyOp::create(rewriter, loc, vSizes, element)->getResult(0), fmr)
                ->getResult(0);
  // Collapsing gives v the shape (alpha_h * alpha_w, th * tw * n, c) and u the shape (alpha_h *
  // alpha_w, c, f). With alpha 6 both ways, 3x3 tiles, a batch of 2, 8 channels and 16 filters,
  // that is 36x18x8 times 36x8x16, giving 36x18x16.
  SmallVector<SmallVector<int64_t>> filterGroups{{0, 1}, {2}, {3}};
  SmallVector<SmallVector<int64_t>> tileGroups{{0, 1}, {2, 3, 4}, {5}};
  Value uMatrix = tensor::CollapseShapeOp::create(rewriter, loc, u, filterGroups)->getResult(0);
  Value vMatrix = tensor::CollapseShapeOp::create(rewriter, loc, v, tileGroups)->getResult(0);
  // Must multiply the same three extents that `tileGroups` merges, or the init would not match the
  // rows of `vMatrix`.
  OpFoldResult rows = productOf(rewriter, loc, {th, tw, n});
  // The batched product adds to its init, so it starts from zeros. The convolution's own init is
  // kept out of it and is handed to the output transform instead.
  Value products = zeroFilled(rewriter, loc, {attr(h.alpha * w.alpha), rows, f}, element);
  products =
      BatchMatmulOp::create(rewriter, loc, ValueRange{vMatrix, uMatrix}, ValueRange{products})
          ->getResult(0);
  // Same layout as `vSizes` with filters in place of channels in the last position, which is why
  // `tileGroups` serves for expanding as well as for collapsing.
  SmallVector<OpFoldResult> tiledSizes{attr(h.alpha), attr(w.alpha), th, tw, n, f};
  Value tiled = tensor::ExpandShapeOp::create(rewriter, loc,
                                              RankedTensorType::get(shapeOf(tiledSizes), element),
                                              products, tileGroups, tiledSizes)
                    ->getResult(0);
  auto output = WinogradOutputTransformOp::create(rewriter, loc, outputType, tiled, init, fmr);
  rewriter.replaceOp(op, output->getResults());
  return output.getOperation();
}

// Both matrix multiplications are done in one op with two reduction loops rather than two ops in
// sequence. For a 3x3 window and alpha 6, each of the 36 points per channel and filter sums 9
// products.
FailureOr<Operation*> decomposeWinogradFilterTransformOp(RewriterBase& rewriter,
                                                         WinogradFilterTransformOp op) {
  TESKContext* context = rewriter.getContext();
  Location loc = op->getLoc();
  auto filterType = cast<RankedTensorType>(op.getFilter().getType());
  auto outputType = cast<RankedTensorType>(op.getOutput().getType());
  Type element = outputType.getElementType();
  WinogradMatrices h = getWinogradMatricesAlong(op.getFmr(), filterType.getDimSize(1));
  WinogradMatrices w = getWinogradMatricesAlong(op.getFmr(), filterType.getDimSize(2));
  Value gh = matrixConstant(rewriter, loc, h.g, h.alpha, h.r, element);
  Value gw = matrixConstant(rewriter, loc, w.g, w.alpha, w.r, element);
  // Only the sizes of the op's output operand are used; its contents do not enter the result.
  Value init = zeroFilled(rewriter, loc, sizesOf(rewriter, loc, op.getOutput()), element);
  // Loops a, b, c, f, kh, kw.
  auto d = [&](unsigned i) { return getAffineDimExpr(i, context); };
  // One map per operand, in the order of the operands. The filter is stored as f, kh, kw, c, while
  // the result ends in c, f, so the third map also does the reordering.
  SmallVector<AffineMap> maps{mapOf(6, {d(0), d(4)}, context), mapOf(6, {d(1), d(5)}, context),
                              mapOf(6, {d(3), d(4), d(5), d(2)}, context),
                              mapOf(6, {d(0), d(1), d(2), d(3)}, context)};
  // The first four loops index the result. kh and kw appear in the inputs alone, which makes them
  // the summed ones.
  SmallVector<IteratorType> iterators(4, IteratorType::parallel);
  iterators.append(2, IteratorType::reduction);
  auto generic =
      GenericOp::create(rewriter, loc, TypeRange{outputType}, ValueRange{gh, gw, op.getFilter()},
                        ValueRange{init}, maps, iterators, productBody);
  rewriter.replaceOp(op, generic->getResults());
  return generic.getOperation();
}

// Cuts the image into overlapping tiles and transforms all of them in a single generic op. The
// tiles are never materialized: the indexing map of the image does the cutting, which requires the
// image to be large enough for the last tile.
FailureOr<Operation*> decomposeWinogradInputTransformOp(RewriterBase& rewriter,
                                                        WinogradInputTransformOp op) {
  TESKContext* context = rewriter.getContext();
  Location loc = op->getLoc();
  auto inputType = cast<RankedTensorType>(op.getInput().getType());
  auto outputType = cast<RankedTensorType>(op.getOutput().getType());
  ArrayRef<int64_t> shape = outputType.getShape();
  Type element = outputType.getElementType();
  // The filter is not an operand here, so the window is recovered from the result shape: a leading
  // extent of 1 marks a dimension that is not transformed. The second extent is read the same way
  // for the columns.
  WinogradMatrices h = getWinogradMatricesAlong(op.getFmr(), shape[0] == 1 ? 1 : 0);
  WinogradMatrices w = getWinogradMatricesAlong(op.getFmr(), shape[1] == 1 ? 1 : 0);
  // Every tile fits in the widened image; what lies past the input reads as 0.
  SmallVector<OpFoldResult> inputSizes = sizesOf(rewriter, loc, op.getInput());
  // Holds all six extents of the result, not just the tile counts; those sit at positions 2 and 3,
  // hence the `2 + dim` below.
  SmallVector<OpFoldResult> tileCounts = sizesOf(rewriter, loc, op.getOutput());
  auto widened = [&](unsigned dim, const WinogradMatrices& along) {
    TESKContext* ctx = rewriter.getContext();
    AffineExpr tiles = getAffineSymbolExpr(0, ctx), extent = getAffineSymbolExpr(1, ctx);
    // The last tile starts at (tiles - 1) * m and spans alpha, so it ends at tiles * m + (alpha -
    // m). With 3 tiles, m = 4 and alpha = 6 that is 14 rows, where an input of 12 falls 2 short.
    // The maximum with the input's own extent keeps the insertion below in bounds when the input
    // is the larger one.
    AffineMap map = AffineMap::get(0, 2, {tiles * along.m + (along.alpha - along.m), extent}, ctx);
    return affine::makeComposedFoldedAffineMax(rewriter, loc, map,
                                               {tileCounts[2 + dim], inputSizes[1 + dim]});
  };
  OpFoldResult rows = widened(0, h), cols = widened(1, w);
  Value image = op.getInput();
  // The copy is skipped only if both extents are proven equal to the input's. A dynamic input
  // dimension has a marker as its size that equals no real extent, so it takes the widening path.
  if (!isConstantIntValue(rows, inputType.getDimSize(1)) ||
      !isConstantIntValue(cols, inputType.getDimSize(2))) {
    SmallVector<OpFoldResult> wide{inputSizes[0], rows, cols, inputSizes[3]};
    Value zeros = zeroFilled(rewriter, loc, wide, element);
    // Offsets of 0 put the input in the leading corner, so all the added zeros lie after the last
    // row and column and tile positions are not shifted.
    SmallVector<OpFoldResult> offsets(4, rewriter.getIndexAttr(0)),
        strides(4, rewriter.getIndexAttr(1));
    image = tensor::InsertSliceOp::create(rewriter, loc, image, zeros, offsets, inputSizes, strides)
                ->getResult(0);
  }
  Value bh = matrixConstant(rewriter, loc, h.bt, h.alpha, h.alpha, element);
  Value bw = matrixConstant(rewriter, loc, w.bt, w.alpha, w.alpha, element);
  Value init = zeroFilled(rewriter, loc, tileCounts, element);
  // Loops a, b, th, tw, n, c, i, j.
  auto d = [&](unsigned i) { return getAffineDimExpr(i, context); };
  // In the third map neighbouring tiles share alpha - m rows: with m = 4 and alpha = 6, tile 0
  // reads rows 0 to 5 and tile 1 rows 4 to 9. The sums in that map cannot give loop bounds, but
  // every loop also appears alone in another map, so the operand shapes still determine them.
  SmallVector<AffineMap> maps{mapOf(8, {d(0), d(6)}, context), mapOf(8, {d(1), d(7)}, context),
                              mapOf(8, {d(4), d(2) * h.m + d(6), d(3) * w.m + d(7), d(5)}, context),
                              mapOf(8, {d(0), d(1), d(2), d(3), d(4), d(5)}, context)};
  SmallVector<IteratorType> iterators(6, IteratorType::parallel);
  iterators.append(2, IteratorType::reduction);
  auto generic = GenericOp::create(rewriter, loc, TypeRange{outputType}, ValueRange{bh, bw, image},
                                   ValueRange{init}, maps, iterators, productBody);
  rewriter.replaceOp(op, generic->getResults());
  return generic.getOperation();
}

// Works in three steps: transform every tile back to m_h x m_w outputs, join the tiles into one
// image, then cut that image and add the init.
FailureOr<Operation*> decomposeWinogradOutputTransformOp(RewriterBase& rewriter,
                                                         WinogradOutputTransformOp op) {
  TESKContext* context = rewriter.getContext();
  Location loc = op->getLoc();
  auto valueType = cast<RankedTensorType>(op.getValue().getType());
  auto outputType = cast<RankedTensorType>(op.getOutput().getType());
  ArrayRef<int64_t> shape = valueType.getShape();
  Type element = outputType.getElementType();
  // As in the input transform, a leading extent of 1 stands for a dimension without a transform.
  WinogradMatrices h = getWinogradMatricesAlong(op.getFmr(), shape[0] == 1 ? 1 : 0);
  WinogradMatrices w = getWinogradMatricesAlong(op.getFmr(), shape[1] == 1 ? 1 : 0);
  // These matrices are m x alpha, not square, so this is where each tile shrinks from alpha points
  // to its m outputs.
  Value ah = matrixConstant(rewriter, loc, h.at, h.m, h.alpha, element);
  Value aw = matrixConstant(rewriter, loc, w.at, w.m, w.alpha, element);
  SmallVector<OpFoldResult> valueSizes = sizesOf(rewriter, loc, op.getValue());
  // Each tile index is placed directly before the offset inside the tile, so that collapsing the
  // pair yields th * m + i. With m = 4, tile 2 and offset 1 land on row 9. Any other order would
  // need a transpose before the collapse.
  SmallVector<OpFoldResult> tilesSizes{valueSizes[4],
                                       valueSizes[2],
                                       rewriter.getIndexAttr(h.m),
                                       valueSizes[3],
                                       rewriter.getIndexAttr(w.m),
                                       valueSizes[5]};
  Value tilesInit = zeroFilled(rewriter, loc, tilesSizes, element);
  // Loops n, th, i, tw, j, f, a, b.
  auto d = [&](unsigned i) { return getAffineDimExpr(i, context); };
  // The third map reads the value in its stored order a, b, th, tw, n, f, while the last one
  // writes in the interleaved order of `tilesSizes`; the two have to change together.
  SmallVector<AffineMap> maps{mapOf(8, {d(2), d(6)}, context), mapOf(8, {d(4), d(7)}, context),
                              mapOf(8, {d(6), d(7), d(1), d(3), d(0), d(5)}, context),
                              mapOf(8, {d(0), d(1), d(2), d(3), d(4), d(5)}, context)};
  SmallVector<IteratorType> iterators(6, IteratorType::parallel);
  iterators.append(2, IteratorType::reduction);
  auto tiles = GenericOp::create(rewriter, loc, TypeRange{tilesInit.getType()},
                                 ValueRange{ah, aw, op.getValue()}, ValueRange{tilesInit}, maps,
                                 iterators, productBody);
  // Merges (th, i) into rows and (tw, j) into columns, leaving batch and filters alone.
  SmallVector<SmallVector<int64_t>> groups{{0}, {1, 2}, {3, 4}, {5}};
  Value outputs =
      tensor::CollapseShapeOp::create(rewriter, loc, tiles->getResult(0), groups)->getResult(0);
  // Cut to the init's extents, and to its type where the tiles know less of it; extents known
  // only at run time are cut whatever the types say.
  auto outputsType = cast<RankedTensorType>(outputs.getType());
  // Two equal types with `?` in an image dimension say nothing about equal extents: the tiles may
  // hold 12 rows where the init has 10.
  bool dynamicImage = outputsType.isDynamicDim(1) || outputsType.isDynamicDim(2) ||
                      outputType.isDynamicDim(1) || outputType.isDynamicDim(2);
  if (outputsType != outputType || dynamicImage) {
    SmallVector<OpFoldResult> offsets(4, rewriter.getIndexAttr(0)),
        strides(4, rewriter.getIndexAttr(1));
    // Slicing from offset 0 drops the surplus rows and columns at the far end, which come from
    // rounding the tile count up.
    outputs = tensor::ExtractSliceOp::create(rewriter, loc, outputs, offsets,
                                             sizesOf(rewriter, loc, op.getOutput()), strides)
                  ->getResult(0);
  }
  // A convolution accumulates into its init, and the steps before this one started from zeros, so
  // the init's values enter here, exactly once.
  auto add =
      AddOp::create(rewriter, loc, ValueRange{outputs, op.getOutput()}, ValueRange{op.getOutput()});
  rewriter.replaceOp(op, add->getResults());
  return add.getOperation();
}

}  // namespace tesk::linalg
