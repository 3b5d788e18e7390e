// Pieces of generated C++ shared by the header and source emitters.
#pragma once

#include <sstream>

#include "Model.h"

namespace opgen {

/// The C++ type of a property's plain value, or empty when it has none.
std::string plainType(const PropertyDef& property);
/// Whether builders take this property as a plain value in their plain forms.
bool takesPlainValue(const PropertyDef& property);
/// What the plain getter returns.
std::string getterType(const PropertyDef& property);
/// The attribute class stored for a property.
inline const std::string& attrClass(const PropertyDef& property) {
  return property.constraint->storage->attrClass;
}
/// The expression building a property's default in `context`.
std::string defaultExpr(const PropertyDef& property);
inline bool hasDefault(const PropertyDef& property) { return !property.defaultValue.empty(); }

/// Whether the op keeps a record: properties, or operand segments.
inline bool hasRecord(const OpDef& op) { return !op.properties.empty() || op.hasOperandSegments; }

/// A builder's parameter list (after the builder and the state) and its body.
struct Builder {
  std::string params;
  std::string body;
};
std::vector<Builder> getBuilders(const OpDef& op);

/// Replaces each `$0` in `pattern` by `text`.
std::string substitute(std::string pattern, const std::string& text);

}  // namespace opgen
