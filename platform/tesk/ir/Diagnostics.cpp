/*
 * Builds messages by streaming and hands each finished one to the engine of its context. The
 * in-flight handle owns the diagnostic until report moves it out, which happens on destruction, on
 * assignment or by an explicit call. The engine counts errors and calls only the newest handler;
 * with none installed, errors are printed and other severities are dropped. Ops and values are
 * written through hooks shared by the whole process.
 */
#include "tesk/ir/Diagnostics.h"

#include <cstdio>

#include "tesk/ir/Context.h"
#include "tesk/ir/Value.h"

namespace tesk {

StringRef getSeverityName(DiagnosticSeverity severity) {
  switch (severity) {
    case DiagnosticSeverity::Note:
      return "note";
    case DiagnosticSeverity::Warning:
      return "warning";
    case DiagnosticSeverity::Error:
      return "error";
    case DiagnosticSeverity::Remark:
      return "remark";
  }
  return "";
}

Diagnostic& Diagnostic::operator<<(Type type) {
  raw_ostream os(message_);
  os << type;
  return *this;
}

Diagnostic& Diagnostic::operator<<(Attribute attr) {
  raw_ostream os(message_);
  os << attr;
  return *this;
}

Diagnostic& Diagnostic::operator<<(Operation& op) {
  raw_ostream os(message_);
  // The hook is null until it is installed; a plain word then stands in for the op.
  if (auto print = getDiagnosticPrinters().printOp)
    print(os, op);
  else
    os << "op";
  return *this;
}

Diagnostic& Diagnostic::operator<<(Value value) {
  raw_ostream os(message_);
  if (auto print = getDiagnosticPrinters().printValue)
    print(os, value);
  else
    os << "value";
  return *this;
}

Diagnostic& Diagnostic::attachNote(std::optional<Location> loc) {
  // Notes are held by pointer, so the returned reference stays valid when more notes are added.
  notes_.push_back(std::make_unique<Diagnostic>(loc.value_or(loc_), DiagnosticSeverity::Note));
  return *notes_.back();
}

InFlightDiagnostic& InFlightDiagnostic::operator=(InFlightDiagnostic&& other) noexcept {
  if (this == &other) return *this;
  // The assignment would overwrite the diagnostic held so far, so that one is reported first.
  report();
  context_ = other.context_;
  diagnostic_ = std::move(other.diagnostic_);
  // Moving from an optional leaves it engaged. Without the reset, other would report a second,
  // moved-from diagnostic when it dies.
  other.diagnostic_.reset();
  return *this;
}

void InFlightDiagnostic::report() {
  if (!diagnostic_) return;
  Diagnostic diagnostic = std::move(*diagnostic_);
  // Emptied before emitting, so a repeated call or the destructor finds nothing left to send.
  diagnostic_.reset();
  context_->getDiagEngine().emit(diagnostic);
}

DiagnosticEngine::HandlerID DiagnosticEngine::registerHandler(DiagnosticHandler handler) {
  handlers_.emplace_back(nextID_, std::move(handler));
  // Ids only rise and are not reused, so erasing an old id cannot remove a newer handler.
  return nextID_++;
}

void DiagnosticEngine::eraseHandler(HandlerID id) {
  // Handlers may go in any order: with 1, 2 and 3 installed, erasing 2 leaves 3 in charge, and
  // erasing 3 then brings back 1.
  std::erase_if(handlers_, [&](auto& entry) { return entry.first == id; });
}

void DiagnosticEngine::emit(Diagnostic& diagnostic) {
  // Adds 1 for an error and 0 otherwise, before the handler runs, so a handler that reads the
  // count sees this error included. Attached notes are not counted.
  numErrors_ += diagnostic.getSeverity() == DiagnosticSeverity::Error;
  if (!handlers_.empty()) {
    // The handler may install or remove handlers while it runs.
    DiagnosticHandler handler = handlers_.back().second;
    handler(diagnostic);
    return;
  }
  if (diagnostic.getSeverity() != DiagnosticSeverity::Error) return;
  std::string text;
  raw_ostream os(text);
  printDiagnostic(os, diagnostic);
  std::fputs(text.c_str(), stderr);
}

ScopedDiagnosticHandler::ScopedDiagnosticHandler(TESKContext* context, DiagnosticHandler handler)
    : context_(context), id_(context->getDiagEngine().registerHandler(std::move(handler))) {}

ScopedDiagnosticHandler::~ScopedDiagnosticHandler() { context_->getDiagEngine().eraseHandler(id_); }

void printDiagnostic(raw_ostream& os, const Diagnostic& diagnostic) {
  os << diagnostic.getLocation() << ": " << getSeverityName(diagnostic.getSeverity()) << ": "
     << diagnostic.str() << '\n';
  // Each note takes the same route, so notes attached to a note follow directly after it.
  for (const auto& note : diagnostic.getNotes()) printDiagnostic(os, *note);
}

InFlightDiagnostic emitDiagnostic(Location loc, DiagnosticSeverity severity) {
  return InFlightDiagnostic(loc.getContext(), Diagnostic(loc, severity));
}
InFlightDiagnostic emitError(Location loc) {
  return emitDiagnostic(loc, DiagnosticSeverity::Error);
}
InFlightDiagnostic emitWarning(Location loc) {
  return emitDiagnostic(loc, DiagnosticSeverity::Warning);
}
InFlightDiagnostic emitRemark(Location loc) {
  return emitDiagnostic(loc, DiagnosticSeverity::Remark);
}

DiagnosticPrinters& getDiagnosticPrinters() {
  static DiagnosticPrinters printers;
  return printers;
}

}  // namespace tesk
