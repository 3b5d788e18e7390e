// What the generator knows about an op, as constant data.
//
// Every op class, payload or script, comes with one `OpDescription`. Parsing, printing,
// verification, property conversion, hashing and bytecode are written once, over descriptions;
// a class adds only the hooks it declares.
#pragma once

#include "tesk/ir/Diagnostics.h"
#include "tesk/ir/TypeID.h"

namespace tesk {

class OpAsmParser;
class OpAsmPrinter;
class OperationState;
class OpFoldResult;
class RewritePatternSet;
class Value;
class TypeRange;
class ValueRange;
class RegionRange;
struct OpDescription;

/// How many values an operand or result group holds.
enum class GroupKind : uint8_t { Single, Optional, Variadic };

/// Calls that create the diagnostic a check reports into.
using EmitErrorFn = function_ref<InFlightDiagnostic()>;

/// Checks the type of the value `index` (counted over all operands or all results) of `op`;
/// `valueKind` is "operand" or "result". Emits its own error.
using TypeCheckFn = LogicalResult (*)(Operation* op, Type type, StringRef valueKind,
                                      unsigned index);
/// Checks an attribute named `name`; a null attribute passes.
using AttrCheckFn = LogicalResult (*)(Attribute attr, StringRef name, EmitErrorFn emitError);

struct ValueGroup {
  StringRef name;
  GroupKind kind = GroupKind::Single;
  /// Null accepts any type.
  TypeCheckFn check = nullptr;
  /// The one type the constraint allows, when it allows only one; null otherwise. Formats leave
  /// such types out.
  Type (*buildType)(TESKContext*) = nullptr;
  /// Whether a type written for this group, when it is single or optional, is of the class the
  /// text must give; null reads any type and leaves the constraint to verification.
  bool (*isReadKind)(Type) = nullptr;
};

struct RegionGroup {
  StringRef name;
  bool variadic = false;
  /// At most one block.
  bool singleBlock = false;
  /// Exactly one block.
  bool oneBlock = false;
};

enum class PropertyKind : uint8_t {
  Required,
  Optional,
  /// May be absent; reads as its default then, and is never filled in.
  OptionalWithDefault,
  /// Filled in with its default whenever a record is initialised.
  Defaulted,
};

struct PropertyDescription {
  StringRef name;
  PropertyKind kind = PropertyKind::Optional;
  /// Whether an attribute is of the storage kind, and the kind's qualified name for messages.
  bool (*isStorageKind)(Attribute) = nullptr;
  StringRef storageName;
  /// Null when the storage kind says all.
  AttrCheckFn check = nullptr;
  /// Null when there is none.
  Attribute (*getDefault)(TESKContext*) = nullptr;
  /// The attribute has a syntax of its own (dense arrays, enums) rather than the generic one.
  bool customSyntax = false;
  /// A flag: present means true.
  bool isUnit = false;
  /// For an enum: its cases, written as their keywords.
  ArrayRef<EnumCase> enumCases = {};
};

/// One element of an assembly format. Groups, clause lists and directives own the elements
/// `[firstChild, firstChild + numChildren)` of the same format array, which holds just their own
/// elements; the elements that no range holds are the format itself, in array order.
struct FormatElement {
  enum class Kind : uint8_t {
    /// A keyword or punctuation, in `text`.
    Literal,
    /// The operand group `index`.
    Operand,
    /// Every operand, as one comma-separated list.
    Operands,
    /// The property `index` (in record order).
    Property,
    /// The region group `index`; all regions when `index` is -1.
    Region,
    /// The types of operand group `index`, or of result group `index` when `isResult`; all
    /// results when `index` is -1.
    Type,
    /// `(operand types) -> result types`, over every operand and result.
    FunctionalType,
    AttrDict,
    AttrDictWithKeyword,
    /// A directive written in C++: `custom` names the functions; the children are its arguments.
    Custom,
    /// Printed when its anchor is present; parsed when its first element is there.
    OptionalGroup,
    /// Clauses (optional groups) in any order, each at most once.
    ClauseList,
  };

