// scf.forall and its terminator scf.forall.in_parallel: building, checking, canonical forms and
// text.
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/utils/DynamicIndexList.h"
#include "tesk/dialects/utils/ParallelCombiningInterface.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/PatternMatch.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::scf {

namespace {

// The terminator gets its block at once: InParallelOp::verify refuses an empty region, and
// getYieldingOps walks that block. It may stay empty, for a loop that writes no shared output.
void addTerminator(OpBuilder& builder, Location loc) {
  InParallelOp terminator = InParallelOp::create(builder, loc);
  terminator.getRegion().push_back(new Block());
}

}  // namespace

// Splits each mixed list into operands and a static list that marks the places of the operands,
// then hands both to the builder that takes them apart. The results have the types of the outputs.
void ForallOp::build(OpBuilder& builder, OperationState& state, ArrayRef<OpFoldResult> lowerBounds,
                     ArrayRef<OpFoldResult> upperBounds, ArrayRef<OpFoldResult> steps,
                     ValueRange outputs, std::optional<ArrayAttr> mapping,
                     function_ref<void(OpBuilder&, Location, ValueRange)> bodyBuilder) {
  SmallVector<Value> dynamicLbs, dynamicUbs, dynamicSteps;
  SmallVector<int64_t> staticLbs, staticUbs, staticSteps;
  dispatchIndexOpFoldResults(lowerBounds, dynamicLbs, staticLbs);
  dispatchIndexOpFoldResults(upperBounds, dynamicUbs, staticUbs);
  dispatchIndexOpFoldResults(steps, dynamicSteps, staticSteps);
  build(builder, state, TypeRange(outputs), dynamicLbs, dynamicUbs, dynamicSteps, outputs,
        staticLbs, staticUbs, staticSteps, mapping ? *mapping : ArrayAttr());
  Block* body = new Block();
  state.regions.front()->push_back(body);
  // The body takes one index per dimension, then one argument per output. verifyRegions and
  // getTiedOpOperand depend on this order.
  for (size_t i = 0; i < lowerBounds.size(); ++i)
    body->addArgument(builder.getIndexType(), state.location);
  for (Value output : outputs) body->addArgument(output.getType(), state.location);
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPointToEnd(body);
  // A bodyBuilder must end the body with its own in_parallel op; the empty one is added only when
  // there is no bodyBuilder.
  if (bodyBuilder)
    bodyBuilder(builder, state.location, body->getArguments());
  else
    addTerminator(builder, state.location);
}

// Counts each dimension from 0 by 1, so the loop it builds is normalized in the sense of
// isNormalized.
void ForallOp::build(OpBuilder& builder, OperationState& state, ArrayRef<OpFoldResult> upperBounds,
                     ValueRange outputs, std::optional<ArrayAttr> mapping,
                     function_ref<void(OpBuilder&, Location, ValueRange)> bodyBuilder) {
  SmallVector<OpFoldResult> zeros(upperBounds.size(), builder.getIndexAttr(0));
  SmallVector<OpFoldResult> ones(upperBounds.size(), builder.getIndexAttr(1));
  build(builder, state, zeros, upperBounds, ones, outputs, mapping, bodyBuilder);
}

InParallelOp ForallOp::getTerminator() { return cast<InParallelOp>(getBody()->getTerminator()); }

// Rebuilds one list from two: where the static list has the dynamic marker, the next operand is
// taken. This works only if markers and operands are equal in number, which verify checks.
SmallVector<OpFoldResult> ForallOp::getMixedLowerBound() {
  return getMixedValues(getStaticLowerBound(), getDynamicLowerBound(), getContext());
}
SmallVector<OpFoldResult> ForallOp::getMixedUpperBound() {
  return getMixedValues(getStaticUpperBound(), getDynamicUpperBound(), getContext());
}
SmallVector<OpFoldResult> ForallOp::getMixedStep() {
  return getMixedValues(getStaticStep(), getDynamicStep(), getContext());
}

