// The script ops: their text forms, checks, effects and application.
#include <unordered_set>

#include "tesk/interpreter/TransformDialect.h"
#include "tesk/ir/OperationState.h"
#include "tesk/patterns/Canonicalization.h"
#include "tesk/patterns/GreedyPatternRewriteDriver.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::transform {
namespace {

using DSF = DiagnosedSilenceableFailure;

/// Every op of the block before its terminator is a transform op, and the block ends with a
/// `transform.yield` whose operand types are `resultTypes`.
LogicalResult verifyTransformBody(Operation* op, Region& region, TypeRange resultTypes) {
  if (region.empty()) return op->emitOpError("expects a body");
  // Only the entry block is looked at. The casts in `SequenceOp::apply` and `ForeachOp::apply` of
  // its last op to `YieldOp`, and the cast in `applyBlock` of the ops before it, rest on this
  // check having passed.
  Block& block = region.front();
  for (Operation& nested : block) {
    // The last op is left to the checks below, so a body whose only mistake is its terminator gets
    // the message about 'transform.yield', not the one about foreign ops.
    if (&nested == &block.back()) break;
    if (isa<TransformOpInterface>(&nested)) continue;
    InFlightDiagnostic diag =
        op->emitOpError("expects the ops of its body to be transform ops, which it can apply");
    diag.attachNote(nested.getLoc())
        << "not a transform op: '" << nested.getName().getStringRef() << "'";
    return diag;
  }
  // `block.back()` needs a non-empty block, so an empty one is mapped to a null `YieldOp` and
  // shares the error below.
  auto yield = block.empty() ? YieldOp() : dyn_cast<YieldOp>(&block.back());
  if (!yield) return op->emitOpError("expects its body to end with 'transform.yield'");
  // The lists are compared whole, so count and order both matter: results of types A, B need a
  // yield of exactly A, B. A named sequence passes an empty list, hence its yield takes no
  // operands.
  if (yield->getOperandTypes() != resultTypes) {
    InFlightDiagnostic diag =
        op->emitOpError("expects its body to yield values of its result types");
    diag.attachNote(yield.getLoc()) << "terminator";
    return diag;
  }
  return success();
}

/// The body of a sequence or a loop takes one handle to ops.
LogicalResult verifyOneHandleArgument(Operation* op, Region& region) {
  // The entry block is taken without a test for one, so callers run `verifyTransformBody` first,
  // which refuses an empty region.
  Block& block = region.front();
  if (block.getNumArguments() != 1 ||
      !isa<TransformHandleTypeInterface>(block.getArgument(0).getType()))
    return op->emitOpError("expects its body to take one argument, a handle to payload ops");
  return success();
}

/// `%handle : type [-> types]`
ParseResult parseHandleAndResults(OpAsmParser& parser, OperationState& state) {
  OpAsmParser::UnresolvedOperand handle;
  Type type;
  SmallVector<Type> resultTypes;
  // The operand can be resolved only once its type is known, so its name waits in `handle` until
  // the last step. The chain stops at the first step that fails.
  if (parser.parseOperand(handle) || parser.parseColonType(type) ||
      parser.parseOptionalArrowTypeList(resultTypes) ||
      parser.resolveOperand(handle, type, state.operands))
    return failure();
  state.addTypes(resultTypes);
  return success();
}

// The arrow is written only when there are result types, matching the optional list that
// `parseHandleAndResults` reads. Two results print as `-> A, B`.
void printHandleAndResults(OpAsmPrinter& printer, Value handle, TypeRange resultTypes) {
  printer << " " << handle << " : " << handle.getType();
  if (resultTypes.empty()) return;
  printer << " -> ";
  for (unsigned i = 0; i < resultTypes.size(); ++i) {
    if (i) printer << ", ";
    printer << resultTypes[i];
  }
}

ParseResult parseBody(OpAsmParser& parser, OperationState& state) {
  Region* body = state.addRegion();
  if (parser.parseRegion(*body)) return failure();
  // Later code takes `front()` of the region and so needs a block. In `transform.apply_patterns` a
  // bare block means an empty set of patterns; in a sequence or a loop the verifier refuses it for
  // want of a yield.
  if (body->empty()) body->push_back(new Block());
  return success();
}

/// Sets each result to what the matching operand of `yield` is bound to.
void forwardYielded(Operation* op, YieldOp yield, TransformResults& results,
                    TransformState& state) {
  // Results and yield operands pair up by position, as `verifyTransformBody` has checked. This
  // must run before the `RegionScope` of the body ends, because that scope drops the bindings read
  // here.
  for (OpResult result : op->getResults())
    results.setMappedValues(result,
                            state.getMappedValues(yield->getOperand(result.getResultNumber())));
}

// `value` must not be null, so callers skip null entries first. A value without a defining op is a
// block argument, which is why the cast holds.
Location getValueLoc(Value value) {
  if (Operation* defining = value.getDefiningOp()) return defining->getLoc();
  return cast<BlockArgument>(value).getLoc();
}

}  // namespace

