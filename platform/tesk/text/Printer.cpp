/*
 * Prints ops and blocks as text and supplies the printers that diagnostics use. Each call builds
 * its own `PrinterState`, names the values in it, and only then lets an `OpAsmPrinter` write,
 * since the writer looks names up there. Full printing collects affine maps as it goes and
 * afterwards inserts their definitions ahead of the text. Diagnostics name the whole surrounding
 * scope but write a single op or argument.
 */
#include "tesk/text/Printer.h"

#include "tesk/ir/OpDefinition.h"
#include "tesk/text/OpAsmPrinter.h"
#include "tesk/text/PrinterState.h"

namespace tesk {

namespace {

/// Puts the definitions of the maps written by alias at `start`, before what uses them.
void insertAliases(raw_ostream& os, size_t start, const detail::PrinterState& state) {
  if (state.aliasedMaps.empty()) return;
  std::string definitions;
  raw_ostream defs(definitions);
  TermPrinter printer(defs);
  for (size_t i = 0; i < state.aliasedMaps.size(); ++i) {
    defs << "#map";
    // The first map is plain `#map`, the next ones `#map1`, `#map2`.
    if (i != 0) defs << i;
    defs << " = ";
    printer.printAttribute(state.aliasedMaps[i]);
    defs << '\n';
  }
  // Which maps are needed is known only after the ops are written. Inserting at `start` keeps
  // anything the stream held before this call in front.
  os.str().insert(start, definitions);
}

/// Names the scope that the ops of `block` belong to, as printing the whole file would.
void nameScopeAround(detail::PrinterNames& names, Block& block) {
  Operation* top = nullptr;
  for (Operation* parent = block.getParentOp(); parent; parent = parent->getParentOp()) {
    // The nearest isolated op ends the walk, because names inside it don't depend on anything
    // outside.
    if (parent->hasTrait<OpTrait::IsolatedFromAbove>()) return names.nameRegions(parent);
    top = parent;
  }
  if (!top) return names.nameBlock(block);
  // The outermost op has siblings in its block, and those before it take numbers too, so the whole
  // block is named.
  if (Block* outer = top->getBlock()) return names.nameBlock(*outer);
  names.nameOp(top);
}

void nameScopeOf(detail::PrinterNames& names, Operation& op) {
  if (Block* block = op.getBlock()) return nameScopeAround(names, *block);
  names.nameOp(&op);
}

/// Diagnostics are short: generic form, regions elided, maps in full.
detail::PrinterState makeDiagnosticState() {
  detail::PrinterState state;
  state.options.generic = true;
  state.elideRegions = true;
  state.useAliases = false;
  return state;
}

void printOpForDiagnostic(raw_ostream& os, Operation& op) {
  detail::PrinterState state = makeDiagnosticState();
  nameScopeOf(state.names, op);
  OpAsmPrinter(os, state).printGenericOp(&op);
}

void printValueForDiagnostic(raw_ostream& os, Value value) {
  if (!value) {
    // Has to come before the casts and the walk to an owner, which need a real value.
    os << "<<NULL VALUE>>";
    return;
  }
  if (auto result = dyn_cast<OpResult>(value)) return printOpForDiagnostic(os, *result.getOwner());
  detail::PrinterState state = makeDiagnosticState();
  nameScopeAround(state.names, *cast<BlockArgument>(value).getOwner());
  OpAsmPrinter printer(os, state);
  os << "block argument ";
  printer.printRegionArgument(cast<BlockArgument>(value));
}

// The comma expression turns a void call into an initializer, so the printers are installed during
// static initialization.
[[maybe_unused]] const bool kPrintersInstalled = (registerTextPrinters(), true);

}  // namespace

void printOperation(Operation* op, raw_ostream& os, const PrintOptions& options) {
  detail::PrinterState state;
  state.options = options;
  state.names.nameOp(op);
  size_t start = os.str().size();
  OpAsmPrinter(os, state).printCustomOrGenericOp(op);
  os << '\n';
  insertAliases(os, start, state);
}

void printBlock(Block& block, raw_ostream& os, const PrintOptions& options) {
  detail::PrinterState state;
  state.options = options;
  state.names.nameBlock(block);
  size_t start = os.str().size();
  OpAsmPrinter printer(os, state);
  // One state serves all ops, so a map used by several of them is defined once.
  for (Operation& op : block) {
    printer.printCustomOrGenericOp(&op);
    os << '\n';
  }
  insertAliases(os, start, state);
}

void registerTextPrinters() {
  DiagnosticPrinters& printers = getDiagnosticPrinters();
  printers.printOp = printOpForDiagnostic;
  printers.printValue = printValueForDiagnostic;
  printers.printOpInFull = [](raw_ostream& os, Operation& op) { printOperation(&op, os); };
}

}  // namespace tesk
