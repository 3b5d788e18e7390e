// The func ops: building, checking, finding callees and the text form of functions.
#include "tesk/dialects/func/FuncDialect.h"

#include "tesk/ir/OperationState.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"

namespace tesk::func {

// A new func op has to join this list to be registered with the dialect.
FuncDialect::FuncDialect(TESKContext* context)
    : Dialect(getDialectNamespace(), context, TypeID::get<FuncDialect>()) {
  addOperations<FuncOp, CallOp, ReturnOp>();
}

// Finds the nearest enclosing op that is a symbol table and scans the ops directly in its blocks.
// Outer tables and nested ops are not searched. The first match wins, and the result is null if
// there is no table or no match. Each call is a linear scan.
FuncOp lookupFunction(Operation* from, StringRef name) {
  // The search begins at the parent, so a symbol table passed as `from` is not searched itself.
  Operation* table = from->getParentOp();
  while (table && !table->hasTrait<OpTrait::SymbolTable>()) table = table->getParentOp();
  if (!table) return {};
  for (Region& region : table->getRegions())
    for (Block& block : region)
      for (Operation& op : block)
        if (auto function = dyn_cast<FuncOp>(&op);
            function && function.getSymNameAttr() && function.getSymName() == name)
          return function;
  return {};
}

//===--- func.func ---------------------------------------------------------------------------===//

void FuncOp::build(OpBuilder& builder, OperationState& state, StringRef name, FunctionType type) {
  // The region is added without a block, which makes the new function a declaration until
  // addEntryBlock gives it a body.
  Properties& properties = state.getOrAddProperties<Properties>();
  properties.sym_name = StringAttr::get(builder.getContext(), name);
  properties.function_type = TypeAttr::get(type);
  state.addRegion();
}

Block* FuncOp::addEntryBlock() {
  // A second call would add another block that is not the entry, so the function must still lack a
  // body.
  assert(isDeclaration() && "the function has a body already");
  auto* block = new Block();
  getBody().push_back(block);
  // One argument per input, in order, which is what verify later compares with the function type.
  for (Type type : getArgumentTypes()) block->addArgument(type, getLoc());
  return block;
}

LogicalResult FuncOp::verify() {
  // Visibility is optional; an absent attribute passes, and only a present one is held to the
  // three words.
  if (StringAttr visibility = getSymVisibilityAttr()) {
    StringRef value = visibility.getValue();
    if (value != "public" && value != "private" && value != "nested")
      return emitOpError("visibility must be public, private or nested, not '") << value << "'";
  }
  // A declaration has no entry block, so front() below may be reached only with a body.
  if (isDeclaration()) return success();
  Block& entry = front();
  ArrayRef<Type> inputs = getArgumentTypes();
  // The counts must agree first, as the loop indexes the block's arguments by the function type's
  // inputs.
  if (entry.getNumArguments() != inputs.size())
    return emitOpError("entry block has ")
           << entry.getNumArguments() << " arguments, but the function type takes "
           << inputs.size();
  for (unsigned i = 0; i < inputs.size(); ++i)
    if (entry.getArgument(i).getType() != inputs[i])
      return emitOpError("type of entry block argument #")
             << i << " (" << entry.getArgument(i).getType()
             << ") does not match the function type's input " << inputs[i];
  return success();
}

// func.func [visibility] @name(%arg0: T, ...) [-> results] [attributes {...}] [{ body }]
// A declaration lists only the argument types: func.func private @f(T, ...) -> R
ParseResult FuncOp::parse(OpAsmParser& parser, OperationState& state) {
  Properties& properties = state.getOrAddProperties<Properties>();
  StringRef visibility;
  // Success converts to false, so the negated condition holds when one of the keywords was found.
  if (!parser.parseOptionalKeyword(&visibility, {"public", "private", "nested"}))
    properties.sym_visibility = StringAttr::get(parser.getContext(), visibility);
  if (parser.parseSymbolName(properties.sym_name) || parser.parseLParen()) return failure();

  SmallVector<OpAsmParser::Argument> arguments;
  SmallVector<Type> inputs;
  // True here means that no closing parenthesis followed at once, so the list has at least one
  // entry; "()" skips the whole block and leaves the inputs empty.
  if (parser.parseOptionalRParen()) {
    OpAsmParser::Argument first;
    OptionalParseResult named = parser.parseOptionalArgument(first);
    // The first entry decides the form for the whole list. If it is a named argument, the rest
    // must be named too, as in (%a: i32, %b: f32); otherwise all are read as bare types, as in
    // (i32, f32).
    if (named) {
      if (failed(*named)) return failure();
      arguments.push_back(first);
      while (!parser.parseOptionalComma()) {
        if (parser.parseArgument(arguments.emplace_back())) return failure();
      }
      // The function type is built from `inputs` in both forms, so the types of named arguments
      // are copied there.
      for (const OpAsmParser::Argument& argument : arguments) inputs.push_back(argument.type);
    } else {
      do {
        if (parser.parseType(inputs.emplace_back())) return failure();
      } while (!parser.parseOptionalComma());
    }
    if (parser.parseRParen()) return failure();
  }
  SmallVector<Type> results;
  if (parser.parseOptionalArrowTypeList(results) ||
      parser.parseOptionalAttrDictWithKeyword(state.attributes))
    return failure();
  // This has to wait until the arrow's result types are read, since the function type needs both
  // lists.
  properties.function_type = TypeAttr::get(FunctionType::get(parser.getContext(), inputs, results));

  // The region is added even when no body follows: an empty region is how a declaration is
  // represented, as in build.
  Region* body = state.addRegion();
  SourceLoc bodyLoc = parser.getCurrentLocation();
  // The named arguments are passed along so that the body can refer to them as its entry block's
  // arguments.
  OptionalParseResult parsed = parser.parseOptionalRegion(*body, arguments);
  if (parsed && failed(*parsed)) return failure();
  if (parsed && body->empty()) {
    // An empty body `{}` still defines the function: its entry block takes the arguments.
    auto* block = new Block();
    body->push_back(block);
    for (const OpAsmParser::Argument& argument : arguments)
      block->addArgument(argument.type, state.location);
  }
  // Names are of use only inside a body, so "@f(%a: i32)" alone is an error while "@f(i32)" is a
  // valid declaration.
  if (!parsed && !arguments.empty())
    return parser.emitError(bodyLoc, "a function with named arguments needs a body");
  return success();
}

void FuncOp::print(OpAsmPrinter& printer) {
  printer << " ";
  if (StringAttr visibility = getSymVisibilityAttr()) printer << visibility.getValue() << " ";
  printer.printSymbolName(getSymName());
  printer << "(";
  ArrayRef<Type> inputs = getArgumentTypes();
  for (unsigned i = 0; i < inputs.size(); ++i) {
    if (i) printer << ", ";
    // A declaration has no block arguments to name, so only types are printed, which parse reads
    // back as the unnamed form.
    if (isDeclaration())
      printer << inputs[i];
    else
      printer.printRegionArgument(getArgument(i));
  }
  printer << ")";
  // With no results the arrow is left out, and parse then leaves its result list empty.
  if (!getResultTypes().empty()) {
    printer << " ";
    printer.printArrowTypeList(getResultTypes());
  }
  // These three attributes are already spelled out in the header; printing them again would state
  // them twice.
  printer.printOptionalAttrDictWithKeyword(getOperation(),
                                           {"sym_name", "function_type", "sym_visibility"});
  if (isDeclaration()) return;
  printer << " ";
  // The entry block's arguments are left out because they stand between the parentheses above.
  printer.printRegion(getBody(), /*printEntryBlockArgs=*/false, /*printEmptyBlock=*/true);
}

//===--- func.call and func.return -----------------------------------------------------------===//

void CallOp::build(OpBuilder& builder, OperationState& state, FuncOp callee, ValueRange arguments) {
  // The callee is stored by name and not by pointer, so verify has to look it up again. The result
  // types are copied from its signature at this moment.
  state.getOrAddProperties<Properties>().callee =
      SymbolRefAttr::get(builder.getContext(), callee.getSymName());
  state.addOperands(arguments);
  state.addTypes(callee.getResultTypes());
}

LogicalResult CallOp::verify() {
  // A callee whose type is missing reports that itself.
  FuncOp callee = lookupFunction(getOperation(), getCallee());
  // Without a callee or its type there is no signature to compare with, so the call passes this
  // check.
  if (!callee || !callee.getFunctionTypeAttr()) return success();
  ArrayRef<Type> inputs = callee.getArgumentTypes(), results = callee.getResultTypes();
  // Sizes are compared before types, here and for the results below, so that the loops stay within
  // both lists.
  if (getArguments().size() != inputs.size())
    return emitOpError("passes ") << getArguments().size() << " operands, but @" << getCallee()
                                  << " takes " << inputs.size();
  for (unsigned i = 0; i < inputs.size(); ++i)
    if (getArguments()[i].getType() != inputs[i])
      return emitOpError("operand #") << i << " is of type " << getArguments()[i].getType()
                                      << ", but @" << getCallee() << " takes " << inputs[i];
  if (getResults().size() != results.size())
    return emitOpError("has ") << getResults().size() << " results, but @" << getCallee()
                               << " returns " << results.size();
  for (unsigned i = 0; i < results.size(); ++i)
    if (getResults()[i].getType() != results[i])
      return emitOpError("result #") << i << " is of type " << getResults()[i].getType()
                                     << ", but @" << getCallee() << " returns " << results[i];
  return success();
}

LogicalResult ReturnOp::verify() {
  // The cast requires the return to sit directly in a func.func, not in an op nested inside one.
  auto function = cast<FuncOp>(getOperation()->getParentOp());
  // A function whose type or name is missing reports that itself.
  if (!function.getFunctionTypeAttr() || !function.getSymNameAttr()) return success();
  ArrayRef<Type> results = function.getResultTypes();
  // The values must match the declared results in number, order and exact type: for "-> (i32,
  // f32)", returning an f32 and then an i32 fails at value #0.
  if (getValues().size() != results.size())
    return emitOpError("returns ") << getValues().size() << " values, but @"
                                   << function.getSymName() << " returns " << results.size();
  for (unsigned i = 0; i < results.size(); ++i)
    if (getValues()[i].getType() != results[i])
      return emitOpError("value #") << i << " is of type " << getValues()[i].getType() << ", but @"
                                    << function.getSymName() << " returns " << results[i];
  return success();
}

}  // namespace tesk::func