// --- transform.named_sequence ----------------------------------------------------------------

LogicalResult NamedSequenceOp::verifyRegions() {
  Operation* parent = getOperation()->getParentOp();
  // An op without a parent is accepted. Otherwise the parent is compared by name, so another kind
  // of op around the sequence is refused.
  if (parent && parent->getName().getStringRef() != "builtin.module")
    return emitOpError("expects to stand at the top level of a module");
  if (failed(verifyTransformBody(getOperation(), getBody(), {}))) return failure();
  Block& block = getBody().front();
  for (BlockArgument argument : block.getArguments())
    if (!isa<TransformHandleTypeInterface, TransformValueHandleTypeInterface,
             TransformParamTypeInterface>(argument.getType()))
      return emitOpError("expects handle or parameter arguments, not ") << argument.getType();
  // The entry point has a narrower rule than the loop above: parameters and value handles are fine
  // for other sequences, but here the single argument must be a handle to ops.
  if (getSymName() == "__transform_main" &&
      (block.getNumArguments() != 1 ||
       !isa<TransformHandleTypeInterface>(block.getArgument(0).getType())))
    return emitOpError(
        "the entry point takes one argument, a handle to the payload root, of an op handle "
        "type");
  return success();
}

// transform.named_sequence @name(%arg: type, ...) [attributes {...}] { ops }
ParseResult NamedSequenceOp::parse(OpAsmParser& parser, OperationState& state) {
  StringAttr name;
  SmallVector<OpAsmParser::Argument> arguments;
  if (parser.parseSymbolName(name) ||
      parser.parseArgumentList(arguments, OpAsmParser::Delimiter::Paren) ||
      parser.parseOptionalAttrDictWithKeyword(state.attributes))
    return failure();
  state.getOrAddProperties<Properties>().sym_name = name;
  Region* body = state.addRegion();
  // The arguments written in parentheses become those of the entry block, so they are parsed
  // before the region. For the same reason `print` writes them in the list and leaves them out of
  // the region.
  if (parser.parseRegion(*body, arguments)) return failure();
  if (body->empty()) body->push_back(new Block());
  return success();
}

void NamedSequenceOp::print(OpAsmPrinter& printer) {
  printer << " ";
  printer.printSymbolName(getSymName());
  printer.printBlockArgumentList(getBody().front());
  // The name already stands after the op's own name, so the dictionary leaves it out; otherwise
  // the text would hold it twice.
  printer.printOptionalAttrDictWithKeyword(getOperation(), {"sym_name"});
  printer << " ";
  printer.printRegion(getBody(), /*printEntryBlockArgs=*/false, /*printEmptyBlock=*/true);
}

// A named sequence runs only when entered: the interpreter binds its arguments and runs its body.
DSF NamedSequenceOp::apply(TransformRewriter&, TransformResults&, TransformState&) {
  return DSF::success();
}

void NamedSequenceOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // With a read alone, `doesModifyPayload` answers false, so passing over this op in a script
  // starts neither the check of the running script nor the sweep for stale entries.
  onlyReadsPayload(effects);
}

