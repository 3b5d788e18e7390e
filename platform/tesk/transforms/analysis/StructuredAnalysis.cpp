#include "tesk/transforms/analysis/StructuredAnalysis.h"

#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/linalg/LinalgOps.h"

namespace tesk {

namespace {

/// `cmp(arg, v)` feeding `select(cmp, arg, v)` (in either order), the form of a minimum or a
/// maximum; the arg is used by those two ops alone. Returns `v`, the two ops in `combiners`.
Value matchCompareSelect(BlockArgument arg, Operation* select,
                         SmallVectorImpl<Operation*>& combiners) {
  if (!isa<arith::SelectOp>(select)) return nullptr;
  Value condition = select->getOperand(0), lhs = select->getOperand(1), rhs = select->getOperand(2);
  if ((lhs == arg) == (rhs == arg)) return nullptr;
  Value other = lhs == arg ? rhs : lhs;
  Operation* compare = condition.getDefiningOp();
  if (!compare || !isa<arith::CmpFOp, arith::CmpIOp>(compare) ||
      compare->getBlock() != select->getBlock())
    return nullptr;
  Value a = compare->getOperand(0), b = compare->getOperand(1);
  if (!((a == arg && b == other) || (a == other && b == arg))) return nullptr;
  for (OpOperand& use : arg.getUses())
    if (use.getOwner() != select && use.getOwner() != compare) return nullptr;
  combiners.push_back(compare);
  combiners.push_back(select);
  return other;
}

}  // namespace

Value matchReduction(ArrayRef<BlockArgument> args, unsigned position,
                     SmallVectorImpl<Operation*>& combiners) {
  if (position >= args.size()) return nullptr;
  BlockArgument arg = args[position];
  Block* block = arg.getOwner();
  Operation* terminator = block && !block->empty() ? &block->back() : nullptr;
  if (!terminator || !isa<linalg::YieldOp>(terminator)) return nullptr;
  if (position >= terminator->getNumOperands()) return nullptr;
  Operation* combiner = terminator->getOperand(position).getDefiningOp();
  if (!combiner || combiner->getBlock() != block || combiner->getNumResults() != 1 ||
      combiner->getNumRegions() != 0)
    return nullptr;
  if (combiner->getNumOperands() == 3) return matchCompareSelect(arg, combiner, combiners);
  if (combiner->getNumOperands() != 2) return nullptr;
  Value lhs = combiner->getOperand(0), rhs = combiner->getOperand(1);
  // The argument feeds the combiner once and nothing else.
  if ((lhs == arg) == (rhs == arg) || !arg.hasOneUse()) return nullptr;
  combiners.push_back(combiner);
  return lhs == arg ? rhs : lhs;
}

namespace linalg {
namespace {

/// A conversion of one number into another kind or width, which a mixed-precision product
/// puts between its inputs and the multiplication.
bool isCast(Operation* op) {
  return isa<arith::ExtSIOp, arith::ExtUIOp, arith::TruncIOp, arith::ExtFOp, arith::TruncFOp,
             arith::SIToFPOp, arith::UIToFPOp, arith::FPToSIOp, arith::FPToUIOp>(op);
}

/// `value` itself, or what a chain of casts converts into it.
Value skipCasts(Value value) {
  while (Operation* def = value.getDefiningOp()) {
    if (!isCast(def)) break;
    value = def->getOperand(0);
  }
  return value;
}

bool uses(AffineMap map, unsigned d) { return map.isFunctionOfDim(d); }

/// The loop and factor of `expr` when it is `factor * loop`.
std::optional<std::pair<unsigned, int64_t>> scaledDim(AffineExpr expr) {
  if (std::optional<unsigned> dim = expr.getDimPosition()) return std::pair{*dim, int64_t(1)};
  if (expr.getConstantOffset() != 0) return std::nullopt;
  SmallVector<AffineExpr::Summand, 4> summands = expr.getSummands();
  if (summands.size() != 1) return std::nullopt;
  std::optional<unsigned> dim = summands[0].atom.getDimPosition();
  if (!dim || summands[0].factor <= 0) return std::nullopt;
  return std::pair{*dim, summands[0].factor};
}

}  // namespace

namespace detail {

bool isContractionBody(Block& block, function_ref<bool(Operation*, Operation*)> isaPair,
                       raw_ostream& errs) {
  if (block.getNumArguments() != 3) {
    errs << "expected a body with two inputs and one init";
    return false;
  }
  Operation* terminator = block.empty() ? nullptr : &block.back();
  if (!terminator || terminator->getNumOperands() != 1) {
    errs << "expected the body to yield one value";
    return false;
  }
  Operation* reduction = terminator->getOperand(0).getDefiningOp();
  if (!reduction || reduction->getNumOperands() != 2 || reduction->getNumResults() != 1) {
    errs << "expected the yielded value to come from a binary op";
    return false;
  }
  Value init = block.getArgument(2);
  Value lhs = reduction->getOperand(0), rhs = reduction->getOperand(1);
  if ((lhs == init) == (rhs == init)) {
    errs << "expected the reduction to combine the init with one other value";
    return false;
  }
  Operation* elementwise = (lhs == init ? rhs : lhs).getDefiningOp();
  if (!elementwise || elementwise->getNumOperands() != 2 || elementwise->getNumResults() != 1) {
    errs << "expected the reduced value to come from a binary op";
    return false;
  }
  Value a = skipCasts(elementwise->getOperand(0)), b = skipCasts(elementwise->getOperand(1));
  Value in0 = block.getArgument(0), in1 = block.getArgument(1);
  if (!((a == in0 && b == in1) || (a == in1 && b == in0))) {
    errs << "expected the binary op to combine the two inputs";
    return false;
  }
  if (!isaPair(elementwise, reduction)) {
    errs << "the elementwise and reduction ops are not the expected pair";
    return false;
  }
  return true;
}

}  // namespace detail

bool isElementwise(LinalgOp op) {
  if (op.getNumLoops() != op.getNumParallelLoops()) return false;
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  for (unsigned i = 0; i < maps.size(); ++i) {
    bool isInit = i >= op.getNumDpsInputs();
    if (isInit ? !maps[i].isPermutation() : !maps[i].isProjectedPermutation()) return false;
  }
  return true;
}

FailureOr<ContractionDimensions> inferContractionDims(LinalgOp op) {
  if (op.getNumDpsInputs() != 2 || op.getNumDpsInits() != 1 || !op.getBlock()) return failure();
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  for (AffineMap map : maps)
    if (!map.isProjectedPermutation()) return failure();
  std::string reason;
  raw_ostream errs(reason);
  if (!detail::isContractionBody(
          *op.getBlock(), [](Operation*, Operation*) { return true; }, errs))
    return failure();
  SmallVector<IteratorType> kinds = op.getIteratorTypesArray();
  ContractionDimensions dims;
  for (unsigned d = 0; d < kinds.size(); ++d) {
    bool inA = uses(maps[0], d), inB = uses(maps[1], d), inC = uses(maps[2], d);
    bool parallel = kinds[d] == IteratorType::parallel;
    if (parallel && inA && inB && inC)
      dims.batch.push_back(d);
    else if (parallel && inA && !inB && inC)
      dims.m.push_back(d);
    else if (parallel && !inA && inB && inC)
      dims.n.push_back(d);
    else if (!parallel && inA && inB && !inC)
      dims.k.push_back(d);
    else
      return failure();
  }
  if (dims.k.empty()) return failure();
  return dims;
}

FailureOr<ConvolutionDimensions> inferConvolutionDims(LinalgOp op) {
  if (op.getNumDpsInputs() < 2 || op.getNumDpsInits() != 1) return failure();
  SmallVector<AffineMap> maps = op.getIndexingMapsArray();
  AffineMap image = maps[0], filter = maps[1], output = maps.back();
  if (!filter.isProjectedPermutation() || !output.isProjectedPermutation()) return failure();
  unsigned numLoops = op.getNumLoops();
  SmallVector<bool> classified(numLoops, false);
  ConvolutionDimensions dims;
  // Window results: `output_loop * stride + filter_loop * dilation`.
  for (AffineExpr result : image.getResults()) {
    if (result.getDimPosition()) continue;
    SmallVector<AffineExpr::Summand, 4> summands = result.getSummands();
    if (result.getConstantOffset() != 0 || summands.size() != 2) return failure();
    std::optional<std::pair<unsigned, int64_t>> first =
        scaledDim(summands[0].atom * summands[0].factor);
    std::optional<std::pair<unsigned, int64_t>> second =
        scaledDim(summands[1].atom * summands[1].factor);
    if (!first || !second) return failure();
    if (uses(filter, first->first)) std::swap(first, second);
    unsigned outputLoop = first->first, filterLoop = second->first;
    if (!uses(output, outputLoop) || uses(filter, outputLoop) || !uses(filter, filterLoop) ||
        uses(output, filterLoop) || classified[outputLoop] || classified[filterLoop])
      return failure();
    dims.outputImage.push_back(outputLoop);
    dims.strides.push_back(first->second);
    dims.filterLoop.push_back(filterLoop);
    dims.dilations.push_back(second->second);
    classified[outputLoop] = classified[filterLoop] = true;
  }
  if (dims.outputImage.empty()) return failure();
  // A window loop indexes the image only through its window.
  for (AffineExpr result : image.getResults())
    if (std::optional<unsigned> d = result.getDimPosition(); d && classified[*d]) return failure();
  for (unsigned d = 0; d < numLoops; ++d) {
    if (classified[d]) continue;
    bool inImage = false;
    for (AffineExpr result : image.getResults())
      if (result.getDimPosition() == d) inImage = true;
    bool inFilter = uses(filter, d), inOutput = uses(output, d);
    if (inImage && !inFilter && inOutput)
      dims.batch.push_back(d);
    else if (!inImage && inFilter && inOutput)
      dims.outputChannel.push_back(d);
    else if (inImage && inFilter && !inOutput)
      dims.inputChannel.push_back(d);
    else if (inImage && inFilter && inOutput)
      dims.depth.push_back(d);
    else
      return failure();
  }
  // The output's loops run in parallel; the window and the input channels are summed over.
  SmallVector<IteratorType> kinds = op.getIteratorTypesArray();
  auto all = [&](ArrayRef<unsigned> loops, IteratorType kind) {
    return quab::all_of(loops, [&](unsigned d) { return kinds[d] == kind; });
  };
  if (!all(dims.batch, IteratorType::parallel) || !all(dims.outputImage, IteratorType::parallel) ||
      !all(dims.outputChannel, IteratorType::parallel) ||
      !all(dims.depth, IteratorType::parallel) || !all(dims.filterLoop, IteratorType::reduction) ||
      !all(dims.inputChannel, IteratorType::reduction))
    return failure();
  return dims;
}

}  // namespace linalg
}  // namespace tesk
