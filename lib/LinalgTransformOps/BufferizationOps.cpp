// Moving tensors into new allocations and buffers: bufferize_to_allocation, promote_tensor,
// linalg_copy_to_memref and eliminate_empty_tensors.
#include "quab/DenseMap.h"
#include "tesk/dialects/arith/ArithDialect.h"
#include "tesk/dialects/bufferization/BufferizationDialect.h"
#include "tesk/dialects/linalg/LinalgOps.h"
#include "tesk/dialects/memref/MemRefDialect.h"
#include "tesk/dialects/tensor/TensorDialect.h"
#include "tesk/ir/Context.h"
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/TransformTraits.h"
#include "tesk/transforms/memory/BufferizeToAllocation.h"
#include "tesk/transforms/memory/EmptyTensorElimination.h"

namespace tesk::transform {
namespace {

/// Records the ops that are created while it listens and still exist, in order of creation,
/// and the platform's reasons for refusing; every notification also goes on to the listener it
/// wraps.
class NewOpsListener : public RewriterBase::ForwardingListener {
 public:
  using ForwardingListener::ForwardingListener;

  // The wrapped listener is told first, and also about moved ops, so it sees the same events as it
  // would without this wrapper.
  void notifyOperationInserted(Operation* op, Block* previousBlock) override {
    ForwardingListener::notifyOperationInserted(op, previousBlock);
    // A moved op is not new.
    if (previousBlock) return;
    // Assigning replaces any older entry for the address, so the map points to the slot of the op
    // that lives there now.
    positions_[op] = created_.size();
    created_.push_back(op);
  }

  void notifyOperationErased(Operation* op) override {
    ForwardingListener::notifyOperationErased(op);
    // Erasing an op takes its nested ops with it, so each of those must leave the record too.
    // Otherwise getNewOps could return a dangling pointer.
    op->walk(
        [&](Operation* nested) {
          size_t* position = positions_.find(nested);
          // Ops that existed before listening began, or were already dropped, have no entry and
          // are passed over.
          if (!position) return;
          // The slot is cleared and not removed, because removal would shift the later ops and
          // make their stored positions wrong. It is cleared before the map entry is erased, since
          // position points into the map.
          created_[*position] = nullptr;
          positions_.erase(nested);
        },
        WalkOrder::PostOrder);
  }

  // The callback runs once to fill the stored note and may run again in the wrapped listener, so
  // it should do nothing but write its message.
  void notifyMatchFailure(Location loc, function_ref<void(Diagnostic&)> reason) override {
    reasons.emplace_back(loc, DiagnosticSeverity::Note);
    reason(reasons.back());
    ForwardingListener::notifyMatchFailure(loc, reason);
  }

  // Drops the slots cleared by erasure and keeps creation order. If A, B and C were created and B
  // was erased, the result is A, C.
  SmallVector<Operation*> getNewOps() const {
    SmallVector<Operation*> ops;
    for (Operation* op : created_)
      if (op) ops.push_back(op);
    return ops;
  }

 private:
  // Positions, so that an address that an erased op leaves behind can be reused by a new op.
  SmallVector<Operation*> created_;
  quab::DenseMap<Operation*, size_t> positions_;

 public:
  // Grows for as long as the listener lives. BufferizeToAllocationOp::apply attaches the entries
  // as notes when it fails.
  std::vector<Diagnostic> reasons;
};

/// Puts `listener` on `rewriter` until it goes.
class ScopedListener {
 public:
  // The previous listener is read in the initialiser list, before the body installs the new one.
  // Reading it later would save the new listener as the one to restore.
  ScopedListener(RewriterBase& rewriter, OpBuilder::Listener* listener)
      : rewriter_(rewriter), previous_(rewriter.getListener()) {
    rewriter.setListener(listener);
  }
  ~ScopedListener() { rewriter_.setListener(previous_); }
  // A copy would restore the previous listener a second time, possibly while the other object is
  // still meant to be active.
  ScopedListener(const ScopedListener&) = delete;