// --- transform.sequence ----------------------------------------------------------------------

LogicalResult SequenceOp::verifyRegions() {
  if (failed(verifyTransformBody(getOperation(), getBody(), TypeRange(getResults()))))
    return failure();
  return verifyOneHandleArgument(getOperation(), getBody());
}

// transform.sequence %root : type [-> types] failures(mode) [attributes {...}] { body }
ParseResult SequenceOp::parse(OpAsmParser& parser, OperationState& state) {
  StringRef mode;
  if (parseHandleAndResults(parser, state) || parser.parseKeyword("failures") ||
      parser.parseLParen())
    return failure();
  // The position is taken before the word is read, so that the error for an unknown mode, raised
  // only after the closing parenthesis, still points at the word itself.
  SourceLoc modeLoc = parser.getCurrentLocation();
  if (parser.parseKeyword(&mode) || parser.parseRParen()) return failure();
  std::optional<uint32_t> value = findValue(kFailurePropagationModeCases, mode);
  if (!value) return parser.emitError(modeLoc, "expected 'propagate' or 'suppress'");
  state.getOrAddProperties<Properties>().failure_propagation_mode = FailurePropagationModeAttr::get(
      parser.getContext(), static_cast<FailurePropagationMode>(*value));
  if (parser.parseOptionalAttrDictWithKeyword(state.attributes)) return failure();
  return parseBody(parser, state);
}

void SequenceOp::print(OpAsmPrinter& printer) {
  printHandleAndResults(printer, getRoot(), TypeRange(getResults()));
  printer << " failures("
          << findKeyword(kFailurePropagationModeCases, int64_t(getFailurePropagationMode())) << ")";
  printer.printOptionalAttrDictWithKeyword(getOperation(), {"failure_propagation_mode"});
  printer << " ";
  printer.printRegion(getBody());
}

DSF SequenceOp::apply(TransformRewriter&, TransformResults& results, TransformState& state) {
  // The scope is declared first so that its destructor runs on each return path, failures
  // included. It forgets the body's argument and results, so they must not be read after `apply`
  // returns.
  TransformState::RegionScope scope(state, getBody());
  Block& block = getBody().front();
  // The argument gets its own copy of the root's entries. A body op that consumes the argument
  // therefore marks the argument as consumed, not the handle passed as root.
  DSF outcome =
      state.setMappedValues(block.getArgument(0), state.getMappedValues(getRoot()), getLoc());
  if (outcome.succeeded()) outcome = state.applyBlock(block);
  // Suppression covers silenceable failures, whether from binding the argument or from an op of
  // the body. A definite failure is passed on below in both modes. Payload changes made before the
  // failure stay, as nothing here undoes them.
  if (outcome.isSilenceableFailure() &&
      getFailurePropagationMode() == FailurePropagationMode::Suppress) {
    (void)outcome.silence();
    // Suppressing turns the outcome into success, and `applyTransform` reports a succeeded op that
    // leaves a result unset as a definite failure, so the results are set to empty lists.
    for (OpResult result : getResults()) results.setEmpty(result);
    return DSF::success();
  }
  if (!outcome.succeeded()) return outcome;
  forwardYielded(getOperation(), cast<YieldOp>(&block.back()), results, state);
  return DSF::success();
}

void SequenceOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // The ops of the body state their own effects and are checked one by one.
  onlyReadsHandle(getRoot(), effects);
  producesHandle(getResults(), effects);
  // A payload write declared here would make `checkScriptIsSafe` judge the whole sequence by its
  // root, and refuse one whose root holds the script even if the body changes only other ops.
  onlyReadsPayload(effects);
}

// --- transform.foreach -----------------------------------------------------------------------

LogicalResult ForeachOp::verifyRegions() {
  if (failed(verifyTransformBody(getOperation(), getBody(), TypeRange(getResults()))))
    return failure();
  return verifyOneHandleArgument(getOperation(), getBody());
}

