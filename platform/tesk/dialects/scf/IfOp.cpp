// scf.if: building, checking, canonical forms and text.
#include "tesk/dialects/scf/SCFDialect.h"
#include "tesk/dialects/utils/StaticValueUtils.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/PatternMatch.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::scf {

namespace {

/// Ends `region`'s one block with an empty yield when it has no terminator.
void ensureTerminator(Region& region, Location loc) {
  // A region without blocks stays that way, so callers can pass a missing else region and it is
  // not turned into an empty branch.
  if (region.empty()) return;
  Block& block = region.front();
  // The emptiness test comes first because back() needs at least one op in the block.
  if (!block.empty() && block.back().hasTrait<OpTrait::IsTerminator>()) return;
  OpBuilder atEnd(loc.getContext());
  atEnd.setInsertionPointToEnd(&block);
  YieldOp::create(atEnd, loc, ValueRange());
}

}  // namespace

// The op gets two regions in either case, and a missing else is a region with no blocks. When
// there are result types, the blocks are left without a terminator, and the caller must end each
// one with a yield of matching values.
void IfOp::build(OpBuilder& /*builder*/, OperationState& state, TypeRange resultTypes,
                 Value condition, bool withElseRegion) {
  state.addOperands(condition);
  state.addTypes(resultTypes);
  Region* thenRegion = state.addRegion();
  Region* elseRegion = state.addRegion();
  thenRegion->push_back(new Block());
  if (withElseRegion) elseRegion->push_back(new Block());
  // A branch without results needs nothing from its builder but its ops.
  if (resultTypes.empty()) {
    ensureTerminator(*thenRegion, state.location);
    ensureTerminator(*elseRegion, state.location);
  }
}

LogicalResult IfOp::verify() {
  if (getThenRegion().empty()) return emitOpError("needs a then region");
  // Without an else branch, a false condition would leave the results with no values, so only an
  // op without results may omit it.
  if (!getResults().empty() && getElseRegion().empty())
    return emitOpError("needs an else region to give its ") << getResults().size() << " results";
  for (Region* region : {&getThenRegion(), &getElseRegion()}) {
    if (region->empty()) continue;
    auto yield = dyn_cast<YieldOp>(region->front().getTerminator());
    if (!yield) continue;
    // The types must agree in number and order: for results (i32, f32), a yield of a single i32 is
    // refused.
    if (TypeRange(yield.getValues()) != TypeRange(getResults()))
      return emitOpError(region == &getThenRegion() ? "then" : "else")
             << " region yields values of types " << TypeRange(yield.getValues())
             << " for results of types " << TypeRange(getResults());
  }
  return success();
}

namespace {

/// Puts the branch that a constant condition takes in place of the op:
///
///   r = if true { a; yield x } else { ... }   ->   a; r = x
struct FoldConstantCondition : public OpRewritePattern<IfOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(IfOp op, PatternRewriter& rewriter) const override {
    std::optional<int64_t> condition = getConstantIntValue(op.getCondition());
    if (!condition) return rewriter.notifyMatchFailure(op, "the condition is not a constant");
    // Any nonzero constant selects the then block.
    Block* taken = *condition ? op.thenBlock() : op.elseBlock();
    // No block means the condition is false and there is no else. verify() allows that only for an
    // op without results, so the erased op leaves no uses behind.
    if (!taken) {
      rewriter.eraseOp(op);
      return success();
    }
    auto yield = cast<YieldOp>(taken->getTerminator());
    // The values are copied out first, because the yield that holds them as operands is erased
    // before replaceOp() needs them.
    SmallVector<Value> yielded = ValueRange(yield.getValues()).vec();
    // The ops of the branch land in front of the op, so the yielded values are defined ahead of
    // the uses that take them over. The yield arrives with them and has to go, since a terminator
    // may not stand in the middle of a block.
    rewriter.inlineBlockBefore(taken, op);
    rewriter.eraseOp(yield);
    rewriter.replaceOp(op, yielded);
    return success();
  }
};

