#include "tesk/text/SourceMgr.h"

#include "tesk/ir/Context.h"

namespace tesk {

StringRef SourceMgr::addBuffer(std::string contents, std::string name) {
  buffers_.push_back(std::make_unique<Buffer>(Buffer{std::move(name), std::move(contents)}));
  return buffers_.back()->contents;
}

std::optional<StringRef> SourceMgr::findBuffer(StringRef name) const {
  for (size_t i = buffers_.size(); i--;)
    if (buffers_[i]->name == name) return StringRef(buffers_[i]->contents);
  return std::nullopt;
}

SourceMgrDiagnosticHandler::SourceMgrDiagnosticHandler(const SourceMgr& sourceMgr,
                                                       TESKContext* context, raw_ostream& os)
    : sourceMgr_(sourceMgr),
      context_(context),
      os_(os),
      id_(context->getDiagEngine().registerHandler(
          [this](Diagnostic& diagnostic) { emit(diagnostic); })) {}

SourceMgrDiagnosticHandler::~SourceMgrDiagnosticHandler() {
  context_->getDiagEngine().eraseHandler(id_);
}

void SourceMgrDiagnosticHandler::emit(const Diagnostic& diagnostic) {
  Location loc = diagnostic.getLocation();
  os_ << loc << ": " << getSeverityName(diagnostic.getSeverity()) << ": " << diagnostic.str()
      << '\n';
  auto file = dyn_cast<FileLineColLoc>(loc);
  std::optional<StringRef> buffer;
  if (file) buffer = sourceMgr_.findBuffer(file.getFilename());
  if (buffer && file.getLine() >= 1) {
    // Find the line; a position past the end of the buffer has no line to show.
    size_t start = 0;
    for (unsigned line = 1; line < file.getLine() && start != StringRef::npos; ++line) {
      start = buffer->find('\n', start);
      if (start != StringRef::npos) ++start;
    }
    if (start != StringRef::npos && start <= buffer->size()) {
      StringRef text = buffer->substr(start, buffer->find('\n', start) - start);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      os_ << text << '\n';
      // Tabs stay tabs, so that the caret lines up in a terminal.
      for (size_t i = 0; i + 1 < file.getColumn(); ++i)
        os_ << (i < text.size() && text[i] == '\t' ? '\t' : ' ');
      os_ << "^\n";
    }
  }
  for (const auto& note : diagnostic.getNotes()) emit(*note);
}

}  // namespace tesk
