// What the library's transform ops are built from: the effects of functional-style and
// navigation ops, the driver that applies an op to each payload op of its target, and the two
// standard reports of a failed transformation.
//
// In a definition file the traits are named in `traits` (each checks the interface it relies
// on) and the effects and the driver come in as interface models:
//
//   interface FunctionalEffects = ::tesk::MemoryEffectOpInterface
//                                 via ::tesk::transform::FunctionalStyleTransformOpTrait
//   interface EachOpTransform = ::tesk::transform::TransformOpInterface
//                               via ::tesk::transform::TransformEachOpTrait
#pragma once

#include <type_traits>

#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/interpreter/TransformInterfaces.h"

namespace tesk::transform {

/// The live payload ops of a handle that an op rewrites one after another, each with its place
/// in the handle. Rewriting one may erase a later one, when the handle names an op twice or an op
/// and one nested in it; the handle then no longer holds it there, and it must not be read.
class PayloadTargets {
 public:
  PayloadTargets(const TransformState& state, Value handle);
  ArrayRef<Operation*> ops() const { return ops_; }
  size_t size() const { return ops_.size(); }
  /// Whether the `i`-th op is still in its place, not erased or replaced since.
  bool isLive(size_t i) const;

 private:
  const TransformState& state_;
  Value handle_;
  SmallVector<Operation*> ops_;
  SmallVector<size_t> places_;
};

/// Consumes every operand, produces every result, changes the payload.
struct FunctionalStyleTransformOpTrait {
  static LogicalResult verify(Operation* op);
  static void getEffects(Operation* op, SmallVectorImpl<EffectInstance>& effects);
  template <class Op>
  static const void* getModel() {
    static const MemoryEffectOpInterfaceMethods methods{&getEffects};
    return &methods;
  }
};

/// Reads every operand, produces every result, reads the payload when an operand is a handle.
struct NavigationTransformOpTrait {
  static LogicalResult verify(Operation* op);
  static void getEffects(Operation* op, SmallVectorImpl<EffectInstance>& effects);
  template <class Op>
  static const void* getModel() {
    static const MemoryEffectOpInterfaceMethods methods{&getEffects};
    return &methods;
  }
};

/// The silenceable report at `transform`: its name and " failed to apply", with a note at
/// `target`.
DiagnosedSilenceableFailure emitDefaultSilenceableFailure(Operation* transform, Operation* target);
/// The definite report at `transform`, "failed to apply" with a note at `target`, still in
/// flight: the caller reports it by returning it.
InFlightDiagnostic emitDefaultDefiniteFailure(Operation* transform, Operation* target);
/// The same two reports on behalf of an op passed as its transform interface.
DiagnosedSilenceableFailure emitDefaultSilenceableFailure(TransformOpInterface transform,
                                                          Operation* target);
InFlightDiagnostic emitDefaultDefiniteFailure(TransformOpInterface transform, Operation* target);

namespace detail {

/// The payload kind that `Op::applyToOne` takes: `Operation*`, an op interface or an op class.
template <class Op>
struct ApplyToOneTarget;
template <class Op, class Target>
struct ApplyToOneTarget<DiagnosedSilenceableFailure (Op::*)(
    TransformRewriter&, Target, ApplyToEachResultList&, TransformState&)> {
  using type = Target;
};
template <class Op>
using TargetKind = typename ApplyToOneTarget<decltype(&Op::applyToOne)>::type;

/// One call per target: whether `target` is of the kind, and the call.
struct EachOpCallbacks {
  function_ref<bool(Operation*)> accepts;
  function_ref<DiagnosedSilenceableFailure(Operation*, ApplyToEachResultList&)> applyToOne;
};

/// Runs `applyToOne` on each target in order with the insertion point before it, appending the
/// result list of each target that succeeds to `lists`. A target of the wrong kind and a
/// silenceable failure are gathered and the loop goes on; a definite failure, or a list that
/// does not fit the op's results, ends it at once. The insertion point is restored on every way
/// out.
DiagnosedSilenceableFailure applyTransformToEach(Operation* transform, RewriterBase& rewriter,
                                                 ArrayRef<Operation*> targets,
                                                 std::vector<ApplyToEachResultList>& lists,
                                                 EachOpCallbacks callbacks);

/// The driver over the already typed callbacks: targets, the nesting check, empty results,
/// the loop and the transposition.
DiagnosedSilenceableFailure applyEachOp(Operation* transform, TransformRewriter& rewriter,
                                        TransformResults& results, TransformState& state,
                                        EachOpCallbacks callbacks);

}  // namespace detail

/// Marks an op that acts on each payload op of its first operand through
/// `applyToOne(TransformRewriter&, Target, ApplyToEachResultList&, TransformState&)`, where
/// `Target` is `Operation*`, an op interface or an op class; its `apply` is the driver.
struct TransformEachOpTrait {
  static LogicalResult verify(Operation* op);

  template <class Op>
  static DiagnosedSilenceableFailure apply(Op op, TransformRewriter& rewriter,
                                           TransformResults& results, TransformState& state) {
    using Target = detail::TargetKind<Op>;
    auto accepts = [](Operation* target) {
      if constexpr (std::is_same_v<Target, Operation*>)
        return true;
      else
        return isa<Target>(target);
    };
    auto applyToOne = [&](Operation* target, ApplyToEachResultList& list) {
      if constexpr (std::is_same_v<Target, Operation*>)
        return op.applyToOne(rewriter, target, list, state);
      else
        return op.applyToOne(rewriter, cast<Target>(target), list, state);
    };
    return detail::applyEachOp(op.getOperation(), rewriter, results, state, {accepts, applyToOne});
  }

  /// The transform methods of `Op`: `apply` is the driver.
  template <class Op>
  static const void* getModel() {
    static const TransformOpInterfaceMethods methods{
        [](Operation* op, TransformRewriter& rewriter, TransformResults& results,
           TransformState& state) { return apply(cast<Op>(op), rewriter, results, state); },
        [](Operation*) { return false; }};
    return &methods;
  }
};

}  // namespace tesk::transform
