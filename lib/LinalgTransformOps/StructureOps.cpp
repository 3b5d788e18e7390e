// Structural rewrites of one payload op at a time: generalize, specialize, interchange,
// decompose, destination-passing style, replace and flatten.
#include <unordered_set>

#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/transforms/analysis/StructuredAnalysis.h"
#include "tesk/transforms/structure/AggregatedOps.h"
#include "tesk/transforms/structure/CollapseDimensions.h"
#include "tesk/transforms/structure/ConvolutionDownscaling.h"
#include "tesk/transforms/structure/DestinationStyle.h"
#include "tesk/transforms/structure/Generalization.h"
#include "tesk/transforms/structure/Interchange.h"

namespace tesk::transform {

// --- generalize, specialize ------------------------------------------------------------------

DiagnosedSilenceableFailure GeneralizeOp::applyToOne(TransformRewriter& rewriter,
                                                     linalg::LinalgOp target,
                                                     ApplyToEachResultList& results,
                                                     TransformState&) {
  // An op that is generic already is handed on unchanged, so the result handle still covers it and
  // a second application changes nothing.
  if (isa<linalg::GenericOp>(target.getOperation())) {
    results.push_back(target.getOperation());
    return DiagnosedSilenceableFailure::success();
  }
  // The generic form is built where the target stands, so it sees the same operands.
  rewriter.setInsertionPoint(target);
  FailureOr<linalg::GenericOp> generic = linalg::generalizeNamedOp(rewriter, target);
  if (failed(generic)) return emitDefaultSilenceableFailure(getOperation(), target);
  results.push_back(generic->getOperation());
  return DiagnosedSilenceableFailure::success();
}

DiagnosedSilenceableFailure SpecializeOp::applyToOne(TransformRewriter& rewriter,
                                                     linalg::LinalgOp target,
                                                     ApplyToEachResultList& results,
                                                     TransformState&) {
  // The reverse of generalize: a named op counts as specialized already and passes through, and
  // only a generic op is rewritten.
  auto generic = dyn_cast<linalg::GenericOp>(target.getOperation());
  if (!generic) {
    results.push_back(target.getOperation());
    return DiagnosedSilenceableFailure::success();
  }
  rewriter.setInsertionPoint(target);
  linalg::GenericOpSpecializationOptions options;
  options.emitCategory = getEmitCategory();
  FailureOr<linalg::LinalgOp> named = linalg::specializeGenericOp(rewriter, generic, options);
  // A generic op that matches no named form ends in a silenceable failure, not in a pass-through,
  // so the caller can tell the two apart.
  if (failed(named)) return emitDefaultSilenceableFailure(getOperation(), target);
  results.push_back(named->getOperation());
  return DiagnosedSilenceableFailure::success();
}

// --- interchange -----------------------------------------------------------------------------

LogicalResult InterchangeOp::verify() {
  // The values are a permutation if each lies in the range from 0 to the length minus one and none
  // repeats. For length 3, 1 0 2 passes, 0 2 2 stops at the second 2, and 0 3 1 stops at 3. An
  // empty list passes and applyToOne treats it as a request for no change.
  ArrayRef<int64_t> values = getIteratorInterchange();
  SmallVector<bool> seen(values.size(), false);
  bool permutation = true;
  for (int64_t value : values) {
    // The range tests have to come first, because the last test uses value as an index into seen.
    if (value < 0 || value >= int64_t(values.size()) || seen[value]) {
      permutation = false;
      break;
    }
    seen[value] = true;
  }
  if (permutation) return success();
  InFlightDiagnostic diag = emitOpError("expects iterator_interchange to be a permutation, found ");
  for (size_t i = 0; i < values.size(); ++i) diag << (i ? ", " : "") << values[i];
  return diag;
}

DiagnosedSilenceableFailure InterchangeOp::applyToOne(TransformRewriter& rewriter,
                                                      linalg::GenericOp target,
                                                      ApplyToEachResultList& results,
                                                      TransformState&) {
  ArrayRef<int64_t> values = getIteratorInterchange();
  // Tested before the length, since an empty list would otherwise be refused for any op that has
  // loops.
  if (values.empty()) {
    results.push_back(target.getOperation());
    return DiagnosedSilenceableFailure::success();
  }
  unsigned numLoops = linalg::LinalgOp(target.getOperation()).getNumLoops();
  // The verifier sees only the attribute, so the match with the loop count has to be checked per
  // target. Once the lengths agree, each verified value names exactly one loop.
  if (values.size() != numLoops)
    return emitSilenceableFailure(getLoc())
           << getAttributeNames().front() << " has length (" << uint64_t(values.size())
           << ") different from the number of loops in the target operation (" << numLoops << ")";
  SmallVector<unsigned> permutation;
  // The verifier has ruled out negative values, so the cast to unsigned keeps each number.
  for (int64_t value : values) permutation.push_back(static_cast<uint32_t>(value));
  FailureOr<linalg::GenericOp> interchanged =
      linalg::interchangeGenericOp(rewriter, target, permutation);
  // Length and permutation have been checked by now, so a refusal here is definite, unlike the
  // silenceable length mismatch above.
  if (failed(interchanged)) return emitDefiniteFailure(getLoc(), "failed to apply");
  results.push_back(interchanged->getOperation());
  return DiagnosedSilenceableFailure::success();
}

// --- decompose -------------------------------------------------------------------------------

DiagnosedSilenceableFailure DecomposeOp::applyToOne(TransformRewriter& rewriter,
                                                    linalg::LinalgOp target,
                                                    ApplyToEachResultList& results,
                                                    TransformState&) {
  FailureOr<linalg::LinalgOp> reduced =
      linalg::downscaleSizeOneWindowedConvolution(rewriter, target);
  // There is no pass-through here: a target that the downscaling does not accept is a silenceable
  // failure.
  if (failed(reduced)) return emitDefaultSilenceableFailure(getOperation(), target);
  results.push_back(reduced->getOperation());
  return DiagnosedSilenceableFailure::success();
}

DiagnosedSilenceableFailure DecomposeInterfaceOp::applyToOne(TransformRewriter& rewriter,
                                                             Operation* target,
                                                             ApplyToEachResultList& results,
                                                             TransformState&) {
  // The payload dialect cannot know the interface, which lives with the rewrites.
  linalg::attachAggregatedOpModels(getContext());
  auto aggregated = dyn_cast<linalg::AggregatedOpInterface>(target);
  if (!aggregated) {
    (void)rewriter.notifyMatchFailure(target, "payload is not a decomposable op");
    return emitDefaultSilenceableFailure(getOperation(), target);
  }
  // Marks where the block stood before the rewrite, so that ops newly inserted ahead of the target
  // can be told from older ones. It is null when the target comes first in its block, and the walk
  // below then ends at the start of the block.
  Operation* before = target->getPrevNode();
  FailureOr<SmallVector<Value>> values = aggregated.decomposeOperation(rewriter);
  if (failed(values)) return emitDefaultSilenceableFailure(getOperation(), target);
  if (target->getNumResults() == 0) {
    // On buffers no value stands for the op: hand on the last new structured op that writes
    // into one of its operands, which is what a result would have come from.
    Operation* writer = nullptr;
    // Walking backwards from the target meets the newest op first, so the first match is the last
    // writer. With new ops fill, then reduce, both writing the target's buffer, reduce is handed
    // on. If no new op matches, the target is still erased and nothing is yielded.
    for (Operation* op = target->getPrevNode(); op && op != before && !writer;
         op = op->getPrevNode())
      if (auto structured = dyn_cast<linalg::LinalgOp>(op))
        for (Value init : structured.getDpsInits())
          if (quab::is_contained(target->getOperands(), init)) writer = op;
    rewriter.eraseOp(target);
    if (writer) results.push_back(writer);
    return DiagnosedSilenceableFailure::success();
  }
  rewriter.replaceOp(target, *values);
  // The values belong to the new ops, so they can still be read after the target is replaced. A
  // value without a defining op, such as a block argument, adds nothing to the results.
  for (Value value : *values)
    if (Operation* producer = value.getDefiningOp()) results.push_back(producer);
  return DiagnosedSilenceableFailure::success();
}

// --- destination-passing style ---------------------------------------------------------------

DiagnosedSilenceableFailure RewriteInDestinationPassingStyleOp::applyToOne(
    TransformRewriter& rewriter, Operation* target, ApplyToEachResultList& results,
    TransformState&) {
  rewriter.setInsertionPoint(target);
  // Starting as a failure lets an op of none of the three kinds end in the same silenceable
  // failure as a rewrite that was refused.
  FailureOr<Operation*> rewritten = failure();
  if (auto fromElements = dyn_cast<tensor::FromElementsOp>(target))
    rewritten = linalg::rewriteInDestinationPassingStyle(rewriter, fromElements);
  else if (auto generate = dyn_cast<tensor::GenerateOp>(target))
    rewritten = linalg::rewriteInDestinationPassingStyle(rewriter, generate);
  else if (auto pad = dyn_cast<tensor::PadOp>(target))
    rewritten = linalg::rewriteInDestinationPassingStyle(rewriter, pad);
  if (failed(rewritten)) return emitDefaultSilenceableFailure(getOperation(), target);
  results.push_back(*rewritten);
  return DiagnosedSilenceableFailure::success();
}

// --- replace ---------------------------------------------------------------------------------

LogicalResult ReplaceOp::verify() {
  Region& body = getOperation()->getRegion(0);
  if (!body.hasOneBlock()) return emitOpError("expected one block");
  Block& block = body.front();
  // Equal addresses of the first and last op mean that the block holds exactly one. Emptiness is
  // tested first because an empty block has no front.
  if (block.empty() || &block.front() != &block.back())
    return emitOpError("expected one operation in block");
  Operation& replacement = block.front();
  // The template is cloned next to each target, where operands from its own surroundings would not
  // be available.
  if (replacement.getNumOperands() != 0)
    return replacement.emitOpError("expected replacement without operands");
  // The same holds for values used inside its regions: isolation guarantees that the body refers
  // to nothing outside the op.
  if (replacement.getNumRegions() != 0 && !replacement.hasTrait<OpTrait::IsolatedFromAbove>())
    return replacement.emitOpError("expect op that is isolated from above");
  return success();
}

void ReplaceOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // The replaced ops disappear, so their handle is consumed, and the copies are reached through
  // the new result handle.
  consumesHandle(getOperation()->getOperands(), effects);
  producesHandle(getOperation()->getResults(), effects);
  modifiesPayload(effects);
}

