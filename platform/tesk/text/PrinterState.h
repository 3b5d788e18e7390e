// What one print call keeps while it writes: the names of values, the affine maps written by
// alias, and how the op formats are laid out.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tesk/ir/Attributes.h"
#include "tesk/ir/Operation.h"
#include "tesk/text/Printer.h"

namespace tesk::detail {

/// How a value is written: `%7`, or a name from the table (`%arg0`, `%loops`), and where it
/// stands in its group of results: `%loops#1` when the group has more than one.
struct ValueName {
  bool isText = false;
  uint32_t id = 0;
  uint32_t index = 0;
  uint32_t groupSize = 1;
};

/// Gives values their printed names. Results are numbered, and block arguments counted, in the
/// order they are printed; an op isolated from above starts afresh for what it holds. Names that
/// ops ask for are unique in their scope, with a `_N` suffix when taken.
class PrinterNames {
 public:
  /// `op`, its results and everything in it, as one scope.
  void nameOp(Operation* op);
  /// The ops of `block`, as one scope.
  void nameBlock(Block& block);
  /// The regions of `op`, as a scope of their own.
  void nameRegions(Operation* op);

  /// Null for a value that was not named.
  const ValueName* find(Value value) const { return names_.find(value.getImpl()); }
  StringRef getText(uint32_t id) const { return texts_[id]; }

 private:
  struct Scope;
  void nameOp(Scope& scope, Operation* op);
  void nameRegion(Scope& scope, Region& region);
  void nameResults(Scope& scope, Operation* op);
  /// Stores `base`, or `base_N` when that is taken, as a new name of `scope`.
  uint32_t addUniqueText(Scope& scope, StringRef base);

  DenseMap<ValueImpl*, ValueName> names_;
  std::deque<std::string> texts_;
};

/// Which elements of a format belong to which owner, as lists: the first element of the format
/// itself, the first of each owner's own elements, and the next element of the same owner; -1 ends
/// a list.
struct FormatLayout {
  int first = -1;
  std::vector<int> firstOwned;
  std::vector<int> next;
  /// The properties the format writes, which the attribute dictionary leaves out.
  std::vector<StringRef> printedNames;
};

struct PrinterState {
  PrintOptions options;
  /// Diagnostics show `{...}` for regions and write maps in full.
  bool elideRegions = false;
  bool useAliases = true;
  PrinterNames names;
  /// The maps written by alias, in the order of first use, and their positions.
  std::vector<AffineMapAttr> aliasedMaps;
  DenseMap<const Term*, unsigned> aliasIndex;
  DenseMap<const OpDescription*, std::unique_ptr<FormatLayout>> formats;
};

}  // namespace tesk::detail