 private:
  RewriterBase& rewriter_;
  OpBuilder::Listener* previous_;
};

}  // namespace

// --- transform.structured.bufferize_to_allocation ----------------------------------------------

LogicalResult BufferizeToAllocationOp::inferReturnTypes(TESKContext* context,
                                                        std::optional<Location>, ValueRange,
                                                        DictionaryAttr, const Properties&,
                                                        RegionRange,
                                                        SmallVectorImpl<Type>& inferred) {
  // The order matters: the value handle for the buffers comes first, then the op handle for the
  // new ops. The builders below append these types to the state in the same order.
  inferred.push_back(AnyValueType::get(context));
  inferred.push_back(AnyOpType::get(context));
  return success();
}

// The generic builders that infer the result types.

void BufferizeToAllocationOp::build(OpBuilder& builder, OperationState& state, ValueRange operands,
                                    ArrayRef<NamedAttribute> attributes) {
  // Starts with no result types, and the inference then appends both. The inference uses only the
  // context, so it does not matter that empty attributes and properties are passed to it.
  build(builder, state, TypeRange(), operands, attributes);
  (void)inferReturnTypes(builder.getContext(), state.location, operands, DictionaryAttr(),
                         Properties(), {}, state.types);
}

void BufferizeToAllocationOp::build(OpBuilder& builder, OperationState& state, ValueRange operands,
                                    const Properties& properties,
                                    ArrayRef<NamedAttribute> discardableAttributes) {
  build(builder, state, TypeRange(), operands, properties, discardableAttributes);
  (void)inferReturnTypes(builder.getContext(), state.location, operands, DictionaryAttr(),
                         properties, {}, state.types);
}

// When only the destination is bufferized, the target handle is merely read and stays valid.
// Otherwise it is consumed and must not be used after this op.
void BufferizeToAllocationOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  if (getBufferizeDestinationOnly())
    onlyReadsHandle(getTargetMutable(), effects);
  else
    consumesHandle(getTargetMutable(), effects);
  producesHandle(getOperation()->getResults(), effects);
  modifiesPayload(effects);
}

// apply turns these strings into enum values with a final fallback branch, so an unlisted name
// that got past this check would be taken for linalg.copy or memref.alloca.
LogicalResult BufferizeToAllocationOp::verify() {
  StringRef memcpy = getMemcpyOp();
  if (memcpy != "bufferization.materialize_in_destination" && memcpy != "memref.copy" &&
      memcpy != "linalg.copy")
    return emitOpError("unsupported memcpy op");
  StringRef alloc = getAllocOp();
  if (alloc != "memref.alloc" && alloc != "memref.alloca")
    return emitOpError("unsupported alloc op");
  return success();
}

DiagnosedSilenceableFailure BufferizeToAllocationOp::apply(TransformRewriter& rewriter,
                                                           TransformResults& results,
                                                           TransformState& state) {
  // The listener is declared before the scope that installs it. Destruction runs in reverse, so
  // the rewriter gets its old listener back before this one goes away.
  NewOpsListener listener(rewriter.getListener());
  ScopedListener installed(rewriter, &listener);

  using Options = linalg::BufferizeToAllocationOptions;
  Options options;
  options.allocOp = getAllocOp() == "memref.alloc" ? Options::AllocOp::MemrefAlloc
                                                   : Options::AllocOp::MemrefAlloca;
  StringRef memcpy = getMemcpyOp();
  options.memcpyOp = memcpy == "bufferization.materialize_in_destination"
                         ? Options::MemcpyOp::MaterializeInDestination
                     : memcpy == "memref.copy" ? Options::MemcpyOp::MemrefCopy
                                               : Options::MemcpyOp::LinalgCopy;
  options.bufferizeDestinationOnly = getBufferizeDestinationOnly();
  options.emitDealloc = getEmitDealloc();
  // Without a memory space the callee receives a null attribute.
  Attribute memorySpace = getMemorySpace().value_or(Attribute());

  SmallVector<Value> buffers;
  PayloadTargets targets(state, getTarget());
  for (size_t i = 0; i < targets.size(); ++i) {
    // Rewriting one target can affect others, so liveness is asked again on each turn. Skipped
    // targets add no buffer, and the buffers then no longer line up with the target list.
    if (!targets.isLive(i)) continue;
    Operation* target = targets.ops()[i];
    Value buffer = linalg::bufferizeToAllocation(rewriter, options, target, memorySpace);
    // A null buffer signals failure. The method returns before any result is set, but buffers
    // already made for earlier targets stay in the payload.
    if (!buffer) {
      DiagnosedSilenceableFailure failure = emitSilenceableFailure(getLoc())
                                            << "failed to bufferize operation";
      failure.attachNote(target->getLoc()) << "target payload op";
      for (Diagnostic& reason : listener.reasons)
        failure.attachNote(reason.getLocation()) << reason.str();
      return failure;
    }
    buffers.push_back(buffer);
  }
  results.setValues(cast<OpResult>(getAllocatedBuffer()), buffers);
  // One list covers all targets, in order of creation. Ops that were created and erased along the
  // way are not in it.
  results.set(cast<OpResult>(getNewOps()), listener.getNewOps());
  return DiagnosedSilenceableFailure::success();
}

