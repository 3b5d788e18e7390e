// A listener that writes down every notification, for the rewriting tests.
#pragma once

#include <string>
#include <vector>

#include "tesk/patterns/PatternMatch.h"

namespace tesk::rewrite_test {

struct RecordingListener : public RewriterBase::Listener {
  std::vector<std::string> events;

  void notifyOperationInserted(Operation* op, Block* previousBlock) override {
    events.push_back((previousBlock ? "move " : "insert ") + name(op));
  }
  void notifyBlockInserted(Block*) override { events.push_back("insert block"); }
  void notifyBlockErased(Block*) override { events.push_back("erase block"); }
  void notifyOperationModified(Operation* op) override { events.push_back("modify " + name(op)); }
  void notifyOperationReplaced(Operation* op, Operation* replacement) override {
    events.push_back("replace " + name(op) + " by " + name(replacement));
  }
  void notifyOperationReplaced(Operation* op, ValueRange values) override {
    events.push_back("replace " + name(op) + " by " + std::to_string(values.size()) + " values");
  }
  void notifyOperationErased(Operation* op) override { events.push_back("erase " + name(op)); }
  void notifyPatternBegin(const Pattern& pattern, Operation* op) override {
    events.push_back("begin " + std::string(pattern.getDebugName()) + " on " + name(op));
  }
  void notifyPatternEnd(const Pattern& pattern, LogicalResult status) override {
    events.push_back("end " + std::string(pattern.getDebugName()) +
                     (succeeded(status) ? " applied" : " refused"));
  }
  void notifyMatchFailure(Location loc, function_ref<void(Diagnostic&)> reason) override {
    Diagnostic diag(loc, DiagnosticSeverity::Remark);
    reason(diag);
    events.push_back("refusal: " + diag.str());
  }

  /// The op's name, and its `tag` when it has one, which tells ops of one name apart.
  static std::string name(Operation* op) {
    std::string text(op->getName().getStringRef());
    if (auto tag = dyn_cast<IntegerAttr>(op->getDiscardableAttr("tag")))
      text += "#" + std::to_string(tag.getInt());
    return text;
  }
};

}  // namespace tesk::rewrite_test
