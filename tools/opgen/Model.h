// What a definition file declares: constraints, enums, traits, interfaces and ops.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace opgen {

struct SourceLoc {
  std::string file;
  int line = 0;
};

/// A fault in a definition file, reported as `file:line: error: message`.
struct DefinitionError {
  SourceLoc loc;
  std::string message;
};

struct TypeConstraint {
  std::string name;
  std::string summary;
  /// A C++ expression over `Type type`; empty accepts every type.
  std::string predicate;
  /// A C++ expression over `context` giving the one type allowed, when there is only one.
  std::string buildType;
  /// The C++ class (a type or a type interface) that a type written for a single or optional
  /// group of this constraint must be while it is read; empty when any type is read.
  std::string parseClass;
};

/// How a property's attribute is stored and what plain value it stands for.
struct StorageKind {
  std::string name;
  /// The attribute class stored in the record.
  std::string attrClass;
  /// The plain value, with the expression that reads it from `attr` and the one that builds the
  /// attribute from `value` in `context`. Empty when the attribute is its own value.
  std::string valueType;
  std::string readValue;
  std::string buildValue;
  /// How a default written in the definition becomes an attribute; `$0` is the text.
  std::string defaultTemplate;
  bool customSyntax = false;
  bool isUnit = false;
  /// For an enum: the name of its case table.
  std::string enumCases;
};

struct AttrConstraint {
  std::string name;
  std::string summary;
  const StorageKind* storage = nullptr;
  /// A C++ expression over `self`, the attribute as its storage class; empty when the storage
  /// kind says all.
  std::string predicate;
};

struct EnumDef {
  std::string name;
  std::string summary;
  struct Case {
    std::string name;
    long long value;
    std::string keyword;
  };
  std::vector<Case> cases;
};

struct TraitDef {
  std::string name;
  /// The C++ tag, with `$0`, `$1`... for the template arguments.
  std::string cxx;
};

struct InterfaceDef {
  std::string name;
  std::string cxx;
  /// The class whose `getModel<Op>()` gives the op's method table: `cxx` unless named.
  std::string model;
};

enum class GroupKind { Single, Optional, Variadic };

struct ValueGroup {
  std::string name;
  GroupKind kind = GroupKind::Single;
  const TypeConstraint* constraint = nullptr;
};

struct RegionDef {
  std::string name;
  bool variadic = false;
  bool singleBlock = false;
  bool oneBlock = false;
};

enum class PropertyKind { Required, Optional, OptionalWithDefault, Defaulted };

struct PropertyDef {
  std::string name;
  PropertyKind kind = PropertyKind::Required;
  const AttrConstraint* constraint = nullptr;
  /// The default as the definition writes it; empty when there is none.
  std::string defaultValue;
  bool defaultIsCxx = false;
  SourceLoc loc;
};

/// One element of an assembly format, as a tree.
struct FormatNode {
  enum class Kind {
    Literal,
    Operand,
    Operands,
    Property,
    Region,
    Type,
    FunctionalType,
    AttrDict,
    AttrDictWithKeyword,
    Custom,
    OptionalGroup,
    ClauseList,
  };
  Kind kind;
  bool isResult = false;
  int index = -1;
  std::string text;
  /// The child that anchors an optional group.
  int anchor = -1;
  std::vector<FormatNode> children;
};

struct OpDef {
  SourceLoc loc;
  std::string className;
  std::string opName;
  std::string doc;
  std::vector<std::string> traits;
  std::vector<std::string> traitNames;
  std::vector<const InterfaceDef*> interfaces;
  std::vector<ValueGroup> operands;
  std::vector<ValueGroup> results;
  std::vector<RegionDef> regions;
  /// In the order the definition declares them.
  std::vector<PropertyDef> properties;
  bool hasOperandSegments = false;
  bool hasFormat = false;
  std::string formatText;
  std::vector<FormatNode> format;
  std::set<std::string> declares;
  std::vector<std::string> builders;
  std::string extra;

  bool declared(const std::string& hook) const { return declares.count(hook) != 0; }
  /// Property positions sorted by name, in byte order.
  std::vector<int> recordOrder() const;
};

/// The dialect class a file declares, if it declares one: its ops are all the file's ops.
struct DialectDef {
  std::string className;
  std::string name;
  /// A function `Operation*(OpBuilder&, Attribute, Type, Location)` that makes constants.
  std::string constants;
  /// The dialect has a hand-written `void initialize()` that its constructor calls.
  bool initialize = false;
};

struct DefinitionFile {
  std::string path;
  std::optional<DialectDef> dialect;
  std::string doc;
  std::string cxxNamespace = "tesk";
  std::string prefix;
  std::vector<std::string> includes;
  std::map<std::string, std::unique_ptr<TypeConstraint>> types;
  std::map<std::string, std::unique_ptr<StorageKind>> storages;
  std::map<std::string, std::unique_ptr<AttrConstraint>> attrs;
  std::vector<std::unique_ptr<EnumDef>> enums;
  std::map<std::string, std::unique_ptr<TraitDef>> traits;
  std::map<std::string, std::unique_ptr<InterfaceDef>> interfaces;
  std::vector<OpDef> ops;
};

/// Reads one definition file; throws `DefinitionError`.
void parseDefinitionFile(const std::string& path, const std::string& text, DefinitionFile& file);

/// The generated header, source and reference section of a file.
std::string emitHeader(const DefinitionFile& file);
std::string emitSource(const DefinitionFile& file, const std::string& headerPath);
std::string emitDocs(const DefinitionFile& file);

/// `static_sizes` -> `StaticSizes`.
std::string camelCase(const std::string& snake);
/// A C++ string literal holding `text`.
std::string quote(const std::string& text);

}  // namespace opgen
