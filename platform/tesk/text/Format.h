// The assembly-format engine: it reads and writes an op from the `FormatElement` array of its
// description.
//
// The array holds the top-level elements in order, and the children of the groups, clause lists
// and directives: an element whose position lies in the `[firstChild, firstChild + numChildren)`
// of another is that one's child, and all others are top level. A unit flag is written as
// nothing inside an optional group that is there; as a group's first element, or outside any
// group, it is written as its own name.
#pragma once

#include <vector>

#include "tesk/ir/ValueRange.h"
#include "tesk/text/OpAsmParser.h"

namespace tesk {

/// What a format has read of an op so far; custom directives read into it.
class FormatState {
 public:
  using UnresolvedOperand = OpAsmParser::UnresolvedOperand;

  explicit FormatState(OperationState& state);

  OperationState& getState() { return state_; }
  const OpDescription& getDescription() const { return description_; }

  /// The operands read for operand group `group`.
  SmallVectorImpl<UnresolvedOperand>& getOperands(unsigned group) { return operands_[group]; }
  /// The types of an operand or result group; asking for them counts as giving them.
  SmallVectorImpl<Type>& getOperandTypes(unsigned group);
  SmallVectorImpl<Type>& getResultTypes(unsigned group);
  /// The types of every operand or every result, for formats that write them in one list.
  SmallVectorImpl<Type>& getAllOperandTypes();
  SmallVectorImpl<Type>& getAllResultTypes();
  /// Every operand, for formats that write them in one list.
  SmallVectorImpl<UnresolvedOperand>& getAllOperands();

  /// The property at `index` in record order; a null value makes it absent.
  void setProperty(unsigned index, Attribute value);
  Attribute getProperty(unsigned index);
  /// Region `index` of the op, created together with those before it.
  Region& getRegion(unsigned index);

  /// Resolves the operands and adds them, their segment sizes and the result types to the
  /// state. `loc` is where a mismatch in the number of types is reported.
  ParseResult finish(OpAsmParser& parser, SourceLoc loc);

 private:
  /// Gives the types that the format leaves out: those the group's constraint allows alone, and
  /// those that `SameOperandsAndResultType` or `SameTypeOperands` share from a written one.
  void fillOmittedTypes();

  OperationState& state_;
  const OpDescription& description_;
  std::vector<SmallVector<UnresolvedOperand>> operands_;
  std::vector<SmallVector<Type>> operandTypes_, resultTypes_;
  std::vector<bool> operandTypesGiven_, resultTypesGiven_;
  SmallVector<UnresolvedOperand> allOperands_;
  SmallVector<Type> allOperandTypes_, allResultTypes_;
  bool allOperandsGiven_ = false, allOperandTypesGiven_ = false, allResultTypesGiven_ = false;
};

/// Reads an op by the format of its description, `state.name.getDescription()->format`.
ParseResult parseWithFormat(OpAsmParser& parser, OperationState& state);

/// Writes what follows the name of `op`, whose invariants hold (see `hasPrintableInvariants`), by
/// its format. Fails, having written part of the form, when the op lacks a value that the format
/// must write; the caller then writes the generic form instead.
LogicalResult printWithFormat(OpAsmPrinter& printer, Operation* op);

// What the arguments of a directive stand for in `op`, for its printer. Each gives nothing for an
// element of another kind or a group the op does not have.

/// The values of an `Operand` or `Operands` element.
ValueRange getFormatOperands(Operation* op, const FormatElement& element);
/// The types of a `Type` element, or of the values of an `Operand` or `Operands` element.
TypeRange getFormatTypes(Operation* op, const FormatElement& element);
/// The value of a `Property` element, its default when it was cleared; null when absent.
Attribute getFormatProperty(Operation* op, const FormatElement& element);

}  // namespace tesk
