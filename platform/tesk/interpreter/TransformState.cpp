// The interpreter state: bindings of handles, the reverse index from payload to handles,
// consumption, and the tracking of payload through rewrites.
#include <unordered_set>

#include "tesk/interpreter/TransformInterfaces.h"
#include "tesk/ir/Region.h"

namespace tesk::transform {
namespace {

/// Ops that stand between a replaced op and its replacement without computing anything new:
/// the replacement is found behind their first operand.
constexpr StringRef kLookThroughOps[] = {"tensor.cast", "tensor.collapse_shape",
                                         "tensor.expand_shape", "tensor.insert_slice"};

bool isLookThrough(Operation* op) {
  return quab::any_of(kLookThroughOps,
                      [&](StringRef name) { return op->getName().getStringRef() == name; });
}

bool hasEffectOn(Operation* op, Value value, MemoryEffect kind, SideEffects::Resource* resource) {
  auto effects = dyn_cast<MemoryEffectOpInterface>(op);
  // An op that states no effects is taken to have none on its handles, so it consumes nothing.
  // `doesModifyPayload` decides the other way for such an op.
  if (!effects) return false;
  SmallVector<EffectInstance, 4> found;
  effects.getEffectsOn(value, found);
  return quab::any_of(found, [&](const EffectInstance& effect) {
    // Kind and resource must both match, so freeing something on another resource is not mistaken
    // for consuming a handle.
    return effect.is(kind) && effect.getResource() == resource;
  });
}

void addEffects(ValueRange values, ArrayRef<MemoryEffect> kinds,
                SmallVectorImpl<EffectInstance>& effects) {
  for (Value value : values)
    for (MemoryEffect kind : kinds)
      effects.emplace_back(kind, value, TransformMappingResource::get());
}

bool isParam(Type type) { return isa<TransformParamTypeInterface>(type); }
bool isValueHandle(Type type) { return isa<TransformValueHandleTypeInterface>(type); }

}  // namespace

// --- Effects --------------------------------------------------------------------------------

void consumesHandle(ValueRange handles, SmallVectorImpl<EffectInstance>& effects) {
  // The `Free` on the mapping resource is what `isHandleConsumed` looks for, so the two must
  // change together.
  addEffects(handles, {MemoryEffect::Read, MemoryEffect::Free}, effects);
}

void onlyReadsHandle(ValueRange handles, SmallVectorImpl<EffectInstance>& effects) {
  addEffects(handles, {MemoryEffect::Read}, effects);
}

void producesHandle(ValueRange handles, SmallVectorImpl<EffectInstance>& effects) {
  addEffects(handles, {MemoryEffect::Allocate, MemoryEffect::Write}, effects);
}

void modifiesPayload(SmallVectorImpl<EffectInstance>& effects) {
  // Payload effects name no handle, only the resource, so the payload counts as changed as a
  // whole. The `Write` is what `doesModifyPayload` looks for.
  effects.emplace_back(MemoryEffect::Read, PayloadIRResource::get());
  effects.emplace_back(MemoryEffect::Write, PayloadIRResource::get());
}

void onlyReadsPayload(SmallVectorImpl<EffectInstance>& effects) {
  effects.emplace_back(MemoryEffect::Read, PayloadIRResource::get());
}

bool isHandleConsumed(Value handle, Operation* transform) {
  return hasEffectOn(transform, handle, MemoryEffect::Free, TransformMappingResource::get());
}

bool doesModifyPayload(Operation* transform) {
  auto effects = dyn_cast<MemoryEffectOpInterface>(transform);
  // With unknown effects the op is assumed to write, so that it still gets the script check and
  // the sweep in `applyTransform`.
  if (!effects) return true;
  SmallVector<EffectInstance, 4> all;
  effects.getEffects(all);
  return quab::any_of(all, [](const EffectInstance& effect) {
    return effect.is(MemoryEffect::Write) && effect.getResource() == PayloadIRResource::get();
  });
}

// --- Results --------------------------------------------------------------------------------

void TransformResults::set(OpResult result, ArrayRef<Operation*> ops) {
  assert(!isSet(result.getResultNumber()) && "a result is set once");
  std::vector<MappedValue>& entries = entries_[result.getResultNumber()].emplace();
  for (Operation* op : ops) entries.emplace_back(op);
}

void TransformResults::setParams(OpResult result, ArrayRef<Attribute> params) {
  assert(!isSet(result.getResultNumber()) && "a result is set once");
  std::vector<MappedValue>& entries = entries_[result.getResultNumber()].emplace();
  for (Attribute param : params) entries.emplace_back(param);
}

void TransformResults::setValues(OpResult result, ArrayRef<Value> values) {
  assert(!isSet(result.getResultNumber()) && "a result is set once");
  std::vector<MappedValue>& entries = entries_[result.getResultNumber()].emplace();
  for (Value value : values) entries.emplace_back(value);
}

void TransformResults::setMappedValues(OpResult result, ArrayRef<MappedValue> values) {
  assert(!isSet(result.getResultNumber()) && "a result is set once");
  // The kinds of the entries are not compared with the result's type here; that happens in
  // `setMappedValues` when the results are bound.
  entries_[result.getResultNumber()].emplace(values.begin(), values.end());
}

void TransformResults::setEmpty(OpResult result) {
  assert(!isSet(result.getResultNumber()) && "a result is set once");
  // The list exists but has no entries, which differs from a result that was not set:
  // `applyTransform` accepts the first from a succeeded op and reports the second.
  entries_[result.getResultNumber()].emplace();
}

// --- State ----------------------------------------------------------------------------------

TransformState::TransformState(Operation* payloadRoot, Operation* script,
                               const TransformOptions& options)
    : payloadRoot_(payloadRoot), payloadTop_(payloadRoot), script_(script), options_(options) {
  while (Operation* parent = payloadTop_->getParentOp()) payloadTop_ = parent;
}

TransformState::~TransformState() = default;

// Erased ops appear as null at their old positions, and an unbound handle gives an empty view. The
// view points into the binding, so it must be fetched again after anything that rebinds or forgets
// the handle.
ArrayRef<Operation*> TransformState::getPayloadOpsView(Value handle) const {
  auto it = bindings_.find(handle.getImpl());
  if (it == bindings_.end()) return {};
  return it->second.ops;
}

// This is a copy without the nulls, so indices can differ from those of the view: [a, null, c]
// becomes [a, c]. Later rewrites do not update it.
SmallVector<Operation*> TransformState::getPayloadOps(Value handle) const {
  SmallVector<Operation*> ops;
  for (Operation* op : getPayloadOpsView(handle))
    if (op) ops.push_back(op);
  return ops;
}

// As with the view of ops, values that were lost stay in the list as null, and callers have to
// test for them.
ArrayRef<Value> TransformState::getPayloadValues(Value handle) const {
  auto it = bindings_.find(handle.getImpl());
  if (it == bindings_.end()) return {};
  return it->second.values;
}

ArrayRef<Attribute> TransformState::getParams(Value param) const {
  auto it = bindings_.find(param.getImpl());
  if (it == bindings_.end()) return {};
  return it->second.params;
}

// A binding holds entries of one kind, as `setMappedValues` ensures, so at most one of the three
// loops adds anything. Lost ops and values are dropped, so a handle bound from this copy starts
// without gaps.
std::vector<MappedValue> TransformState::getMappedValues(Value handle) const {
  std::vector<MappedValue> entries;
  auto it = bindings_.find(handle.getImpl());
  if (it == bindings_.end()) return entries;
  for (Operation* op : it->second.ops)
    if (op) entries.emplace_back(op);
  for (Attribute param : it->second.params) entries.emplace_back(param);
  for (Value value : it->second.values)
    if (value) entries.emplace_back(value);
  return entries;
}

// Removes a binding together with its traces in the reverse index. The consumption mark is left
// alone, which is why `applyTransform` can forget a handle and still refuse its later use.
void TransformState::forget(Value handle) {
  auto it = bindings_.find(handle.getImpl());
  if (it == bindings_.end()) return;
  auto unlink = [&](auto& holders, const void* key) {
    auto found = holders.find(key);
    if (found == holders.end()) return;
    // All positions of the handle go at once. If it lists the same op twice, the second call finds
    // none of them left, or no list at all, which the early return allows for.
    std::erase_if(found->second, [&](const Position& at) { return at.handle == handle; });
    // Empty lists are removed, so that `opHolders_.empty()` tells whether any op is still held.
    if (found->second.empty()) holders.erase(found);
  };
  for (Operation* op : it->second.ops)
    if (op) unlink(opHolders_, op);
  for (Value value : it->second.values)
    if (value) unlink(valueHolders_, value.getImpl());
  // The binding goes last because the loops above still read its lists through `it`.
  bindings_.erase(it);
}

DiagnosedSilenceableFailure TransformState::setMappedValues(Value handle,
                                                            ArrayRef<MappedValue> values,
                                                            Location loc) {
  // The old binding must go first; otherwise the reverse index would keep positions that refer to
  // the old list. Clearing the mark as well makes a rebound handle, such as a loop's argument in
  // its next step, usable again.
  forget(handle);
  dropConsumed(handle);
  Type type = handle.getType();
  Binding binding;
  for (const MappedValue& value : values) {
    if (auto* op = std::get_if<Operation*>(&value))
      binding.ops.push_back(*op);
    else if (auto* attr = std::get_if<Attribute>(&value))
      binding.params.push_back(*attr);
    else
      binding.values.push_back(std::get<Value>(value));
  }
  // The sum counts how many of the three lists have entries. No entries fit any type, one list
  // must be the one the type calls for, and a mix, such as ops with parameters (2), is refused.
  size_t kinds = !binding.ops.empty() + !binding.params.empty() + !binding.values.empty();
  bool fits = kinds == 0 || (kinds == 1 && (isParam(type)         ? !binding.params.empty()
                                            : isValueHandle(type) ? !binding.values.empty()
                                                                  : !binding.ops.empty()));
  // The return comes before anything is stored, so the handle stays unbound.
  if (!fits)
    return emitDefiniteFailure(loc)
           << "a handle of type " << type << " cannot be bound to entries of another kind";
  DiagnosedSilenceableFailure check = DiagnosedSilenceableFailure::success();
  if (auto ops = dyn_cast<TransformHandleTypeInterface>(type))
    check = ops.checkPayload(loc, binding.ops);
  else if (auto valueHandle = dyn_cast<TransformValueHandleTypeInterface>(type))
    check = valueHandle.checkPayload(loc, binding.values);
  else if (auto param = dyn_cast<TransformParamTypeInterface>(type))
    check = param.checkPayload(loc, binding.params);
  // Entries that fail the type's check are discarded, but the empty binding is still stored below.
  // After a suppressed failure the handle therefore reads as an empty list.
  if (!check.succeeded()) binding = Binding();
  // The index is how `replacePayloadOp` later finds the entry. It stays valid because entries are
  // overwritten or set to null, not removed, while the binding exists. An op listed twice gets two
  // positions.
  for (unsigned i = 0; i < binding.ops.size(); ++i)
    if (binding.ops[i]) opHolders_[binding.ops[i]].push_back({handle, i});
  for (unsigned i = 0; i < binding.values.size(); ++i)
    if (binding.values[i]) valueHolders_[binding.values[i].getImpl()].push_back({handle, i});
  bindings_[handle.getImpl()] = std::move(binding);
  return check;
}

DiagnosedSilenceableFailure TransformState::checkOperands(TransformOpInterface transform) {
  Operation* op = transform;
  std::unordered_map<Key, unsigned> firstUse;
  bool mayRepeat = transform.allowsRepeatedHandleOperands();
  for (unsigned i = 0, e = op->getNumOperands(); i < e; ++i) {
    Value handle = op->getOperand(i);
    auto consumed = consumedAt_.find(handle.getImpl());
    // A mark lasts until the handle is bound again or its region scope ends. It names the op and
    // the operand number that consumed the handle, for the note.
    if (consumed != consumedAt_.end()) {
      InFlightDiagnostic diag =
          op->emitError() << "uses a handle invalidated by a previously executed transform op";
      diag.attachNote(consumed->second.first->getLoc())
          << "invalidated by this transform op that consumes its operand #"
          << consumed->second.second;
      return DiagnosedSilenceableFailure(std::move(diag));
    }
    // The map keeps the first operand number of each handle. If `%h` is passed twice to an op that
    // consumes it, the error names operands #0 and #1; if the op only reads it, the repetition is
    // allowed.
    auto [it, inserted] = firstUse.try_emplace(handle.getImpl(), i);
    if (inserted || mayRepeat || !isHandleConsumed(handle, op)) continue;
    return DiagnosedSilenceableFailure(
        op->emitError() << "a handle passed as operand #" << it->second
                        << " and consumed by this operation is also passed as operand #" << i);
  }
  return DiagnosedSilenceableFailure::success();
}

DiagnosedSilenceableFailure TransformState::checkScriptIsSafe(TransformOpInterface transform) {
  Operation* op = transform;
  if (!doesModifyPayload(op)) return DiagnosedSilenceableFailure::success();
  for (Value handle : op->getOperands()) {
    // Value handles and parameters are not examined; the check is about payload ops that are
    // passed in directly.
    if (!isa<TransformHandleTypeInterface>(handle.getType())) continue;
    for (Operation* payload : getPayloadOpsView(handle)) {
      if (!payload) continue;
      // Two cases are refused: the payload op contains the script, or lies inside it. For example,
      // `transform.apply_patterns` on a module that also holds the running script fails here,
      // before a pattern could touch the ops being run.
      bool holds = payload->isAncestor(script_);
      if (!holds && !script_->isAncestor(payload)) continue;
      DiagnosedSilenceableFailure diag =
          emitSilenceableFailure(op->getLoc())
          << "cannot change the payload at an op that "
          << (holds ? "holds the running script" : "belongs to the running script");
      diag.attachNote(payload->getLoc()) << "payload op";
      return diag;
    }
  }
  return DiagnosedSilenceableFailure::success();
}

DiagnosedSilenceableFailure TransformState::bindResults(TransformOpInterface transform,
                                                        TransformResults& results) {
  Operation* op = transform;
  DiagnosedSilenceableFailure outcome = DiagnosedSilenceableFailure::success();
  // After a silenceable failure the loop goes on, so that the remaining results are bound too. The
  // first such failure is returned, whereas a definite one ends the loop at once.
  for (OpResult result : op->getResults()) {
    DiagnosedSilenceableFailure bound =
        setMappedValues(result, results.get(result.getResultNumber()), op->getLoc());
    if (bound.isDefiniteFailure()) return bound;
    if (bound.isSilenceableFailure() && outcome.succeeded()) outcome = std::move(bound);
  }
  return outcome;
}

// Checks the operands, runs the op under tracking, sweeps stale entries, consumes operands and
// then binds results. A definite failure of the op returns at once; a silenceable one still passes
// through the later steps, so that a script which suppresses it finds a consistent state.
DiagnosedSilenceableFailure TransformState::applyTransform(TransformOpInterface transform) {
  Operation* op = transform;
  DiagnosedSilenceableFailure outcome = checkOperands(transform);
  if (!outcome.succeeded()) return outcome;
  TransformResults results(op->getNumResults());
  // A failure of this check skips `apply`, but the operands are still consumed and the results set
  // to empty lists below.
  outcome = checkScriptIsSafe(transform);
  if (outcome.succeeded()) {
    // There is a new listener for each transform, so the refusals and tracking failures read below
    // belong to this op alone.
    TrackingListener listener(*this, op);
    TransformRewriter rewriter(op->getContext(), &listener);
    outcome = transform.apply(rewriter, results, *this);
    if (outcome.isDefiniteFailure()) {
      // A failure is never mute: the platform's reasons for refusing are shown with it.
      for (Diagnostic& refusal : listener.getRefusals()) {
        InFlightDiagnostic error = emitError(op->getLoc());
        error << refusal.str();
        error.attachNote(refusal.getLocation()) << "refused here";
      }
      return outcome;
    }
    std::vector<Diagnostic>& lost = listener.getFailures();
    // Lost payload counts as a failure only for ops with this trait. Then even a successful
    // outcome becomes a silenceable failure, with the op's own diagnostics first and the tracking
    // ones after them.
    if (!lost.empty() && op->getName().hasTrait<ReportTrackingListenerFailuresOpTrait>()) {
      std::vector<Diagnostic> all;
      outcome.takeDiagnostics(all);
      for (Diagnostic& diagnostic : lost) all.push_back(std::move(diagnostic));
      outcome = DiagnosedSilenceableFailure::silenceableFailure(std::move(all));
    }
  }

  // The tree is compared with the handles so that ops which left it unreported do not stay bound.
  // Ops that only read the payload skip this, since it walks the whole tree.
  if (doesModifyPayload(op) && !opHolders_.empty()) dropEntriesOutsidePayload();

  // Operands are consumed only after `apply`, which had to read them. The mark goes on the handle,
  // so other handles to the same payload keep their entries. If a handle is passed twice, the
  // first operand number is kept.
  for (unsigned i = 0, e = op->getNumOperands(); i < e; ++i) {
    Value handle = op->getOperand(i);
    if (!isHandleConsumed(handle, op)) continue;
    forget(handle);
    consumedAt_.try_emplace(handle.getImpl(), op, i);
  }

  // A failed op binds what it set; what it left unset is empty, so that a script that suppresses
  // the failure reads empty lists rather than stale ones.
  for (OpResult result : op->getResults()) {
    if (results.isSet(result.getResultNumber())) continue;
    if (outcome.succeeded())
      return emitDefiniteFailure(op->getLoc())
             << "the transform did not set its result #" << result.getResultNumber();
    results.setEmpty(result);
  }
  DiagnosedSilenceableFailure bound = bindResults(transform, results);
  // If the op succeeded, binding decides the outcome. If it failed silenceably, its own failure is
  // returned unless binding failed definitely, which takes precedence.
  if (outcome.succeeded() || bound.isDefiniteFailure()) return bound;
  return outcome;
}

DiagnosedSilenceableFailure TransformState::applyBlock(Block& block) {
  for (Operation& op : block) {
    // The terminator only names what the body yields, and the op around the block reads it
    // afterwards. The ops before it can be cast without a test because `verifyTransformBody` has
    // checked them.
    if (&op == block.getTerminator()) break;
    DiagnosedSilenceableFailure outcome = applyTransform(cast<TransformOpInterface>(&op));
    if (!outcome.succeeded()) return outcome;
  }
  return DiagnosedSilenceableFailure::success();
}

// Clears the arguments of the region's blocks and the results of the ops directly in them. Deeper
// regions are not visited: a nested sequence or loop opens a scope of its own when it runs.
TransformState::RegionScope::~RegionScope() {
  for (Block& block : region_) {
    for (BlockArgument argument : block.getArguments()) {
      state_.forget(argument);
      state_.dropConsumed(argument);
    }
    for (Operation& op : block)
      for (OpResult result : op.getResults()) {
        state_.forget(result);
        state_.dropConsumed(result);
      }
  }
}

// --- Tracking -------------------------------------------------------------------------------

void TransformState::replacePayloadOp(Operation* op, Operation* replacement) {
  auto it = opHolders_.find(op);
  if (it == opHolders_.end()) return;
  // The positions are moved out and the old key erased before the replacement is looked up, as
  // that lookup may insert and so invalidate `it`. If `op` and `replacement` are the same, the
  // positions simply return under the same key.
  std::vector<Position> positions = std::move(it->second);
  opHolders_.erase(it);
  // A null `replacement` writes null into these entries, and the reverse index gets no key for it.
  for (const Position& at : positions) bindings_[at.handle.getImpl()].ops[at.index] = replacement;
  if (!replacement) return;
  std::vector<Position>& moved = opHolders_[replacement];
  // The positions are appended because the replacement may already be held. If `a` becomes `b` in
  // [a, b], the handle reads [b, b] and `b` is recorded at both positions.
  moved.insert(moved.end(), positions.begin(), positions.end());
}

void TransformState::replacePayloadValue(Value value, Value replacement) {
  auto it = valueHolders_.find(value.getImpl());
  if (it == valueHolders_.end()) return;
  std::vector<Position> positions = std::move(it->second);
  valueHolders_.erase(it);
  for (const Position& at : positions)
    bindings_[at.handle.getImpl()].values[at.index] = replacement;
  if (!replacement) return;
  std::vector<Position>& moved = valueHolders_[replacement.getImpl()];
  moved.insert(moved.end(), positions.begin(), positions.end());
}

void TransformState::dropEntriesOutsidePayload() {
  // The addresses of erased ops are compared, never followed.
  std::unordered_set<Key> live;
  // The walk starts at the outermost op above the payload root, so an op that was moved out of the
  // root but is still in the same tree keeps its entries.
  payloadTop_->walk([&](Operation* op) { live.insert(op); });
  for (auto it = opHolders_.begin(); it != opHolders_.end();) {
    if (live.count(it->first)) {
      ++it;
      continue;
    }
    // The entry is set to null instead of removed, which keeps the recorded positions of its
    // neighbours right.
    for (const Position& at : it->second) bindings_[at.handle.getImpl()].ops[at.index] = nullptr;
    it = opHolders_.erase(it);
  }
}

bool TransformState::isHeldByLiveHandle(Operation* op, Operation* running) const {
  auto it = opHolders_.find(op);
  if (it == opHolders_.end()) return false;
  // A handle is needed when an op other than the running one uses it, unless the running one
  // consumes it.
  return quab::any_of(it->second, [&](const Position& at) {
    // Any user other than the running op counts, whether or not it has run yet. A handle that the
    // running op consumes does not count, since nothing can read it afterwards.
    bool usedElsewhere =
        quab::any_of(at.handle.getUsers(), [&](Operation* user) { return user != running; });
    return usedElsewhere && !isHandleConsumed(at.handle, running);
  });
}

// Looks for an op of the same name behind the new values. If a `linalg.generic` is replaced by a
// `tensor.cast` of a new `linalg.generic`, the cast is passed through and the new op is returned.
// No values, as for an op without results, give null.
Operation* TrackingListener::findReplacementOp(Operation* op, ValueRange values) {
  SmallVector<Value> current(values.begin(), values.end());
  while (!current.empty()) {
    Operation* defining = current[0].getDefiningOp();
    // The values must be all the results of one op, in order. Two values from an op with three
    // results, or from two different ops, end the search.
    if (!defining || defining->getNumResults() != current.size()) return nullptr;
    for (unsigned i = 0; i < current.size(); ++i)
      if (current[i] != defining->getResult(i)) return nullptr;
    if (defining->getName() == op->getName()) return defining;
    if (!isLookThrough(defining) || defining->getNumOperands() == 0) return nullptr;
    // From here on a single value is followed, so an op found behind a cast must have exactly one
    // result.
    current.assign(1, defining->getOperand(0));
  }
  return nullptr;
}

void TrackingListener::notifyOperationReplaced(Operation* op, Operation* replacement) {
  unsigned shared = std::min(op->getNumResults(), replacement->getNumResults());
  // Results pair up by index. If the old op had three results and the new one has two, entries for
  // the third become null.
  for (unsigned i = 0; i < op->getNumResults(); ++i)
    state_.replacePayloadValue(op->getResult(i), i < shared ? replacement->getResult(i) : Value());
  // The given op is taken as the replacement without comparing names, unlike in the overload
  // below, which has to search for one.
  state_.replacePayloadOp(op, replacement);
}

void TrackingListener::notifyOperationReplaced(Operation* op, ValueRange replacement) {
  for (unsigned i = 0; i < op->getNumResults(); ++i)
    state_.replacePayloadValue(op->getResult(i), i < replacement.size() ? replacement[i] : Value());
  Operation* found = findReplacementOp(op, replacement);
  // A missing replacement is recorded only if a handle that is still needed holds the op. The
  // entries become null below in either case.
  if (!found && state_.isHeldByLiveHandle(op, transform_)) {
    Diagnostic diagnostic(transform_->getLoc(), DiagnosticSeverity::Error);
    diagnostic << "tracking listener failed to find replacement op during application of this "
                  "transform op";
    diagnostic.attachNote(op->getLoc()) << "replaced op";
    failures_.push_back(std::move(diagnostic));
  }
  state_.replacePayloadOp(op, found);
}

void TrackingListener::notifyOperationErased(Operation* op) {
  // Value handles to the op's results are cleared along with the op, as the values cease to exist
  // with it.
  for (OpResult result : op->getResults()) state_.replacePayloadValue(result, Value());
  state_.replacePayloadOp(op, nullptr);
}

void TrackingListener::notifyMatchFailure(Location loc, function_ref<void(Diagnostic&)> reason) {
  // The reason is only stored here. `applyTransform` shows it if the transform ends in a definite
  // failure; otherwise it goes away with the listener.
  refusals_.emplace_back(loc, DiagnosticSeverity::Remark);
  reason(refusals_.back());
}

void TrackingListener::notifyBlockErased(Block* block) {
  for (BlockArgument argument : block->getArguments())
    state_.replacePayloadValue(argument, Value());
}

LogicalResult TransformRewriter::notifyPayloadOperationReplaced(Operation* op,
                                                                Operation* replacement) {
  // The overload that takes an op is called, so a transform that knows its replacement is followed
  // even if the names differ.
  listener_->notifyOperationReplaced(op, replacement);
  return success();
}

// --- Services of the each-op driver ---------------------------------------------------------

namespace detail {

bool checkNestedConsumption(Location loc, ArrayRef<Operation*> ops) {
  std::unordered_map<const Operation*, unsigned> positions;
  for (unsigned i = 0; i < ops.size(); ++i) positions.try_emplace(ops[i], i);
  for (Operation* op : ops) {
    // The climb starts at the parent, so the same op listed twice is not taken as nested. A
    // function listed with a loop inside it is refused, as handling the function could erase the
    // loop before its turn.
    for (Operation* parent = op->getParentOp(); parent; parent = parent->getParentOp()) {
      if (!positions.count(parent)) continue;
      InFlightDiagnostic diag = emitError(loc)
                                << "a transform that consumes its target cannot take a payload "
                                   "op nested in another of the same handle";
      diag.attachNote(parent->getLoc()) << "ancestor payload op";
      diag.attachNote(op->getLoc()) << "nested payload op";
      return false;
    }
  }
  return true;
}

bool checkApplyToOne(Operation* transform, Location payloadLoc, const ApplyToEachResultList& list) {
  if (list.size() != transform->getNumResults()) {
    InFlightDiagnostic diag = transform->emitError()
                              << "application of " << transform->getName().getStringRef()
                              << " expected to produce " << transform->getNumResults()
                              << " results (actually produced " << list.size() << ")";
    diag.attachNote(payloadLoc) << "when applied to this op";
    return false;
  }
  for (unsigned i = 0; i < list.size(); ++i) {
    Type type = transform->getResult(i).getType();
    // Only the kind of the entry is compared with the result's type. A null `Operation*` passes as
    // an op, and `setApplyToOneResults` leaves it out later.
    bool fits = isParam(type)         ? std::holds_alternative<Attribute>(list[i])
                : isValueHandle(type) ? std::holds_alternative<Value>(list[i])
                                      : std::holds_alternative<Operation*>(list[i]);
    if (fits) continue;
    InFlightDiagnostic diag = transform->emitError()
                              << "application of " << transform->getName().getStringRef()
                              << " produced an entry of the wrong kind for result #" << i
                              << " of type " << type;
    diag.attachNote(payloadLoc) << "when applied to this op";
    return false;
  }
  return true;
}

void setApplyToOneResults(Operation* transform, TransformResults& results,
                          ArrayRef<ApplyToEachResultList> lists) {
  // Turns one list per target into one list per result: targets that gave (a1, b1) and (a2, b2)
  // make [a1, a2] for result 0 and [b1, b2] for result 1. The lists must have passed
  // `checkApplyToOne`, as they are indexed by result number without a test.
  for (OpResult result : transform->getResults()) {
    std::vector<MappedValue> entries;
    entries.reserve(lists.size());
    for (const ApplyToEachResultList& list : lists) {
      // A target that made no op for this result adds no entry.
      const MappedValue& entry = list[result.getResultNumber()];
      // Only null ops are dropped, so a result can end up with fewer entries than there were
      // targets, and its positions need not match those of another result.
      if (auto* op = std::get_if<Operation*>(&entry); op && !*op) continue;
      entries.push_back(entry);
    }
    results.setMappedValues(result, entries);
  }
}

}  // namespace detail

}  // namespace tesk::transform
