#include "tesk/ir/Invariants.h"
#include "tesk/ir/Properties.h"
#include "tesk/text/Format.h"
#include "tesk/text/OpAsmPrinter.h"
#include "tesk/text/PrinterState.h"

namespace tesk {

namespace {

using Kind = FormatElement::Kind;

bool isOneOf(char c, StringRef set) { return set.find(c) != StringRef::npos; }

bool isOwner(const FormatElement& element) {
  return element.kind == Kind::OptionalGroup || element.kind == Kind::ClauseList ||
         element.kind == Kind::Custom;
}

detail::FormatLayout computeLayout(ArrayRef<FormatElement> format) {
  int size = format.size();
  // Each element belongs to the owner whose range holds it; should ranges nest, to the innermost.
  std::vector<int> owner(size, -1);
  for (int candidate = 0; candidate < size; ++candidate) {
    const FormatElement& element = format[candidate];
    if (!isOwner(element)) continue;
    int end = std::min<int>(size, element.firstChild + element.numChildren);
    for (int i = element.firstChild; i < end; ++i) {
      if (i == candidate) continue;
      if (owner[i] < 0 || format[owner[i]].numChildren > element.numChildren) owner[i] = candidate;
    }
  }
  detail::FormatLayout layout;
  layout.firstOwned.assign(size, -1);
  layout.next.assign(size, -1);
  for (int i = size - 1; i >= 0; --i) {
    int& first = owner[i] < 0 ? layout.first : layout.firstOwned[owner[i]];
    layout.next[i] = first;
    first = i;
  }
  return layout;
}

const detail::FormatLayout& getLayout(detail::PrinterState& state,
                                      const OpDescription& description) {
  if (auto* layout = state.formats.find(&description)) return **layout;
  auto layout = std::make_unique<detail::FormatLayout>(computeLayout(description.format));
  for (const FormatElement& element : description.format)
    if (element.kind == Kind::Property && element.index >= 0 &&
        size_t(element.index) < description.properties.size())
      layout->printedNames.push_back(description.properties[element.index].name);
  // Printing nested ops adds layouts, so each stays where it was made.
  return *(state.formats[&description] = std::move(layout));
}

/// Operand group `group` of `op`, or every operand for -1.
OperandRange getGroupOperands(Operation* op, int group) {
  if (group < 0) return op->getOperands();
  GroupRange range = getOperandGroup(*op->getDescription(), op->getPropertiesStorage(),
                                     op->getNumOperands(), group);
  return op->getOperands().slice(range.start, range.length);
}

/// The types a `Type` or `Operand` element stands for; none for a group the op does not have.
std::optional<TypeRange> getElementTypes(Operation* op, const FormatElement& element) {
  const OpDescription& description = *op->getDescription();
  if (element.isResult) {
    if (element.index < 0) return TypeRange(op->getResultTypes());
    if (size_t(element.index) >= description.results.size()) return std::nullopt;
    GroupRange range = getResultGroup(description, op->getNumResults(), element.index);
    return TypeRange(op->getResults().slice(range.start, range.length));
  }
  if (element.index >= int(description.operands.size())) return std::nullopt;
  return TypeRange(getGroupOperands(op, element.index));
}

/// Writes one op by its format, keeping track of the blanks between elements.
class FormatPrinter {
 public:
  FormatPrinter(OpAsmPrinter& printer, Operation* op, const detail::FormatLayout& layout)
      : printer_(printer),
        op_(op),
        description_(*op->getDescription()),
        format_(description_.format),
        layout_(layout),
        text_(printer.getStream().str()) {}

  /// Where an element stands, which decides how a unit flag is written.
  enum class Place { TopLevel, GroupFirst, GroupRest };

  LogicalResult printList(int first, bool inGroup) {
    for (int i = first; i >= 0; i = layout_.next[i]) {
      Place place = !inGroup ? Place::TopLevel : i == first ? Place::GroupFirst : Place::GroupRest;
      if (failed(printElement(i, place))) return failure();
    }
    return success();
  }

 private:
  /// What the last element written was, which decides the blank before the next.
  enum class Last { OpenBracket, Punctuation, Other };

  LogicalResult printElement(int index, Place place) {
    const FormatElement& element = format_[index];
    switch (element.kind) {
      case Kind::Literal:
        printLiteral(element.text);
        return success();
      case Kind::AttrDict:
      case Kind::AttrDictWithKeyword: {
        size_t start = text_.size();
        if (element.kind == Kind::AttrDict)
          printer_.printOptionalAttrDict(op_, layout_.printedNames);
        else
          printer_.printOptionalAttrDictWithKeyword(op_, layout_.printedNames);
        if (text_.size() != start) last_ = Last::Other;
        return success();
      }
      case Kind::OptionalGroup:
        if (!isPresent(index)) return success();
        return printList(layout_.firstOwned[index], /*inGroup=*/true);
      case Kind::ClauseList:
        for (int i = layout_.firstOwned[index]; i >= 0; i = layout_.next[i])
          if (isPresent(i) && failed(printElement(i, Place::GroupFirst))) return failure();
        return success();
      default:
        return printSpaced([&] { return printValue(element, place); });
    }
  }