SmallVector<Value> ForallOp::getLoopInductionVars() {
  ArrayRef<BlockArgument> ivs = getInductionVars();
  return SmallVector<Value>(ivs.begin(), ivs.end());
}

// Arguments and outputs are paired by position. Returns null for an argument that is not one of
// this loop's shared outputs, such as an induction variable; verifyRegions uses that to refuse a
// destination.
OpOperand* ForallOp::getTiedOpOperand(BlockArgument iterArg) {
  ArrayRef<BlockArgument> iterArgs = getRegionIterArgs();
  for (size_t i = 0; i < iterArgs.size(); ++i)
    if (iterArgs[i] == iterArg) return &getOutputsMutable()[i];
  return nullptr;
}

// Upper bounds play no part. A bound or step that is not known to be constant makes this false,
// and a loop without dimensions is normalized, since all_of holds for an empty list.
bool ForallOp::isNormalized() {
  return quab::all_of(getMixedLowerBound(),
                      [](OpFoldResult lb) { return isConstantIntValue(lb, 0); }) &&
         quab::all_of(getMixedStep(),
                      [](OpFoldResult step) { return isConstantIntValue(step, 1); });
}

LogicalResult ForallOp::verify() {
  int64_t rank = getRank();
  struct List {
    StringRef name;
    ArrayRef<int64_t> integers;
    OperandRange values;
  };
  // The three lists obey the same two rules, so they are checked in one loop, with the name used
  // only in messages.
  for (const List& list : {List{"lower bounds", getStaticLowerBound(), getDynamicLowerBound()},
                           List{"upper bounds", getStaticUpperBound(), getDynamicUpperBound()},
                           List{"steps", getStaticStep(), getDynamicStep()}}) {
    if (int64_t(list.integers.size()) != rank)
      return emitOpError("has ") << list.integers.size() << " " << list.name << " for " << rank
                                 << " lower bounds";
    // Each marker stands for one operand: static entries 4, dynamic, 8 need exactly one value. A
    // surplus or missing operand would shift the values that follow when the lists are merged.
    int64_t markers = std::ranges::count(list.integers, ShapedType::kDynamic);
    if (markers != int64_t(list.values.size()))
      return emitOpError("has ") << list.values.size() << " dynamic " << list.name << " for "
                                 << markers << " dynamic entries";
  }
  // Comes after the marker check because getMixedStep relies on it. A step that is not constant is
  // let through.
  for (OpFoldResult step : getMixedStep())
    if (std::optional<int64_t> value = getConstantIntValue(step); value && *value <= 0)
      return emitOpError("takes positive steps, not ") << *value;
  // Equal counts are needed before the loop below reads outputs and results with the same index.
  if (getOutputs().size() != getResults().size())
    return emitOpError("has ") << getOutputs().size() << " shared outputs but "
                               << getResults().size() << " results";
  for (size_t i = 0; i < getResults().size(); ++i)
    if (getOutputs()[i].getType() != getResults()[i].getType())
      return emitOpError("shared output #")
             << i << " of type " << getOutputs()[i].getType() << " does not match result type "
             << getResults()[i].getType();
  // A mapping is optional, but if there is one it names something for every dimension.
  if (std::optional<ArrayAttr> mapping = getMapping(); mapping && int64_t(mapping->size()) != rank)
    return emitOpError("has a mapping of ")
           << mapping->size() << " entries for " << rank << " dimensions";
  return success();
}

