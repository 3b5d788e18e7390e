// The bytecode form of property records, written once for every op class from its description.
//
// Properties go in record order: a required one as a plain attribute, any other as an optional
// attribute. The operand segment sizes of a segmented op go, up to version 5, as a required
// dense i32 array where their name falls among the property names in byte order, and from
// version 6 on as a sparse array after all properties.
#pragma once

#include "tesk/bytecode/BytecodeInterfaces.h"
#include "tesk/ir/OperationState.h"

namespace tesk {

/// The first version that writes the segment sizes as a sparse array after the properties.
constexpr int64_t kSparseSegmentsVersion = 6;

/// Reads the record of the op that `state` is building into the state's record. The first
/// failure fails the read; the record may then hold what was read before it.
LogicalResult readProperties(DialectBytecodeReader& reader, OperationState& state);
void writeProperties(DialectBytecodeWriter& writer, Operation* op);

}  // namespace tesk