  /// Writes a blank unless the last element says otherwise, then the element; takes the blank
  /// back when the element wrote nothing.
  template <class Print>
  LogicalResult printSpaced(Print print) {
    size_t start = text_.size();
    if (last_ != Last::OpenBracket) text_.push_back(' ');
    size_t afterBlank = text_.size();
    if (failed(print())) return failure();
    if (text_.size() == afterBlank) {
      text_.resize(start);
    } else {
      last_ = Last::Other;
    }
    return success();
  }

  void printLiteral(StringRef text) {
    // An empty literal only takes the next blank away; a blank or a line break stands for itself.
    if (text.empty()) {
      last_ = Last::OpenBracket;
      return;
    }
    if (text == " " || text == "\n") {
      text == " " ? void(text_.push_back(' ')) : printer_.printNewline();
      last_ = Last::OpenBracket;
      return;
    }
    bool isKeyword = isNameStart(text[0]);
    bool blank;
    if (last_ == Last::OpenBracket) {
      blank = false;
    } else if (isKeyword || text.size() > 1) {
      blank = true;
    } else if (last_ == Last::Punctuation) {
      blank = !isOneOf(text[0], ">)}],");
    } else {
      blank = !isOneOf(text[0], "<>(){}[],");
    }
    if (blank) text_.push_back(' ');
    text_.append(text);
    last_ = text.size() == 1 && isOneOf(text[0], "<({[") ? Last::OpenBracket
            : isKeyword                                  ? Last::Other
                                                         : Last::Punctuation;
  }

  LogicalResult printValue(const FormatElement& element, Place place) {
    switch (element.kind) {
      case Kind::Operand:
        if (element.index >= int(description_.operands.size())) return failure();
        printer_.printOperands(getOperands(element.index));
        return success();
      case Kind::Operands:
        printer_.printOperands(op_->getOperands());
        return success();
      case Kind::Property:
        return printProperty(element.index, place);
      case Kind::Region: {
        SmallVector<Region*, 1> regions;
        if (failed(getRegions(element.index, regions))) return failure();
        bool first = true;
        for (Region* region : regions) {
          if (!std::exchange(first, false)) printer_ << ", ";
          printer_.printRegion(*region, /*printEntryBlockArgs=*/true, /*printEmptyBlock=*/false,
                               !hasBareImplicitTerminator(*region));
        }
        return success();
      }
      case Kind::Type: {
        std::optional<TypeRange> types = getTypes(element);
        if (!types) return failure();
        quab::interleaveComma(*types, printer_.getStream(),
                              [&](Type type) { printer_.printType(type); });
        return success();
      }
      case Kind::FunctionalType:
        printer_.printFunctionalType(op_);
        return success();
      case Kind::Custom: {
        if (!element.custom || !element.custom->print ||
            element.firstChild + element.numChildren > format_.size())
          return failure();
        element.custom->print(printer_, op_,
                              format_.slice(element.firstChild, element.numChildren));
        return success();
      }
      default:
        return failure();
    }
  }

  LogicalResult printProperty(int index, Place place) {
    if (index < 0 || size_t(index) >= description_.properties.size()) return failure();
    const PropertyDescription& property = description_.properties[index];
    // A flag that follows the first element of its group is implied by the group; elsewhere it
    // is its own name, written when it is set.
    if (property.isUnit) {
      if (place != Place::GroupRest &&
          properties::getAttributes(op_->getPropertiesStorage())[index])
        printer_.printName(property.name);
      return success();
    }
    // A defaulted property that was cleared reads as its default, here as everywhere.
    Attribute value = properties::getValueOrDefault(op_->getContext(), description_,
                                                    op_->getPropertiesStorage(), index);
    if (!value) return failure();
    if (!property.customSyntax) {
      printer_.printAttributeWithoutType(value);
      return success();
    }
    raw_ostream& os = printer_.getStream();
    if (auto flags = dyn_cast<DenseBoolArrayAttr>(value)) {
      os << '[';
      quab::interleaveComma(flags.getValue(), os,
                            [&](bool flag) { os << (flag ? "true" : "false"); });
      os << ']';
    } else if (auto narrow = dyn_cast<DenseI32ArrayAttr>(value)) {
      os << '[' << narrow.getValue() << ']';
    } else if (auto wide = dyn_cast<DenseI64ArrayAttr>(value)) {
      os << '[' << wide.getValue() << ']';
    } else if (StringRef keyword = getEnumKeyword(property, value); !keyword.empty()) {
      printer_.printKeywordOrString(keyword);
    } else {
      printer_.printAttribute(value);
    }
    return success();
  }

