#include "tesk/transforms/structure/Generalization.h"

#include <algorithm>

#include "tesk/dialects/linalg/NamedOps.h"
#include "tesk/dialects/linalg/StructuredOps.h"
#include "tesk/ir/IRMapping.h"
#include "tesk/transforms/analysis/StructuredAnalysis.h"

namespace tesk::linalg {
namespace {

/// Where a loop appears: operand, map result and factor, for each of its appearances.
using LoopSignature = SmallVector<std::tuple<unsigned, unsigned, int64_t>, 4>;

/// The signature of every loop of `maps` over `numLoops` loops; empty when a map result is not
/// a plain sum of loops times factors.
std::optional<SmallVector<LoopSignature>> signatures(ArrayRef<AffineMap> maps, unsigned numLoops) {
  SmallVector<LoopSignature> result(numLoops);
  for (unsigned operand = 0; operand < maps.size(); ++operand) {
    for (unsigned r = 0; r < maps[operand].getNumResults(); ++r) {
      AffineExpr expr = maps[operand].getResult(r);
      if (expr.getConstantOffset() != 0) return std::nullopt;
      for (const AffineExpr::Summand& summand : expr.getSummands()) {
        std::optional<unsigned> dim = summand.atom.getDimPosition();
        if (!dim || *dim >= numLoops) return std::nullopt;
        result[*dim].push_back({operand, r, summand.factor});
      }
    }
  }
  for (LoopSignature& signature : result) std::ranges::sort(signature);
  return result;
}

/// The order of the loops under which `maps` are `rowMaps`: row loop j is loop `order[j]`.
std::optional<SmallVector<unsigned>> findLoopOrder(ArrayRef<AffineMap> maps,
                                                   ArrayRef<AffineMap> rowMaps, unsigned numLoops) {
  if (maps.size() != rowMaps.size()) return std::nullopt;
  auto ours = signatures(maps, numLoops), theirs = signatures(rowMaps, numLoops);
  if (!ours || !theirs) return std::nullopt;
  SmallVector<unsigned> order;
  SmallVector<bool> taken(numLoops, false);
  for (unsigned j = 0; j < numLoops; ++j) {
    unsigned k = 0;
    while (k < numLoops && (taken[k] || (*ours)[k] != (*theirs)[j])) ++k;
    if (k == numLoops) return std::nullopt;
    taken[k] = true;
    order.push_back(k);
  }
  // The signatures only propose an order; the maps must agree exactly under it.
  TESKContext* context = maps.front().getContext();
  SmallVector<AffineExpr> renamed;
  for (unsigned k : order) renamed.push_back(getAffineDimExpr(k, context));
  for (size_t i = 0; i < maps.size(); ++i)
    if (rowMaps[i].replaceDimsAndSymbols(renamed, {}, numLoops, 0) != maps[i]) return std::nullopt;
  return order;
}

SmallVector<Type> elementTypesOf(LinalgOp op) {
  SmallVector<Type> types;
  for (Value operand : op->getOperands()) {
    auto shaped = dyn_cast<ShapedType>(operand.getType());
    types.push_back(shaped ? shaped.getElementType() : operand.getType());
  }
  return types;
}

/// The row `op` spells out, with its strides and dilations; null when none.
const NamedOpRow* matchRow(GenericOp op, SmallVectorImpl<int64_t>& strides,
                           SmallVectorImpl<int64_t>& dilations) {
  LinalgOp linalg(op.getOperation());
  if (linalg.getNumDpsInits() != 1 || !op->getRegion(0).hasOneBlock()) return nullptr;
  SmallVector<AffineMap> maps = linalg.getIndexingMapsArray();
  SmallVector<IteratorType> kinds = linalg.getIteratorTypesArray();
  SmallVector<Type> elementTypes = elementTypesOf(linalg);
  unsigned numLoops = linalg.getNumLoops();
  unsigned numInputs = linalg.getNumDpsInputs();
  SmallVector<bool> scalars;
  for (OpOperand* input : linalg.getDpsInputOperands()) scalars.push_back(linalg.isScalar(input));
  std::optional<ConvolutionDimensions> conv;
  bool convTried = false;
  for (const NamedOpRow& row : getNamedOpRows()) {
    if (row.numInputs != numInputs) continue;
    // A fill and a copy share maps and body: a fill is the one whose value is a scalar.
    if (row.name == "linalg.fill" && !scalars[0]) continue;
    strides.assign(row.numWindowDims, 1);
    dilations.assign(row.numWindowDims, 1);
    if (row.numWindowDims) {
      if (!convTried) {
        convTried = true;
        FailureOr<ConvolutionDimensions> dims = inferConvolutionDims(linalg);
        if (succeeded(dims)) conv = *dims;
      }
      if (!conv || conv->strides.size() != row.numWindowDims) continue;
      strides.assign(conv->strides.begin(), conv->strides.end());
      dilations.assign(conv->dilations.begin(), conv->dilations.end());
    }
    SmallVector<AffineMap> rowMaps =
        getRowIndexingMaps(row, op->getContext(), numLoops, scalars, strides, dilations);
    if (rowMaps.empty() || rowMaps.front().getNumDims() != numLoops) continue;
    std::optional<SmallVector<unsigned>> order = findLoopOrder(maps, rowMaps, numLoops);
    if (!order) continue;
    SmallVector<IteratorType> rowKinds = getRowIteratorTypes(row, numLoops);
    bool kindsAgree = rowKinds.size() == numLoops;
    for (unsigned j = 0; kindsAgree && j < numLoops; ++j)
      kindsAgree = kinds[(*order)[j]] == rowKinds[j];
    if (!kindsAgree) continue;
    bool castable = true;
    for (unsigned i = 0; i < numInputs; ++i)
      castable = castable && isCastable(elementTypes[i], elementTypes.back());
    if (!castable) continue;
    std::optional<bool> body = matchesRowBody(op->getRegion(0).front(), row.body, elementTypes);
    if (body && *body) return &row;
  }
  return nullptr;
}

/// Creates op `name` over the operands of `op` with `attributes`; its body is built.
Operation* createStructured(RewriterBase& rewriter, GenericOp op, StringRef name,
                            ArrayRef<NamedAttribute> attributes) {
  OperationState state(op->getLoc(), name);
  buildStructuredOp(rewriter, state, op.getInputs(), op.getOutputs(), attributes);
  return rewriter.create(state);
}

/// Whether the body is that of a contraction: init + a * b, inputs cast to the init's type.
bool hasMulAddBody(GenericOp op) {
  const NamedOpRow* matmul = lookupNamedOp("linalg.matmul");
  std::optional<bool> body =
      matchesRowBody(op->getRegion(0).front(), matmul->body, elementTypesOf(LinalgOp(op)));
  return body && *body;
}

/// The category op for `op`, when one fits: an element-wise row of one function over operands
/// that all share one order of the loops, or a contraction.
Operation* createCategoryOp(RewriterBase& rewriter, GenericOp op, const NamedOpRow* row) {
  LinalgOp linalg(op.getOperation());
  if (row && !row->loops) {
    std::optional<ScalarFn> fn = lookupElementwiseKind(row->name.substr(sizeof("linalg.") - 1));
    bool allShaped = true;
    for (OpOperand* input : linalg.getDpsInputOperands())
      allShaped = allShaped && !linalg.isScalar(input);
    SmallVector<AffineMap> maps = linalg.getIndexingMapsArray();
    bool identities = std::ranges::all_of(maps, [](AffineMap map) { return map.isIdentity(); });
    if (fn && allShaped && identities)
      return createStructured(
          rewriter, op, "linalg.elementwise",
          {NamedAttribute("kind",
                          rewriter.getStringAttr(row->name.substr(sizeof("linalg.") - 1)))});
  }
  if (succeeded(inferContractionDims(linalg)) && hasMulAddBody(op)) {
    // A loop of a contraction is a reduction exactly when the init does not use it.
    AffineMap initMap = linalg.getIndexingMapsArray().back();
    SmallVector<IteratorType> kinds = linalg.getIteratorTypesArray();
    for (unsigned loop = 0; loop < kinds.size(); ++loop)
      if ((kinds[loop] == IteratorType::reduction) == initMap.isFunctionOfDim(loop)) return nullptr;
    SmallVector<Attribute> maps;
    for (AffineMap map : linalg.getIndexingMapsArray()) maps.push_back(AffineMapAttr::get(map));
    return createStructured(rewriter, op, "linalg.contract",
                            {NamedAttribute("indexing_maps", rewriter.getArrayAttr(maps))});
  }
  return nullptr;
}

/// `linalg.transpose` or `linalg.broadcast` for a generic op that copies its one input into
/// its init, all loops parallel: the init reads every loop once and the input a subset of them
/// (all, in another order, for a transpose; fewer, in the init's order, for a broadcast).
Operation* createCopyLikeOp(RewriterBase& rewriter, GenericOp op) {
  LinalgOp linalg(op.getOperation());
  if (linalg.getNumDpsInputs() != 1 || linalg.getNumDpsInits() != 1) return nullptr;
  if (!isa<ShapedType>(op.getInputs()[0].getType())) return nullptr;
  if (linalg.getNumReductionLoops() != 0) return nullptr;
  SmallVector<AffineMap> maps = linalg.getIndexingMapsArray();
  if (!maps[1].isPermutation() || !maps[0].isProjectedPermutation()) return nullptr;
  std::optional<bool> body = matchesRowBody(op->getRegion(0).front(), {}, elementTypesOf(linalg));
  if (!body || !*body) return nullptr;
  // Where each input dimension lies among the init's.
  SmallVector<int64_t> initDims = maps[1].getDimPositions();
  SmallVector<int64_t> inputToInit;
  for (int64_t loop : maps[0].getDimPositions())
    inputToInit.push_back(std::ranges::find(initDims, loop) - initDims.begin());
  TESKContext* context = op->getContext();
  if (maps[0].getNumResults() == maps[1].getNumResults()) {
    // Init dimension i is input dimension permutation[i].
    SmallVector<int64_t> permutation(inputToInit.size());
    for (size_t j = 0; j < inputToInit.size(); ++j) permutation[inputToInit[j]] = j;
    return createStructured(
        rewriter, op, TransposeOp::getOperationName(),
        {NamedAttribute("permutation", DenseI64ArrayAttr::get(context, permutation))});
  }
  if (!std::ranges::is_sorted(inputToInit)) return nullptr;
  SmallVector<int64_t> added;
  for (int64_t dim = 0; dim < int64_t(initDims.size()); ++dim)
    if (!quab::is_contained(inputToInit, dim)) added.push_back(dim);
  return createStructured(rewriter, op, BroadcastOp::getOperationName(),
                          {NamedAttribute("dimensions", DenseI64ArrayAttr::get(context, added))});
}

/// `linalg.reduce` for a generic op whose inputs all read every loop in one order and whose
/// inits all read the parallel ones among them in that order, each init folded by its own
/// combiner. The reduction loops must run in the order of the input's dimensions, since that
/// is the order in which `linalg.reduce` folds them.
Operation* createReduceOp(RewriterBase& rewriter, GenericOp op) {
  LinalgOp linalg(op.getOperation());
  unsigned numInputs = linalg.getNumDpsInputs();
  if (numInputs == 0 || linalg.getNumDpsInits() != numInputs) return nullptr;
  if (linalg.getNumReductionLoops() == 0 || linalg.hasIndexSemantics()) return nullptr;
  SmallVector<AffineMap> maps = linalg.getIndexingMapsArray();
  AffineMap inputMap = maps.front();
  if (!inputMap.isPermutation()) return nullptr;
  SmallVector<IteratorType> kinds = linalg.getIteratorTypesArray();
  SmallVector<AffineExpr> kept;
  SmallVector<int64_t> reduced;
  int64_t lastReduction = -1;
  for (unsigned dim = 0; dim < inputMap.getNumResults(); ++dim) {
    unsigned loop = inputMap.getDimPosition(dim);
    if (kinds[loop] == IteratorType::parallel) {
      kept.push_back(inputMap.getResult(dim));
      continue;
    }
    if (int64_t(loop) < lastReduction) return nullptr;
    lastReduction = loop;
    reduced.push_back(dim);
  }
  AffineMap initMap = AffineMap::get(inputMap.getNumDims(), 0, kept, op->getContext());
  for (unsigned i = 0; i < maps.size(); ++i)
    if (maps[i] != (i < numInputs ? inputMap : initMap)) return nullptr;
  ArrayRef<BlockArgument> initArgs = op->getRegion(0).front().getArguments().drop_front(numInputs);
  for (unsigned i = 0; i < numInputs; ++i) {
    SmallVector<Operation*> combiners;
    if (!matchReduction(initArgs, i, combiners)) return nullptr;
  }
  auto reduce = ReduceOp::create(rewriter, op->getLoc(), op->getResultTypes(), op.getInputs(),
                                 op.getOutputs(), reduced);
  IRMapping mapping;
  rewriter.cloneRegionBefore(op->getRegion(0), reduce->getRegion(0), nullptr, mapping);
  return reduce.getOperation();
}

}  // namespace

FailureOr<GenericOp> generalizeNamedOp(RewriterBase& rewriter, LinalgOp op) {
  if (auto generic = dyn_cast<GenericOp>(op.getOperation())) return generic;
  if (op->getNumRegions() != 1 || !op->getRegion(0).hasOneBlock())
    return rewriter.notifyMatchFailure(op, "expected a structured op with a body");
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  auto generic = rewriter.create<GenericOp>(
      op->getLoc(), op->getResultTypes(), ValueRange(op.getDpsInputs()),
      ValueRange(op.getDpsInits()), op.getIndexingMapsArray(), op.getIteratorTypesArray());
  IRMapping mapping;
  rewriter.cloneRegionBefore(op->getRegion(0), generic.getRegion(), nullptr, mapping);
  // Attributes a script tagged the op with stay with it.
  generic->setDiscardableAttrs(op->getDiscardableAttrDictionary());
  rewriter.replaceOp(op, generic->getResults());
  return generic;
}

FailureOr<LinalgOp> specializeGenericOp(RewriterBase& rewriter, GenericOp op,
                                        const GenericOpSpecializationOptions& options) {
  SmallVector<int64_t> strides, dilations;
  const NamedOpRow* row = matchRow(op, strides, dilations);
  OpBuilder::InsertionGuard guard(rewriter);
  rewriter.setInsertionPoint(op);
  Operation* replacement = options.emitCategory ? createCategoryOp(rewriter, op, row) : nullptr;
  if (!replacement && row) {
    SmallVector<NamedAttribute> attributes;
    if (row->numWindowDims) {
      attributes.push_back(
          NamedAttribute("strides", DenseI64ArrayAttr::get(op->getContext(), strides)));
      attributes.push_back(
          NamedAttribute("dilations", DenseI64ArrayAttr::get(op->getContext(), dilations)));
    }
    replacement = createStructured(rewriter, op, row->name, attributes);
  }
  if (!replacement) replacement = createCopyLikeOp(rewriter, op);
  if (!replacement) replacement = createReduceOp(rewriter, op);
  if (!replacement) return rewriter.notifyMatchFailure(op, "no named op computes this generic op");
  replacement->setDiscardableAttrs(op->getDiscardableAttrDictionary());
  rewriter.replaceOp(op, replacement->getResults());
  return LinalgOp(replacement);
}

}  // namespace tesk::linalg