DiagnosedSilenceableFailure ReplaceOp::apply(TransformRewriter& rewriter, TransformResults& results,
                                             TransformState& state) {
  SmallVector<Operation*> payload = state.getPayloadOps(getTarget());
  // The verifier guarantees one region block with one op in it, which makes this chain of front
  // calls valid.
  Operation* replacement = &getOperation()->getRegion(0).front().front();
  // The set answers the ancestor lookups below, while the payload vector keeps the order in which
  // copies are made and returned.
  std::unordered_set<Operation*> targets(payload.begin(), payload.end());

  // Check every target before touching any, so that a refusal leaves the payload as it was.
  SmallVector<Operation*> outermost;
  for (Operation* target : payload) {
    if (target->getNumOperands() != 0)
      return emitDefiniteFailure(getLoc(), "expected target without operands");
    if (target->getNumRegions() != 0 && !target->hasTrait<OpTrait::IsolatedFromAbove>())
      return emitDefiniteFailure(getLoc(), "expected target that is isolated from above");
    if (getOperation()->isAncestor(target)) continue;  // the template, or the replace op itself
    // Replacing an op that encloses this one would erase the transform while it is running.
    if (target->isProperAncestor(getOperation()))
      return emitDefiniteFailure(getLoc(), "expected target that does not hold this op");
    // The copy's results take over the uses of the target's results one for one, so both number
    // and types have to agree.
    if (target->getResultTypes() != replacement->getResultTypes())
      return emitDefiniteFailure(getLoc(),
                                 "expected the replacement's results to match the target's in "
                                 "number and type");
    // A target inside another target goes with it, and its copy would too.
    bool nested = false;
    // Climbs through all enclosing ops, not just the direct parent. If A and a deeply nested B are
    // both targets, only A is replaced and one copy is made.
    for (Operation* parent = target->getParentOp(); parent && !nested;
         parent = parent->getParentOp())
      nested = targets.count(parent) != 0;
    // A payload may list the same op twice. Without this search the second visit would work on an
    // op that has already been erased.
    if (!nested && std::ranges::find(outermost, target) == outermost.end())
      outermost.push_back(target);
  }

  SmallVector<Operation*> copies;
  for (Operation* target : outermost) {
    rewriter.setInsertionPoint(target);
    // Cloning leaves the template in the region, ready for the next target.
    Operation* copy = rewriter.clone(*replacement);
    rewriter.replaceOp(target, copy->getResults());
    copies.push_back(copy);
  }
  // Holds one copy per outermost target in payload order, so it can be shorter than the target
  // handle's list.
  results.set(cast<OpResult>(getTransformed()), copies);
  return DiagnosedSilenceableFailure::success();
}

