// The buffers that text was read from, and diagnostics that quote them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tesk/ir/Diagnostics.h"

namespace tesk {

/// Text buffers by name; locations name their buffer as their file.
class SourceMgr {
 public:
  /// Keeps `contents` under `name`, which later buffers of the same name hide.
  StringRef addBuffer(std::string contents, std::string name);
  /// The contents of the buffer of that name, if there is one.
  std::optional<StringRef> findBuffer(StringRef name) const;

 private:
  struct Buffer {
    std::string name;
    std::string contents;
  };
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

/// While it lives, writes the diagnostics of `context` to `os`:
///
///   file:line:column: error: text
///   the line of the source
///          ^
///
/// and then each note the same way. A location in no known buffer is written without the line.
class SourceMgrDiagnosticHandler {
 public:
  SourceMgrDiagnosticHandler(const SourceMgr& sourceMgr, TESKContext* context, raw_ostream& os);
  ~SourceMgrDiagnosticHandler();
  SourceMgrDiagnosticHandler(const SourceMgrDiagnosticHandler&) = delete;

  void emit(const Diagnostic& diagnostic);

 private:
  const SourceMgr& sourceMgr_;
  TESKContext* context_;
  raw_ostream& os_;
  DiagnosticEngine::HandlerID id_;
};

}  // namespace tesk
