// The generated header: enums, and for each op its record, adaptors and class.
#include "Emit.h"

namespace opgen {
namespace {

class HeaderEmitter {
 public:
  HeaderEmitter(const DefinitionFile& file, std::ostringstream& os) : file_(file), os_(os) {}

  void emit() {
    os_ << "// Generated from " << file_.path << "; do not edit.\n#pragma once\n\n"
        << "#include \"tesk/ir/OpDefinition.h\"\n"
        << "#include \"tesk/ir/MutableOperandRange.h\"\n"
        << "#include \"tesk/ir/SideEffects.h\"\n"
        << "#include \"tesk/ir/Dialect.h\"\n";
    for (const std::string& include : file_.includes) os_ << "#include " << quote(include) << "\n";
    os_ << "\nnamespace tesk {\nclass DialectBytecodeReader;\nclass DialectBytecodeWriter;\n"
        << "class OpAsmParser;\nclass OpAsmPrinter;\n}  // namespace tesk\n\n"
        << "namespace " << file_.cxxNamespace << " {\n\n";
    for (const auto& def : file_.enums) emitEnum(*def);
    for (const OpDef& op : file_.ops) os_ << "class " << op.className << ";\n";
    for (const OpDef& op : file_.ops) emitOp(op);
    if (file_.dialect) emitDialect(*file_.dialect);
    os_ << "}  // namespace " << file_.cxxNamespace << "\n";
  }

 private:
  void emitDialect(const DialectDef& dialect) {
    os_ << "\nclass " << dialect.className << " : public ::tesk::Dialect {\n public:\n"
        << "  explicit " << dialect.className << "(::tesk::TESKContext* context);\n"
        << "  static constexpr ::tesk::StringRef getDialectNamespace() { return "
        << quote(dialect.name) << "; }\n";
    if (!dialect.constants.empty())
      os_ << "  ::tesk::Operation* materializeConstant(::tesk::OpBuilder& builder, "
             "::tesk::Attribute value,\n      ::tesk::Type type, ::tesk::Location loc) override;\n";
    if (dialect.initialize) os_ << "\n private:\n  void initialize();\n";
    os_ << "};\n";
  }

  void emitEnum(const EnumDef& def) {
    os_ << "/// " << def.summary << "\nenum class " << def.name << " : uint32_t {\n";
    for (const EnumDef::Case& c : def.cases) os_ << "  " << c.name << " = " << c.value << ",\n";
    os_ << "};\ninline constexpr ::tesk::EnumCase k" << def.name << "Cases[] = {";
    for (size_t i = 0; i < def.cases.size(); ++i)
      os_ << (i ? ", " : "") << "{" << def.cases[i].value << ", " << quote(def.cases[i].keyword)
          << "}";
    os_ << "};\nusing " << def.name << "Attr = ::tesk::EnumAttr<" << def.name << ", k" << def.name
        << "Cases>;\n"
        << "inline ::tesk::StringRef stringify" << def.name << "(" << def.name << " value) {\n"
        << "  return ::tesk::findKeyword(k" << def.name
        << "Cases, static_cast<int64_t>(value));\n}\n"
        << "inline std::optional<" << def.name << "> symbolize" << def.name
        << "(::tesk::StringRef keyword) {\n"
        << "  if (auto value = ::tesk::findValue(k" << def.name << "Cases, keyword))\n"
        << "    return static_cast<" << def.name << ">(*value);\n  return std::nullopt;\n}\n\n";
  }