// --- transform.structured.promote_tensor -------------------------------------------------------

namespace {

/// The result takes the type of the first operand; without one there is nothing to build.
void inferPromotedType(OperationState& state) {
  // Reading the front of an empty operand list would be invalid, and a builder has no failure
  // value to return, so this aborts.
  if (state.operands.empty()) quab::report_fatal_error("Failed to infer result type(s).");
  state.types.assign(1, state.operands.front().getType());
}

}  // namespace

void PromoteTensorOp::build(OpBuilder& builder, OperationState& state, ValueRange operands,
                            ArrayRef<NamedAttribute> attributes) {
  // The operands must be in the state before the type is inferred, because the inference reads the
  // first operand from there.
  build(builder, state, TypeRange(), operands, attributes);
  inferPromotedType(state);
}

void PromoteTensorOp::build(OpBuilder& builder, OperationState& state, ValueRange operands,
                            const Properties& properties,
                            ArrayRef<NamedAttribute> discardableAttributes) {
  build(builder, state, TypeRange(), operands, properties, discardableAttributes);
  inferPromotedType(state);
}

// The payload changes but the target handle is only read: the original value continues to exist,
// and the handle to it stays valid.
void PromoteTensorOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  onlyReadsHandle(getTargetMutable(), effects);
  producesHandle(getOperation()->getResults(), effects);
  modifiesPayload(effects);
}

namespace {

/// Whether some user of `value` may read what it holds. A structured op that overwrites an init
/// without reading it, or ignores an input, does not.
bool mayBeRead(Value value) {
  for (OpOperand& use : value.getUses()) {
    if (!isa<linalg::LinalgOp>(use.getOwner())) return true;
    if (linalg::mayReadOperand(use)) return true;
  }
  return false;
}

}  // namespace

DiagnosedSilenceableFailure PromoteTensorOp::apply(TransformRewriter& rewriter,
                                                   TransformResults& results,
                                                   TransformState& state) {
  // Ops of this dialect are created below, and the payload may not have used it yet, so it has to
  // be loaded first.
  getContext()->getOrLoadDialect("bufferization");
  SmallVector<Value> promoted;
  for (Value value : state.getPayloadValues(getTarget())) {
    auto type = dyn_cast<RankedTensorType>(value.getType());
    // Values earlier in the list have already been promoted when this fails, and those changes are
    // not undone.
    if (!type) return emitSilenceableFailure(getLoc()) << "non-tensor type: " << value;

    // Inserting right after the definition, or at the start of the block for a block argument,
    // makes the new ops dominate the existing users that are about to be redirected.
    if (Operation* producer = value.getDefiningOp())
      rewriter.setInsertionPointAfter(producer);
    else
      rewriter.setInsertionPointToStart(cast<BlockArgument>(value).getOwner());
    // Must be asked before the ops below are created. tensor.dim is not a structured op, so its
    // use of the value would count as a read and force a copy for every tensor with a dynamic
    // size.
    bool read = mayBeRead(value);

    Location loc = value.getLoc();
    SmallVector<Operation*> keep;
    SmallVector<Value> dynamicSizes;
    for (int64_t dim = 0; dim < type.getRank(); ++dim) {
      // Only dynamic dimensions need a size operand, and these must follow dimension order. A
      // tensor of type 4x?x8x? gets two, for dimensions 1 and 3.
      if (!type.isDynamicDim(dim)) continue;
      Value position = arith::ConstantIndexOp::create(rewriter, loc, dim)->getResult(0);
      auto size = tensor::DimOp::create(rewriter, loc, rewriter.getIndexType(), value, position);
      // These ops have to go on using the original value. If they were redirected, the size of the
      // allocation would depend on the allocation itself.
      keep.push_back(size);
      dynamicSizes.push_back(size->getResult(0));
    }
    auto alloc = bufferization::AllocTensorOp::create(rewriter, loc, type, dynamicSizes);
    if (std::optional<Attribute> memorySpace = getMemorySpace())
      alloc.setMemorySpaceAttr(*memorySpace);
    Value replacement = alloc.getResult();
    // If nobody reads the old contents, users get the fresh allocation with no copy. Otherwise the
    // contents are copied in, and the result of the copy takes the value's place.
    if (read) {
      auto copy =
          bufferization::MaterializeInDestinationOp::create(rewriter, loc, value, replacement);
      // The copy reads the original value as its source, so it too must be left out of the
      // replacement below.
      keep.push_back(copy);
      replacement = copy->getResult(0);
    }
    // A parallel insertion must write into the loop's shared output itself, not into a copy.
    rewriter.replaceUsesWithIf(value, replacement, [&](OpOperand& use) {
      auto insert = dyn_cast<tensor::ParallelInsertSliceOp>(use.getOwner());
      if (insert && use.get() == insert.getDest()) return false;
      return std::find(keep.begin(), keep.end(), use.getOwner()) == keep.end();
    });
    // One replacement is added per payload value, in order, so entry i of the result belongs to
    // entry i of the target handle.
    promoted.push_back(replacement);
  }
  results.setValues(cast<OpResult>(getTransformed()), promoted);
  return DiagnosedSilenceableFailure::success();
}

