// What transform ops are made of, and the interpreter state they read and write.
//
// A transform op implements `TransformOpInterface`: it reads the payload bound to its operand
// handles from `TransformState`, changes the payload through a `TransformRewriter`, and binds its
// results in `TransformResults`. Its memory effects on handles say which operands it consumes;
// a consumed handle may never be used again. Every other handle follows its payload through the
// rewriter's tracking listener.
#pragma once

#include <unordered_map>
#include <variant>

#include "tesk/interpreter/TransformTypes.h"
#include "tesk/ir/SideEffects.h"
#include "tesk/patterns/PatternMatch.h"

namespace tesk::transform {

class TransformRewriter;
class TransformResults;
class TransformState;

// --- Effects --------------------------------------------------------------------------------

/// The binding of script values to payload: reading, producing and consuming handles.
class TransformMappingResource : public SideEffects::Resource::Base<TransformMappingResource> {
 public:
  StringRef getName() const override { return "transform.mapping"; }
};

/// The payload IR as a whole.
class PayloadIRResource : public SideEffects::Resource::Base<PayloadIRResource> {
 public:
  StringRef getName() const override { return "transform.payload_ir"; }
};

/// The op reads the handles and then invalidates them.
void consumesHandle(ValueRange handles, SmallVectorImpl<EffectInstance>& effects);
/// The op reads the handles and leaves them valid.
void onlyReadsHandle(ValueRange handles, SmallVectorImpl<EffectInstance>& effects);
/// The op binds the handles.
void producesHandle(ValueRange handles, SmallVectorImpl<EffectInstance>& effects);
/// The op reads and changes the payload.
void modifiesPayload(SmallVectorImpl<EffectInstance>& effects);
/// The op reads the payload only.
void onlyReadsPayload(SmallVectorImpl<EffectInstance>& effects);

/// Whether `transform` consumes its operand `handle`.
bool isHandleConsumed(Value handle, Operation* transform);
/// Whether `transform` may change the payload.
bool doesModifyPayload(Operation* transform);

// --- Ops ------------------------------------------------------------------------------------

struct TransformOpInterfaceMethods {
  DiagnosedSilenceableFailure (*apply)(Operation* op, TransformRewriter& rewriter,
                                       TransformResults& results, TransformState& state) = nullptr;
  bool (*allowsRepeatedHandleOperands)(Operation* op) = nullptr;
};

/// An op the interpreter applies.
class TransformOpInterface : public OpInterface<TransformOpInterface, TransformOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;

  DiagnosedSilenceableFailure apply(TransformRewriter& rewriter, TransformResults& results,
                                    TransformState& state) const {
    return getMethods()->apply(getOperation(), rewriter, results, state);
  }
  /// Whether one handle may stand twice among the operands though the op consumes it.
  bool allowsRepeatedHandleOperands() const {
    return getMethods()->allowsRepeatedHandleOperands(getOperation());
  }

  /// The methods of op class `Op`, which has `apply` and may have
  /// `allowsRepeatedHandleOperands`.
  template <class Op>
  static const void* getModel() {
    static const TransformOpInterfaceMethods methods{
        [](Operation* op, TransformRewriter& rewriter, TransformResults& results,
           TransformState& state) { return cast<Op>(op).apply(rewriter, results, state); },
        [](Operation* op) {
          if constexpr (requires(Op concrete) { concrete.allowsRepeatedHandleOperands(); })
            return cast<Op>(op).allowsRepeatedHandleOperands();
          else
            return false;
        }};
    return &methods;
  }
};

struct PatternDescriptorOpInterfaceMethods {
  void (*populatePatterns)(Operation* op, RewritePatternSet& patterns) = nullptr;
};

/// An op in the region of `transform.apply_patterns` that names a set of patterns.
class PatternDescriptorOpInterface
    : public OpInterface<PatternDescriptorOpInterface, PatternDescriptorOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;
  void populatePatterns(RewritePatternSet& patterns) const {
    getMethods()->populatePatterns(getOperation(), patterns);
  }
  /// The same patterns: no descriptor needs the state to name its own.
  void populatePatternsWithState(RewritePatternSet& patterns, TransformState&) const {
    populatePatterns(patterns);
  }
  template <class Op>
  static const void* getModel() {
    static const PatternDescriptorOpInterfaceMethods methods{
        [](Operation* op, RewritePatternSet& patterns) {
          cast<Op>(op).populatePatterns(patterns);
        }};
    return &methods;
  }
};

