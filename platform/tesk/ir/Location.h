// Where an op comes from: a file position, or nowhere in particular.
#pragma once

#include "tesk/ir/Attributes.h"

namespace tesk {

class Location : public Attribute {
 public:
  using Attribute::Attribute;
  static bool classof(Attribute attr) {
    return attr.is(TermKind::UnknownLoc) || attr.is(TermKind::FileLineColLoc);
  }
  /// Places are equal when they name the same place: file locations are not uniqued.
  bool operator==(const Location& other) const;
};

class UnknownLoc : public Location {
 public:
  using Location::Location;
  static bool classof(Attribute attr) { return attr.is(TermKind::UnknownLoc); }
  static UnknownLoc get(TESKContext* context);
};

/// `file:line:column`, lines and columns counted from 1.
class FileLineColLoc : public Location {
 public:
  using Location::Location;
  static bool classof(Attribute attr) { return attr.is(TermKind::FileLineColLoc); }
  static FileLineColLoc get(TESKContext* context, StringRef file, unsigned line, unsigned column);
  /// The same with the file's name already made: the way to make many locations in one file.
  static FileLineColLoc get(StringAttr file, unsigned line, unsigned column);

  StringRef getFilename() const;
  unsigned getLine() const { return term_->numbers[0]; }
  unsigned getColumn() const { return term_->numbers[1]; }
};

/// Writes `file:line:column`, or `unknown`.
raw_ostream& operator<<(raw_ostream& os, Location loc);

}  // namespace tesk
