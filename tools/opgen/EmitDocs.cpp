// The op reference: one section per definition file, one entry per op, from its doc comment.
#include "Emit.h"

namespace opgen {
namespace {

const char* kindText(GroupKind kind) {
  switch (kind) {
    case GroupKind::Single:
      return "";
    case GroupKind::Optional:
      return "optional ";
    case GroupKind::Variadic:
      return "variadic ";
  }
  return "";
}

std::string propertyText(const PropertyDef& property) {
  std::string text;
  switch (property.kind) {
    case PropertyKind::Required:
      text = "required";
      break;
    case PropertyKind::Optional:
      text = "optional";
      break;
    case PropertyKind::OptionalWithDefault:
      text = "optional, default `" + property.defaultValue + "`";
      break;
    case PropertyKind::Defaulted:
      text = "default `" + property.defaultValue + "`";
      break;
  }
  return text;
}

}  // namespace

std::string emitDocs(const DefinitionFile& file) {
  std::ostringstream os;
  std::string name = file.path.substr(file.path.rfind('/') + 1);
  os << "## " << name.substr(0, name.find('.')) << "\n\n";
  if (!file.doc.empty()) os << file.doc << "\n";
  for (const OpDef& op : file.ops) {
    os << "### `" << op.opName << "`\n\n";
    if (!op.doc.empty()) os << op.doc << "\n";
    if (op.hasFormat) os << "```\n" << op.opName << " " << op.formatText << "\n```\n\n";
    if (!op.operands.empty() || !op.results.empty() || !op.properties.empty() ||
        !op.regions.empty()) {
      os << "| | name | what |\n|---|---|---|\n";
      for (const ValueGroup& group : op.operands)
        os << "| operand | `" << group.name << "` | " << kindText(group.kind)
           << (group.constraint ? group.constraint->summary : "any type") << " |\n";
      for (const ValueGroup& group : op.results)
        os << "| result | `" << group.name << "` | " << kindText(group.kind)
           << (group.constraint ? group.constraint->summary : "any type") << " |\n";
      for (const RegionDef& region : op.regions)
        os << "| region | `" << region.name << "` | " << (region.variadic ? "variadic " : "")
           << (region.oneBlock      ? "one block"
               : region.singleBlock ? "at most one block"
                                    : "any blocks")
           << " |\n";
      for (const PropertyDef& property : op.properties)
        os << "| property | `" << property.name << "` | " << property.constraint->summary << " ("
           << propertyText(property) << ") |\n";
      os << "\n";
    }
    if (!op.traitNames.empty()) {
      os << "Traits:";
      for (size_t i = 0; i < op.traitNames.size(); ++i) os << (i ? ", " : " ") << op.traitNames[i];
      os << ".\n\n";
    }
  }
  return os.str();
}

}  // namespace opgen
