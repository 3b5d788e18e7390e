// The generated source: constraint checks, descriptions, and the bodies the header declares.
//
// Everything that can be written once lives in the platform's runtime; what is emitted here
// forwards to it with the op's description.
#include <algorithm>
#include <map>

#include "Emit.h"

namespace opgen {
namespace {

const char* groupKind(GroupKind kind) {
  switch (kind) {
    case GroupKind::Single:
      return "::tesk::GroupKind::Single";
    case GroupKind::Optional:
      return "::tesk::GroupKind::Optional";
    case GroupKind::Variadic:
      return "::tesk::GroupKind::Variadic";
  }
  return "";
}

const char* propertyKind(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Required:
      return "::tesk::PropertyKind::Required";
    case PropertyKind::Optional:
      return "::tesk::PropertyKind::Optional";
    case PropertyKind::OptionalWithDefault:
      return "::tesk::PropertyKind::OptionalWithDefault";
    case PropertyKind::Defaulted:
      return "::tesk::PropertyKind::Defaulted";
  }
  return "";
}

const char* formatKind(FormatNode::Kind kind) {
  using Kind = FormatNode::Kind;
  switch (kind) {
    case Kind::Literal:
      return "Literal";
    case Kind::Operand:
      return "Operand";
    case Kind::Operands:
      return "Operands";
    case Kind::Property:
      return "Property";
    case Kind::Region:
      return "Region";
    case Kind::Type:
      return "Type";
    case Kind::FunctionalType:
      return "FunctionalType";
    case Kind::AttrDict:
      return "AttrDict";
    case Kind::AttrDictWithKeyword:
      return "AttrDictWithKeyword";
    case Kind::Custom:
      return "Custom";
    case Kind::OptionalGroup:
      return "OptionalGroup";
    case Kind::ClauseList:
      return "ClauseList";
  }
  return "";
}

class SourceEmitter {
 public:
  SourceEmitter(const DefinitionFile& file, std::ostringstream& os) : file_(file), os_(os) {}

  void emit(const std::string& headerPath) {
    os_ << "// Generated from " << file_.path << "; do not edit.\n"
        << "#include " << quote(headerPath) << "\n\n"
        << "#include \"tesk/bytecode/Properties.h\"\n"
        << "#include \"tesk/ir/Invariants.h\"\n"
        << "#include \"tesk/ir/OperationState.h\"\n"
        << "#include \"tesk/ir/Properties.h\"\n"
        << "#include \"tesk/text/Format.h\"\n\n"
        << "namespace " << file_.cxxNamespace << " {\n\n";
    numberConstraints();
    emitConstraints();
    for (const OpDef& op : file_.ops) emitOp(op);
    if (file_.dialect) emitDialect(*file_.dialect);
    os_ << "}  // namespace " << file_.cxxNamespace << "\n";
  }

 private:
  void emitDialect(const DialectDef& dialect) {
    const std::string& cls = dialect.className;
    os_ << cls << "::" << cls << "(::tesk::TESKContext* context)\n"
        << "    : ::tesk::Dialect(getDialectNamespace(), context, ::tesk::TypeID::get<" << cls
        << ">()) {\n";
    if (!file_.ops.empty()) {
      os_ << "  addOperations<";
      for (size_t i = 0; i < file_.ops.size(); ++i)
        os_ << (i ? ", " : "") << file_.ops[i].className;
      os_ << ">();\n";
    }
    if (dialect.initialize) os_ << "  initialize();\n";
    os_ << "}\n";
    if (!dialect.constants.empty())
      os_ << "::tesk::Operation* " << cls
          << "::materializeConstant(::tesk::OpBuilder& builder, ::tesk::Attribute value,\n"
          << "    ::tesk::Type type, ::tesk::Location loc) {\n"
          << "  return " << dialect.constants << "(builder, value, type, loc);\n}\n";
  }

  // --- Constraint checks --------------------------------------------------------------------

