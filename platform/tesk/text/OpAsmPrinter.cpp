/*
 * Writes ops as text into the string buffer behind the stream, in a custom form or in the generic
 * one. printCustomOrGenericOp chooses: it prints the result names, tests the op with
 * hasPrintableInvariants, then turns to the print hook, the declared format or, last,
 * printGenericBody. Regions make this recursive, since printRegion calls printBlock, which calls
 * printCustomOrGenericOp for the ops inside. Value names, affine map aliases and options sit in a
 * PrinterState held by reference, while the indentation belongs to the printer itself. Some
 * methods measure the buffer and later insert into it or cut it back, so nested output has to go
 * through the same stream.
 */
#include "tesk/text/OpAsmPrinter.h"

#include "tesk/ir/Invariants.h"
#include "tesk/ir/Properties.h"
#include "tesk/text/Format.h"
#include "tesk/text/PrinterState.h"

namespace tesk {

namespace {

/// Whether `count` values can be shared out among `groups` as the description says.
bool groupsFit(ArrayRef<ValueGroup> groups, unsigned count) {
  // Without recorded sizes, the groups that are not Single must share the spare values equally.
  // With one Single and two Variadic groups, 5 values leave 4 spare, 2 for each, while 4 values
  // leave 3 and are refused.
  unsigned numSingle = 0, numVariadic = 0;
  bool hasOptional = false;
  for (const ValueGroup& group : groups) {
    numSingle += group.kind == GroupKind::Single;
    numVariadic += group.kind != GroupKind::Single;
    hasOptional |= group.kind == GroupKind::Optional;
  }
  // This return also keeps the remainder and the division below from dividing by zero.
  if (numVariadic == 0) return count == numSingle;
  // The first test comes before the subtraction because the counts are unsigned and would wrap
  // around.
  if (count < numSingle || (count - numSingle) % numVariadic != 0) return false;
  // Equal shares mean that one Optional group holds the Variadic groups beside it to at most one
  // value as well.
  return !hasOptional || (count - numSingle) / numVariadic <= 1;
}

// Checks the sizes stored in the property record, one per operand group, in place of the equal
// split of groupsFit. The caller must have a record, as the sizes are read from it.
bool segmentsFit(const OpDescription& description, const void* record, unsigned count) {
  const int32_t* sizes = properties::getSegments(description, record);
  // Summed in 64 bits, so that large 32-bit sizes cannot wrap around to a total that happens to
  // match.
  int64_t total = 0;
  for (size_t group = 0; group < description.operands.size(); ++group) {
    GroupKind kind = description.operands[group].kind;
    if (sizes[group] < 0 || (kind == GroupKind::Single && sizes[group] != 1) ||
        (kind == GroupKind::Optional && sizes[group] > 1))
      return false;
    total += sizes[group];
  }
  return total == count;
}

}  // namespace

// Runs from the cheap structural tests to the property checks, and the later tests rely on the
// earlier ones. printCustomOrGenericOp calls this before it hands the op to a hook or a format,
// and writes the generic form when the answer is false.
bool hasPrintableInvariants(Operation* op) {
  const OpDescription* description = op->getDescription();
  if (!description) return false;
  const void* record = op->getPropertiesStorage();
  // A missing record is fine only when nothing would be read from it, that is, with no properties
  // and no segment sizes. In that case the property loop below has no rounds.
  if (!record && (!description->properties.empty() || description->hasOperandSegments))
    return false;
  for (Value operand : op->getOperands())
    if (!operand) return false;
  bool operandsFit = description->hasOperandSegments
                         ? segmentsFit(*description, record, op->getNumOperands())
                         : groupsFit(description->operands, op->getNumOperands());
  if (!operandsFit || !groupsFit(description->results, op->getNumResults())) return false;
  size_t numGroups = description->regions.size();
  bool variadic = numGroups != 0 && description->regions.back().variadic;
  // A variadic last group may be empty, so one region fewer than the number of groups is enough.
  // With two groups and the last one variadic, 1 region passes and 0 fail. The addition stands on
  // the left because numGroups - 1 is what must be reached.
  if (variadic ? op->getNumRegions() + 1 < numGroups : op->getNumRegions() != numGroups)
    return false;
  // A diagnostic without a destination, so that the checks report nothing.
  auto quiet = [] { return InFlightDiagnostic(); };
  for (size_t i = 0; i < description->properties.size(); ++i) {
    const PropertyDescription& property = description->properties[i];
    // The stored attributes run parallel to the described properties, so one index serves both.
    Attribute stored = properties::getAttributes(record)[i];
    if (!stored) {
      if (property.kind == PropertyKind::Required) return false;
      continue;
    }
    // The kind is tested before the check runs, so a check meets only attributes of the kind the
    // property stores.
    if (property.isStorageKind && !property.isStorageKind(stored)) return false;
    if (property.check && failed(property.check(stored, property.name, quiet))) return false;
  }
  return true;
}

OpAsmPrinter::OpAsmPrinter(raw_ostream& os, detail::PrinterState& state)
    : TermPrinter(os), state_(state) {}

void OpAsmPrinter::printOperand(Value value) {
  raw_ostream& os = getStream();
  if (!value) {
    os << "<<NULL VALUE>>";
    return;
  }
  // Names are looked up and not made here, so a value has to be named in the state before it is
  // printed.
  const detail::ValueName* name = state_.names.find(value);
  if (!name) {
    os << "<<UNKNOWN SSA VALUE>>";
    return;
  }
  os << '%';
  name->isText ? os << state_.names.getText(name->id) : os << name->id;
  // Results of one op can share a name, and the index picks one of them: the second of two results
  // named 0 is `%0#1`. A group of one has no suffix.
  if (name->groupSize > 1) os << '#' << name->index;
}

void OpAsmPrinter::printOperands(ValueRange values) {
  quab::interleaveComma(values, getStream(), [&](Value value) { printOperand(value); });
}

void OpAsmPrinter::printAttributeWithoutType(Attribute attr) {
  // A null attribute skips the casts and goes on to printAttribute.
  if (attr && isa<IntegerAttr, FloatAttr>(attr)) return printNumber(cast<TypedAttr>(attr));
  printAttribute(attr);
}

void OpAsmPrinter::printOptionalAttrDict(ArrayRef<NamedAttribute> attrs,
                                         ArrayRef<StringRef> elided) {
  auto isShown = [&](const NamedAttribute& attr) {
    return !quab::is_contained(elided, attr.getName());
  };
  // Looks ahead before writing, so that a list with everything elided leaves neither a blank nor
  // empty braces.
  if (!quab::any_of(attrs, isShown)) return;
  raw_ostream& os = getStream();
  os << " {";
  bool first = true;
  for (const NamedAttribute& attr : attrs) {
    if (!isShown(attr)) continue;
    // The flag, not the loop index, decides on the comma, because elided entries may come first.
    if (!std::exchange(first, false)) os << ", ";
    printName(attr.getName());
    // A unit attribute is written as its bare name, and parseAttributeDict reads a name without
    // `=` back as unit.
    if (attr.getValue() && isa<UnitAttr>(attr.getValue())) continue;
    os << " = ";
    printAttribute(attr.getValue());
  }
  os << '}';
}

void OpAsmPrinter::printOptionalAttrDictWithKeyword(ArrayRef<NamedAttribute> attrs,
                                                    ArrayRef<StringRef> elided) {
  // Whether the dictionary prints anything is known only afterwards, so the keyword is inserted at
  // the remembered offset if the buffer has grown. The dictionary brings its own leading blank: `
  // {a = 1}` becomes ` attributes {a = 1}`.
  size_t start = getStream().str().size();
  printOptionalAttrDict(attrs, elided);
  if (getStream().str().size() != start) getStream().str().insert(start, " attributes");
}

// Gathers properties first and discardable attributes second into one list, then leaves the
// writing to the overload for lists. That overload applies `elided` again, which is what filters
// the discardable ones.
void OpAsmPrinter::printOptionalAttrDict(Operation* op, ArrayRef<StringRef> elided) {
  SmallVector<NamedAttribute> attrs;
  if (const OpDescription* description = op->getDescription();
      description && op->getPropertiesStorage()) {
    const void* record = op->getPropertiesStorage();
    for (size_t i = 0; i < description->properties.size(); ++i) {
      StringRef name = description->properties[i].name;
      if (quab::is_contained(elided, name) ||
          properties::isAbsentOrDefault(op->getContext(), *description, record, i))
        continue;
      attrs.push_back(NamedAttribute(name, properties::getAttributes(record)[i]));
    }
  }
  if (DictionaryAttr discardable = op->getDiscardableAttrDictionary())
    attrs.append(discardable.getValue().begin(), discardable.getValue().end());
  printOptionalAttrDict(attrs, elided);
}

void OpAsmPrinter::printOptionalAttrDictWithKeyword(Operation* op, ArrayRef<StringRef> elided) {
  size_t start = getStream().str().size();
  printOptionalAttrDict(op, elided);
  if (getStream().str().size() != start) getStream().str().insert(start, " attributes");
}

void OpAsmPrinter::printRegion(Region& region, bool printEntryBlockArgs, bool printEmptyBlock,
                               bool printBlockTerminators) {
  raw_ostream& os = getStream();
  // The short form stands for the whole region, so its blocks and ops are not visited.
  if (state_.elideRegions) {
    os << "{...}";
    return;
  }
  os << '{';
  unsigned number = 0;
  for (Block& block : region) {
    // Block numbers start again at 0 in each region, and number 0 marks the entry block.
    bool isEntry = number == 0;
    bool hasArguments = block.getNumArguments() != 0;
    // Blocks after the entry need a label to separate them. An empty entry block without arguments
    // gets one under `printEmptyBlock`, because otherwise it would look the same as a region with
    // no block.
    bool printLabel = !isEntry || (printEntryBlockArgs && hasArguments) ||
                      (printEmptyBlock && block.empty() && !hasArguments);
    printBlock(block, number++, printLabel, printBlockTerminators);
  }
  os << '\n';
  os.indent(indent_);
  os << '}';
}

void OpAsmPrinter::printBlock(Block& block, unsigned number, bool printLabel,
                              bool printTerminator) {
  raw_ostream& os = getStream();
  if (printLabel) {
    os << '\n';
    // The label stands at the indentation of the closing brace, and the ops go one level deeper.
    os.indent(indent_);
    os << "^bb" << number;
    if (block.getNumArguments() != 0) printBlockArgumentList(block);
    os << ':';
  }
  increaseIndent();
  for (Operation& op : block) {
    // Drops the last op whatever it is, so the caller must know that it is an implied terminator.
    // The comparison is by address, and an empty block does not enter the loop, so back() has an
    // op to return.
    if (!printTerminator && &op == &block.back()) break;
    printNewline();
    printCustomOrGenericOp(&op);
  }
  decreaseIndent();
}

void OpAsmPrinter::printRegionArgument(BlockArgument argument) {
  printOperand(argument);
  getStream() << ": ";
  printType(argument.getType());
}

void OpAsmPrinter::printBlockArgumentList(Block& block) {
  getStream() << '(';
  quab::interleaveComma(block.getArguments(), getStream(),
                        [&](BlockArgument argument) { printRegionArgument(argument); });
  getStream() << ')';
}

void OpAsmPrinter::printFunctionalType(Operation* op) {
  // A dropped operand has no type to ask for; it prints as a null one.
  SmallVector<Type, 4> inputs;
  for (Value operand : op->getOperands()) inputs.push_back(operand ? operand.getType() : Type());
  printFunctionalType(inputs, op->getResultTypes());
}

void OpAsmPrinter::printFunctionalType(TypeRange inputs, TypeRange results) {
  raw_ostream& os = getStream();
  os << '(';
  quab::interleaveComma(inputs, os, [&](Type type) { printType(type); });
  os << ") -> ";
  // A lone function type keeps its parentheses, since its own arrow would otherwise run on from
  // this one: a single result `(i32) -> i32` prints as `() -> ((i32) -> i32)`. No results print as
  // `()`.
  if (results.size() == 1 && !isa<FunctionType>(results[0])) return printType(results[0]);
  os << '(';
  quab::interleaveComma(results, os, [&](Type type) { printType(type); });
  os << ')';
}

void OpAsmPrinter::printArrowTypeList(TypeRange types) {
  raw_ostream& os = getStream();
  os << "-> ";
  // Follows the same rule for parentheses as printFunctionalType.
  if (types.size() == 1 && !isa<FunctionType>(types[0])) return printType(types[0]);
  os << '(';
  quab::interleaveComma(types, os, [&](Type type) { printType(type); });
  os << ')';
}

void OpAsmPrinter::printKeywordOrString(StringRef keyword) { printName(keyword); }

void OpAsmPrinter::printNewline() {
  getStream() << '\n';
  getStream().indent(indent_);
}

void OpAsmPrinter::printAffineMapAttr(AffineMapAttr map) {
  // Without aliases the map is written out in place by the base class.
  if (!state_.useAliases) return TermPrinter::printAffineMapAttr(map);
  unsigned* index = state_.aliasIndex.find(map.getImpl());
  if (!index) {
    // The new index is the length of aliasedMaps before the push, so it is also the map's position
    // in that list. The rollback in printCustomOrGenericOp relies on the two staying in step.
    index = &state_.aliasIndex[map.getImpl()];
    *index = state_.aliasedMaps.size();
    state_.aliasedMaps.push_back(map);
  }
  getStream() << "#map";
  // The first map is plain `#map`, the second `#map1`, the third `#map2`.
  if (*index != 0) getStream() << *index;
}

void OpAsmPrinter::printResults(Operation* op) {
  raw_ostream& os = getStream();
  if (op->getNumResults() == 0) return;
  for (unsigned i = 0; i < op->getNumResults(); ++i) {
    const detail::ValueName* name = state_.names.find(op->getResult(i));
    // The first result of a group speaks for the rest, which are skipped. Three results, of which
    // the first two share a name, print as `%0:2, %1 = `.
    if (name && name->index != 0) continue;
    if (i != 0) os << ", ";
    if (!name) {
      os << "%<<UNNAMED>>";
      continue;
    }
    os << '%';
    name->isText ? os << state_.names.getText(name->id) : os << name->id;
    if (name->groupSize > 1) os << ':' << name->groupSize;
  }
  os << " = ";
}

void OpAsmPrinter::printCustomOrGenericOp(Operation* op) {
  printResults(op);
  const OpDescription* description = op->getDescription();
  // A true answer from hasPrintableInvariants also means that the description is not null, so it
  // can be read without a test below.
  if (!state_.options.generic && hasPrintableInvariants(op)) {
    // A print hook takes precedence over a format. Its output is final, as nothing is rolled back
    // after it.
    if (description->hooks.print) {
      getStream() << description->name;
      description->hooks.print(op, *this);
      return;
    }
    if (!description->format.empty()) {
      // A format that meets a value it cannot write gives way to the generic form.
      std::string& text = getStream().str();
      size_t start = text.size();
      // These three values are what a failed format has to restore: the text, the aliases it
      // introduced and the indentation. The result names were written before `start` and stay for
      // the generic form.
      size_t numAliases = state_.aliasedMaps.size();
      unsigned indent = indent_;
      text.append(description->name);
      if (succeeded(printWithFormat(*this, op))) return;
      text.resize(start);
      indent_ = indent;
      // Aliases made by the abandoned text are removed from the back, which frees their numbers
      // for reuse. The index entry goes first, because its key is read from the last element of
      // the list.
      while (state_.aliasedMaps.size() > numAliases) {
        state_.aliasIndex.erase(state_.aliasedMaps.back().getImpl());
        state_.aliasedMaps.pop_back();
      }
    }
  }
  printGenericBody(op);
}

void OpAsmPrinter::printGenericOp(Operation* op) {
  printResults(op);
  printGenericBody(op);
}

// Writes everything after the result names: quoted name, operands, properties, regions,
// discardable attributes and type. Both op printers end here, so they must have called
// printResults before.
void OpAsmPrinter::printGenericBody(Operation* op) {
  raw_ostream& os = getStream();
  printString(op->getName().getStringRef());
  os << '(';
  printOperands(op->getOperands());
  os << ')';
  printGenericProperties(op);
  if (op->getNumRegions() != 0) {
    os << " (";
    bool first = true;
    for (Region& region : op->getRegions()) {
      if (!std::exchange(first, false)) os << ", ";
      // Both flags are set because the generic form has no other place for entry arguments and
      // must show an empty entry block.
      printRegion(region, /*printEntryBlockArgs=*/true, /*printEmptyBlock=*/true);
    }
    os << ')';
  }
  if (DictionaryAttr attrs = op->getDiscardableAttrDictionary(); attrs && !attrs.empty()) {
    os << ' ';
    printDictionary(attrs.getValue());
  }
  os << " : ";
  printFunctionalType(op);
}

void OpAsmPrinter::printGenericProperties(Operation* op) {
  const OpDescription* description = op->getDescription();
  const void* record = op->getPropertiesStorage();
  if (!description || !record) return;
  // A defaulted property that was cleared reads as its default, so it is written as one.
  struct Entry {
    StringRef name;
    Attribute value;
  };
  SmallVector<Entry> entries;
  for (size_t i = 0; i < description->properties.size(); ++i) {
    const PropertyDescription& property = description->properties[i];
    Attribute value = properties::getAttributes(record)[i];
    if (!value && property.kind == PropertyKind::Defaulted && property.getDefault)
      value = property.getDefault(op->getContext());
    if (value) entries.push_back({property.name, value});
  }
  // The segment sizes are written in place, without making an attribute of them.
  constexpr StringRef kSegments = "operandSegmentSizes";
  // The null value marks this entry as the segment sizes. No other entry has one, since the loop
  // above keeps only properties with a value.
  if (description->hasOperandSegments) entries.push_back({kSegments, nullptr});
  if (entries.empty()) return;
  // Sorting by name puts the segment sizes among the properties and makes the output independent
  // of the order in the description.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.name < b.name; });

  raw_ostream& os = getStream();
  os << " <{";
  bool first = true;
  for (const Entry& entry : entries) {
    if (!std::exchange(first, false)) os << ", ";
    printName(entry.name);
    if (!entry.value) {
      ArrayRef<int32_t> sizes(properties::getSegments(*description, record),
                              description->operands.size());
      // The colon is left out when there are no sizes, which gives `array<i32>`, the empty form
      // that parseDenseArray reads.
      os << " = array<i32" << (sizes.empty() ? "" : ": ") << sizes << '>';
      continue;
    }
    if (isa<UnitAttr>(entry.value)) continue;
    os << " = ";
    printAttribute(entry.value);
  }
  os << "}>";
}

}  // namespace tesk
