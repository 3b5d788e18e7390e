// affine.apply, affine.min and affine.max: building, checking, folding, canonical forms and text.
#include "tesk/dialects/affine/AffineDialect.h"
#include "tesk/dialects/affine/AffineUtils.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/PatternMatch.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::affine {

namespace {

// Operands are taken in the order of the map's inputs, all dimensions before all symbols. Nothing
// is compared with the map here; a wrong count is reported by `verifyMapOp`.
void buildMapOp(OpBuilder& builder, OperationState& state, AffineMap map, ValueRange operands) {
  state.addOperands(operands);
  state.addAttribute("map", AffineMapAttr::get(map));
  state.addTypes(builder.getIndexType());
}

// Checks the total operand count only, so it cannot tell a dimension passed as a symbol. An apply
// needs exactly one result; a min or max needs at least one, as there is no least or greatest of
// nothing.
LogicalResult verifyMapOp(Operation* op, AffineMap map, bool isMinMax) {
  if (op->getNumOperands() != map.getNumInputs())
    return op->emitOpError("has ")
           << op->getNumOperands() << " operands for a map of " << map.getNumDims()
           << " dimensions and " << map.getNumSymbols() << " symbols";
  if (!isMinMax && map.getNumResults() != 1)
    return op->emitOpError("takes a map of one result, not ") << map.getNumResults();
  if (isMinMax && map.getNumResults() == 0)
    return op->emitOpError("takes a map of at least one result");
  return success();
}

// NAME MAP(DIMS)[SYMBOLS] [{attributes}]; the symbol list is left out when empty.
ParseResult parseMapOp(OpAsmParser& parser, OperationState& state) {
  // Kept from before the map is read, so that a mismatch found after the operand lists is still
  // reported at the map.
  SourceLoc mapLoc = parser.getCurrentLocation();
  AffineMapAttr map;
  SmallVector<OpAsmParser::UnresolvedOperand, 4> dims, symbols;
  if (parser.parseAttribute(map) || parser.parseOperandList(dims, OpAsmParser::Delimiter::Paren) ||
      parser.parseOperandList(symbols, OpAsmParser::Delimiter::OptionalSquare) ||
      parser.parseOptionalAttrDict(state.attributes))
    return failure();
  // The two lists are compared separately because the verifier sees only their sum. For a map of
  // two dimensions and one symbol, `(%a)[%b, %c]` has the right total of three, but would silently
  // bind `%b` to the second dimension.
  if (dims.size() != map.getValue().getNumDims() ||
      symbols.size() != map.getValue().getNumSymbols())
    return parser.emitError(mapLoc, "the map takes ")
           << map.getValue().getNumDims() << " dimensions and " << map.getValue().getNumSymbols()
           << " symbols, but " << dims.size() << " and " << symbols.size() << " are given";
  // From here on there is one operand list, dimensions first; only the map's dimension count tells
  // where the symbols begin.
  dims.append(symbols.begin(), symbols.end());
  Type index = parser.getBuilder().getIndexType();
  if (parser.resolveOperands(dims, index, state.operands)) return failure();
  state.addAttribute("map", map);
  state.addTypes(index);
  return success();
}

// Splits the operands at the map's dimension count, undoing the joining in `parseMapOp`.
void printMapOp(OpAsmPrinter& printer, Operation* op, AffineMap map) {
  printer << " ";
  printer.printAttribute(AffineMapAttr::get(map));
  OperandRange operands = op->getOperands();
  printer << "(";
  printer.printOperands(operands.take_front(map.getNumDims()));
  printer << ")";
  if (map.getNumSymbols() != 0) {
    printer << "[";
    printer.printOperands(operands.drop_front(map.getNumDims()));
    printer << "]";
  }
  // The map has already been printed in front of the operands, so it is left out of the
  // dictionary.
  printer.printOptionalAttrDict(op, {"map"});
}

/// `map` with the constant operands put in.
AffineMap substituteConstants(AffineMap map, ArrayRef<Attribute> constants) {
  // An operand with no known integer keeps its own dimension or symbol. The input counts stay as
  // they were even when an input is no longer used, so positions in the new map still index the
  // op's operands. With `(d0)[s0] -> (d0 + s0)` and 0 known for `s0`, the result is plain `d0`,
  // still operand 0.
  SmallVector<AffineExpr, 4> dims, symbols;
  for (size_t i = 0; i < map.getNumInputs(); ++i) {
    bool isDim = i < map.getNumDims();
    AffineExpr leaf = isDim ? getAffineDimExpr(i, map.getContext())
                            : getAffineSymbolExpr(i - map.getNumDims(), map.getContext());
    if (auto constant = dyn_cast<IntegerAttr>(constants[i]))
      leaf = getAffineConstantExpr(constant.getInt(), map.getContext());
    (isDim ? dims : symbols).push_back(leaf);
  }
  return map.replaceDimsAndSymbols(dims, symbols, map.getNumDims(), map.getNumSymbols());
}

/// The one result of the op, if it is a constant or an operand.
OpFoldResult foldMapOp(Operation* op, AffineMap map, ArrayRef<Attribute> constants,
                       std::optional<bool> isMin) {
  // Constants go in first because they can make results comparable or leave a bare constant or
  // operand. No op is created: a result that still needs arithmetic gives an empty fold.
  map = substituteConstants(map, constants);
  if (isMin) map = dropDominatedResults(map, op->getOperands(), *isMin);
  if (map.getNumResults() != 1) return OpFoldResult();
  OpFoldResult folded = foldAffineResult(map.getResult(0), map.getNumDims(), op->getOperands());
  // An op that is just its own operand cannot fold to itself; nothing else could be that.
  return folded;
}

/// Composes producers and constants into the map, drops unused and repeated operands and, for a
/// min or max, the results that cannot decide it; a min or max of one result becomes an apply.
template <class MapOp>
struct SimplifyMapOp : public OpRewritePattern<MapOp> {
  using OpRewritePattern<MapOp>::OpRewritePattern;

