/*
 * Assigns printed names in a walk over ops, blocks and regions, before any text is written. The
 * public entry points each start a fresh `Scope`, which is passed down by reference and replaced
 * only inside isolated ops. Scopes last as long as the walk, while the names and their texts stay
 * in the `PrinterNames` object for lookup.
 */
#include "tesk/ir/OpDefinition.h"
#include "tesk/ir/TermPrinter.h"
#include "tesk/text/OpAsmPrinter.h"
#include "tesk/text/PrinterState.h"

namespace tesk::detail {

// `used` refers to strings held in `texts_`. That is a deque, so adding names at the end doesn't
// move the earlier strings and the references stay valid.
struct PrinterNames::Scope {
  uint32_t nextNumber = 0;
  uint32_t nextArgument = 0;
  DenseSet<StringRef> used;
  /// The next suffix to try for a name that was taken.
  DenseMap<std::string, uint32_t> suffixes;
};

namespace {

/// A name the reader takes as one: letters, digits, `_` and `.`, never starting with a digit so
/// that it cannot meet a numbered value.
std::string sanitize(StringRef name) {
  // `2a-b` becomes `_2a_b`. An empty name stays empty, which `nameResults` treats as not asked
  // for.
  std::string text;
  if (!name.empty() && isDigit(name[0])) text.push_back('_');
  for (char c : name) text.push_back(isNamePart(c) ? c : '_');
  return text;
}

}  // namespace

void PrinterNames::nameOp(Operation* op) {
  Scope scope;
  nameOp(scope, op);
}

void PrinterNames::nameBlock(Block& block) {
  Scope scope;
  for (Operation& op : block) nameOp(scope, &op);
}

void PrinterNames::nameRegions(Operation* op) {
  Scope scope;
  for (Region& region : op->getRegions()) nameRegion(scope, region);
}

void PrinterNames::nameOp(Scope& scope, Operation* op) {
  // Results belong to the enclosing scope even when the op is isolated, so they are named before
  // any inner scope begins.
  nameResults(scope, op);
  if (op->getNumRegions() == 0) return;
  if (!op->hasTrait<OpTrait::IsolatedFromAbove>()) {
    for (Region& region : op->getRegions()) nameRegion(scope, region);
    return;
  }
  // One scope for all regions of the op: the arguments of a second region count on from those of
  // the first.
  Scope inner;
  for (Region& region : op->getRegions()) nameRegion(inner, region);
}

void PrinterNames::nameRegion(Scope& scope, Region& region) {
  for (Block& block : region) {
    for (BlockArgument argument : block.getArguments()) {
      std::string text;
      // Skips numbers whose text an op has already claimed, such as a result that asked for
      // `arg0`.
      do {
        text = quab::concat("arg", scope.nextArgument++);
      } while (scope.used.contains(text));
      // Stored first and inserted in `used` from there, since the set must not refer to the local
      // string.
      texts_.push_back(std::move(text));
      scope.used.insert(texts_.back());
      names_[argument.getImpl()] = {.isText = true, .id = uint32_t(texts_.size() - 1)};
    }
    for (Operation& op : block) nameOp(scope, &op);
  }
}

void PrinterNames::nameResults(Scope& scope, Operation* op) {
  unsigned numResults = op->getNumResults();
  if (numResults == 0) return;
  // The names the op asks for start groups of results.
  SmallVector<std::string, 2> asked(numResults);
  // The hook may rely on what the op's description promises, so a malformed op is numbered.
  const OpDescription* description = op->getDescription();
  if (description && description->namesResults && description->hooks.getAsmResultNames &&
      hasPrintableInvariants(op)) {
    description->hooks.getAsmResultNames(op, [&](Value value, StringRef name) {
      auto result = dyn_cast<OpResult>(value);
      // A hook may name only results of this op; other values are ignored, which also keeps the
      // index within `asked`.
      if (!value || !result || result.getOwner() != op) return;
      asked[result.getResultNumber()] = sanitize(name);
    });
  }
  unsigned start = 0;
  // Each group runs up to the next result with a name of its own. With four results asking for
  // nothing, `a`, nothing and `b`, the groups are 0, then 1 and 2 as `a`, then 3 as `b`. If no
  // result asks, they all share one number.
  while (start < numResults) {
    unsigned end = start + 1;
    while (end < numResults && asked[end].empty()) ++end;
    ValueName name;
    if (asked[start].empty()) {
      name.id = scope.nextNumber++;
    } else {
      name.isText = true;
      name.id = addUniqueText(scope, asked[start]);
    }
    name.groupSize = end - start;
    for (unsigned i = start; i < end; ++i) {
      name.index = i - start;
      names_[op->getResult(i).getImpl()] = name;
    }
    start = end;
  }
}

uint32_t PrinterNames::addUniqueText(Scope& scope, StringRef base) {
  std::string text(base);
  if (scope.used.contains(text)) {
    // The counter is kept for each base, so three requests for `i` give `i`, `i_0` and `i_1`
    // without retrying old suffixes. The loop still checks, as an op may have asked for `i_0`
    // itself.
    uint32_t& suffix = scope.suffixes[std::string(base)];
    do {
      text = quab::concat(base, '_', suffix++);
    } while (scope.used.contains(text));
  }
  texts_.push_back(std::move(text));
  scope.used.insert(texts_.back());
  return texts_.size() - 1;
}

}  // namespace tesk::detail