// --- transform.structured.linalg_copy_to_memref ------------------------------------------------

DiagnosedSilenceableFailure LinalgCopyToMemrefOp::applyToOne(TransformRewriter& rewriter,
                                                             Operation* target,
                                                             ApplyToEachResultList& results,
                                                             TransformState&) {
  // Every refusal is silenceable and carries a note at the target, so a new check should go
  // through this helper as well.
  auto refuse = [&](StringRef message) {
    DiagnosedSilenceableFailure failure = emitSilenceableFailure(getLoc()) << message;
    failure.attachNote(target->getLoc()) << "target op";
    return failure;
  };
  auto copy = dyn_cast<linalg::CopyOp>(target);
  if (!copy) return refuse("only linalg.copy target ops are supported");
  bool anyTensor = false, anyMemRef = false;
  for (Value operand : target->getOperands()) {
    anyTensor |= isa<TensorType>(operand.getType());
    anyMemRef |= isa<BaseMemRefType>(operand.getType());
  }
  // A copy with even one tensor operand is refused, since memref.copy has no result to stand in
  // for a tensor. One with no memref at all is refused too.
  if (anyTensor || !anyMemRef)
    return refuse("cannot transform a linalg.copy on tensors into a memref.copy");
  linalg::LinalgOp structured = cast<linalg::LinalgOp>(target);
  Value input = structured.getDpsInputs()[0];
  Value output = structured.getDpsInits()[0];
  // One memref operand was enough to pass the check above, so the input may still be a scalar that
  // fills the output. memref.copy needs a shaped source.
  auto inputType = dyn_cast<ShapedType>(input.getType());
  if (!inputType) return refuse("cannot transform a linalg.copy which input has no shape");
  // memref.copy does not convert elements, so copying f32 into f64 cannot be expressed with it.
  if (inputType.getElementType() != cast<ShapedType>(output.getType()).getElementType())
    return refuse(
        "cannot transform a linalg.copy with different source and destination element types ");
  getContext()->getOrLoadDialect("memref");
  auto replacement = memref::CopyOp::create(rewriter, target->getLoc(), input, output);
  // The new copy takes the place of the target, and it is also what the op hands back as its
  // result.
  rewriter.replaceOp(target, replacement.getOperation());
  results.push_back(replacement.getOperation());
  return DiagnosedSilenceableFailure::success();
}

// --- transform.structured.eliminate_empty_tensors ----------------------------------------------

void EliminateLinalgOpAnchoredEmptyTensorsOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // The targets themselves stay in place and only the payload around them changes, so the handle
  // remains valid.
  onlyReadsHandle(getTargetMutable(), effects);
  modifiesPayload(effects);
}

DiagnosedSilenceableFailure EliminateLinalgOpAnchoredEmptyTensorsOp::apply(
    TransformRewriter& rewriter, TransformResults&, TransformState& state) {
  PayloadTargets targets(state, getTarget());
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!targets.isLive(i)) continue;
    Operation* target = targets.ops()[i];
    // Built afresh for each target, because the elimination step for an earlier one may have
    // changed the IR that an older analysis described.
    linalg::DestinationAnalysis analysis(target);
    if (failed(analysis.analyze()))
      return emitSilenceableFailure(target->getLoc()) << "failed to analyze op";
    // Needs the finished analysis of this same target. A failure ends the loop, while eliminations
    // already done for earlier targets remain.
    if (failed(linalg::linalgOpAnchoredEmptyTensorEliminationStep(rewriter, target, analysis)))
      return emitSilenceableFailure(target->getLoc())
             << "failed to eliminate LinalgOp anchored tensor.empty ops";
  }
  return DiagnosedSilenceableFailure::success();
}

}  // namespace tesk::transform
