// The checks and group arithmetic that every op class shares, driven by its description.
#pragma once

#include "tesk/ir/OpDescription.h"

namespace tesk {

/// Where a group of operands or results starts, and how many values it has.
struct GroupRange {
  unsigned start;
  unsigned length;
};

/// Operand group `group` of an op with `numOperands` operands. Ops with operand segments read
/// the sizes from `record`; the others share what the single groups leave equally among their
/// variadic groups.
GroupRange getOperandGroup(const OpDescription& op, const void* record, unsigned numOperands,
                           unsigned group);
GroupRange getResultGroup(const OpDescription& op, unsigned numResults, unsigned group);

/// Required properties, property checks, operand and result types, region shapes; stops at the
/// first failure.
LogicalResult verifyInvariants(Operation* op);
/// The same property checks without an op, for an adaptor: each message carries the op's name.
LogicalResult verifyAdaptorInvariants(const OpDescription& op, const void* record, Location loc);

}  // namespace tesk
