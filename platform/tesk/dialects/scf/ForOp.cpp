// scf.for: building, checking, folding, canonical forms and text.
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/PatternMatch.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::scf {

// Operands go in the order lower bound, upper bound, step, inits, the same order parse resolves
// them in. The results take their types from the inits.
void ForOp::build(OpBuilder& builder, OperationState& state, Value lowerBound, Value upperBound,
                  Value step, ValueRange initArgs,
                  function_ref<void(OpBuilder&, Location, Value, ValueRange)> bodyBuilder) {
  state.addOperands({lowerBound, upperBound, step});
  state.addOperands(initArgs);
  state.addTypes(initArgs.getTypes());
  Block* body = new Block();
  // The region takes over the new block. Its arguments are the induction variable first, then one
  // per init, which is the layout verifyRegions checks.
  state.addRegion()->push_back(body);
  body->addArgument(lowerBound.getType(), state.location);
  for (Value init : initArgs) body->addArgument(init.getType(), state.location);
  // Puts the caller's insertion point back on return, since the builder is moved into the body
  // below.
  OpBuilder::InsertionGuard guard(builder);
  builder.setInsertionPointToEnd(body);
  // A bodyBuilder has to create the yield itself. Without one, a yield is added only when there is
  // nothing to carry; with inits the body is left without a terminator, and the caller must yield
  // one value per init.
  if (bodyBuilder)
    bodyBuilder(builder, state.location, body->getArgument(0), body->getArguments().drop_front());
  else if (initArgs.empty())
    YieldOp::create(builder, state.location, ValueRange());
}

// Rounds up, as a last partial step still runs: from 0 to 10 by 3 visits 0, 3, 6 and 9, so
// ceilDiv(10, 3) = 4. Returns nullopt when a bound or the step is not constant, or when the step
// is not positive.
std::optional<int64_t> ForOp::getStaticTripCount() {
  std::optional<int64_t> lb = getConstantIntValue(getLowerBound()),
                         ub = getConstantIntValue(getUpperBound()),
                         step = getConstantIntValue(getStep());
  if (!lb || !ub || !step || *step <= 0) return std::nullopt;
  // Tested before the subtraction, so an empty range gives 0 even if the bounds lie too far apart
  // to subtract.
  if (*ub <= *lb) return 0;
  quab::CheckedInt extent = quab::checkedSub(*ub, *lb);
  // Bounds near both ends of the 64-bit range have a distance that does not fit; the count is then
  // unknown rather than wrapped.
  if (!extent) return std::nullopt;
  return quab::ceilDiv(*extent, *step);
}

SmallVector<OpFoldResult> ForOp::getLoopLowerBounds() {
  return {getAsOpFoldResult(getLowerBound())};
}
SmallVector<OpFoldResult> ForOp::getLoopUpperBounds() {
  return {getAsOpFoldResult(getUpperBound())};
}
SmallVector<OpFoldResult> ForOp::getLoopSteps() { return {getAsOpFoldResult(getStep())}; }

std::optional<MutableArrayRef<OpOperand>> ForOp::getYieldedValuesMutable() {
  return getYield()->getOpOperands();
}

LogicalResult ForOp::verify() {
  Type type = getLowerBound().getType();
  if (getUpperBound().getType() != type || getStep().getType() != type)
    return emitOpError("takes bounds and a step of one type, not ")
           << type << ", " << getUpperBound().getType() << " and " << getStep().getType();
  // A step that is not constant passes, as its sign cannot be seen here.
  if (std::optional<int64_t> step = getConstantIntValue(getStep()); step && *step <= 0)
    return emitOpError("takes a positive step, not ") << *step;
  // The counts are compared first because the loop below indexes both lists with one counter.
  if (getInitArgs().size() != getResults().size())
    return emitOpError("has ") << getInitArgs().size() << " inits but " << getResults().size()
                               << " results";
  for (size_t i = 0; i < getResults().size(); ++i)
    if (getInitArgs()[i].getType() != getResults()[i].getType())
      return emitOpError("init #") << i << " of type " << getInitArgs()[i].getType()
                                   << " does not match result type " << getResults()[i].getType();
  return success();
}

LogicalResult ForOp::verifyRegions() {
  if (getRegion().empty()) return emitOpError("needs a body");
  Block* body = getBody();
  // Checked before the arguments are read: it ensures that argument 0 exists and that the
  // iteration arguments line up with the results.
  if (body->getNumArguments() != getResults().size() + 1)
    return emitOpError("body takes the induction variable and one argument per result, not ")
           << body->getNumArguments() << " arguments";
  if (getInductionVar().getType() != getLowerBound().getType())
    return emitOpError("induction variable of type ")
           << getInductionVar().getType() << " does not match the bounds of type "
           << getLowerBound().getType();
  ArrayRef<BlockArgument> iterArgs = getRegionIterArgs();
  OperandRange yielded = getYield().getValues();
  if (yielded.size() != getResults().size())
    return emitOpError("body yields ")
           << yielded.size() << " values for " << getResults().size() << " results";
  // Init, iteration argument, yielded value and result at one index are the same variable at
  // different times, so all share a type. The inits were compared with the results in verify; the
  // other two are compared here.
  for (size_t i = 0; i < iterArgs.size(); ++i) {
    Type type = getResults()[i].getType();
    if (iterArgs[i].getType() != type)
      return emitOpError("iteration argument #")
             << i << " of type " << iterArgs[i].getType() << " does not match result type " << type;
    if (yielded[i].getType() != type)
      return emitOpError("yielded value #")
             << i << " of type " << yielded[i].getType() << " does not match result type " << type;
  }
  return success();
}

// An unknown trip count compares unequal to 0, so only a loop proven not to run is folded.
LogicalResult ForOp::fold(ArrayRef<Attribute> /*operands*/,
                          SmallVectorImpl<OpFoldResult>& results) {
  // A loop that never runs gives its inits. One without results goes in a pattern instead.
  if (getResults().empty() || getStaticTripCount() != 0) return failure();
  for (Value init : getInitArgs()) results.push_back(init);
  return success();
}

namespace {

/// Removes a loop that does not run, and inlines the body of one that runs once:
///
///   r = for i = lb to ub step s iter_args(a = init) { body(i, a); yield y }
///     ->   body(lb, init); r = y
struct InlineShortLoop : public OpRewritePattern<ForOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(ForOp op, PatternRewriter& rewriter) const override {
    std::optional<int64_t> trips = op.getStaticTripCount();
    // Both an unknown count and one above 1 end here, leaving exactly 0 and 1 for the code below.
    if (!trips || *trips > 1)
      return rewriter.notifyMatchFailure(op, "the loop may run more than once");
    if (*trips == 0) {
      // Also serves a loop without results, which fold passes over: there is nothing to replace,
      // and the op just goes away.
      rewriter.replaceOp(op, op.getInitArgs());
      return success();
    }
    // One value per body argument, in the body's order: the single iteration sees the lower bound
    // as its index and the inits as its carried values.
    SmallVector<Value> arguments{op.getLowerBound()};
    for (Value init : op.getInitArgs()) arguments.push_back(init);
    // Fetched while the body still belongs to the loop; after the inlining the loop no longer
    // holds the block with its yield.
    YieldOp yield = op.getYield();
    rewriter.inlineBlockBefore(op.getBody(), op, arguments);
    // Read after the inlining, when block arguments have been replaced: a body that yields its own
    // argument now yields the init. The values are copied out before the yield that holds them is
    // erased.
    SmallVector<Value> yielded = ValueRange(yield.getValues()).vec();
    rewriter.eraseOp(yield);
    rewriter.replaceOp(op, yielded);
    return success();
  }
};

}  // namespace

