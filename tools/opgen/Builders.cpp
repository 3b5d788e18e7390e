// The builder families of an op class: typed, plain-value, generic and property forms.
#include <set>

#include "Emit.h"

namespace opgen {

// Moves past the inserted text each time, so a `$0` inside `text` is left alone and the loop ends.
std::string substitute(std::string pattern, const std::string& text) {
  for (size_t at = pattern.find("$0"); at != std::string::npos; at = pattern.find("$0", at)) {
    pattern.replace(at, 2, text);
    at += text.size();
  }
  return pattern;
}

std::string plainType(const PropertyDef& property) {
  return property.constraint->storage->valueType;
}

// A plain value cannot say that an attribute is absent, so an optional property keeps the
// attribute form. A flag is the exception, because false already means absent; an optional
// property with a default also takes a plain value.
bool takesPlainValue(const PropertyDef& property) {
  if (plainType(property).empty()) return false;
  return property.constraint->storage->isUnit || property.kind != PropertyKind::Optional;
}

// Falls back to the attribute class when the storage has no plain type. Only an optional property
// without a default is wrapped: a String one gives `std::optional<::tesk::StringRef>`, a required
// one `::tesk::StringRef`.
std::string getterType(const PropertyDef& property) {
  const StorageKind& storage = *property.constraint->storage;
  std::string value = storage.valueType.empty() ? storage.attrClass : storage.valueType;
  if (storage.isUnit) return "bool";
  if (property.kind == PropertyKind::Optional) return "std::optional<" + value + ">";
  return value;
}

std::string defaultExpr(const PropertyDef& property) {
  if (property.defaultIsCxx) return property.defaultValue;
  std::string text = property.defaultValue;
  // The array templates bring their own braces, so the brackets go: `[1, 2]` for DenseI64Array
  // becomes `::tesk::DenseI64ArrayAttr::get(context, {1, 2})`.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  return substitute(property.constraint->storage->defaultTemplate, text);
}

namespace {

// How a builder learns its result types: one parameter for each result group, one range for all of
// them, or none because they are worked out.
enum class ResultForm { Separate, Range, Inferred };

// Each parameter starts with its comma, as in the other parameter functions, so the pieces can be
// joined in any number, even when some are empty.
std::string typeParams(const OpDef& op, ResultForm form) {
  std::string params;
  if (form == ResultForm::Range) return ", ::tesk::TypeRange resultTypes";
  if (form == ResultForm::Inferred) return "";
  for (const ValueGroup& group : op.results)
    params += (group.kind == GroupKind::Variadic ? ", ::tesk::TypeRange " : ", ::tesk::Type ") +
              group.name;
  return params;
}

std::string typeBody(const OpDef& op, ResultForm form) {
  if (form == ResultForm::Range) return "  state.addTypes(resultTypes);\n";
  // The generated code infers from what `state` holds by then, with default properties when none
  // were set, and ends the program if inference fails.
  if (form == ResultForm::Inferred)
    return "  ::tesk::SmallVector<::tesk::Type> inferred;\n"
           "  if (::tesk::failed(inferReturnTypes(builder.getContext(), state.location, "
           "state.operands,\n"
           "                        state.attributes.getDictionary(builder.getContext()),\n"
           "                        state.getRawProperties() ? *static_cast<const Properties*>("
           "state.getRawProperties()) : Properties(),\n"
           "                        {}, inferred)))\n"
           "    ::quab::report_fatal_error(\"Failed to infer result type(s).\");\n"
           "  state.addTypes(inferred);\n";
  std::string body;
  // An optional result is added only when its type is not null.
  for (const ValueGroup& group : op.results)
    body += group.kind == GroupKind::Optional
                ? "  if (" + group.name + ") state.addTypes(" + group.name + ");\n"
                : "  state.addTypes(" + group.name + ");\n";
  return body;
}

// An optional operand is an ordinary Value parameter here; passing null leaves it out, as
// operandBody tests.
std::string operandParams(const OpDef& op) {
  std::string params;
  for (const ValueGroup& group : op.operands)
    params += (group.kind == GroupKind::Variadic ? ", ::tesk::ValueRange " : ", ::tesk::Value ") +
              group.name;
  return params;
}

std::string operandBody(const OpDef& op) {
  std::string body;
  for (const ValueGroup& group : op.operands)
    body += group.kind == GroupKind::Optional
                ? "  if (" + group.name + ") state.addOperands(" + group.name + ");\n"
                : "  state.addOperands(" + group.name + ");\n";
  // The operands are stored as one flat list, so the size of each group is recorded beside it.
  // Groups a (single), b (optional) and c (variadic) give `{1, b ? 1 : 0,
  // static_cast<int32_t>(c.size())}`.
  if (op.hasOperandSegments) {
    body += "  state.getOrAddProperties<Properties>().operandSegmentSizes = {";
    for (size_t i = 0; i < op.operands.size(); ++i) {
      const ValueGroup& group = op.operands[i];
      body += i ? ", " : "";
      if (group.kind == GroupKind::Single)
        body += "1";
      else if (group.kind == GroupKind::Optional)
        body += group.name + " ? 1 : 0";
      else
        body += "static_cast<int32_t>(" + group.name + ".size())";
    }
    body += "};\n";
  }
  return body;
}

// With `plain`, the choice is still made for each property: those that cannot take a plain value
// keep their attribute class, so one builder may mix both. propertyBody makes the same test and
// has to agree with it.
std::string propertyParams(const OpDef& op, bool plain) {
  std::string params;
  for (const PropertyDef& property : op.properties) {
    std::string type =
        plain && takesPlainValue(property) ? plainType(property) : attrClass(property);
    params += ", " + type + " " + property.name;
  }
  return params;
}

std::string propertyBody(const OpDef& op, bool plain) {
  std::string body;
  for (const PropertyDef& property : op.properties) {
    const std::string& name = property.name;
    std::string member = "state.getOrAddProperties<Properties>()." + name;
    if (plain && takesPlainValue(property)) {
      std::string build = property.constraint->storage->buildValue;
      // Wrapping the snippet in a lambda binds the parameter to `value`, the name the snippets
      // use, whatever the property is called.
      std::string value = "[&](auto value) { return " + build + "; }(" + name + ")";
      // A false flag writes nothing, since the absent attribute stands for false.
      if (property.constraint->storage->isUnit)
        body += "  if (" + name + ") " + member + " = ::tesk::UnitAttr::get(context);\n";
      else
        body += "  " + member + " = " + value + ";\n";
    } else {
      // A null attribute leaves the property unset.
      body += "  if (" + name + ") " + member + " = " + name + ";\n";
    }
  }
  return body;
}

// A variadic region group is left out because its count is not known here; the caller of the
// builder has to add those regions.
std::string regionBody(const OpDef& op) {
  std::string body;
  for (const RegionDef& region : op.regions)
    if (!region.variadic) body += "  (void)state.addRegion();\n";
  return body;
}

}  // namespace

// Collects the overloads in order of preference: when two have the same parameter types, the first
// one added stays and the later one is dropped, since C++ could not tell them apart.
std::vector<Builder> getBuilders(const OpDef& op) {
  std::vector<Builder> builders;
  std::set<std::string> seen;
  auto add = [&](const std::string& params, const std::string& body) {
    // Only the types decide whether two parameter lists coincide.
    std::string key;
    // Cuts each parameter at its last space to drop the name. An op whose only result group is
    // variadic gives `::tesk::TypeRange` in both the separate and the range form, so the second is
    // discarded.
    std::istringstream words(params);
    std::string piece;
    while (std::getline(words, piece, ',')) key += piece.substr(0, piece.rfind(' ')) + ",";
    if (seen.insert(key).second) builders.push_back({params, body});
  };

  bool anyPlain = false;
  // When no property takes a plain value, the plain pass would only repeat the same signatures, so
  // it is skipped.
  for (const PropertyDef& property : op.properties) anyPlain |= takesPlainValue(property);
  // Every op has the typed forms; one that infers its types has forms without them too.
  std::vector<ResultForm> forms{ResultForm::Separate, ResultForm::Range};
  if (op.declared("inferTypes")) forms.push_back(ResultForm::Inferred);
  // The snippets of propertyBody refer to `context` by this name; an op without such snippets
  // leaves it unused.
  std::string context = "  [[maybe_unused]] ::tesk::TESKContext* context = builder.getContext();\n";
  for (bool plain : {false, true}) {
    if (plain && !anyPlain) continue;
    for (ResultForm form : forms) {
      // Inferring types reads the operands and properties, so it comes last.
      std::string body =
          context + operandBody(op) + propertyBody(op, plain) + regionBody(op) + typeBody(op, form);
      add(typeParams(op, form) + operandParams(op) + propertyParams(op, plain), body);
    }
  }

  // Here the properties arrive inside `attributes`. They are added to the state first, then read
  // back as one dictionary and converted into the record.
  std::string generic =
      "  state.addOperands(operands);\n"
      "  state.addAttributes(attributes);\n"
      "  state.addTypes(resultTypes);\n" +
      regionBody(op);
  if (hasRecord(op))
    generic +=
        "  if (!attributes.empty()) {\n"
        "    ::tesk::DictionaryAttr dictionary = "
        "state.attributes.getDictionary(builder.getContext());\n"
        "    if (::tesk::failed(setPropertiesFromAttr(state.getOrAddProperties<Properties>(), "
        "dictionary, nullptr)))\n"
        "      ::quab::report_fatal_error(\"Property conversion failed.\");\n"
        "  }\n";
  // In this form the attributes may hold properties, while the next form takes the properties as a
  // ready record and only the discardable attributes as a list.
  add(", ::tesk::TypeRange resultTypes, ::tesk::ValueRange operands, "
      "::tesk::ArrayRef<::tesk::NamedAttribute> attributes",
      generic);
  // An op without a record takes the empty one, which holds nothing to copy.
  add(", ::tesk::TypeRange resultTypes, ::tesk::ValueRange operands, const Properties& "
      "properties, ::tesk::ArrayRef<::tesk::NamedAttribute> discardableAttributes",
      std::string("  state.addOperands(operands);\n") +
          (hasRecord(op) ? "  state.useProperties(&properties);\n" : "  (void)properties;\n") +
          "  state.addAttributes(discardableAttributes);\n"
          "  state.addTypes(resultTypes);\n" +
          regionBody(op));
  return builders;
}

}  // namespace opgen