  static StringRef getEnumKeyword(const PropertyDescription& property, Attribute value) {
    auto integer = dyn_cast<IntegerAttr>(value);
    if (property.enumCases.empty() || !integer) return {};
    return findKeyword(property.enumCases, integer.getInt());
  }

  OperandRange getOperands(int group) { return getGroupOperands(op_, group); }
  std::optional<TypeRange> getTypes(const FormatElement& element) {
    return getElementTypes(op_, element);
  }

  /// Whether `region` ends in the op's implicit terminator with nothing to say: no operands,
  /// results, regions or attributes, so that the text can leave it for the parser to add.
  bool hasBareImplicitTerminator(Region& region) {
    StringRef name = op_->getDescription()->implicitTerminator;
    if (name.empty() || !region.hasOneBlock() || region.front().empty()) return false;
    Operation& last = region.front().back();
    DictionaryAttr attrs = last.getDiscardableAttrDictionary();
    return last.getName().getStringRef() == name && last.getNumOperands() == 0 &&
           last.getNumResults() == 0 && last.getNumRegions() == 0 && (!attrs || attrs.empty());
  }

  LogicalResult getRegions(int group, SmallVectorImpl<Region*>& regions) {
    unsigned count = op_->getNumRegions();
    unsigned begin = 0, end = count;
    if (group >= 0) {
      if (size_t(group) >= description_.regions.size()) return failure();
      bool variadic = description_.regions[group].variadic;
      begin = std::min<unsigned>(group, count);
      end = variadic ? count : std::min<unsigned>(group + 1, count);
      if (!variadic && begin == end) return failure();
    }
    for (unsigned i = begin; i < end; ++i) regions.push_back(&op_->getRegion(i));
    return success();
  }

  /// `depth` stops anchors that lead in a circle, which only a broken description has.
  bool isPresent(int index, size_t depth = 0) {
    const FormatElement& element = format_[index];
    if (depth > format_.size()) return false;
    switch (element.kind) {
      case Kind::OptionalGroup: {
        if (element.anchor >= 0 && element.anchor < int(format_.size()) && element.anchor != index)
          return isPresent(element.anchor, depth + 1);
        [[fallthrough]];
      }
      case Kind::ClauseList:
      case Kind::Custom:
        for (int i = layout_.firstOwned[index]; i >= 0; i = layout_.next[i])
          if (format_[i].kind != Kind::Literal && isPresent(i, depth + 1)) return true;
        return false;
      case Kind::Operand:
        return element.index < int(description_.operands.size()) &&
               !getOperands(element.index).empty();
      case Kind::Operands:
        return op_->getNumOperands() != 0;
      case Kind::Property:
        return element.index >= 0 && size_t(element.index) < description_.properties.size() &&
               !properties::isAbsentOrDefault(op_->getContext(), description_,
                                              op_->getPropertiesStorage(), element.index);
      case Kind::Region: {
        SmallVector<Region*, 1> regions;
        if (failed(getRegions(element.index, regions))) return false;
        return quab::any_of(regions, [](Region* region) { return !region->empty(); });
      }
      case Kind::Type: {
        std::optional<TypeRange> types = getTypes(element);
        return types && !types->empty();
      }
      default:
        return true;
    }
  }

  OpAsmPrinter& printer_;
  Operation* op_;
  const OpDescription& description_;
  ArrayRef<FormatElement> format_;
  const detail::FormatLayout& layout_;
  std::string& text_;
  /// Right after the op's name, elements take their blank.
  Last last_ = Last::Other;
};

}  // namespace

LogicalResult printWithFormat(OpAsmPrinter& printer, Operation* op) {
  const detail::FormatLayout& layout = getLayout(printer.getState(), *op->getDescription());
  return FormatPrinter(printer, op, layout).printList(layout.first, /*inGroup=*/false);
}

ValueRange getFormatOperands(Operation* op, const FormatElement& element) {
  if (element.kind == Kind::Operands) return op->getOperands();
  if (element.kind != Kind::Operand || element.index >= int(op->getDescription()->operands.size()))
    return {};
  return getGroupOperands(op, element.index);
}

TypeRange getFormatTypes(Operation* op, const FormatElement& element) {
  if (element.kind == Kind::Operands) return op->getOperandTypes();
  if (element.kind != Kind::Type && element.kind != Kind::Operand) return {};
  return getElementTypes(op, element).value_or(TypeRange());
}

Attribute getFormatProperty(Operation* op, const FormatElement& element) {
  const OpDescription& description = *op->getDescription();
  if (element.kind != Kind::Property || element.index < 0 ||
      size_t(element.index) >= description.properties.size())
    return nullptr;
  return properties::getValueOrDefault(op->getContext(), description, op->getPropertiesStorage(),
                                       element.index);
}

}  // namespace tesk