/// Marks ops for which a payload op that a still-needed handle loses, because its replacement
/// could not be found, is a silenceable failure; other ops drop the entry quietly.
struct ReportTrackingListenerFailuresOpTrait {
  static constexpr LogicalResult (*verify)(Operation*) = nullptr;
};

// --- Results --------------------------------------------------------------------------------

/// One entry bound to a result: a payload op, a parameter or a payload value.
using MappedValue = std::variant<Operation*, Attribute, Value>;

/// The results of one application to one target: one entry per op result.
class ApplyToEachResultList {
 public:
  void reserve(size_t size) { entries_.reserve(size); }
  void push_back(Operation* op) { entries_.emplace_back(op); }
  void push_back(Attribute attr) { entries_.emplace_back(attr); }
  void push_back(Value value) { entries_.emplace_back(value); }
  template <class Range>
  void assign(Range&& range) {
    entries_.clear();
    for (auto&& entry : range) push_back(entry);
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const MappedValue& operator[](size_t index) const { return entries_[index]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<MappedValue> entries_;
};

/// The write side: each result of the running op is set once, as ops, parameters or values.
class TransformResults {
 public:
  explicit TransformResults(unsigned numResults) : entries_(numResults) {}

  void set(OpResult result, ArrayRef<Operation*> ops);
  void setParams(OpResult result, ArrayRef<Attribute> params);
  void setValues(OpResult result, ArrayRef<Value> values);
  /// Sets a result from entries of any kind, which must fit its type.
  void setMappedValues(OpResult result, ArrayRef<MappedValue> values);
  /// Sets `result` to an empty list of the kind its type asks for.
  void setEmpty(OpResult result);

  bool isSet(unsigned resultNumber) const { return entries_[resultNumber].has_value(); }
  const std::vector<MappedValue>& get(unsigned resultNumber) const {
    return *entries_[resultNumber];
  }

 private:
  std::vector<std::optional<std::vector<MappedValue>>> entries_;
};

// --- State ----------------------------------------------------------------------------------

struct TransformOptions {
  /// Checks that cost more than the transforms they guard, such as nesting among consumed
  /// payload ops.
  bool expensiveChecks = false;
};

class TrackingListener;

/// The read side, and what the interpreter keeps between ops: what each live handle is bound to,
/// a reverse index from payload to handles, and which handles have been consumed and where.
class TransformState {
 public:
  TransformState(Operation* payloadRoot, Operation* script, const TransformOptions& options);
  ~TransformState();
  TransformState(const TransformState&) = delete;

  /// The payload ops of `handle` in order; entries whose op was erased are null.
  ArrayRef<Operation*> getPayloadOpsView(Value handle) const;
  /// The same without the erased entries.
  SmallVector<Operation*> getPayloadOps(Value handle) const;
  ArrayRef<Value> getPayloadValues(Value handle) const;
  ArrayRef<Attribute> getParams(Value param) const;
  /// What `handle` is bound to, of whichever kind, without erased entries.
  std::vector<MappedValue> getMappedValues(Value handle) const;
  const TransformOptions& getOptions() const { return options_; }

  /// Binds `handle` to `values`, which must fit its type. A silenceable failure at `loc`
  /// otherwise, and the handle is bound to nothing.
  DiagnosedSilenceableFailure setMappedValues(Value handle, ArrayRef<MappedValue> values,
                                              Location loc);

  /// Runs one transform op: checks its operands, applies it, invalidates what it consumed and
  /// binds its results.
  DiagnosedSilenceableFailure applyTransform(TransformOpInterface transform);

  /// Runs the ops of `block` up to its terminator, in order; stops at the first failure.
  DiagnosedSilenceableFailure applyBlock(Block& block);

  /// Forgets the bindings made inside `region` when it ends, so that it can be entered again.
  class RegionScope {
   public:
    RegionScope(TransformState& state, Region& region) : state_(state), region_(region) {}
    ~RegionScope();
    RegionScope(const RegionScope&) = delete;

   private:
    TransformState& state_;
    Region& region_;
  };

 private:
  friend class TrackingListener;
  /// One of the three lists is used, as the handle's type says.
  struct Binding {
    std::vector<Operation*> ops;
    std::vector<Attribute> params;
    std::vector<Value> values;
  };
  struct Position {
    Value handle;
    unsigned index;
  };
  using Key = const void*;

  void forget(Value handle);
  void dropConsumed(Value handle) { consumedAt_.erase(handle.getImpl()); }
  DiagnosedSilenceableFailure checkOperands(TransformOpInterface transform);
  /// A transform that changes the payload may not touch an op that holds the running script.
  DiagnosedSilenceableFailure checkScriptIsSafe(TransformOpInterface transform);
  DiagnosedSilenceableFailure bindResults(TransformOpInterface transform,
                                          TransformResults& results);

  /// Drops the entries of ops that left the payload without the rewriter hearing of it, so that
  /// no handle reads an erased op, whoever erased it.
  void dropEntriesOutsidePayload();

  // Called by the tracking listener.
  void replacePayloadOp(Operation* op, Operation* replacement);
  void replacePayloadValue(Value value, Value replacement);
  /// Whether `op` is held by a handle that is still needed: used by an op other than `running`,
  /// and not consumed by it.
  bool isHeldByLiveHandle(Operation* op, Operation* running) const;

  Operation* payloadRoot_;
  /// The outermost op around the root: handles may hold any op in it.
  Operation* payloadTop_;
  Operation* script_;
  TransformOptions options_;
  std::unordered_map<Key, Binding> bindings_;
  std::unordered_map<Key, std::vector<Position>> opHolders_;
  std::unordered_map<Key, std::vector<Position>> valueHolders_;
  /// Consumed handle -> the op that consumed it and the operand number.
  std::unordered_map<Key, std::pair<Operation*, unsigned>> consumedAt_;
};

// --- Rewriting ------------------------------------------------------------------------------

/// Hears of the changes a transform makes and keeps the handles right: a replaced op is followed
/// to its replacement, a replaced value to its replacement, an erased op or value leaves the
/// handles as a null entry.
class TrackingListener : public RewriterBase::Listener {
 public:
  TrackingListener(TransformState& state, Operation* transform)
      : state_(state), transform_(transform) {}

  void notifyOperationReplaced(Operation* op, Operation* replacement) override;
  void notifyOperationReplaced(Operation* op, ValueRange replacement) override;
  void notifyOperationErased(Operation* op) override;
  void notifyBlockErased(Block* block) override;
  void notifyMatchFailure(Location loc, function_ref<void(Diagnostic&)> reason) override;

  /// The op a replacement by `values` stands for: the one op whose results they are, seen
  /// through casts, reshapes and slice insertions, and of the same name as `op`; null when
  /// there is none.
  static Operation* findReplacementOp(Operation* op, ValueRange values);

  /// The errors for payload that still-needed handles lost, in the order they happened.
  std::vector<Diagnostic>& getFailures() { return failures_; }
  /// Why the platform refused to rewrite, as remarks at the payload it refused.
  std::vector<Diagnostic>& getRefusals() { return refusals_; }

 private:
  TransformState& state_;
  Operation* transform_;
  std::vector<Diagnostic> failures_;
  std::vector<Diagnostic> refusals_;
};

/// The rewriter given to `apply`: every change through it keeps the handles right.
class TransformRewriter : public RewriterBase {
 public:
  TransformRewriter(TESKContext* context, TrackingListener* listener)
      : RewriterBase(context, listener), listener_(listener) {}

  /// Makes handles to `op` follow to `replacement`; the caller erases `op` afterwards.
  LogicalResult notifyPayloadOperationReplaced(Operation* op, Operation* replacement);
  TrackingListener* getTrackingListener() const { return listener_; }

 private:
  TrackingListener* listener_;
};

// --- Services of the each-op driver ---------------------------------------------------------

namespace detail {

/// False, after reporting an error at `loc`, when one of `ops` is nested in another.
bool checkNestedConsumption(Location loc, ArrayRef<Operation*> ops);

/// False, after reporting an error, when `list` does not hold one entry per result of
/// `transform`, of the kind its type asks for; `payloadLoc` is the target's place.
bool checkApplyToOne(Operation* transform, Location payloadLoc, const ApplyToEachResultList& list);

/// Sets each result of `transform` to entry i of every list, in list order; a null op entry adds
/// nothing.
void setApplyToOneResults(Operation* transform, TransformResults& results,
                          ArrayRef<ApplyToEachResultList> lists);

}  // namespace detail

}  // namespace tesk::transform