LogicalResult ForallOp::verifyRegions() {
  if (getRegion().empty()) return emitOpError("needs a body");
  Block* body = getBody();
  // With 2 dimensions and 1 shared output the body takes 3 arguments. The count is settled first
  // because the accessors below divide the arguments into indices and shared outputs.
  size_t expected = getRank() + getOutputs().size();
  if (body->getNumArguments() != expected)
    return emitOpError("body takes one index per dimension and one argument per shared output, ")
           << expected << " in all, not " << body->getNumArguments();
  for (BlockArgument iv : getInductionVars())
    if (!iv.getType().isIndex())
      return emitOpError("induction variables are of index type, not ") << iv.getType();
  ArrayRef<BlockArgument> iterArgs = getRegionIterArgs();
  for (size_t i = 0; i < iterArgs.size(); ++i)
    if (iterArgs[i].getType() != getOutputs()[i].getType())
      return emitOpError("region iter arg #")
             << i << " of type " << iterArgs[i].getType() << " does not match shared output type "
             << getOutputs()[i].getType();
  // The cast below holds for the ops InParallelOp::verify admits.
  for (Operation* op : getTerminator().getYieldingOps()) {
    for (OpOperand& destination : cast<ParallelCombiningOpInterface>(op).getUpdatedDestinations()) {
      // The destination must be the block argument itself. A value computed from it, or an
      // argument of some other block, has no output tied to it and is refused.
      auto iterArg = dyn_cast<BlockArgument>(destination.get());
      if (!iterArg || !getTiedOpOperand(iterArg))
        return op->emitOpError("may only write into a shared output of the enclosing loop");
    }
  }
  return success();
}

// Returns every op of the block in order. The block has no terminator of its own, so there is none
// to leave out.
SmallVector<Operation*> InParallelOp::getYieldingOps() {
  SmallVector<Operation*> ops;
  for (Operation& op : *getBody()) ops.push_back(&op);
  return ops;
}

LogicalResult InParallelOp::verify() {
  // Tested before getBody is used, which needs a block to return.
  if (getRegion().empty()) return emitOpError("needs a block");
  for (Operation& op : *getBody())
    if (!isa<ParallelCombiningOpInterface>(&op))
      return emitOpError("holds only ops that combine into shared outputs, not '")
             << op.getName().getStringRef() << "'";
  return success();
}

// scf.forall.in_parallel { OPS }
ParseResult InParallelOp::parse(OpAsmParser& parser, OperationState& state) {
  Region* body = state.addRegion();
  if (parser.parseRegion(*body) || parser.parseOptionalAttrDict(state.attributes)) return failure();
  // An empty pair of braces may leave the region without a block, while verify and getYieldingOps
  // expect one.
  if (body->empty()) body->push_back(new Block());
  return success();
}

void InParallelOp::print(OpAsmPrinter& printer) {
  // The region is tested first, so getBody is called only when there is a block. An op without
  // content is written as bare braces, which parse reads back into an empty block.
  if (getRegion().empty() || getBody()->empty())
    printer << " {}";
  else {
    printer << " ";
    printer.printRegion(getRegion(), /*printEntryBlockArgs=*/false);
  }
  printer.printOptionalAttrDict(getOperation());
}

namespace {

/// Removes a loop nest that does not run: its results are its shared outputs as they came.
struct RemoveEmptyForall : public OpRewritePattern<ForallOp> {
  using OpRewritePattern::OpRewritePattern;

  // One empty dimension is enough, because the nest runs the product of all its trip counts: from
  // (0, 5) to (8, 5) the second dimension has no iterations, so nothing runs. Steps need no look,
  // as verify admits no constant step below 1.
  LogicalResult matchAndRewrite(ForallOp op, PatternRewriter& rewriter) const override {
    SmallVector<OpFoldResult> lbs = op.getMixedLowerBound(), ubs = op.getMixedUpperBound();
    for (size_t i = 0; i < lbs.size(); ++i) {
      std::optional<int64_t> lb = getConstantIntValue(lbs[i]), ub = getConstantIntValue(ubs[i]);
      // If either bound is unknown the dimension may run, and the search goes on to the next one.
      if (lb && ub && *ub <= *lb) {
        rewriter.replaceOp(op, op.getOutputs());
        return success();
      }
    }
    return rewriter.notifyMatchFailure(op, "every dimension may run");
  }
};

using Delimiter = OpAsmParser::Delimiter;
using UnresolvedOperand = OpAsmParser::UnresolvedOperand;

}  // namespace

void ForallOp::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {
  patterns.add<RemoveEmptyForall>(context);
}

