/*
 * Carries a transform's outcome as a kind plus a list of unreported diagnostics. The silenceable
 * factories fill that list; a definite failure built from an in-flight diagnostic reports it on
 * construction and keeps none. The holder of a silenceable outcome then reports the list, drops it
 * or moves it elsewhere.
 */
#include "tesk/interpreter/DiagnosedSilenceableFailure.h"

namespace tesk {

DiagnosedSilenceableFailure DiagnosedSilenceableFailure::silenceableFailure(
    Diagnostic&& diagnostic) {
  DiagnosedSilenceableFailure result(Kind::Silenceable);
  result.diagnostics_.push_back(std::move(diagnostic));
  return result;
}

DiagnosedSilenceableFailure DiagnosedSilenceableFailure::silenceableFailure(
    std::vector<Diagnostic>&& diagnostics) {
  DiagnosedSilenceableFailure result(Kind::Silenceable);
  result.diagnostics_ = std::move(diagnostics);
  return result;
}

DiagnosedSilenceableFailure::DiagnosedSilenceableFailure(InFlightDiagnostic&& diagnostic)
    : kind_(Kind::Definite) {
  diagnostic.report();
}

LogicalResult DiagnosedSilenceableFailure::checkAndReport() {
  for (Diagnostic& diagnostic : diagnostics_) {
    // Taken before the diagnostic is moved from, since the location is read out of it.
    TESKContext* context = diagnostic.getLocation().getContext();
    InFlightDiagnostic(context, std::move(diagnostic)).report();
  }
  // A second call reports nothing more but returns the same result, because the kind is unchanged.
  diagnostics_.clear();
  return kind_ == Kind::Success ? quab::success() : quab::failure();
}

LogicalResult DiagnosedSilenceableFailure::silence() {
  diagnostics_.clear();
  // Definite stays definite; silenceable turns into success, so a later `checkAndReport` succeeds.
  if (kind_ == Kind::Definite) return quab::failure();
  kind_ = Kind::Success;
  return quab::success();
}

void DiagnosedSilenceableFailure::takeDiagnostics(std::vector<Diagnostic>& into) {
  for (Diagnostic& diagnostic : diagnostics_) into.push_back(std::move(diagnostic));
  // The kind is left alone, so a silenceable outcome still counts as failed without its
  // diagnostics.
  diagnostics_.clear();
}

Diagnostic& DiagnosedSilenceableFailure::attachNote(std::optional<Location> loc) {
  assert(!diagnostics_.empty() && "a note needs a silenceable failure");
  return diagnostics_.back().attachNote(loc);
}

DiagnosedSilenceableFailure emitSilenceableFailure(Location loc, StringRef message) {
  Diagnostic diagnostic(loc, DiagnosticSeverity::Error);
  diagnostic << message;
  return DiagnosedSilenceableFailure::silenceableFailure(std::move(diagnostic));
}

DiagnosedSilenceableFailure emitDefiniteFailure(Location loc, StringRef message) {
  return DiagnosedSilenceableFailure(emitError(loc) << message);
}

}  // namespace tesk
