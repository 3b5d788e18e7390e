// The outcome of a transform: success, a silenceable failure that carries its diagnostics for the
// enclosing construct to report or suppress, or a definite failure already reported.
#pragma once

#include <vector>

#include "tesk/ir/Diagnostics.h"

namespace tesk {

class [[nodiscard]] DiagnosedSilenceableFailure {
 public:
  DiagnosedSilenceableFailure(DiagnosedSilenceableFailure&&) = default;
  DiagnosedSilenceableFailure& operator=(DiagnosedSilenceableFailure&&) = default;

  static DiagnosedSilenceableFailure success() {
    return DiagnosedSilenceableFailure(Kind::Success);
  }
  /// The error has been reported already.
  static DiagnosedSilenceableFailure definiteFailure() {
    return DiagnosedSilenceableFailure(Kind::Definite);
  }
  static DiagnosedSilenceableFailure silenceableFailure(Diagnostic&& diagnostic);
  static DiagnosedSilenceableFailure silenceableFailure(std::vector<Diagnostic>&& diagnostics);
  /// Reports `diagnostic` now: a definite failure.
  DiagnosedSilenceableFailure(InFlightDiagnostic&& diagnostic);

  bool succeeded() const { return kind_ == Kind::Success; }
  bool isDefiniteFailure() const { return kind_ == Kind::Definite; }
  bool isSilenceableFailure() const { return kind_ == Kind::Silenceable; }
  ArrayRef<Diagnostic> getDiagnostics() const { return diagnostics_; }

  /// Reports the diagnostics of a silenceable failure as they are; fails unless this is success.
  LogicalResult checkAndReport();
  /// Drops the diagnostics of a silenceable failure unreported; fails only on a definite one.
  LogicalResult silence();
  /// Moves the diagnostics of a silenceable failure to the end of `into`.
  void takeDiagnostics(std::vector<Diagnostic>& into);

  /// Streams into the last diagnostic of a silenceable failure.
  template <class T>
  DiagnosedSilenceableFailure& operator<<(T&& value) & {
    if (!diagnostics_.empty()) diagnostics_.back() << std::forward<T>(value);
    return *this;
  }
  template <class T>
  DiagnosedSilenceableFailure&& operator<<(T&& value) && {
    return std::move(*this << std::forward<T>(value));
  }
  /// A note on the last diagnostic of a silenceable failure.
  Diagnostic& attachNote(std::optional<Location> loc = std::nullopt);

 private:
  enum class Kind { Success, Silenceable, Definite };
  explicit DiagnosedSilenceableFailure(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::vector<Diagnostic> diagnostics_;
};

/// A silenceable failure holding one error at `loc`; callers stream more text and notes into it.
DiagnosedSilenceableFailure emitSilenceableFailure(Location loc, StringRef message = {});
/// Reports an error at `loc` now: a definite failure.
DiagnosedSilenceableFailure emitDefiniteFailure(Location loc, StringRef message = {});

}  // namespace tesk