  /// Getters of the properties, over `props` (the record) and `ctx` (a context).
  void emitPropertyGetters(const OpDef& op, const std::string& props, const std::string& ctx,
                           bool setters) {
    for (const PropertyDef& property : op.properties) {
      std::string name = camelCase(property.name);
      const StorageKind& storage = *property.constraint->storage;
      const std::string& cls = storage.attrClass;
      os_ << "  " << cls << " get" << name << "Attr() const { return " << props << "."
          << property.name << "; }\n";
      std::string type = getterType(property);
      os_ << "  " << type << " get" << name << "() const {\n";
      os_ << "    " << cls << " attr = " << props << "." << property.name << ";\n";
      if (storage.isUnit) {
        os_ << "    return bool(attr);\n  }\n";
      } else {
        std::string read = storage.readValue.empty() ? "attr" : storage.readValue;
        if (property.kind == PropertyKind::Optional) os_ << "    if (!attr) return std::nullopt;\n";
        if (hasDefault(property))
          os_ << "    if (!attr) attr = ::tesk::cast<" << cls << ">(get" << name << "Default("
              << ctx << "));\n";
        os_ << "    return " << read << ";\n  }\n";
      }
      if (hasDefault(property))
        os_ << "  static ::tesk::Attribute get" << name
            << "Default(::tesk::TESKContext* context) {\n    return " << defaultExpr(property)
            << ";\n  }\n";
      if (!setters) continue;
      os_ << "  void set" << name << "Attr(" << cls << " attr) { " << props << "." << property.name
          << " = attr; }\n";
      if (storage.valueType.empty()) continue;
      os_ << "  void set" << name << "(";
      if (storage.isUnit)
        os_ << "bool value) {\n    [[maybe_unused]] ::tesk::TESKContext* context = " << ctx
            << ";\n    " << props << "." << property.name << " = " << storage.buildValue
            << ";\n  }\n";
      else if (property.kind == PropertyKind::Optional ||
               property.kind == PropertyKind::OptionalWithDefault)
        os_ << "std::optional<" << storage.valueType << "> value) {\n"
            << "    [[maybe_unused]] ::tesk::TESKContext* context = " << ctx << ";\n"
            << "    " << props << "." << property.name << " = value ? [&](auto value) { return "
            << storage.buildValue << "; }(*value) : " << cls << "();\n  }\n";
      else
        os_ << storage.valueType
            << " value) {\n    [[maybe_unused]] ::tesk::TESKContext* context = " << ctx << ";\n    "
            << props << "." << property.name << " = " << storage.buildValue << ";\n  }\n";
    }
  }

  void emitRecord(const OpDef& op) {
    if (!hasRecord(op)) {
      os_ << "  using Properties = ::tesk::EmptyProperties;\n";
      return;
    }
    os_ << "  /// The inherent attributes, by name in byte order.\n  struct Properties {\n";
    for (int index : op.recordOrder()) {
      const PropertyDef& property = op.properties[index];
      os_ << "    " << attrClass(property) << " " << property.name << ";\n";
    }
    if (op.hasOperandSegments)
      os_ << "    std::array<int32_t, " << op.operands.size() << "> operandSegmentSizes{};\n";
    os_ << "    bool operator==(const Properties&) const = default;\n  };\n";
  }

  void emitOp(const OpDef& op) {
    const std::string& cls = op.className;
    std::string base = cls + "GenericAdaptorBase";
    os_ << "\nnamespace detail {\nclass " << base << " {\n public:\n";
    emitRecord(op);
    os_ << "  explicit " << base << "(::tesk::Operation* op);\n"
        << "  " << base << "(::tesk::DictionaryAttr attrs, const Properties& properties,\n"
        << "      ::tesk::RegionRange regions = {}, ::tesk::TESKContext* context = nullptr);\n"
        << "  std::pair<unsigned, unsigned> getZYNOperandIndexAndLength(unsigned index, "
           "unsigned numOperands) const;\n"
        << "  const Properties& getProperties() const { return properties_; }\n"
        << "  ::tesk::DictionaryAttr getAttributes() const { return attrs_; }\n"
        << "  ::tesk::RegionRange getRegions() const { return regions_; }\n";
    emitPropertyGetters(op, "properties_", "context_", false);
    os_ << "\n protected:\n  ::tesk::DictionaryAttr attrs_;\n"
        << "  std::optional<::tesk::OperationName> name_;\n  Properties properties_{};\n"
        << "  ::tesk::RegionRange regions_;\n  ::tesk::TESKContext* context_ = nullptr;\n};\n"
        << "}  // namespace detail\n\n";

    os_ << "class " << cls << "Adaptor : public detail::" << base << " {\n public:\n"
        << "  " << cls << "Adaptor(" << cls << " op);\n"
        << "  " << cls << "Adaptor(::tesk::ValueRange operands, ::tesk::DictionaryAttr attrs,\n"
        << "      const Properties& properties, ::tesk::RegionRange regions = {});\n"
        << "  ::tesk::ValueRange getOperands() const { return operands_; }\n"
        << "  ::tesk::ValueRange getZYNOperands(unsigned index) const;\n";
    for (size_t i = 0; i < op.operands.size(); ++i) {
      const ValueGroup& group = op.operands[i];
      std::string name = camelCase(group.name);
      if (group.kind == GroupKind::Variadic)
        os_ << "  ::tesk::ValueRange get" << name << "() const { return getZYNOperands(" << i
            << "); }\n";
      else
        os_ << "  ::tesk::Value get" << name << "() const {\n    ::tesk::ValueRange values = "
            << "getZYNOperands(" << i << ");\n    return values.empty() ? ::tesk::Value() : "
            << "values[0];\n  }\n";
    }
    os_ << "  ::quab::LogicalResult verify(::tesk::Location loc);\n\n private:\n"
        << "  ::tesk::ValueRange operands_;\n};\n\n";

    emitClass(op);
  }