  /// Constraints are numbered in the order of their first use, over the ops by class name and
  /// each op's properties in declaration order, then its operands and results. A constraint that
  /// needs no check keeps its number but has no function.
  void numberConstraints() {
    std::vector<const OpDef*> ops;
    for (const OpDef& op : file_.ops) ops.push_back(&op);
    std::stable_sort(ops.begin(), ops.end(),
                     [](const OpDef* a, const OpDef* b) { return a->className < b->className; });
    for (const OpDef* opPtr : ops) {
      const OpDef& op = *opPtr;
      for (const PropertyDef& property : op.properties)
        if (!attrNumbers_.count(property.constraint))
          attrNumbers_.emplace(property.constraint, attrNumbers_.size() + 1),
              attrOrder_.push_back(property.constraint);
      for (const auto* groups : {&op.operands, &op.results})
        for (const ValueGroup& group : *groups) {
          if (!group.constraint) continue;
          TypeKey key{group.constraint, group.kind == GroupKind::Variadic};
          if (!typeNumbers_.count(key))
            typeNumbers_.emplace(key, typeNumbers_.size() + 1), typeOrder_.push_back(key);
        }
    }
  }

  static bool needsCheck(const AttrConstraint& constraint) {
    return constraint.storage->attrClass != "::tesk::Attribute" || !constraint.predicate.empty();
  }

  std::string attrCheckName(const AttrConstraint* constraint) {
    return "__tesk_zyn_local_attr_constraint_" + file_.prefix +
           std::to_string(attrNumbers_.at(constraint));
  }
  using TypeKey = std::pair<const TypeConstraint*, bool>;
  std::string typeCheckName(const TypeKey& key) {
    return "__tesk_zyn_local_type_constraint_" + file_.prefix +
           std::to_string(typeNumbers_.at(key));
  }

  void emitConstraints() {
    for (const AttrConstraint* constraint : attrOrder_) {
      if (!needsCheck(*constraint)) continue;
      const std::string& cls = constraint->storage->attrClass;
      std::string name = attrCheckName(constraint);
      std::string test = cls == "::tesk::Attribute" ? "true" : "::tesk::isa<" + cls + ">(attr)";
      os_ << "[[maybe_unused]] static ::quab::LogicalResult " << name
          << "(::tesk::Attribute attr, ::tesk::StringRef attrName,\n"
          << "    ::tesk::EmitErrorFn emitError) {\n"
          << "  if (!attr) return ::quab::success();\n"
          << "  if (" << test << ") {\n";
      if (constraint->predicate.empty()) {
        os_ << "    return ::quab::success();\n";
      } else {
        os_ << "    [[maybe_unused]] " << cls << " self = ::tesk::cast<" << cls << ">(attr);\n"
            << "    if (" << constraint->predicate << ") return ::quab::success();\n";
      }
      os_ << "  }\n  emitError() << \"attribute '\" << attrName\n"
          << "              << " << quote("' failed to satisfy constraint: " + constraint->summary)
          << ";\n  return ::quab::failure();\n}\n"
          << "[[maybe_unused]] static ::quab::LogicalResult " << name
          << "(::tesk::Operation* op, ::tesk::Attribute attr,\n"
          << "    ::tesk::StringRef attrName) {\n"
          << "  return " << name << "(attr, attrName, [op] { return op->emitOpError(); });\n}\n\n";
    }
    for (const TypeKey& key : typeOrder_) {
      std::string summary = (key.second ? "variadic of " : "") + key.first->summary;
      std::string predicate = key.first->predicate.empty() ? "true" : key.first->predicate;
      os_ << "static ::quab::LogicalResult " << typeCheckName(key)
          << "(::tesk::Operation* op, ::tesk::Type type,\n"
          << "    ::tesk::StringRef valueKind, unsigned valueIndex) {\n"
          << "  if (" << predicate << ") return ::quab::success();\n"
          << "  return op->emitOpError(valueKind) << \" #\" << valueIndex\n"
          << "                                    << "
          << quote(" must be " + summary + ", but got ") << " << type;\n}\n\n";
    }
  }

  // --- Descriptions -------------------------------------------------------------------------

