// Image-to-column form of the 2-D convolutions, one table row per layout.
//
// Letters name the dimensions: n batch, c channel, f filter, h and w the output rows and
// columns, p and q the filter rows and columns; in an image layout H is h * stride + p *
// dilation and W is w * stride + q * dilation. In the product, m is the output position (h and
// w collapsed) and k the filter tap (the collapsed reduction group).
#include "tesk/transforms/structure/Im2Col.h"

#include <string_view>

#include "tesk/dialects/linalg/TilingInterfaceImpl.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/ir/IRMapping.h"

namespace tesk::linalg {
namespace {

struct Im2ColLayout {
  std::string_view image, filter, output;
  /// The dimensions of the copied windows, and how they collapse into the matrix.
  std::string_view columns, columnGroups;
  /// How the filter and the output collapse; groups separated by blanks, of positions.
  std::string_view filterGroups, outputGroups;
  /// The product's loops (the last one is the reduction) and the operands' maps over them.
  std::string_view loops, columnMap, filterMap, outputMap;
};

// clang-format off
constexpr Im2ColLayout kNhwcHwcf{"nHWc", "pqcf", "nhwf", "nhwpqc", "0 12 345", "012 3", "0 12 3",
                                 "nmfk", "nmk", "kf", "nmf"};
constexpr Im2ColLayout kNhwcFhwc{"nHWc", "fpqc", "nhwf", "nhwpqc", "0 12 345", "0 123", "0 12 3",
                                 "nmfk", "nmk", "fk", "nmf"};
constexpr Im2ColLayout kDepthwise{"nHWc", "pqc", "nhwc", "nhwcpq", "0 12 3 45", "01 2", "0 12 3",
                                  "nmck", "nmck", "kc", "nmc"};
constexpr Im2ColLayout kNchwFchw{"ncHW", "fcpq", "nfhw", "ncpqhw", "0 123 45", "0 123", "0 1 23",
                                 "nfmk", "nkm", "fk", "nfm"};
// clang-format on

SmallVector<SmallVector<int64_t>> parseGroups(std::string_view text) {
  SmallVector<SmallVector<int64_t>> groups(1);
  for (char c : text) {
    if (c == ' ')
      groups.emplace_back();
    else
      groups.back().push_back(c - '0');
  }
  return groups;
}

AffineMap letterMap(std::string_view loops, std::string_view operand, TESKContext* context) {
  SmallVector<AffineExpr> results;
  for (char letter : operand)
    results.push_back(getAffineDimExpr(static_cast<unsigned>(loops.find(letter)), context));
  return AffineMap::get(loops.size(), 0, results, context);
}

FailureOr<std::pair<Operation*, Operation*>> rewrite(RewriterBase& rewriter, LinalgOp op,
                                                     const Im2ColLayout& layout,
                                                     std::optional<ArrayRef<int64_t>> strides,
                                                     std::optional<ArrayRef<int64_t>> dilations) {
  if (!op.hasPureTensorSemantics())
    return rewriter.notifyMatchFailure(op, "expected an op on tensors");
  TESKContext* context = rewriter.getContext();
  Location loc = op->getLoc();
  Value image = op.getDpsInputs()[0], filter = op.getDpsInputs()[1], init = op.getDpsInits()[0];
  auto imageType = cast<RankedTensorType>(image.getType());
  auto outputType = cast<RankedTensorType>(init.getType());

  // Where the extent of every letter is read: an operand that holds it plainly, one where it is
  // static if there is one, so that static extents stay static.
  std::pair<Value, int64_t> sources[128] = {};
  auto record = [&](std::string_view letters, Value operand) {
    auto type = cast<RankedTensorType>(operand.getType());
    for (size_t i = 0; i < letters.size(); ++i) {
      auto& [source, dim] = sources[static_cast<int>(letters[i])];
      if (letters[i] < 'a' || (source && !cast<ShapedType>(source.getType()).isDynamicDim(dim)))
        continue;
      if (!source || !type.isDynamicDim(i)) source = operand, dim = int64_t(i);
    }
  };
  record(layout.image, image);
  record(layout.filter, filter);
  record(layout.output, init);
  int64_t strideH = strides ? (*strides)[0] : 1, strideW = strides ? (*strides)[1] : 1;
  int64_t dilationH = dilations ? (*dilations)[0] : 1, dilationW = dilations ? (*dilations)[1] : 1;

  // The windows, copied through the image's window maps.
  SmallVector<OpFoldResult> columnSizes;
  for (char letter : layout.columns) {
    auto [source, dim] = sources[static_cast<int>(letter)];
    columnSizes.push_back(makeDimSize(rewriter, loc, source, dim));
  }
  auto dim = [&](char letter) {
    return getAffineDimExpr(static_cast<unsigned>(layout.columns.find(letter)), context);
  };
  SmallVector<AffineExpr> imageResults;
  for (char letter : layout.image) {
    if (letter == 'H')
      imageResults.push_back(dim('h') * strideH + dim('p') * dilationH);
    else if (letter == 'W')
      imageResults.push_back(dim('w') * strideW + dim('q') * dilationW);
    else
      imageResults.push_back(dim(letter));
  }
  unsigned numColumns = layout.columns.size();
  SmallVector<AffineMap> copyMaps{AffineMap::get(numColumns, 0, imageResults, context),
                                  AffineMap::getIdentity(numColumns, context)};
  Value columnsInit =
      tensor::EmptyOp::create(rewriter, loc, columnSizes, imageType.getElementType())->getResult(0);
  auto copy = GenericOp::create(rewriter, loc, TypeRange{columnsInit.getType()}, ValueRange{image},
                                ValueRange{columnsInit}, copyMaps,
                                SmallVector<IteratorType>(numColumns, IteratorType::parallel),
                                [](OpBuilder& b, Location innerLoc, ValueRange args) {
                                  YieldOp::create(b, innerLoc, ValueRange{args[0]});
                                });

  // The product of the collapsed operands, with the convolution's body.
  SmallVector<SmallVector<int64_t>> columnGroups = parseGroups(layout.columnGroups);
  SmallVector<SmallVector<int64_t>> filterGroups = parseGroups(layout.filterGroups);
  SmallVector<SmallVector<int64_t>> outputGroups = parseGroups(layout.outputGroups);
  Value columns = tensor::CollapseShapeOp::create(rewriter, loc, copy->getResult(0), columnGroups)
                      ->getResult(0);
  Value filterMatrix =
      tensor::CollapseShapeOp::create(rewriter, loc, filter, filterGroups)->getResult(0);
  Value outputMatrix =
      tensor::CollapseShapeOp::create(rewriter, loc, init, outputGroups)->getResult(0);
  SmallVector<AffineMap> productMaps{letterMap(layout.loops, layout.columnMap, context),
                                     letterMap(layout.loops, layout.filterMap, context),
                                     letterMap(layout.loops, layout.outputMap, context)};
  SmallVector<IteratorType> iterators(layout.loops.size(), IteratorType::parallel);
  iterators.back() = IteratorType::reduction;
  Block* body = op.getBlock();
  auto product =
      GenericOp::create(rewriter, loc, TypeRange{outputMatrix.getType()},
                        ValueRange{columns, filterMatrix}, ValueRange{outputMatrix}, productMaps,
                        iterators, [&](OpBuilder& b, Location, ValueRange args) {
                          IRMapping mapping;
                          for (unsigned i = 0; i < body->getNumArguments(); ++i)
                            mapping.map(body->getArgument(i), args[i]);
                          for (Operation& inner : *body) b.clone(inner, mapping);
                        });
  SmallVector<OpFoldResult> outputSizes;
  for (int64_t dim = 0; dim < outputType.getRank(); ++dim)
    outputSizes.push_back(makeDimSize(rewriter, loc, init, dim));
  auto expanded = tensor::ExpandShapeOp::create(rewriter, loc, outputType, product->getResult(0),
                                                outputGroups, outputSizes);
  rewriter.replaceOp(op, expanded->getResults());
  return std::make_pair(copy.getOperation(), product.getOperation());
}

}  // namespace

FailureOr<std::pair<Operation*, Operation*>> rewriteInIm2Col(RewriterBase& rewriter,
                                                             Conv2DNhwcHwcfOp op) {
  return rewrite(rewriter, LinalgOp(op), kNhwcHwcf, op.getStrides(), op.getDilations());
}
FailureOr<std::pair<Operation*, Operation*>> rewriteInIm2Col(RewriterBase& rewriter,
                                                             Conv2DNhwcFhwcOp op) {
  return rewrite(rewriter, LinalgOp(op), kNhwcFhwc, op.getStrides(), op.getDilations());
}
FailureOr<std::pair<Operation*, Operation*>> rewriteInIm2Col(RewriterBase& rewriter,
                                                             DepthwiseConv2DNhwcHwcOp op) {
  return rewrite(rewriter, LinalgOp(op), kDepthwise, op.getStrides(), op.getDilations());
}
FailureOr<std::pair<Operation*, Operation*>> rewriteInIm2Col(RewriterBase& rewriter,
                                                             Conv2DNchwFchwOp op) {
  return rewrite(rewriter, LinalgOp(op), kNchwFchw, op.getStrides(), op.getDilations());
}

}  // namespace tesk::linalg