/// Drops the results nobody uses, and what the branches yield for them.
struct RemoveUnusedResults : public OpRewritePattern<IfOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(IfOp op, PatternRewriter& rewriter) const override {
    SmallVector<unsigned> used;
    for (OpResult result : op.getResults())
      if (!result.use_empty()) used.push_back(result.getResultNumber());
    // An op without results also stops here, as 0 equals 0. The replacement has only used results,
    // so the pattern does not fire on it again.
    if (used.size() == op.getResults().size())
      return rewriter.notifyMatchFailure(op, "every result is used");
    SmallVector<Type> types;
    for (unsigned index : used) types.push_back(op.getResults()[index].getType());
    rewriter.setInsertionPoint(op);
    auto replacement = IfOp::create(rewriter, op.getLoc(), types, op.getCondition(), false);
    replacement->setDiscardableAttrs(op->getDiscardableAttrDictionary());
    // build() has already put a block into the then region. It is cleared so that the block moved
    // in below becomes the entry block and not a second one.
    replacement.getThenRegion().clear();
    for (auto [from, to] : {std::pair{&op.getThenRegion(), &replacement.getThenRegion()},
                            std::pair{&op.getElseRegion(), &replacement.getElseRegion()}}) {
      rewriter.inlineRegionBefore(*from, *to, nullptr);
      // A missing else branch stays missing in the replacement.
      if (to->empty()) continue;
      auto yield = cast<YieldOp>(to->front().getTerminator());
      SmallVector<Value> kept;
      // `used` is in ascending order, so the kept operands line up with the new results. With
      // results 0 and 2 used, yield a, b, c becomes yield a, c.
      for (unsigned index : used) kept.push_back(yield.getValues()[index]);
      rewriter.modifyOpInPlace(yield, [&] { yield->setOperands(kept); });
    }
    // The list must be as long as the old result list. With `used` = {0, 2} it becomes {new 0,
    // null, new 1}, and the null entry is harmless because result 1 has no uses.
    SmallVector<Value> results(op.getResults().size(), Value());
    for (size_t i = 0; i < used.size(); ++i) results[used[i]] = replacement.getResults()[i];
    rewriter.replaceOp(op, results);
    return success();
  }
};

}  // namespace

void IfOp::getCanonicalizationPatterns(RewritePatternSet& patterns, TESKContext* context) {
  patterns.add<FoldConstantCondition, RemoveUnusedResults>(context);
}

// scf.if COND [-> (TYPES)] REGION [else REGION] [attributes {...}]
ParseResult IfOp::parse(OpAsmParser& parser, OperationState& state) {
  OpAsmParser::UnresolvedOperand condition;
  // The chain stops at the first parser that fails.
  if (parser.parseOperand(condition) ||
      parser.resolveOperand(condition, parser.getBuilder().getI1Type(), state.operands) ||
      parser.parseOptionalArrowTypeList(state.types))
    return failure();
  // Both regions are added before any is parsed, so an op read without `else` has the same
  // two-region form that build() gives.
  Region* thenRegion = state.addRegion();
  Region* elseRegion = state.addRegion();
  if (parser.parseRegion(*thenRegion)) return failure();
  if (thenRegion->empty()) thenRegion->push_back(new Block());
  if (succeeded(parser.parseOptionalKeyword("else"))) {
    if (parser.parseRegion(*elseRegion)) return failure();
    // A written `else {}` gets a block, which keeps it distinct from an absent else.
    if (elseRegion->empty()) elseRegion->push_back(new Block());
  }
  if (parser.parseOptionalAttrDictWithKeyword(state.attributes)) return failure();
  // The yield may be left out of the text. If the op has results, the empty yield added here does
  // not match their types and verify() reports it.
  ensureTerminator(*thenRegion, state.location);
  ensureTerminator(*elseRegion, state.location);
  return success();
}

void IfOp::print(OpAsmPrinter& printer) {
  printer << " " << getCondition();
  if (!getResults().empty()) {
    printer << " ";
    detail::printResultTypes(printer, getResults());
  }
  printer << " ";
  printer.printRegion(getThenRegion(), /*printEntryBlockArgs=*/false, /*printEmptyBlock=*/true);
  // An else region without blocks prints nothing, and parse() turns that back into an empty
  // region.
  if (!getElseRegion().empty()) {
    printer << " else ";
    printer.printRegion(getElseRegion(), /*printEntryBlockArgs=*/false, /*printEmptyBlock=*/true);
  }
  printer.printOptionalAttrDictWithKeyword(getOperation());
}

}  // namespace tesk::scf