  // Rebuilds the op from its composed map and replaces it only if the map or the operands changed.
  // Without that test the pattern would match its own output forever.
  LogicalResult matchAndRewrite(MapOp op, PatternRewriter& rewriter) const override {
    SmallVector<OpFoldResult, 4> operands;
    for (Value operand : op.getMapOperands()) operands.push_back(operand);
    // Composing comes before the dropping of results, so an operand used only by a dropped result
    // is still listed in this rewrite. It goes when the new op is composed in turn.
    ComposedAffineMap composed = composeAffineMap(op.getMap(), operands);
    if constexpr (!std::is_same_v<MapOp, AffineApplyOp>)
      composed.map =
          dropDominatedResults(composed.map, composed.operands, std::is_same_v<MapOp, AffineMinOp>);
    OperandRange current = op.getMapOperands();
    // Sizes are compared first, since `std::equal` reads as many composed operands as there are
    // current ones.
    bool sameOperands = composed.operands.size() == current.size() &&
                        std::equal(current.begin(), current.end(), composed.operands.begin());
    // A min or max of one result is that result.
    if (!std::is_same_v<MapOp, AffineApplyOp> && composed.map.getNumResults() == 1) {
      rewriter.template replaceOpWithNewOp<AffineApplyOp>(op, composed.map, composed.operands);
      return success();
    }
    if (composed.map == op.getMap() && sameOperands)
      return rewriter.notifyMatchFailure(op, "already in canonical form");
    rewriter.template replaceOpWithNewOp<MapOp>(op, composed.map, composed.operands);
    return success();
  }
};

}  // namespace

// Gives an op its methods on top of the shared helpers. `IsMinMax` picks the rule on the number of
// results in the verifier; `IsMin` tells folding which results can be dropped, and is
// `std::nullopt` for an op that has nothing to choose between.
#define TESK_AFFINE_MAP_OP(Op, IsMinMax, IsMin)                                                   \
  void Op::build(OpBuilder& builder, OperationState& state, AffineMap map, ValueRange operands) { \
    buildMapOp(builder, state, map, operands);                                                    \
  }                                                                                               \
  LogicalResult Op::verify() { return verifyMapOp(getOperation(), getMap(), IsMinMax); }          \
  OpFoldResult Op::fold(ArrayRef<Attribute> operands) {                                           \
    return foldMapOp(getOperation(), getMap(), operands, IsMin);                                  \
  }                                                                                               \
  void Op::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {       \
    patterns.add<SimplifyMapOp<Op>>(context);                                                     \
  }                                                                                               \
  ParseResult Op::parse(OpAsmParser& parser, OperationState& state) {                             \
    return parseMapOp(parser, state);                                                             \
  }                                                                                               \
  void Op::print(OpAsmPrinter& printer) { printMapOp(printer, getOperation(), getMap()); }

// The two flags must agree with each other and with the op: swapping `IsMin` between min and max
// would make folding keep the wrong results.
TESK_AFFINE_MAP_OP(AffineApplyOp, false, std::nullopt)
TESK_AFFINE_MAP_OP(AffineMinOp, true, true)
TESK_AFFINE_MAP_OP(AffineMaxOp, true, false)

#undef TESK_AFFINE_MAP_OP

}  // namespace tesk::affine