// scf.forall (%i, ...) in (UBS) [shared_outs(%o = OUT, ...) -> (TYPES)] REGION [{attributes}]
// scf.forall (%i, ...) = (LBS) to (UBS) step (STEPS) ...
// A list mixes numbers and index values.
ParseResult ForallOp::parse(OpAsmParser& parser, OperationState& state) {
  OpBuilder& builder = parser.getBuilder();
  SmallVector<OpAsmParser::Argument, 4> regionArgs;
  if (parser.parseArgumentList(regionArgs, Delimiter::Paren, /*allowType=*/false)) return failure();
  // Taken now, while regionArgs holds only the induction variables; the shared outputs are
  // appended to the same list further down.
  size_t rank = regionArgs.size();
  for (OpAsmParser::Argument& iv : regionArgs) iv.type = builder.getIndexType();

  SmallVector<UnresolvedOperand, 4> lbs, ubs, steps;
  DenseI64ArrayAttr staticLbs, staticUbs, staticSteps;
  SourceLoc boundsLoc = parser.getCurrentLocation();
  // The short form gives only upper bounds. Lower bounds and steps become static lists of 0 and 1,
  // while lbs and steps stay empty, so they add no operands and their segment sizes are 0.
  if (succeeded(parser.parseOptionalKeyword("in"))) {
    if (parseDynamicIndexList(parser, ubs, staticUbs, Delimiter::Paren)) return failure();
    staticLbs = builder.getDenseI64ArrayAttr(SmallVector<int64_t>(rank, 0));
    staticSteps = builder.getDenseI64ArrayAttr(SmallVector<int64_t>(rank, 1));
  } else if (parser.parseEqual() ||
             parseDynamicIndexList(parser, lbs, staticLbs, Delimiter::Paren) ||
             parser.parseKeyword("to") ||
             parseDynamicIndexList(parser, ubs, staticUbs, Delimiter::Paren) ||
             parser.parseKeyword("step") ||
             parseDynamicIndexList(parser, steps, staticSteps, Delimiter::Paren)) {
    return failure();
  }
  // In the short form the lists of 0 and 1 have the right length by construction, so this can fail
  // only for the upper bounds; in the long form each of the three may be at fault.
  for (DenseI64ArrayAttr list : {staticLbs, staticUbs, staticSteps})
    if (list.getValue().size() != rank)
      return parser.emitError(boundsLoc, "expected ")
             << rank << " entries in each list of bounds and steps, one per induction variable";

  SmallVector<UnresolvedOperand, 4> outputs;
  SmallVector<Type, 4> outputTypes;
  if (succeeded(parser.parseOptionalKeyword("shared_outs"))) {
    // Appends to both lists or to neither, so the argument at rank + i always belongs to output i.
    auto parsePair = [&]() -> ParseResult {
      OpAsmParser::Argument arg;
      UnresolvedOperand output;
      if (parser.parseArgument(arg, /*allowType=*/false) || parser.parseEqual() ||
          parser.parseOperand(output))
        return failure();
      regionArgs.push_back(arg);
      outputs.push_back(output);
      return success();
    };
    SourceLoc typesLoc;
    // The position is noted after the closing parenthesis and before the types, so a wrong count
    // is reported where the types stand.
    if (parser.parseCommaSeparatedList(Delimiter::Paren, parsePair) ||
        (typesLoc = parser.getCurrentLocation(), parser.parseArrowTypeList(outputTypes)))
      return failure();
    if (outputTypes.size() != outputs.size())
      return parser.emitError(typesLoc, "expected ")
             << outputs.size() << " types for the shared outputs, not " << outputTypes.size();
  }
  // Skips the induction variables, whose index type was set above: with rank 2 the shared outputs
  // start at entry 2. This has to precede parseRegion, which uses the types.
  for (size_t i = 0; i < outputTypes.size(); ++i) regionArgs[rank + i].type = outputTypes[i];

  Type index = builder.getIndexType();
  // The order lower bounds, upper bounds, steps, outputs is the one operandSegmentSizes describes
  // below. Changing one without the other would hand operands to the wrong list.
  if (parser.resolveOperands(lbs, index, state.operands) ||
      parser.resolveOperands(ubs, index, state.operands) ||
      parser.resolveOperands(steps, index, state.operands) ||
      parser.resolveOperands(outputs, outputTypes, state.operands))
    return failure();
  state.addTypes(outputTypes);

  Region* body = state.addRegion();
  if (parser.parseRegion(*body, regionArgs) || parser.parseOptionalAttrDict(state.attributes))
    return failure();
  Block& block = body->front();
  // A body written without in_parallel gets an empty one, as build does without a bodyBuilder. A
  // separate builder is used, so the parser's own keeps its place.
  if (block.empty() || !block.back().hasTrait<OpTrait::IsTerminator>()) {
    OpBuilder atEnd(state.getContext());
    atEnd.setInsertionPointToEnd(&block);
    addTerminator(atEnd, state.location);
  }

  Properties& properties = state.getOrAddProperties<Properties>();
  properties.static_lower_bound = staticLbs;
  properties.static_upper_bound = staticUbs;
  properties.static_step = staticSteps;
  // The operands lie in one flat list, and these four counts are what divides it. For upper bounds
  // (8, n) in the short form with one output they are 0, 1, 0, 1, as the 8 is static and no
  // operand.
  properties.operandSegmentSizes = {int32_t(lbs.size()), int32_t(ubs.size()), int32_t(steps.size()),
                                    int32_t(outputs.size())};
  // The mapping is written in the attribute dictionary but kept as a property, so it is moved over
  // and its entry in the dictionary set to null. Anything but an array is an error.
  if (Attribute mapping = state.attributes.get("mapping")) {
    auto array = dyn_cast<ArrayAttr>(mapping);
    if (!array) return parser.emitError(boundsLoc, "expected an array as the mapping");
    properties.mapping = array;
    state.attributes.set("mapping", nullptr);
  }
  return success();
}