// transform.foreach %h : type [-> types] [attributes {...}] { body }
ParseResult ForeachOp::parse(OpAsmParser& parser, OperationState& state) {
  if (parseHandleAndResults(parser, state) ||
      parser.parseOptionalAttrDictWithKeyword(state.attributes))
    return failure();
  return parseBody(parser, state);
}

void ForeachOp::print(OpAsmPrinter& printer) {
  printHandleAndResults(printer, getTarget(), TypeRange(getResults()));
  printer.printOptionalAttrDictWithKeyword(getOperation());
  printer << " ";
  printer.printRegion(getBody());
}

DSF ForeachOp::apply(TransformRewriter&, TransformResults& results, TransformState& state) {
  Block& block = getBody().front();
  auto yield = cast<YieldOp>(&block.back());
  // There is one list per result, filled across the iterations. With three targets and a body that
  // yields two ops each time, the first result ends up with six entries, in the order of the
  // targets.
  std::vector<std::vector<MappedValue>> collected(getOperation()->getNumResults());
  // The handle is read anew at each step: an iteration may erase or replace later targets.
  for (size_t i = 0;; ++i) {
    ArrayRef<Operation*> targets = state.getPayloadOpsView(getTarget());
    if (i >= targets.size()) break;
    // An erased target stays in the list as null, so positions do not shift: if the step for `a`
    // erases `b`, the list [a, b, c] becomes [a, null, c] and `c` is still met at index 2.
    if (!targets[i]) continue;
    // Each step has a scope of its own, which clears bindings and consumption marks of the body. A
    // handle consumed in the first step can thus be produced and used again in the second.
    TransformState::RegionScope scope(state, getBody());
    DSF outcome = state.setMappedValues(block.getArgument(0), {MappedValue(targets[i])}, getLoc());
    if (outcome.succeeded()) outcome = state.applyBlock(block);
    // The first failure ends the loop and discards what was collected; earlier steps keep their
    // payload changes. After a silenceable failure `applyTransform` gives the results empty lists.
    if (!outcome.succeeded()) return outcome;
    // The yielded entries are copied out while the scope of this step is still alive; once it
    // ends, the handles behind the yield are unbound and would read as empty.
    for (unsigned r = 0; r < collected.size(); ++r)
      for (MappedValue& entry : state.getMappedValues(yield->getOperand(r)))
        collected[r].push_back(entry);
  }
  for (OpResult result : getResults())
    results.setMappedValues(result, collected[result.getResultNumber()]);
  return DSF::success();
}

void ForeachOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getTarget(), effects);
  producesHandle(getResults(), effects);
  onlyReadsPayload(effects);
}

// --- transform.yield -------------------------------------------------------------------------

void YieldOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // `applyBlock` stops in front of the terminator, so the yield is not applied itself. The op that
  // owns the body reads its operands.
  onlyReadsHandle(getValues(), effects);
}

// --- transform.apply_patterns ----------------------------------------------------------------

LogicalResult ApplyPatternsOp::verifyRegions() {
  if (getPatterns().empty()) return emitOpError("expects a region of pattern ops");
  // No terminator is exempt here, unlike in a script body: the last op is checked as well. That
  // lets `apply` cast each op of the block without a test.
  for (Operation& nested : getPatterns().front()) {
    if (isa<PatternDescriptorOpInterface>(&nested)) continue;
    InFlightDiagnostic diag =
        emitOpError("expects the ops of its region to name patterns, which this op does not");
    diag.attachNote(nested.getLoc())
        << "not a pattern op: '" << nested.getName().getStringRef() << "'";
    return diag;
  }
  return success();
}

// transform.apply_patterns to %h { patterns } [attributes {...}] : type
ParseResult ApplyPatternsOp::parse(OpAsmParser& parser, OperationState& state) {
  OpAsmParser::UnresolvedOperand target;
  Type type;
  if (parser.parseKeyword("to") || parser.parseOperand(target) || parseBody(parser, state) ||
      parser.parseOptionalAttrDictWithKeyword(state.attributes) || parser.parseColonType(type) ||
      parser.resolveOperand(target, type, state.operands))
    return failure();
  return success();
}