  Kind kind;
  bool isResult = false;
  int16_t index = -1;
  uint16_t firstChild = 0;
  uint16_t numChildren = 0;
  /// For an optional group, the position of its anchor element in the format array.
  int16_t anchor = -1;
  StringRef text = {};
  const struct CustomDirective* custom = nullptr;
};

class FormatState;

/// A directive of an assembly format written in C++, with the arguments the format gives it.
struct CustomDirective {
  StringRef name;
  ParseResult (*parse)(OpAsmParser& parser, FormatState& state, ArrayRef<FormatElement> args);
  void (*print)(OpAsmPrinter& printer, Operation* op, ArrayRef<FormatElement> args);
};

struct TraitEntry {
  TypeID id;
  /// Null when the trait checks nothing.
  LogicalResult (*verify)(Operation*) = nullptr;
};

/// How an op class implements an interface: a table of functions the interface defines.
struct InterfaceEntry {
  TypeID id;
  const void* methods = nullptr;
};

/// The hooks an op class declares; each may be null.
struct OpHooks {
  LogicalResult (*verify)(Operation*) = nullptr;
  LogicalResult (*verifyRegions)(Operation*) = nullptr;
  /// Folds to attributes or existing values; `operands` holds the constant operands or null.
  LogicalResult (*fold)(Operation*, ArrayRef<Attribute> operands,
                        SmallVectorImpl<OpFoldResult>& results) = nullptr;
  void (*getCanonicalizationPatterns)(RewritePatternSet&, TESKContext*) = nullptr;
  /// A form written in C++ in place of `format`.
  ParseResult (*parse)(OpAsmParser&, OperationState&) = nullptr;
  void (*print)(Operation*, OpAsmPrinter&) = nullptr;
  /// The result types of an op that infers them.
  LogicalResult (*inferReturnTypes)(TESKContext*, std::optional<Location>, ValueRange operands,
                                    DictionaryAttr attributes, const void* properties,
                                    RegionRange regions, SmallVectorImpl<Type>& inferred) = nullptr;
  void (*getAsmResultNames)(Operation*, function_ref<void(Value, StringRef)>) = nullptr;
};

struct OpDescription {
  StringRef name;
  TypeID typeID;
  ArrayRef<ValueGroup> operands;
  ArrayRef<ValueGroup> results;
  ArrayRef<RegionGroup> regions;
  /// In record order: by name, in byte order.
  ArrayRef<PropertyDescription> properties;
  /// Record positions of the properties in the order the definition declares them.
  ArrayRef<uint16_t> declarationOrder;
  /// `AttrSizedOperandSegments`: the record ends with one 32-bit size per operand group.
  bool hasOperandSegments = false;
  ArrayRef<TraitEntry> traits;
  ArrayRef<InterfaceEntry> interfaces;
  /// Empty when the op has no format of its own and is written in the generic form, or when
  /// `hooks.parse` and `hooks.print` write it.
  ArrayRef<FormatElement> format;
  OpHooks hooks;
  /// Names for results in the printed text, by result group, when the op declares them.
  bool namesResults = false;
  /// `SingleBlockImplicitTerminator`: the name of the op that ends the block of each region,
  /// which the text and the builders may leave out.
  StringRef implicitTerminator = {};

  /// The bytes of a property record: one attribute per property, then the segment sizes.
  size_t getPropertiesSize() const {
    size_t bytes = properties.size() * sizeof(void*) +
                   (hasOperandSegments ? operands.size() * sizeof(int32_t) : 0);
    return (bytes + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);
  }
  bool hasTrait(TypeID id) const {
    return quab::any_of(traits, [&](const TraitEntry& trait) { return trait.id == id; });
  }
};

}  // namespace tesk
