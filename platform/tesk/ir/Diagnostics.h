// Errors, warnings, remarks and notes, and where they go.
//
// A diagnostic is built by streaming into it and is reported when the in-flight handle dies, to
// the handler that the context holds at that moment.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tesk/ir/Location.h"

namespace tesk {

class Value;

enum class DiagnosticSeverity { Note, Warning, Error, Remark };

StringRef getSeverityName(DiagnosticSeverity severity);

class Diagnostic {
 public:
  Diagnostic(Location loc, DiagnosticSeverity severity) : loc_(loc), severity_(severity) {}

  Location getLocation() const { return loc_; }
  DiagnosticSeverity getSeverity() const { return severity_; }
  const std::string& str() const { return message_; }
  ArrayRef<std::unique_ptr<Diagnostic>> getNotes() const { return notes_; }

  Diagnostic& operator<<(StringRef text) {
    message_.append(text);
    return *this;
  }
  Diagnostic& operator<<(const char* text) { return *this << StringRef(text); }
  Diagnostic& operator<<(const std::string& text) { return *this << StringRef(text); }
  Diagnostic& operator<<(char character) {
    message_.push_back(character);
    return *this;
  }
  template <class Number>
  requires std::is_arithmetic_v<Number> Diagnostic& operator<<(Number number) {
    raw_ostream os(message_);
    os << number;
    return *this;
  }
  Diagnostic& operator<<(Type type);
  Diagnostic& operator<<(Attribute attr);
  /// An op is written in its generic form, without its regions.
  Diagnostic& operator<<(Operation& op);
  Diagnostic& operator<<(Operation* op) { return *this << *op; }
  /// A value is written as the op that defines it, or as the block argument it is.
  Diagnostic& operator<<(Value value);
  template <class Range>
  requires(!std::convertible_to<Range, StringRef> && !std::derived_from<Range, Attribute> &&
           requires(const Range& r) { r.begin() != r.end(); }) Diagnostic&
  operator<<(const Range& range) {
    bool first = true;
    for (auto&& element : range) {
      if (!std::exchange(first, false)) *this << ", ";
      *this << element;
    }
    return *this;
  }

  /// A note at `loc`, or at this diagnostic's place.
  Diagnostic& attachNote(std::optional<Location> loc = std::nullopt);

 private:
  Location loc_;
  DiagnosticSeverity severity_;
  std::string message_;
  std::vector<std::unique_ptr<Diagnostic>> notes_;
};

/// A diagnostic being written. It is reported when destroyed, unless it was abandoned or moved.
class [[nodiscard]] InFlightDiagnostic {
 public:
  InFlightDiagnostic() = default;
  InFlightDiagnostic(TESKContext* context, Diagnostic diagnostic)
      : context_(context), diagnostic_(std::move(diagnostic)) {}
  InFlightDiagnostic(InFlightDiagnostic&& other) noexcept
      : context_(other.context_), diagnostic_(std::move(other.diagnostic_)) {
    other.diagnostic_.reset();
  }
  InFlightDiagnostic& operator=(InFlightDiagnostic&& other) noexcept;
  ~InFlightDiagnostic() { report(); }

  template <class T>
  InFlightDiagnostic& operator<<(T&& value) & {
    if (diagnostic_) *diagnostic_ << std::forward<T>(value);
    return *this;
  }
  template <class T>
  InFlightDiagnostic&& operator<<(T&& value) && {
    return std::move(*this << std::forward<T>(value));
  }

  Diagnostic& attachNote(std::optional<Location> loc = std::nullopt) {
    return diagnostic_->attachNote(loc);
  }
  void report();

  /// Diagnostics mean failure.
  operator LogicalResult() const { return failure(); }
  operator ParseResult() const { return failure(); }
  template <class T>
  operator FailureOr<T>() const {
    return failure();
  }

 private:
  TESKContext* context_ = nullptr;
  std::optional<Diagnostic> diagnostic_;
};

using DiagnosticHandler = std::function<void(Diagnostic&)>;

/// Where the diagnostics of a context go: to the most recently installed handler still in place.
class DiagnosticEngine {
 public:
  using HandlerID = uint64_t;
  HandlerID registerHandler(DiagnosticHandler handler);
  void eraseHandler(HandlerID id);
  /// Without a handler, errors go to standard error.
  void emit(Diagnostic& diagnostic);
  /// How many errors have been emitted so far, so that a caller can tell whether a callee
  /// reported its failure.
  uint64_t getNumErrors() const { return numErrors_; }

 private:
  std::vector<std::pair<HandlerID, DiagnosticHandler>> handlers_;
  HandlerID nextID_ = 1;
  uint64_t numErrors_ = 0;
};

/// Installs a handler for as long as it lives.
class ScopedDiagnosticHandler {
 public:
  ScopedDiagnosticHandler(TESKContext* context, DiagnosticHandler handler);
  ~ScopedDiagnosticHandler();
  ScopedDiagnosticHandler(const ScopedDiagnosticHandler&) = delete;

 private:
  TESKContext* context_;
  DiagnosticEngine::HandlerID id_;
};

/// Writes `file:line:column: error: text`, then the notes the same way.
void printDiagnostic(raw_ostream& os, const Diagnostic& diagnostic);

InFlightDiagnostic emitError(Location loc);
InFlightDiagnostic emitWarning(Location loc);
InFlightDiagnostic emitRemark(Location loc);
InFlightDiagnostic emitDiagnostic(Location loc, DiagnosticSeverity severity);

/// The way ops and values are written into diagnostics; the text layer installs it.
struct DiagnosticPrinters {
  void (*printOp)(raw_ostream&, Operation&) = nullptr;
  void (*printValue)(raw_ostream&, Value) = nullptr;
  /// An op in full, as `Operation::print` writes it.
  void (*printOpInFull)(raw_ostream&, Operation&) = nullptr;
};
DiagnosticPrinters& getDiagnosticPrinters();

}  // namespace tesk
