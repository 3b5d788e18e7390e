// The assembly-format engine: ops written and read element by element, as their descriptions
// list them.
#pragma once

#include "tesk/ir/OpDescription.h"
#include "tesk/ir/ValueRange.h"

namespace tesk {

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