  void emitClass(const OpDef& op) {
    const std::string& cls = op.className;
    if (!op.doc.empty()) {
      std::istringstream lines(op.doc);
      for (std::string line; std::getline(lines, line);)
        os_ << "///" << (line.empty() ? "" : " ") << line << "\n";
    }
    os_ << "class " << cls << " : public ::tesk::Op<" << cls << "> {\n public:\n"
        << "  using Op::Op;\n  using Adaptor = " << cls << "Adaptor;\n"
        << "  using Properties = detail::" << cls << "GenericAdaptorBase::Properties;\n"
        << "  static constexpr ::tesk::StringRef getOperationName() { return " << quote(op.opName)
        << "; }\n"
        << "  static const ::tesk::OpDescription& getDescription();\n"
        << "  static ::tesk::ArrayRef<::tesk::StringRef> getAttributeNames();\n\n";

    os_ << "  std::pair<unsigned, unsigned> getZYNOperandIndexAndLength(unsigned index);\n"
        << "  ::tesk::OperandRange getZYNOperands(unsigned index);\n"
        << "  std::pair<unsigned, unsigned> getZYNResultIndexAndLength(unsigned index);\n"
        << "  ::tesk::ResultRange getZYNResults(unsigned index);\n";
    for (size_t i = 0; i < op.operands.size(); ++i) {
      const ValueGroup& group = op.operands[i];
      std::string name = camelCase(group.name);
      if (group.kind == GroupKind::Variadic)
        os_ << "  ::tesk::OperandRange get" << name << "() { return getZYNOperands(" << i
            << "); }\n";
      else
        os_ << "  ::tesk::Value get" << name << "() {\n    ::tesk::OperandRange values = "
            << "getZYNOperands(" << i << ");\n    return values.empty() ? ::tesk::Value() : "
            << "values[0];\n  }\n";
      os_ << "  ::tesk::MutableOperandRange get" << name << "Mutable();\n";
    }
    for (size_t i = 0; i < op.results.size(); ++i) {
      const ValueGroup& group = op.results[i];
      std::string name = camelCase(group.name);
      if (group.kind == GroupKind::Variadic)
        os_ << "  ::tesk::ResultRange get" << name << "() { return getZYNResults(" << i << "); }\n";
      else if (group.kind == GroupKind::Optional)
        os_ << "  ::tesk::Value get" << name << "() {\n    ::tesk::ResultRange values = "
            << "getZYNResults(" << i << ");\n    return values.empty() ? ::tesk::Value() : "
            << "::tesk::Value(values[0]);\n  }\n";
      else
        os_ << "  ::tesk::OpResult get" << name << "() { return getZYNResults(" << i << ")[0]; }\n";
    }
    for (size_t i = 0; i < op.regions.size(); ++i) {
      const RegionDef& region = op.regions[i];
      std::string name = camelCase(region.name);
      if (region.variadic)
        os_ << "  ::tesk::MutableArrayRef<::tesk::Region> get" << name
            << "() { return getOperation()->getRegions().drop_front(" << i << "); }\n";
      else
        os_ << "  ::tesk::Region& get" << name << "() { return getOperation()->getRegion(" << i
            << "); }\n";
    }

    if (hasRecord(op)) {
      os_ << "\n  Properties& getProperties() { return "
             "getOperation()->getProperties<Properties>(); "
             "}\n"
          << "  const Properties& getProperties() const {\n"
          << "    return getOperation()->getProperties<Properties>();\n  }\n";
      emitPropertyGetters(op, "getProperties()", "getContext()", true);
    }

    os_ << "\n";
    for (const Builder& builder : getBuilders(op))
      os_ << "  static void build(::tesk::OpBuilder& builder, ::tesk::OperationState& state"
          << builder.params << ");\n";
    for (const std::string& builder : op.builders) {
      std::string params = builder;
      if (params.size() >= 2 && params.front() == '(' && params.back() == ')')
        params = params.substr(1, params.size() - 2);
      os_ << "  static void build(::tesk::OpBuilder& builder, ::tesk::OperationState& state"
          << (params.empty() ? "" : ", ") << params << ");\n";
    }

    os_ << "\n  static ::quab::LogicalResult setPropertiesFromAttr(Properties& properties, "
           "::tesk::Attribute attr,\n"
        << "      ::tesk::EmitErrorFn emitError);\n"
        << "  static ::tesk::Attribute getPropertiesAsAttr(::tesk::TESKContext* context, "
           "const Properties& properties);\n"
        << "  static uint64_t computePropertiesHash(const Properties& properties);\n"
        << "  static std::optional<::tesk::Attribute> getInherentAttr(::tesk::TESKContext* "
           "context,\n      const Properties& properties, ::tesk::StringRef name);\n"
        << "  static void setInherentAttr(Properties& properties, ::tesk::StringRef name, "
           "::tesk::Attribute value);\n"
        << "  static void populateInherentAttrs(::tesk::TESKContext* context, const Properties& "
           "properties,\n      ::tesk::NamedAttrList& attrs);\n"
        << "  static ::quab::LogicalResult verifyInherentAttrs(::tesk::OperationName name,\n"
        << "      ::tesk::NamedAttrList& attrs, ::tesk::EmitErrorFn emitError);\n";
    bool defaulted = false;
    for (const PropertyDef& property : op.properties)
      defaulted |= property.kind == PropertyKind::Defaulted;
    if (defaulted)
      os_ << "  static void populateDefaultProperties(::tesk::OperationName name, Properties& "
             "properties);\n";
    if (hasRecord(op))
      os_ << "  static ::quab::LogicalResult readProperties(::tesk::DialectBytecodeReader& "
             "reader,\n"
          << "      ::tesk::OperationState& state);\n"
          << "  void writeProperties(::tesk::DialectBytecodeWriter& writer);\n";
    if (op.declared("fold") && op.results.size() == 1 && op.results[0].kind == GroupKind::Single)
      os_ << "  ::tesk::OpFoldResult fold(::tesk::ArrayRef<::tesk::Attribute> operands);\n";
    else if (op.declared("fold"))
      os_ << "  ::quab::LogicalResult fold(::tesk::ArrayRef<::tesk::Attribute> operands,\n"
          << "      ::tesk::SmallVectorImpl<::tesk::OpFoldResult>& results);\n";
    os_ << "\n  ::quab::LogicalResult verifyInvariantsImpl();\n"
        << "  ::quab::LogicalResult verifyInvariants();\n";
    if (op.declared("verify")) os_ << "  ::quab::LogicalResult verify();\n";
    if (op.declared("verifyRegions")) os_ << "  ::quab::LogicalResult verifyRegions();\n";
    if (op.declared("canonicalize"))
      os_ << "  static void getCanonicalizationPatterns(::tesk::RewritePatternSet& patterns, "
             "::tesk::TESKContext* context);\n";
    if (op.declared("inferTypes"))
      os_ << "  static ::quab::LogicalResult inferReturnTypes(::tesk::TESKContext* context,\n"
          << "      std::optional<::tesk::Location> location, ::tesk::ValueRange operands,\n"
          << "      ::tesk::DictionaryAttr attributes, const Properties& properties,\n"
          << "      ::tesk::RegionRange regions, ::tesk::SmallVectorImpl<::tesk::Type>& "
             "inferred);\n";
    os_ << "  static ::quab::ParseResult parse(::tesk::OpAsmParser& parser, "
           "::tesk::OperationState& state);\n"
        << "  void print(::tesk::OpAsmPrinter& printer);\n";
    if (op.declared("resultNames"))
      os_ << "  void getAsmResultNames(::tesk::function_ref<void(::tesk::Value, "
             "::tesk::StringRef)> "
             "setName);\n";
    if (!op.extra.empty()) os_ << "\n  " << op.extra << "\n";
    os_ << "};\n";
  }

  const DefinitionFile& file_;
  std::ostringstream& os_;
};

}  // namespace

std::string emitHeader(const DefinitionFile& file) {
  std::ostringstream os;
  HeaderEmitter(file, os).emit();
  return os.str();
}

}  // namespace opgen