void ApplyPatternsOp::print(OpAsmPrinter& printer) {
  printer << " to " << getTarget() << " ";
  printer.printRegion(getPatterns(), /*printEntryBlockArgs=*/false, /*printEmptyBlock=*/true);
  printer.printOptionalAttrDictWithKeyword(getOperation());
  printer << " : " << getTarget().getType();
}

DSF ApplyPatternsOp::apply(TransformRewriter& rewriter, TransformResults&, TransformState& state) {
  // The patterns are gathered once and frozen, so that all targets share one set instead of
  // collecting it anew for each.
  RewritePatternSet patterns(getContext());
  for (Operation& nested : getPatterns().front())
    cast<PatternDescriptorOpInterface>(&nested).populatePatterns(patterns);
  FrozenRewritePatternSet frozen(std::move(patterns));
  GreedyRewriteConfig config;
  // Through the listener the state learns which ops the patterns replace or erase and updates the
  // handles. Without it the list read in the loop below could still hold ops that are already
  // gone.
  config.listener = rewriter.getTrackingListener();
  for (size_t i = 0;; ++i) {
    // The list is fetched again in each round, since rewriting one target may replace or erase a
    // later one. Erased targets read as null and are passed over.
    ArrayRef<Operation*> targets = state.getPayloadOpsView(getTarget());
    if (i >= targets.size()) break;
    Operation* target = targets[i];
    if (!target) continue;
    // At the first target that does not converge the op stops: later targets are not tried, and
    // those before it stay rewritten.
    if (succeeded(applyPatternsGreedily(target, frozen, config))) continue;
    DSF diag = emitSilenceableFailure(getLoc(), "the patterns did not converge");
    diag.attachNote(target->getLoc()) << "when applied to this op";
    return diag;
  }
  return DSF::success();
}

void ApplyPatternsOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getTarget(), effects);
  // The payload write makes `applyTransform` check the targets against the running script
  // beforehand and sweep out stale entries afterwards.
  modifiesPayload(effects);
}

void ApplyCanonicalizationPatternsOp::populatePatterns(RewritePatternSet& patterns) {
  populateCanonicalizationPatterns(getContext(), patterns);
}

// --- transform.param.constant ----------------------------------------------------------------

LogicalResult ParamConstantOp::verify() {
  auto type = cast<TransformParamTypeInterface>(getParam().getType());
  // The value is tested as a list of one by the same `checkPayload` that runs when a parameter is
  // bound, so a mismatch shows up when the script is verified. The type's own message is silenced
  // in favour of the one below.
  DSF check = type.checkPayload(getLoc(), {getValue()});
  if (check.succeeded()) return success();
  (void)check.silence();
  return emitOpError("value ") << getValue() << " is not of the kind that " << type << " holds";
}

// transform.param.constant VALUE [attributes {...}] -> type; VALUE is written with its type.
ParseResult ParamConstantOp::parse(OpAsmParser& parser, OperationState& state) {
  Attribute value;
  Type type;
  if (parser.parseAttribute(value) || parser.parseOptionalAttrDictWithKeyword(state.attributes) ||
      parser.parseArrow() || parser.parseType(type))
    return failure();
  state.getOrAddProperties<Properties>().value = value;
  state.addTypes(type);
  return success();
}

void ParamConstantOp::print(OpAsmPrinter& printer) {
  printer << " " << getValue();
  // The value has just been written ahead of the dictionary, and `parse` reads it from there into
  // the properties, so the dictionary leaves it out.
  printer.printOptionalAttrDictWithKeyword(getOperation(), {"value"});
  printer << " -> " << getParam().getType();
}

DSF ParamConstantOp::apply(TransformRewriter&, TransformResults& results, TransformState&) {
  results.setParams(getParam(), {getValue()});
  return DSF::success();
}

void ParamConstantOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  producesHandle(getOperation()->getResults(), effects);
}

// --- Splitting, merging and casting handles --------------------------------------------------