void ForOp::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {
  patterns.add<InlineShortLoop>(context);
}

// scf.for %iv = LB to UB step STEP [iter_args(%a = INIT, ...) -> (TYPES)] [: TYPE] REGION
//   [attributes {...}]
// TYPE is that of the bounds, written when it is not index.
ParseResult ForOp::parse(OpAsmParser& parser, OperationState& state) {
  OpBuilder& builder = parser.getBuilder();
  OpAsmParser::Argument inductionVar;
  OpAsmParser::UnresolvedOperand lb, ub, step;
  if (parser.parseArgument(inductionVar, /*allowType=*/false) || parser.parseEqual() ||
      parser.parseOperand(lb) || parser.parseKeyword("to") || parser.parseOperand(ub) ||
      parser.parseKeyword("step") || parser.parseOperand(step))
    return failure();

  // The induction variable takes slot 0 and the iteration arguments follow, matching the order of
  // the body's arguments. Types are filled in later, since the text gives them only after the
  // names.
  SmallVector<OpAsmParser::Argument, 4> regionArgs{inductionVar};
  SmallVector<OpAsmParser::UnresolvedOperand, 4> inits;
  SmallVector<Type, 4> resultTypes;
  if (succeeded(parser.parseOptionalKeyword("iter_args"))) {
    auto parsePair = [&]() -> ParseResult {
      OpAsmParser::Argument arg;
      OpAsmParser::UnresolvedOperand init;
      if (parser.parseArgument(arg, /*allowType=*/false) || parser.parseEqual() ||
          parser.parseOperand(init))
        return failure();
      regionArgs.push_back(arg);
      inits.push_back(init);
      return success();
    };
    SourceLoc typesLoc;
    // The comma expression notes the position between the closing parenthesis and the type list,
    // so that a wrong number of types is reported at the types.
    if (parser.parseCommaSeparatedList(OpAsmParser::Delimiter::Paren, parsePair) ||
        (typesLoc = parser.getCurrentLocation(), parser.parseArrowTypeList(resultTypes)))
      return failure();
    // Must hold before the types are written to regionArgs[i + 1] and paired with the inits.
    if (resultTypes.size() != inits.size())
      return parser.emitError(typesLoc, "expected ")
             << inits.size() << " result types for the iteration arguments, not "
             << resultTypes.size();
  }
  // Index is the default, overwritten only if a colon follows. print leaves the type out in just
  // that case.
  Type boundType = builder.getIndexType();
  if (succeeded(parser.parseOptionalColon()) && parser.parseType(boundType)) return failure();

  // All argument types have to be set before parseRegion, which creates the entry block from them.
  regionArgs[0].type = boundType;
  for (size_t i = 0; i < resultTypes.size(); ++i) regionArgs[i + 1].type = resultTypes[i];
  if (parser.resolveOperands({lb, ub, step}, boundType, state.operands) ||
      parser.resolveOperands(inits, resultTypes, state.operands))
    return failure();
  state.addTypes(resultTypes);
  Region* body = state.addRegion();
  if (parser.parseRegion(*body, regionArgs) ||
      parser.parseOptionalAttrDictWithKeyword(state.attributes))
    return failure();
  Block& block = body->front();
  // Lets the text leave out an empty yield. For a loop with results this adds a yield of no
  // values, which verifyRegions then rejects by count.
  if (block.empty() || !block.back().hasTrait<OpTrait::IsTerminator>()) {
    OpBuilder atEnd(state.getContext());
    atEnd.setInsertionPointToEnd(&block);
    YieldOp::create(atEnd, state.location, ValueRange());
  }
  return success();
}

void ForOp::print(OpAsmPrinter& printer) {
  printer << " " << getInductionVar() << " = " << getLowerBound() << " to " << getUpperBound()
          << " step " << getStep();
  if (!getInitArgs().empty()) {
    printer << " iter_args(";
    for (size_t i = 0; i < getInitArgs().size(); ++i) {
      if (i) printer << ", ";
      printer << getRegionIterArgs()[i] << " = " << getInitArgs()[i];
    }
    printer << ") ";
    detail::printResultTypes(printer, getResults());
  }
  if (!getLowerBound().getType().isIndex()) printer << " : " << getLowerBound().getType();
  printer << " ";
  // The entry block's arguments are not printed with the region, because the header has already
  // named them and parse takes their types from there.
  printer.printRegion(getRegion(), /*printEntryBlockArgs=*/false);
  printer.printOptionalAttrDictWithKeyword(getOperation());
}

}  // namespace tesk::scf