  /// Lays `nodes` out flat: the format's own elements first, then the children of each group
  /// together, so that a group's range holds just its own elements.
  void flattenFormat(const std::vector<FormatNode>& nodes, std::vector<std::string>& out,
                     const OpDef& op) {
    std::vector<std::pair<const FormatNode*, size_t>> queue;
    out.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) queue.push_back({&nodes[i], i});
    for (size_t next = 0; next < queue.size(); ++next) {
      auto [node, self] = queue[next];
      size_t firstChild = node->children.empty() ? 0 : out.size();
      out.resize(out.size() + node->children.size());
      for (size_t i = 0; i < node->children.size(); ++i)
        queue.push_back({&node->children[i], firstChild + i});
      int index = node->index;
      if (node->kind == FormatNode::Kind::Property) index = recordIndex(op, node->index);
      int anchor = node->anchor >= 0 ? int(firstChild) + node->anchor : -1;
      out[self] =
          "{::tesk::FormatElement::Kind::" + std::string(formatKind(node->kind)) + ", " +
          (node->isResult ? "true" : "false") + ", " + std::to_string(index) + ", " +
          std::to_string(firstChild) + ", " + std::to_string(node->children.size()) + ", " +
          std::to_string(anchor) + ", " + quote(node->text) + ", " +
          (node->kind == FormatNode::Kind::Custom ? "&k" + node->text + "Directive" : "nullptr") +
          "}";
    }
  }
  static int recordIndex(const OpDef& op, int declared) {
    std::vector<int> order = op.recordOrder();
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == declared) return int(i);
    return -1;
  }

  void emitGroups(const char* name, const std::vector<ValueGroup>& groups) {
    if (groups.empty()) return;
    os_ << "  static const ::tesk::ValueGroup " << name << "[] = {\n";
    for (const ValueGroup& group : groups) {
      os_ << "      {" << quote(group.name) << ", " << groupKind(group.kind) << ", ";
      if (group.constraint)
        os_ << typeCheckName({group.constraint, group.kind == GroupKind::Variadic});
      else
        os_ << "nullptr";
      bool builds = group.constraint && !group.constraint->buildType.empty();
      bool reads = group.constraint && !group.constraint->parseClass.empty();
      if (builds || reads) os_ << ",\n       ";
      if (builds)
        os_ << "[]([[maybe_unused]] ::tesk::TESKContext* context) -> ::tesk::Type { return "
            << group.constraint->buildType << "; }";
      else if (reads)
        os_ << "nullptr";
      if (reads)
        os_ << ",\n       [](::tesk::Type type) { return ::tesk::isa<"
            << group.constraint->parseClass << ">(type); }";
      os_ << "},\n";
    }
    os_ << "  };\n";
  }

  void emitDescription(const OpDef& op) {
    const std::string& cls = op.className;
    os_ << "const ::tesk::OpDescription& " << cls << "::getDescription() {\n";
    emitGroups("operands", op.operands);
    emitGroups("results", op.results);
    if (!op.regions.empty()) {
      os_ << "  static const ::tesk::RegionGroup regions[] = {\n";
      for (const RegionDef& region : op.regions)
        os_ << "      {" << quote(region.name) << ", " << (region.variadic ? "true" : "false")
            << ", " << (region.singleBlock ? "true" : "false") << ", "
            << (region.oneBlock ? "true" : "false") << "},\n";
      os_ << "  };\n";
    }
    std::vector<int> order = op.recordOrder();
    if (!order.empty()) {
      os_ << "  static const ::tesk::PropertyDescription properties[] = {\n";
      for (int index : order) {
        const PropertyDef& property = op.properties[index];
        const StorageKind& storage = *property.constraint->storage;
        std::string test = storage.attrClass == "::tesk::Attribute"
                               ? "[](::tesk::Attribute attr) { return bool(attr); }"
                               : "[](::tesk::Attribute attr) { return ::tesk::isa<" +
                                     storage.attrClass + ">(attr); }";
        os_ << "      {" << quote(property.name) << ", " << propertyKind(property.kind) << ",\n"
            << "       " << test << ",\n"
            << "       " << quote(storage.attrClass.substr(storage.attrClass.rfind(':') + 1))
            << ", "
            << (needsCheck(*property.constraint) ? "static_cast<::tesk::AttrCheckFn>(&" +
                                                       attrCheckName(property.constraint) + ")"
                                                 : "nullptr")
            << ", "
            << (hasDefault(property) ? "&get" + camelCase(property.name) + "Default" : "nullptr")
            << ", " << (storage.customSyntax ? "true" : "false") << ", "
            << (storage.isUnit ? "true" : "false") << ", "
            << (storage.enumCases.empty() ? "{}" : storage.enumCases) << "},\n";
      }
      os_ << "  };\n  static const uint16_t declarationOrder[] = {";
      for (size_t i = 0; i < op.properties.size(); ++i)
        os_ << (i ? ", " : "") << recordIndex(op, int(i));
      os_ << "};\n";
    }
    // The generated checks run first, unless the op names the place they take among its traits.
    os_ << "  static const ::tesk::TraitEntry traits[] = {\n";
    if (std::find(op.traitNames.begin(), op.traitNames.end(), "OpInvariants") ==
        op.traitNames.end())
      os_ << "      ::tesk::traitEntry<::tesk::OpTrait::OpInvariants>(),\n";
    for (const std::string& trait : op.traits)
      os_ << "      ::tesk::traitEntry<" << trait << ">(),\n";
    os_ << "  };\n";
    if (!op.interfaces.empty()) {
      os_ << "  static const ::tesk::InterfaceEntry interfaces[] = {\n";
      for (const InterfaceDef* interface : op.interfaces)
        os_ << "      {::tesk::TypeID::get<" << interface->cxx << ">(), " << interface->model
            << "::getModel<" << cls << ">()},\n";
      os_ << "  };\n";
    }
    if (!op.format.empty()) {
      std::vector<std::string> elements;
      flattenFormat(op.format, elements, op);
      os_ << "  static const ::tesk::FormatElement format[] = {\n";
      for (const std::string& element : elements) os_ << "      " << element << ",\n";
      os_ << "  };\n";
    }
    os_ << "  static const ::tesk::OpDescription description{\n"
        << "      .name = " << quote(op.opName) << ",\n"
        << "      .typeID = ::tesk::TypeID::get<" << cls << ">(),\n";
    if (!op.operands.empty()) os_ << "      .operands = operands,\n";
    if (!op.results.empty()) os_ << "      .results = results,\n";
    if (!op.regions.empty()) os_ << "      .regions = regions,\n";
    if (!order.empty())
      os_ << "      .properties = properties,\n      .declarationOrder = declarationOrder,\n";
    if (op.hasOperandSegments) os_ << "      .hasOperandSegments = true,\n";
    os_ << "      .traits = traits,\n";
    if (!op.interfaces.empty()) os_ << "      .interfaces = interfaces,\n";
    if (!op.format.empty()) os_ << "      .format = format,\n";
    os_ << "      .hooks = {";
    emitHooks(op);
    os_ << "},\n";
    if (op.declared("resultNames")) os_ << "      .namesResults = true,\n";
    for (size_t i = 0; i < op.traitNames.size(); ++i) {
      if (op.traitNames[i] != "SingleBlockImplicitTerminator") continue;
      // The terminator is named by its class, which this file declares.
      const std::string& trait = op.traits[i];
      std::string terminator = trait.substr(trait.find('<') + 1);
      terminator = terminator.substr(0, terminator.find('>'));
      for (const OpDef& other : file_.ops)
        if (other.className == terminator)
          os_ << "      .implicitTerminator = " << quote(other.opName) << ",\n";
    }
    os_ << "  };\n  return description;\n}\n\n";
  }

  void emitHooks(const OpDef& op) {
    const std::string& cls = op.className;
    std::string sep = "\n          ";
    if (op.declared("verify"))
      os_ << sep << ".verify = [](::tesk::Operation* op) { return ::tesk::cast<" << cls
          << ">(op).verify(); },";
    if (op.declared("verifyRegions"))
      os_ << sep << ".verifyRegions = [](::tesk::Operation* op) { return ::tesk::cast<" << cls
          << ">(op).verifyRegions(); },";
    if (op.declared("fold")) {
      bool single = op.results.size() == 1 && op.results[0].kind == GroupKind::Single;
      os_ << sep
          << ".fold = [](::tesk::Operation* op, ::tesk::ArrayRef<::tesk::Attribute> operands,"
          << sep << "          ::tesk::SmallVectorImpl<::tesk::OpFoldResult>& results) {";
      if (single)
        os_ << sep << "  ::tesk::OpFoldResult folded = ::tesk::cast<" << cls
            << ">(op).fold(operands);" << sep << "  if (!folded) return ::quab::failure();" << sep
            << "  results.push_back(folded);" << sep << "  return ::quab::success();";
      else
        os_ << sep << "  return ::tesk::cast<" << cls << ">(op).fold(operands, results);";
      os_ << sep << "},";
    }
    if (op.declared("canonicalize"))
      os_ << sep << ".getCanonicalizationPatterns = &" << cls << "::getCanonicalizationPatterns,";
    if (op.declared("assembly"))
      os_ << sep << ".parse = &" << cls << "::parse," << sep
          << ".print = [](::tesk::Operation* op, ::tesk::OpAsmPrinter& printer) { ::tesk::cast<"
          << cls << ">(op).print(printer); },";
    if (op.declared("inferTypes"))
      os_ << sep << ".inferReturnTypes = [](::tesk::TESKContext* context, "
          << "std::optional<::tesk::Location> location," << sep
          << "    ::tesk::ValueRange operands, ::tesk::DictionaryAttr attributes, const void* "
             "properties,"
          << sep
          << "    ::tesk::RegionRange regions, ::tesk::SmallVectorImpl<::tesk::Type>& "
             "inferred) {"
          << sep << "  " << cls << "::Properties empty{};" << sep << "  return " << cls
          << "::inferReturnTypes(context, location, operands, attributes," << sep
          << "      properties ? *static_cast<const " << cls
          << "::Properties*>(properties) : empty, regions, inferred);" << sep << "},";
    if (op.declared("resultNames"))
      os_ << sep << ".getAsmResultNames = [](::tesk::Operation* op," << sep
          << "    ::tesk::function_ref<void(::tesk::Value, ::tesk::StringRef)> setName) {" << sep
          << "  ::tesk::cast<" << cls << ">(op).getAsmResultNames(setName);" << sep << "},";
    os_ << "\n      ";
  }

  // --- Bodies -------------------------------------------------------------------------------

  void emitOp(const OpDef& op) {
    const std::string& cls = op.className;
    std::string base = "detail::" + cls + "GenericAdaptorBase";
    std::string baseName = cls + "GenericAdaptorBase";
    std::string desc = cls + "::getDescription()";
    std::string record = hasRecord(op) ? "&properties" : "nullptr";
    emitDescription(op);

    os_ << "::tesk::ArrayRef<::tesk::StringRef> " << cls << "::getAttributeNames() {\n"
        << "  static const ::tesk::StringRef names[] = {";
    for (int index : op.recordOrder()) os_ << quote(op.properties[index].name) << ", ";
    if (op.hasOperandSegments) os_ << "\"operandSegmentSizes\", ";
    os_ << "\"\"};\n  return ::tesk::ArrayRef<::tesk::StringRef>(names).drop_back();\n}\n\n";

    // Adaptors.
    os_ << base << "::" << baseName << "(::tesk::Operation* op)\n"
        << "    : attrs_(op->getDiscardableAttrDictionary()), name_(op->getName()),"
        << " regions_(op->getRegions()),\n      context_(op->getContext()) {\n";
    if (hasRecord(op)) os_ << "  properties_ = op->getProperties<Properties>();\n";
    os_ << "}\n"
        << base << "::" << baseName
        << "(::tesk::DictionaryAttr attrs, const Properties& properties,\n"
        << "    ::tesk::RegionRange regions, ::tesk::TESKContext* context)\n"
        << "    : attrs_(attrs), properties_(properties), regions_(regions), context_(context) {\n"
        << "  if (!context_ && attrs_) context_ = attrs_.getContext();\n}\n"
        << "std::pair<unsigned, unsigned> " << base
        << "::getZYNOperandIndexAndLength(unsigned index, unsigned numOperands) const {\n"
        << "  ::tesk::GroupRange range = ::tesk::getOperandGroup(" << desc << ", "
        << (hasRecord(op) ? "&properties_" : "nullptr") << ", numOperands, index);\n"
        << "  return {range.start, range.length};\n}\n"
        << cls << "Adaptor::" << cls << "Adaptor(" << cls << " op)\n"
        << "    : " << baseName << "(op.getOperation()), operands_(op->getOperands()) {}\n"
        << cls << "Adaptor::" << cls
        << "Adaptor(::tesk::ValueRange operands, ::tesk::DictionaryAttr attrs,\n"
        << "    const Properties& properties, ::tesk::RegionRange regions)\n"
        << "    : " << baseName << "(attrs, properties, regions), operands_(operands) {}\n"
        << "::tesk::ValueRange " << cls << "Adaptor::getZYNOperands(unsigned index) const {\n"
        << "  auto [start, length] = getZYNOperandIndexAndLength(index, operands_.size());\n"
        << "  return operands_.slice(start, length);\n}\n"
        << "::quab::LogicalResult " << cls << "Adaptor::verify(::tesk::Location loc) {\n"
        << "  return ::tesk::verifyAdaptorInvariants(" << desc << ", "
        << (hasRecord(op) ? "&properties_" : "nullptr") << ", loc);\n}\n\n";

    // Groups.
    os_ << "std::pair<unsigned, unsigned> " << cls
        << "::getZYNOperandIndexAndLength(unsigned index) {\n"
        << "  ::tesk::GroupRange range = ::tesk::getOperandGroup(getDescription(), "
           "getOperation()->getPropertiesStorage(),\n"
        << "      getOperation()->getNumOperands(), index);\n"
        << "  return {range.start, range.length};\n}\n"
        << "::tesk::OperandRange " << cls << "::getZYNOperands(unsigned index) {\n"
        << "  auto [start, length] = getZYNOperandIndexAndLength(index);\n"
        << "  return getOperation()->getOperands().slice(start, length);\n}\n"
        << "std::pair<unsigned, unsigned> " << cls
        << "::getZYNResultIndexAndLength(unsigned index) {\n"
        << "  ::tesk::GroupRange range =\n"
        << "      ::tesk::getResultGroup(getDescription(), getOperation()->getNumResults(), "
           "index);\n"
        << "  return {range.start, range.length};\n}\n"
        << "::tesk::ResultRange " << cls << "::getZYNResults(unsigned index) {\n"
        << "  auto [start, length] = getZYNResultIndexAndLength(index);\n"
        << "  return getOperation()->getResults().slice(start, length);\n}\n";
    for (size_t i = 0; i < op.operands.size(); ++i) {
      os_ << "::tesk::MutableOperandRange " << cls << "::get" << camelCase(op.operands[i].name)
          << "Mutable() {\n  auto [start, length] = getZYNOperandIndexAndLength(" << i << ");\n"
          << "  return ::tesk::MutableOperandRange(getOperation(), start, length"
          << (op.hasOperandSegments
                  ? ",\n      &getProperties().operandSegmentSizes[" + std::to_string(i) + "]"
                  : "")
          << ");\n}\n";
    }
    os_ << "\n";

    for (const Builder& builder : getBuilders(op))
      os_ << "void " << cls
          << "::build([[maybe_unused]] ::tesk::OpBuilder& builder, [[maybe_unused]] "
             "::tesk::OperationState& state"
          << withoutDefaults(builder.params) << ") {\n"
          << builder.body << "}\n";

    // Property hooks.
    std::string props = hasRecord(op) ? "&properties" : "((void)properties, nullptr)";
    os_ << "\n::quab::LogicalResult " << cls
        << "::setPropertiesFromAttr(Properties& properties, ::tesk::Attribute attr,\n"
        << "    ::tesk::EmitErrorFn emitError) {\n"
        << "  return ::tesk::properties::setFromAttr(getDescription(), " << props
        << ", attr, emitError);\n}\n"
        << "::tesk::Attribute " << cls
        << "::getPropertiesAsAttr(::tesk::TESKContext* context, const Properties& properties) {\n"
        << "  return ::tesk::properties::getAsAttr(context, getDescription(), " << props
        << ");\n}\n"
        << "uint64_t " << cls << "::computePropertiesHash(const Properties& properties) {\n"
        << "  return ::tesk::properties::hash(getDescription(), " << props << ");\n}\n"
        << "std::optional<::tesk::Attribute> " << cls
        << "::getInherentAttr(::tesk::TESKContext* context,\n"
        << "    const Properties& properties, ::tesk::StringRef name) {\n"
        << "  return ::tesk::properties::getInherentAttr(context, getDescription(), " << props
        << ", name);\n}\n"
        << "void " << cls
        << "::setInherentAttr(Properties& properties, ::tesk::StringRef name, ::tesk::Attribute "
           "value) {\n"
        << "  ::tesk::properties::setInherentAttr(getDescription(), " << props
        << ", name, value);\n}\n"
        << "void " << cls << "::populateInherentAttrs(::tesk::TESKContext* context,\n"
        << "    const Properties& properties, ::tesk::NamedAttrList& attrs) {\n"
        << "  ::tesk::properties::populateInherentAttrs(context, getDescription(), " << props
        << ", attrs);\n}\n"
        << "::quab::LogicalResult " << cls << "::verifyInherentAttrs(::tesk::OperationName,\n"
        << "    ::tesk::NamedAttrList& attrs, ::tesk::EmitErrorFn emitError) {\n"
        << "  return ::tesk::properties::verifyInherentAttrs(getDescription(), attrs, "
           "emitError);\n}\n";
    for (const PropertyDef& property : op.properties)
      if (property.kind == PropertyKind::Defaulted) {
        os_ << "void " << cls
            << "::populateDefaultProperties(::tesk::OperationName name, Properties& properties) "
               "{\n"
            << "  ::tesk::properties::populateDefaultProperties(name.getContext(), "
               "getDescription(), &properties);\n}\n";
        break;
      }
    if (hasRecord(op))
      os_ << "::quab::LogicalResult " << cls
          << "::readProperties(::tesk::DialectBytecodeReader& reader,\n"
          << "    ::tesk::OperationState& state) {\n"
          << "  return ::tesk::readProperties(reader, state);\n}\n"
          << "void " << cls << "::writeProperties(::tesk::DialectBytecodeWriter& writer) {\n"
          << "  ::tesk::writeProperties(writer, getOperation());\n}\n";

    // The one result of an op whose operands and result share their type is inferred here.
    if (infersFromOperands(op))
      os_ << "::quab::LogicalResult " << cls
          << "::inferReturnTypes(::tesk::TESKContext*, std::optional<::tesk::Location>,\n"
          << "    ::tesk::ValueRange operands, ::tesk::DictionaryAttr, const Properties&,\n"
          << "    ::tesk::RegionRange, ::tesk::SmallVectorImpl<::tesk::Type>& inferred) {\n"
          << "  if (operands.empty()) return ::quab::failure();\n"
          << "  inferred.push_back(operands[0].getType());\n  return ::quab::success();\n}\n";

    // Verification and assembly.
    os_ << "::quab::LogicalResult " << cls << "::verifyInvariantsImpl() {\n"
        << "  return ::tesk::verifyInvariants(getOperation());\n}\n"
        << "::quab::LogicalResult " << cls << "::verifyInvariants() {\n"
        << "  if (::tesk::failed(verifyInvariantsImpl())) return ::quab::failure();\n"
        << (op.declared("verify") ? "  return verify();\n" : "  return ::quab::success();\n")
        << "}\n";
    if (!op.declared("assembly"))
      os_ << "::quab::ParseResult " << cls
          << "::parse(::tesk::OpAsmParser& parser, ::tesk::OperationState& state) {\n"
          << "  return ::tesk::parseWithFormat(parser, state);\n}\n"
          << "void " << cls << "::print(::tesk::OpAsmPrinter& printer) {\n"
          << "  (void)::tesk::printWithFormat(printer, getOperation());\n}\n";
    if (op.declared("resultNames")) {
      os_ << "void " << cls
          << "::getAsmResultNames(::tesk::function_ref<void(::tesk::Value, ::tesk::StringRef)> "
             "setName) {\n";
      for (size_t i = 0; i < op.results.size(); ++i)
        os_ << "  if (::tesk::ResultRange group = getZYNResults(" << i
            << "); !group.empty()) setName(group[0], " << quote(op.results[i].name) << ");\n";
      os_ << "}\n";
    }
    os_ << "\n";
  }

  static bool infersFromOperands(const OpDef& op) {
    bool shared = std::find(op.traitNames.begin(), op.traitNames.end(),
                            "SameOperandsAndResultType") != op.traitNames.end();
    return shared && op.declared("inferTypes") && !op.operands.empty() && op.results.size() == 1 &&
           op.results[0].kind == GroupKind::Single;
  }

  static std::string withoutDefaults(std::string params) {
    for (size_t at = params.find(" = {}"); at != std::string::npos; at = params.find(" = {}"))
      params.erase(at, 5);
    return params;
  }

  const DefinitionFile& file_;
  std::ostringstream& os_;
  std::map<const AttrConstraint*, size_t> attrNumbers_;
  std::vector<const AttrConstraint*> attrOrder_;
  std::map<TypeKey, size_t> typeNumbers_;
  std::vector<TypeKey> typeOrder_;
};

}  // namespace

std::string emitSource(const DefinitionFile& file, const std::string& headerPath) {
  std::ostringstream os;
  SourceEmitter(file, os).emit(headerPath);
  return os.str();
}

}  // namespace opgen