DSF SplitHandleOp::apply(TransformRewriter&, TransformResults& results, TransformState& state) {
  // Erased ops are left out of this copy, so they do not count below: a handle bound to three ops,
  // one of them erased since, counts as two.
  SmallVector<Operation*> ops = state.getPayloadOps(getHandle());
  unsigned count = getOperation()->getNumResults();
  // An empty handle is no error, whatever the number of results: each result becomes empty, and a
  // script can go on after a match that found nothing.
  if (ops.empty()) {
    for (OpResult result : getResults()) results.setEmpty(result);
    return DSF::success();
  }
  // Otherwise the numbers must agree exactly: three ops for two results fail, and so do two for
  // three. The failure is silenceable, so a suppressing sequence around this op can absorb it.
  if (ops.size() != count)
    return emitSilenceableFailure(getLoc())
           << "expected " << count << " payload ops in the handle, found " << unsigned(ops.size());
  for (OpResult result : getResults()) results.set(result, {ops[result.getResultNumber()]});
  return DSF::success();
}

void SplitHandleOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // `applyTransform` marks the handle as consumed even when the split fails silenceably, so the
  // script cannot use it again on either path.
  consumesHandle(getHandle(), effects);
  producesHandle(getResults(), effects);
  onlyReadsPayload(effects);
}

LogicalResult MergeHandlesOp::verify() {
  if (getHandles().empty()) return emitOpError("expects at least one handle to merge");
  return success();
}

DSF MergeHandlesOp::apply(TransformRewriter&, TransformResults& results, TransformState& state) {
  SmallVector<Operation*> merged;
  std::unordered_set<Operation*> seen;
  // Handles are read in operand order. Merging [a, b] and [b, c] gives [a, b, c] with
  // deduplication, where the first occurrence keeps its place, and [a, b, b, c] without it.
  for (Value handle : getHandles())
    for (Operation* op : state.getPayloadOps(handle))
      if (!getDeduplicate() || seen.insert(op).second) merged.push_back(op);
  results.set(getOperation()->getResult(0), merged);
  return DSF::success();
}

void MergeHandlesOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  consumesHandle(getHandles(), effects);
  producesHandle(getOperation()->getResults(), effects);
  onlyReadsPayload(effects);
}

DSF CastOp::apply(TransformRewriter&, TransformResults& results, TransformState& state) {
  // The result's type checks the payload when it is bound: a mismatch fails silenceably.
  results.set(getOutput(), state.getPayloadOps(getInput()));
  return DSF::success();
}

void CastOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // The input is consumed before the result is bound and checked, so after a failed cast it cannot
  // be used again either.
  consumesHandle(getInput(), effects);
  producesHandle(getOperation()->getResults(), effects);
  onlyReadsPayload(effects);
}

// --- Navigation ------------------------------------------------------------------------------

DSF GetParentOp::apply(TransformRewriter&, TransformResults& results, TransformState& state) {
  SmallVector<Operation*> parents;
  std::optional<StringRef> name = getOpName();
  for (Operation* target : state.getPayloadOps(getTarget())) {
    Operation* parent = target->getParentOp();
    // Without a name the direct parent is taken. With one, the loop climbs to the nearest ancestor
    // of that name and ends with null once it passes the outermost op.
    while (parent && name && parent->getName().getStringRef() != *name)
      parent = parent->getParentOp();
    // One target without a match fails the whole op, and parents found for earlier targets are not
    // bound.
    if (!parent) {
      DSF diag = emitSilenceableFailure(getLoc())
                 << "found no parent op" << (name ? " named '" : "") << (name ? *name : StringRef())
                 << (name ? "'" : "");
      diag.attachNote(target->getLoc()) << "target op";
      return diag;
    }
    // There is one entry per target, without deduplication: two ops in the same function that ask
    // for it by name list that function twice.
    parents.push_back(parent);
  }
  results.set(getParent(), parents);
  return DSF::success();
}

void GetParentOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getTarget(), effects);
  producesHandle(getOperation()->getResults(), effects);
  onlyReadsPayload(effects);
}

