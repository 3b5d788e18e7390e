/*
 * Builds location terms and compares and prints them. A file position keeps the file name's term
 * as its one child and the line and column as its numbers, in that order, which the getters and
 * the comparison rely on.
 */
#include "tesk/ir/Location.h"

#include <algorithm>

namespace tesk {

UnknownLoc UnknownLoc::get(TESKContext* context) {
  return UnknownLoc(Term::get(context, {TermKind::UnknownLoc}));
}

FileLineColLoc FileLineColLoc::get(TESKContext* context, StringRef file, unsigned line,
                                   unsigned column) {
  return get(StringAttr::get(context, file), line, column);
}

FileLineColLoc FileLineColLoc::get(StringAttr file, unsigned line, unsigned column) {
  const Term* name = file.getImpl();
  return FileLineColLoc(Term::get(file.getContext(), {.kind = TermKind::FileLineColLoc,
                                                      .numbers = {int64_t(line), int64_t(column)},
                                                      .children = {&name, 1}}));
}

StringRef FileLineColLoc::getFilename() const { return term_->children[0]->text; }

// Two null locations are equal, and a null one differs from any other. File names are compared by
// term pointer, not by text, so equal names match when they share one term.
bool Location::operator==(const Location& other) const {
  if (getImpl() == other.getImpl()) return true;
  if (!getImpl() || !other.getImpl() || !isa<FileLineColLoc>(*this) || !isa<FileLineColLoc>(other))
    return false;
  return getImpl()->children[0] == other.getImpl()->children[0] &&
         std::equal(getImpl()->numbers.begin(), getImpl()->numbers.end(),
                    other.getImpl()->numbers.begin(), other.getImpl()->numbers.end());
}

raw_ostream& operator<<(raw_ostream& os, Location loc) {
  if (auto file = dyn_cast<FileLineColLoc>(loc))
    return os << file.getFilename() << ':' << file.getLine() << ':' << file.getColumn();
  return os << "unknown";
}

}  // namespace tesk
