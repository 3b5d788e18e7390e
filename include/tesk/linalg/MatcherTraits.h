// What the structured matchers are built from: the interface that marks a matcher, the traits
// that apply one to the single payload op or value of its operand, the placement check of the
// predicates, and the position-list syntax of `dim`, `input` and `init`.
//
// A matcher writes `matchOperation(Operation*, TransformResults&, TransformState&)` (or
// `matchValue(Value, ...)`); its definition names the trait and takes `apply` from it:
//
//   trait SingleOpMatcher = ::tesk::transform::SingleOpMatcherOpTrait
//   interface OpMatcher = ::tesk::transform::TransformOpInterface
//                         via ::tesk::transform::SingleOpMatcherOpTrait
#pragma once

#include "tesk/dialects/linalg/LinalgInterfaces.h"
#include "tesk/interpreter/TransformInterfaces.h"
#include "tesk/interpreter/TransformOps.h"
#include "tesk/linalg/Syntax.h"

namespace tesk::transform {

struct MatchOpInterfaceMethods {};

/// A matcher: a transform op that only reads the payload and may stand in a match body.
class MatchOpInterface : public OpInterface<MatchOpInterface, MatchOpInterfaceMethods> {
 public:
  using OpInterface::OpInterface;
  template <class Op>
  static const void* getModel() {
    static const MatchOpInterfaceMethods methods;
    return &methods;
  }
};

/// Reads every operand, produces every result, reads the payload.
struct MatcherEffectsModel {
  static void getEffects(Operation* op, SmallVectorImpl<EffectInstance>& effects);
  template <class Op>
  static const void* getModel() {
    static const MemoryEffectOpInterfaceMethods methods{&getEffects};
    return &methods;
  }
};

namespace detail {

/// The live payload op of operand 0 of `matcher`, null when there is none; a definite failure
/// when there are several, or, with `exactlyOne`, none.
DiagnosedSilenceableFailure getMatchedPayload(Operation* matcher, TransformState& state,
                                              bool exactlyOne, Operation*& payload);

/// A predicate stands in a `transform.match.structured` and applies to its body argument.
LogicalResult verifyStructuredOpPredicateOpTrait(Operation* op, Value operand);

}  // namespace detail

/// Applies `Op::matchOperation` to the one live payload op of operand 0, or to null when there
/// is none.
struct AtMostOneOpMatcherOpTrait {
  static LogicalResult verify(Operation* op);

  template <class Op>
  static DiagnosedSilenceableFailure apply(Op op, TransformResults& results, TransformState& state,
                                           bool exactlyOne = false) {
    Operation* payload = nullptr;
    DiagnosedSilenceableFailure found =
        detail::getMatchedPayload(op.getOperation(), state, exactlyOne, payload);
    if (!found.succeeded()) return found;
    return op.matchOperation(payload, results, state);
  }
};

/// Applies `Op::matchOperation` to the one live payload op of operand 0, which must be there.
struct SingleOpMatcherOpTrait : AtMostOneOpMatcherOpTrait {
  template <class Op>
  static const void* getModel() {
    static const TransformOpInterfaceMethods methods{
        [](Operation* op, TransformRewriter&, TransformResults& results, TransformState& state) {
          return AtMostOneOpMatcherOpTrait::apply(cast<Op>(op), results, state, true);
        },
        [](Operation*) { return false; }};
    return &methods;
  }
};

/// Applies `Op::matchValue` to the one payload value of operand 0.
struct SingleValueMatcherOpTrait {
  static LogicalResult verify(Operation* op);
  /// The one payload value of operand 0 of `matcher`; a definite failure otherwise.
  static DiagnosedSilenceableFailure getPayload(Operation* matcher, TransformState& state,
                                                Value& payload);

  template <class Op>
  static const void* getModel() {
    static const TransformOpInterfaceMethods methods{
        [](Operation* op, TransformRewriter&, TransformResults& results, TransformState& state) {
          Value payload;
          DiagnosedSilenceableFailure found = getPayload(op, state, payload);
          if (!found.succeeded()) return found;
          return cast<Op>(op).matchValue(payload, results, state);
        },
        [](Operation*) { return false; }};
    return &methods;
  }
};

/// Ties a predicate to the body of `transform.match.structured`.
struct StructuredOpPredicateOpTrait {
  static LogicalResult verify(Operation* op);
};

// --- Position lists -------------------------------------------------------------------------
//
// A list selects loops, inputs or inits: `[0, -1]` the listed positions in that order, negative
// ones counting from the end; `[all]` every position; `[except(0, -1)]` every position but the
// listed ones, in order.

ParseResult parseTransformMatchDims(OpAsmParser& parser, DenseI64ArrayAttr& rawList,
                                    UnitAttr& isInverted, UnitAttr& isAll);
void printTransformMatchDims(OpAsmPrinter& printer, Operation* op, DenseI64ArrayAttr rawList,
                             UnitAttr isInverted, UnitAttr isAll);

/// What can be told without the payload: `all` lists nothing, `except` lists something, and no
/// position is written twice.
LogicalResult verifyTransformMatchDimsOp(Operation* op, ArrayRef<int64_t> rawList, bool isInverted,
                                         bool isAll);

/// The positions below `count` that the list selects. A silenceable failure at `loc` for a
/// position outside [-count, count) or two that name the same entry.
DiagnosedSilenceableFailure expandTargetSpecification(Location loc, bool isAll, bool isInverted,
                                                      ArrayRef<int64_t> rawList, int64_t count,
                                                      SmallVectorImpl<int64_t>& result);

/// The directive of formats, `TransformMatchDims(list, is_inverted, is_all)`.
extern const CustomDirective kTransformMatchDimsDirective;

// --- Results of a match body ----------------------------------------------------------------

/// Sets every result of `op` that is not set yet to an empty list.
void setRemainingToEmpty(Operation* op, TransformResults& results);

/// Sets result k of `op` to what operand k of the terminator of `block` is bound to.
void forwardTerminatorOperands(Block& block, TransformState& state, TransformResults& results);

}  // namespace tesk::transform
