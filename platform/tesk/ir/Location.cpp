#include "tesk/ir/Location.h"

namespace tesk {

UnknownLoc UnknownLoc::get(TESKContext* context) {
  return UnknownLoc(Term::get(context, {TermKind::UnknownLoc}));
}

FileLineColLoc FileLineColLoc::get(TESKContext* context, StringRef file, unsigned line,
                                   unsigned column) {
  return FileLineColLoc(Term::get(context, {.kind = TermKind::FileLineColLoc,
                                            .numbers = {int64_t(line), int64_t(column)},
                                            .text = file}));
}

raw_ostream& operator<<(raw_ostream& os, Location loc) {
  if (auto file = dyn_cast<FileLineColLoc>(loc))
    return os << file.getFilename() << ':' << file.getLine() << ':' << file.getColumn();
  return os << "unknown";
}

}  // namespace tesk