DSF GetResultOp::apply(TransformRewriter&, TransformResults& results, TransformState& state) {
  SmallVector<Value> values;
  uint64_t number = getResultNumber();
  for (Operation* target : state.getPayloadOps(getTarget())) {
    // The number is compared at full width before it is narrowed below. Narrowed to 32 bits first,
    // 4294967296 would become 0 and pass as the first result. A target with one result accepts
    // only number 0.
    if (number >= target->getNumResults()) {
      DSF diag = emitSilenceableFailure(getLoc()) << "the target has no result #" << number;
      diag.attachNote(target->getLoc()) << "target op";
      return diag;
    }
    values.push_back(target->getResult(unsigned(number)));
  }
  results.setValues(getResult(), values);
  return DSF::success();
}

void GetResultOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getTarget(), effects);
  producesHandle(getOperation()->getResults(), effects);
  onlyReadsPayload(effects);
}

DSF GetOperandOp::apply(TransformRewriter&, TransformResults& results, TransformState& state) {
  SmallVector<Value> values;
  uint64_t number = getOperandNumber();
  for (Operation* target : state.getPayloadOps(getTarget())) {
    if (number >= target->getNumOperands()) {
      DSF diag = emitSilenceableFailure(getLoc()) << "the target has no operand #" << number;
      diag.attachNote(target->getLoc()) << "target op";
      return diag;
    }
    // The operand may be a block argument. It is bound as a value like any other, but
    // `GetDefiningOp` refuses it later.
    values.push_back(target->getOperand(unsigned(number)));
  }
  results.setValues(getResult(), values);
  return DSF::success();
}

void GetOperandOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getTarget(), effects);
  producesHandle(getOperation()->getResults(), effects);
  onlyReadsPayload(effects);
}

DSF GetDefiningOp::apply(TransformRewriter&, TransformResults& results, TransformState& state) {
  SmallVector<Operation*> defining;
  for (Value value : state.getPayloadValues(getTarget())) {
    if (!value) continue;
    Operation* op = value.getDefiningOp();
    // A single block argument among the values fails the op for the whole handle, while values
    // lost to rewrites are skipped above.
    if (!op) {
      DSF diag = emitSilenceableFailure(getLoc()) << "a block argument has no defining op";
      diag.attachNote(getValueLoc(value)) << "the block argument";
      return diag;
    }
    // Two values that are results of the same op list that op twice.
    defining.push_back(op);
  }
  results.set(getResult(), defining);
  return DSF::success();
}

void GetDefiningOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getTarget(), effects);
  producesHandle(getOperation()->getResults(), effects);
  onlyReadsPayload(effects);
}

// --- transform.debug.emit_remark_at ----------------------------------------------------------

DSF EmitRemarkAtOp::apply(TransformRewriter&, TransformResults&, TransformState& state) {
  Value handle = getAt();
  // Parameters have no place in the payload, so there is one remark at the script op itself,
  // holding the message, a colon and then all the parameters in order.
  if (isa<TransformParamTypeInterface>(handle.getType())) {
    InFlightDiagnostic remark = ::tesk::emitRemark(getLoc()) << getMessage() << ":";
    for (Attribute param : state.getParams(handle)) remark << " " << param;
    return DSF::success();
  }
  if (isa<TransformValueHandleTypeInterface>(handle.getType())) {
    // Each value gets its own remark, at its defining op or at the block argument. Null entries
    // are skipped because `getValueLoc` cannot take them.
    for (Value value : state.getPayloadValues(handle))
      if (value) (void)(::tesk::emitRemark(getValueLoc(value)) << getMessage());
    return DSF::success();
  }
  // `getPayloadOps` has already left out erased ops, so each location can be read. An empty handle
  // gives no remark.
  for (Operation* op : state.getPayloadOps(handle))
    (void)(::tesk::emitRemark(op->getLoc()) << getMessage());
  return DSF::success();
}

void EmitRemarkAtOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getAt(), effects);
  onlyReadsPayload(effects);
}

}  // namespace tesk::transform