// --- flatten ---------------------------------------------------------------------------------

DiagnosedSilenceableFailure FlattenElementwiseLinalgOp::applyToOne(TransformRewriter& rewriter,
                                                                   linalg::LinalgOp target,
                                                                   ApplyToEachResultList& results,
                                                                   TransformState&) {
  rewriter.setInsertionPoint(target);
  if (!linalg::isElementwise(target))
    return emitSilenceableFailure(target->getLoc(), "only elementwise flattening is supported");
  unsigned numLoops = target.getNumLoops();
  // With no loop or a single one there is nothing to merge, so the op is handed on as it is.
  if (numLoops <= 1) {
    results.push_back(target.getOperation());
    return DiagnosedSilenceableFailure::success();
  }
  // Builds one group that names every loop in order, so that they all collapse into one. An op
  // with 3 loops gives the group 0, 1, 2.
  SmallVector<int64_t, 2> all;
  for (unsigned loop = 0; loop < numLoops; ++loop) all.push_back(loop);
  FailureOr<linalg::CollapseResult> collapsed =
      linalg::collapseOpIterationDims(target, {all}, rewriter);
  if (failed(collapsed))
    return emitSilenceableFailure(target->getLoc(), "attempted to flatten, but failed");
  // The collapsed op goes to the result handle, while the separate results list supplies the
  // values that take over the target's uses.
  results.push_back(collapsed->collapsedOp.getOperation());
  rewriter.replaceOp(target, collapsed->results);
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
