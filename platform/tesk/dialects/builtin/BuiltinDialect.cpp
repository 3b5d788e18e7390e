/*
 * Builds, parses and prints the module op, whose single region holds the program. Building and
 * parsing both leave at least one block in that region, so code can insert into the body at once.
 * The optional name lives in a property and is written in the header.
 */
#include "tesk/dialects/builtin/BuiltinDialect.h"

#include "tesk/ir/OperationState.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk {

void ModuleOp::build(OpBuilder& builder, OperationState& state, std::optional<StringRef> name) {
  state.addRegion()->push_back(new Block());
  if (name)
    state.getOrAddProperties<Properties>().sym_name = StringAttr::get(builder.getContext(), *name);
}

// The op is created directly from the state and not through the builder's insertion point, so it
// starts out in no block.
ModuleOp ModuleOp::create(Location loc, std::optional<StringRef> name) {
  OpBuilder builder(loc.getContext());
  OperationState state(loc, getOperationName());
  build(builder, state, name);
  return cast<ModuleOp>(Operation::create(state));
}

// builtin.module [@name] [attributes {...}] { ops }
ParseResult ModuleOp::parse(OpAsmParser& parser, OperationState& state) {
  StringAttr name;
  // No value means no name was present, which is fine; a value may still hold a failure.
  if (OptionalParseResult parsed = parser.parseOptionalSymbolName(name)) {
    if (failed(*parsed)) return failure();
    state.getOrAddProperties<Properties>().sym_name = name;
  }
  if (parser.parseOptionalAttrDictWithKeyword(state.attributes)) return failure();
  Region* body = state.addRegion();
  if (parser.parseRegion(*body)) return failure();
  // The printer omits an empty block, so "{}" may parse to no blocks; this puts the block back.
  if (body->empty()) body->push_back(new Block());
  return success();
}

void ModuleOp::print(OpAsmPrinter& printer) {
  if (StringAttr name = getSymNameAttr()) {
    printer << " ";
    printer.printSymbolName(name.getValue());
  }
  // The name already stands in the header, so it is kept out of the dictionary.
  printer.printOptionalAttrDictWithKeyword(getOperation(), {"sym_name"});
  printer << " ";
  printer.printRegion(getBodyRegion(), /*printEntryBlockArgs=*/false, /*printEmptyBlock=*/false);
}

}  // namespace tesk
