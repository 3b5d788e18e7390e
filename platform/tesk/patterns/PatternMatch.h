// Rewrite patterns and the sets that collect them.
//
// A pattern looks at one op and either refuses, leaving the IR exactly as it was, or rewrites it
// through the rewriter it is given and succeeds. Whatever it checks comes before its first
// change: a pattern that fails after changing something breaks the contract that the greedy
// driver and the transform script rely on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tesk/patterns/Rewriter.h"

namespace tesk {

/// How much a pattern is worth; patterns of greater benefit are tried first.
class PatternBenefit {
 public:
  PatternBenefit(unsigned benefit = 1) : benefit_(benefit) {
    assert(benefit <= 65535 && "a benefit is 16 bits");
  }
  unsigned short getBenefit() const { return benefit_; }
  auto operator<=>(const PatternBenefit&) const = default;

 private:
  unsigned short benefit_;
};

/// The name of class `T` as the compiler spells it.
template <class T>
StringRef getTypeName() {
  StringRef name = __PRETTY_FUNCTION__;
  size_t start = name.find("T = ");
  if (start == StringRef::npos) return "unknown";
  name = name.substr(start + 4);
  return name.substr(0, name.find_first_of(";]"));
}

class Pattern {
 public:
  /// Tag of a pattern that may apply to any op.
  struct MatchAnyOpTypeTag {};

  virtual ~Pattern() = default;

  /// The op name the pattern applies to; none when it applies to any op.
  std::optional<OperationName> getRootKind() const { return rootKind_; }
  PatternBenefit getBenefit() const { return benefit_; }
  TESKContext* getContext() const { return context_; }

  /// Names by which a pattern set can leave the pattern out or keep it alone.
  StringRef getDebugName() const { return debugName_; }
  void setDebugName(StringRef name) { debugName_ = std::string(name); }
  ArrayRef<std::string> getDebugLabels() const { return debugLabels_; }
  void addDebugLabels(ArrayRef<StringRef> labels);

 protected:
  Pattern(StringRef rootName, PatternBenefit benefit, TESKContext* context);
  Pattern(MatchAnyOpTypeTag, PatternBenefit benefit, TESKContext* context);

 private:
  std::optional<OperationName> rootKind_;
  PatternBenefit benefit_;
  TESKContext* context_;
  std::string debugName_;
  std::vector<std::string> debugLabels_;
};

class RewritePattern : public Pattern {
 public:
  /// Rewrites `op` and succeeds, or refuses without changing anything.
  virtual LogicalResult matchAndRewrite(Operation* op, PatternRewriter& rewriter) const = 0;

 protected:
  using Pattern::Pattern;
};

/// A pattern on ops of class `OpTy`.
template <class OpTy>
class OpRewritePattern : public RewritePattern {
 public:
  explicit OpRewritePattern(TESKContext* context, PatternBenefit benefit = 1)
      : RewritePattern(OpTy::getOperationName(), benefit, context) {}

  virtual LogicalResult matchAndRewrite(OpTy op, PatternRewriter& rewriter) const = 0;
  LogicalResult matchAndRewrite(Operation* op, PatternRewriter& rewriter) const final {
    return matchAndRewrite(cast<OpTy>(op), rewriter);
  }
};

class RewritePatternSet {
 public:
  explicit RewritePatternSet(TESKContext* context) : context_(context) {}
  RewritePatternSet(RewritePatternSet&&) = default;
  RewritePatternSet& operator=(RewritePatternSet&&) = default;

  TESKContext* getContext() const { return context_; }
  ArrayRef<std::unique_ptr<RewritePattern>> getPatterns() const { return patterns_; }
  std::vector<std::unique_ptr<RewritePattern>> takePatterns() { return std::move(patterns_); }
  void clear() { patterns_.clear(); }

  /// Adds one pattern of each class, each made from `args`. A pattern without a debug name is
  /// named after its class.
  template <class... Patterns, class... Args>
  requires(sizeof...(Patterns) > 0) RewritePatternSet& add(Args&&... args) {
    (addNamed(std::make_unique<Patterns>(args...), getTypeName<Patterns>()), ...);
    return *this;
  }
  /// The same, with debug labels on each.
  template <class... Patterns, class... Args>
  requires(sizeof...(Patterns) > 0) RewritePatternSet& addWithLabel(ArrayRef<StringRef> labels,
                                                                    Args&&... args) {
    (addNamed(std::make_unique<Patterns>(args...), getTypeName<Patterns>(), labels), ...);
    return *this;
  }
  RewritePatternSet& add(std::unique_ptr<RewritePattern> pattern) {
    patterns_.push_back(std::move(pattern));
    return *this;
  }
  /// Adds a function as a pattern on ops of class `OpTy`.
  template <class OpTy>
  RewritePatternSet& add(LogicalResult (*function)(OpTy, PatternRewriter&),
                         PatternBenefit benefit = 1) {
    struct FunctionPattern : public OpRewritePattern<OpTy> {
      FunctionPattern(TESKContext* context, PatternBenefit benefit,
                      LogicalResult (*function)(OpTy, PatternRewriter&))
          : OpRewritePattern<OpTy>(context, benefit), function(function) {}
      LogicalResult matchAndRewrite(OpTy op, PatternRewriter& rewriter) const override {
        return function(op, rewriter);
      }
      LogicalResult (*function)(OpTy, PatternRewriter&);
    };
    return add(std::make_unique<FunctionPattern>(context_, benefit, function));
  }

 private:
  void addNamed(std::unique_ptr<RewritePattern> pattern, StringRef name,
                ArrayRef<StringRef> labels = {});

  TESKContext* context_;
  std::vector<std::unique_ptr<RewritePattern>> patterns_;
};

}  // namespace tesk