void ForallOp::print(OpAsmPrinter& printer) {
  printer << " (";
  printer.printOperands(getInductionVars());
  printer << ")";
  // The short form only when it leaves out no operand.
  bool isShort = quab::all_of(getStaticLowerBound(), [](int64_t lb) { return lb == 0; }) &&
                 quab::all_of(getStaticStep(), [](int64_t step) { return step == 1; });
  // Looks at the static lists alone, where a dynamic entry holds the marker and is neither 0 nor
  // 1. A lower bound or step given as an operand therefore leads to the long form, and no operand
  // is lost from the text.
  if (isShort) {
    printer << " in ";
    printDynamicIndexList(printer, getDynamicUpperBound(), getStaticUpperBound(), Delimiter::Paren);
  } else {
    printer << " = ";
    printDynamicIndexList(printer, getDynamicLowerBound(), getStaticLowerBound(), Delimiter::Paren);
    printer << " to ";
    printDynamicIndexList(printer, getDynamicUpperBound(), getStaticUpperBound(), Delimiter::Paren);
    printer << " step ";
    printDynamicIndexList(printer, getDynamicStep(), getStaticStep(), Delimiter::Paren);
  }
  if (!getOutputs().empty()) {
    printer << " shared_outs(";
    // Writes each pair as parse reads it, the body's argument first and then the output it starts
    // from.
    for (size_t i = 0; i < getOutputs().size(); ++i) {
      if (i) printer << ", ";
      printer << getRegionIterArgs()[i] << " = " << getOutputs()[i];
    }
    printer << ") ";
    detail::printResultTypes(printer, getResults());
  }
  printer << " ";
  // The arguments are left out of the region because the header already lists them; parse hands
  // them to parseRegion again.
  printer.printRegion(getRegion(), /*printEntryBlockArgs=*/false);
  // The static lists are kept out of the dictionary since the header has shown them, or implied
  // them in the short form. The name mapping is not among those left out, and the dictionary is
  // where parse looks for it.
  printer.printOptionalAttrDict(getOperation(),
                                {"static_lower_bound", "static_upper_bound", "static_step"});
}

}  // namespace tesk::scf
