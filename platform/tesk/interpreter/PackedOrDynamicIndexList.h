// The text of a size list that a transform op takes either whole from one handle or parameter,
// `%sizes`, or entry by entry, `[%a, 4, %b]`: the packed operand, or the mixed list kept as a
// static list (the marker in each value's place) and its values. No types are written inside;
// the op's signature gives them.
#pragma once

#include <optional>

#include "tesk/dialects/utils/DynamicIndexList.h"

namespace tesk::transform {

/// Reads a lone operand into `packed`, leaving `values` and `integers` untouched, or else a
/// bracketed mixed list into `values` and `integers`.
ParseResult parsePackedOrDynamicIndexList(OpAsmParser& parser,
                                          std::optional<OpAsmParser::UnresolvedOperand>& packed,
                                          SmallVectorImpl<OpAsmParser::UnresolvedOperand>& values,
                                          DenseI64ArrayAttr& integers);

/// Writes `packed` when it is there, else the mixed list. An op holding both is refused by its
/// verifier, so the list is not written then.
void printPackedOrDynamicIndexList(OpAsmPrinter& printer, Operation* op, Value packed,
                                   ValueRange values, ArrayRef<int64_t> integers);

}  // namespace tesk::transform

namespace tesk {

/// The directive of formats, `PackedOrDynamicIndexList(packed, values, static_list)`: an
/// optional operand group, a variadic one and a dense i64 array property. In an optional group
/// it needs the anchor: `["tile_sizes" PackedOrDynamicIndexList(p, v, s)^]`.
extern const CustomDirective kPackedOrDynamicIndexListDirective;

}  // namespace tesk
