// Reading an op by its assembly format.
#include "tesk/ir/OpDefinition.h"
#include "tesk/ir/Properties.h"
#include "tesk/ir/TermPrinter.h"
#include "tesk/text/Format.h"
#include "tesk/text/ParserOps.h"

namespace tesk {

//===--- FormatState -------------------------------------------------------------------------===//

FormatState::FormatState(OperationState& state)
    : state_(state),
      description_(*state.name.getDescription()),
      operands_(description_.operands.size()),
      operandTypes_(description_.operands.size()),
      resultTypes_(description_.results.size()),
      operandTypesGiven_(description_.operands.size(), false),
      resultTypesGiven_(description_.results.size(), false) {}

SmallVectorImpl<Type>& FormatState::getOperandTypes(unsigned group) {
  operandTypesGiven_[group] = true;
  return operandTypes_[group];
}

SmallVectorImpl<Type>& FormatState::getResultTypes(unsigned group) {
  resultTypesGiven_[group] = true;
  return resultTypes_[group];
}

SmallVectorImpl<Type>& FormatState::getAllOperandTypes() {
  allOperandTypesGiven_ = true;
  return allOperandTypes_;
}

SmallVectorImpl<Type>& FormatState::getAllResultTypes() {
  allResultTypesGiven_ = true;
  return allResultTypes_;
}

SmallVectorImpl<FormatState::UnresolvedOperand>& FormatState::getAllOperands() {
  allOperandsGiven_ = true;
  return allOperands_;
}

void FormatState::setProperty(unsigned index, Attribute value) {
  properties::getAttributes(state_.getOrAddRawProperties())[index] = value;
}

Attribute FormatState::getProperty(unsigned index) {
  return properties::getAttributes(state_.getOrAddRawProperties())[index];
}

Region& FormatState::getRegion(unsigned index) {
  while (state_.regions.size() <= index) state_.addRegion();
  return *state_.regions[index];
}

void FormatState::fillOmittedTypes() {
  const OpDescription& op = description_;
  TESKContext* context = state_.getContext();
  bool sameAll = op.hasTrait(TypeID::get<OpTrait::SameOperandsAndResultType>());
  bool sameOperands = sameAll || op.hasTrait(TypeID::get<OpTrait::SameTypeOperands>());
  // The one type that the traits give to every operand, and with `sameAll` to every result.
  Type shared;
  if (sameOperands && !allOperandTypesGiven_)
    for (size_t group = 0; group < operands_.size() && !shared; ++group)
      if (operandTypesGiven_[group] && !operandTypes_[group].empty())
        shared = operandTypes_[group].front();
  if (sameAll && !shared && !allResultTypesGiven_)
    for (size_t group = 0; group < resultTypes_.size() && !shared; ++group)
      if (resultTypesGiven_[group] && !resultTypes_[group].empty())
        shared = resultTypes_[group].front();

  if (!allOperandTypesGiven_ && !allOperandsGiven_) {
    for (size_t group = 0; group < operands_.size(); ++group) {
      if (operandTypesGiven_[group] || operands_[group].empty()) continue;
      Type type = op.operands[group].buildType ? op.operands[group].buildType(context) : shared;
      if (!type) continue;
      operandTypes_[group].assign(operands_[group].size(), type);
      operandTypesGiven_[group] = true;
    }
  }
  if (!allResultTypesGiven_) {
    for (size_t group = 0; group < resultTypes_.size(); ++group) {
      if (resultTypesGiven_[group] || op.results[group].kind != GroupKind::Single) continue;
      Type type = op.results[group].buildType ? op.results[group].buildType(context)
                                              : (sameAll ? shared : Type());
      if (!type) continue;
      resultTypes_[group].assign(1, type);
      resultTypesGiven_[group] = true;
    }
  }
}

ParseResult FormatState::finish(OpAsmParser& parser, SourceLoc loc) {
  const OpDescription& op = description_;
  fillOmittedTypes();
  SmallVector<UnresolvedOperand> all;
  if (allOperandsGiven_) {
    all = allOperands_;
  } else {
    for (const auto& group : operands_) all.append(group.begin(), group.end());
  }
  if (allOperandTypesGiven_) {
    if (parser.resolveOperands(all, allOperandTypes_, loc, state_.operands)) return failure();
  } else if (allOperandsGiven_) {
    if (!all.empty()) return parser.emitError(loc, "the format gives no types for the operands");
  } else {
    for (size_t group = 0; group < operands_.size(); ++group) {
      if (!operands_[group].empty() && !operandTypesGiven_[group])
        return parser.emitError(loc, quab::concat("the format gives no types for operand group '",
                                                  op.operands[group].name, "'"));
      if (parser.resolveOperands(operands_[group], operandTypes_[group], loc, state_.operands))
        return failure();
    }
  }
  if (op.hasOperandSegments && !allOperandsGiven_) {
    int32_t* segments = properties::getSegments(op, state_.getOrAddRawProperties());
    for (size_t group = 0; group < operands_.size(); ++group)
      segments[group] = operands_[group].size();
  }

  if (allResultTypesGiven_) {
    state_.addTypes(allResultTypes_);
  } else {
    for (size_t group = 0; group < resultTypes_.size(); ++group)
      if (resultTypesGiven_[group]) state_.addTypes(resultTypes_[group]);
  }
  // Every region the op declares exists, also when the text left it out.
  size_t fixedRegions = op.regions.size() - (!op.regions.empty() && op.regions.back().variadic);
  if (fixedRegions != 0) getRegion(fixedRegions - 1);
  return success();
}

//===--- The engine --------------------------------------------------------------------------===//

namespace {

using Element = FormatElement;
using Kind = FormatElement::Kind;

class FormatParser {
 public:
  FormatParser(OpAsmParser& parser, FormatState& state)
      : parser_(parser),
        impl_(parser.getImpl()),
        state_(state),
        op_(state.getDescription()),
        format_(op_.format) {}

  ParseResult parse() {
    SmallVector<bool> isChild(format_.size(), false);
    for (const Element& element : format_)
      for (unsigned i = element.firstChild; i < element.firstChild + element.numChildren; ++i)
        isChild[i] = true;
    for (size_t i = 0; i < format_.size(); ++i)
      if (!isChild[i] && parseElement(format_[i], Place::TopLevel)) return failure();
    return state_.finish(parser_, typesLoc_ ? typesLoc_ : parser_.getNameLoc());
  }

 private:
  /// Where an element stands, which decides how a unit flag is written.
  enum class Place { TopLevel, GroupFirst, GroupRest };

  ArrayRef<Element> childrenOf(const Element& element) const {
    return format_.slice(element.firstChild, element.numChildren);
  }
  const Token& token() const { return impl_.getToken(); }

  /// Whether the text holds `element` next, without reading it.
  bool isPresent(const Element& element) const {
    switch (element.kind) {
      case Kind::Literal:
        return !element.text.empty() && token().text == element.text && !token().is(Token::String);
      case Kind::Operand:
      case Kind::Operands:
        return token().is(Token::PercentIdentifier);
      case Kind::Property: {
        const PropertyDescription& property = op_.properties[element.index];
        if (property.isUnit) return token().isKeyword(property.name);
        if (!property.enumCases.empty())
          return token().is(Token::String) ||
                 (token().is(Token::BareIdentifier) && findValue(property.enumCases, token().text));
        if (property.customSyntax)
          return token().is(Token::LSquare) || token().is(Token::HashIdentifier);
        return impl_.isAttributeStart();
      }
      case Kind::Region:
        return token().is(Token::LBrace);
      case Kind::Type:
        return impl_.isTypeStart();
      case Kind::FunctionalType:
        return token().is(Token::LParen);
      case Kind::AttrDict:
        return token().is(Token::LBrace);
      case Kind::AttrDictWithKeyword:
        return token().isKeyword("attributes");
      case Kind::Custom:
        // A directive decides itself what it accepts.
        return true;
      case Kind::OptionalGroup:
      case Kind::ClauseList:
        return element.numChildren != 0 && isPresent(childrenOf(element).front());
    }
    return false;
  }

  ParseResult parseElement(const Element& element, Place place) {
    switch (element.kind) {
      case Kind::Literal:
        return parseLiteral(element.text);
      case Kind::Operand:
        return parseOperandGroup(element.index);
      case Kind::Operands:
        return parser_.parseOperandList(state_.getAllOperands());
      case Kind::Property:
        return parseProperty(element.index, place);
      case Kind::Region:
        return parseRegions(element.index);
      case Kind::Type:
        return parseTypes(element);
      case Kind::FunctionalType: {
        typesLoc_ = parser_.getCurrentLocation();
        return parser_.parseFunctionalType(state_.getAllOperandTypes(), state_.getAllResultTypes());
      }
      case Kind::AttrDict:
      case Kind::AttrDictWithKeyword:
        return parseAttrDict(element.kind == Kind::AttrDictWithKeyword);
      case Kind::Custom:
        return element.custom->parse(parser_, state_, childrenOf(element));
      case Kind::OptionalGroup:
        if (!isPresent(element)) return success();
        return parseGroup(element);
      case Kind::ClauseList:
        return parseClauses(element);
    }
    return success();
  }

  ParseResult parseGroup(const Element& group) {
    ArrayRef<Element> children = childrenOf(group);
    for (size_t i = 0; i < children.size(); ++i)
      if (parseElement(children[i], i == 0 ? Place::GroupFirst : Place::GroupRest))
        return failure();
    return success();
  }

  /// Clauses in any order, each at most once.
  ParseResult parseClauses(const Element& list) {
    ArrayRef<Element> clauses = childrenOf(list);
    SmallVector<bool> seen(clauses.size(), false);
    while (true) {
      size_t found = 0;
      while (found < clauses.size() && !isPresent(clauses[found])) ++found;
      if (found == clauses.size()) return success();
      if (seen[found])
        return parser_.emitError(parser_.getCurrentLocation(),
                                 quab::concat("`", token().text,
                                              "` clause can appear at most once in the expansion "
                                              "of the oilist directive"));
      seen[found] = true;
      const Element& clause = clauses[found];
      if (clause.kind == Kind::OptionalGroup ? parseGroup(clause)
                                             : parseElement(clause, Place::GroupFirst))
        return failure();
    }
  }

  ParseResult parseLiteral(StringRef text) {
    // An empty literal only takes away a blank when printing.
    if (text.empty()) return success();
    if (isNameStart(text[0])) return parser_.parseKeyword(text);
    if (token().text == text && !token().is(Token::String)) {
      impl_.consumeToken();
      return success();
    }
    return parser_.emitError(parser_.getCurrentLocation(), quab::concat("expected '", text, "'"));
  }

  ParseResult parseOperandGroup(unsigned group) {
    SmallVectorImpl<OpAsmParser::UnresolvedOperand>& operands = state_.getOperands(group);
    switch (op_.operands[group].kind) {
      case GroupKind::Single:
        return parser_.parseOperand(operands.emplace_back());
      case GroupKind::Optional: {
        OpAsmParser::UnresolvedOperand operand;
        OptionalParseResult parsed = parser_.parseOptionalOperand(operand);
        if (!parsed) return success();
        if (failed(*parsed)) return failure();
        operands.push_back(operand);
        return success();
      }
      case GroupKind::Variadic:
        return parser_.parseOperandList(operands);
    }
    return success();
  }

  ParseResult parseTypes(const Element& element) {
    bool isResult = element.isResult;
    if (element.index < 0) {
      SmallVectorImpl<Type>& types =
          isResult ? state_.getAllResultTypes() : state_.getAllOperandTypes();
      return impl_.isTypeStart() ? parser_.parseTypeList(types) : success();
    }
    SmallVectorImpl<Type>& types =
        isResult ? state_.getResultTypes(element.index) : state_.getOperandTypes(element.index);
    GroupKind kind = (isResult ? op_.results : op_.operands)[element.index].kind;
    if (kind != GroupKind::Single && !impl_.isTypeStart()) return success();
    if (kind == GroupKind::Variadic) return parser_.parseTypeList(types);
    SourceLoc loc = parser_.getCurrentLocation();
    if (parser_.parseType(types.emplace_back())) return failure();
    bool (*isReadKind)(Type) = (isResult ? op_.results : op_.operands)[element.index].isReadKind;
    if (isReadKind && !isReadKind(types.back()))
      return parser_.emitError(loc, "invalid kind of type specified");
    return success();
  }

  ParseResult parseRegions(int index) {
    // A region of exactly one block written `{ }` is that block, empty.
    auto parseOne = [&](unsigned position) {
      Region& region = state_.getRegion(position);
      if (parser_.parseRegion(region)) return failure();
      bool fixed = !quab::any_of(op_.regions, [](const RegionGroup& g) { return g.variadic; });
      if (fixed && position < op_.regions.size() && op_.regions[position].oneBlock &&
          region.empty())
        region.push_back(new Block());
      return success();
    };
    if (index < 0) {
      if (!token().is(Token::LBrace)) return success();
      unsigned next = state_.getState().regions.size();
      return parser_.parseCommaSeparatedList([&] { return parseOne(next++); });
    }
    if (!op_.regions[index].variadic) return parseOne(index);
    if (!token().is(Token::LBrace)) return success();
    unsigned next = index;
    return parser_.parseCommaSeparatedList([&] { return parseOne(next++); });
  }

  ParseResult parseAttrDict(bool withKeyword) {
    SourceLoc loc = parser_.getCurrentLocation();
    NamedAttrList& attributes = state_.getState().attributes;
    if (withKeyword ? parser_.parseOptionalAttrDictWithKeyword(attributes)
                    : parser_.parseOptionalAttrDict(attributes))
      return failure();
    auto emitError = [&] { return parser_.emitError(loc) << "'" << op_.name << "' op "; };
    return properties::verifyInherentAttrs(op_, attributes, emitError);
  }

  ParseResult parseProperty(unsigned index, Place place) {
    const PropertyDescription& property = op_.properties[index];
    if (property.isUnit) {
      // Inside a group that is there the flag is implied; elsewhere it is its own keyword.
      if (place == Place::GroupRest || succeeded(parser_.parseOptionalKeyword(property.name)))
        state_.setProperty(index, UnitAttr::get(parser_.getContext()));
      return success();
    }
    SourceLoc loc = parser_.getCurrentLocation();
    Attribute attr;
    if (!property.enumCases.empty()) {
      if (parseEnum(property, attr)) return failure();
    } else if (property.customSyntax) {
      if (parser_.parseCustomAttributeWithFallback(
              attr, {}, [&](Attribute& result, Type) { return parseDenseArray(property, result); }))
        return failure();
    } else if (parser_.parseAttribute(attr)) {
      return failure();
    }
    if (attr && property.isStorageKind && !property.isStorageKind(attr))
      return parser_.emitError(loc, "invalid kind of attribute specified");
    if (attr) state_.setProperty(index, attr);
    return success();
  }

  /// One of the keywords, or a string holding one; an empty string leaves the property absent.
  ParseResult parseEnum(const PropertyDescription& property, Attribute& result) {
    SourceLoc loc = parser_.getCurrentLocation();
    std::optional<uint32_t> value;
    if (token().is(Token::BareIdentifier) &&
        (value = findValue(property.enumCases, token().text))) {
      impl_.consumeToken();
    } else if (token().is(Token::String)) {
      std::string text;
      if (parser_.parseString(&text)) return failure();
      if (text.empty()) return success();
      value = findValue(property.enumCases, text);
      if (!value)
        return parser_.emitError(loc, "invalid ")
               << property.name << " attribute specification: \"" << text << '"';
    } else {
      InFlightDiagnostic diag = parser_.emitError(loc);
      diag << "expected string or keyword containing one of the following enum values for "
              "attribute '"
           << property.name << "' [";
      for (const EnumCase& enumCase : property.enumCases)
        diag << (&enumCase == property.enumCases.begin() ? "" : ", ") << enumCase.keyword;
      return diag << "]";
    }
    result = IntegerAttr::get(IntegerType::get(parser_.getContext(), 32), *value);
    return success();
  }

  /// `[1, 2]` or `[true]`: the property's own kind tells which dense array it is.
  ParseResult parseDenseArray(const PropertyDescription& property, Attribute& result) {
    SourceLoc loc = parser_.getCurrentLocation();
    SmallVector<int64_t> values;
    bool isBool;
    if (impl_.parseDenseArrayBody(values, isBool)) return failure();
    TESKContext* context = parser_.getContext();
    SmallVector<Attribute, 3> candidates;
    if (isBool || values.empty()) {
      SmallVector<bool> flags;
      for (int64_t value : values) flags.push_back(value != 0);
      candidates.push_back(DenseBoolArrayAttr::get(context, flags));
    }
    if (!isBool) {
      candidates.push_back(DenseI64ArrayAttr::get(context, values));
      SmallVector<int32_t> narrow;
      for (int64_t value : values) narrow.push_back(static_cast<int32_t>(value));
      Attribute i32 = DenseI32ArrayAttr::get(context, narrow);
      bool fits = quab::all_of(values, [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; });
      if (property.isStorageKind && property.isStorageKind(i32) && !fits)
        return parser_.emitError(loc, "integer value is out of range");
      candidates.push_back(i32);
    }
    for (Attribute candidate : candidates) {
      if (property.isStorageKind && !property.isStorageKind(candidate)) continue;
      result = candidate;
      return success();
    }
    return parser_.emitError(loc, "invalid kind of attribute specified");
  }

  OpAsmParser& parser_;
  detail::OperationParser& impl_;
  FormatState& state_;
  const OpDescription& op_;
  ArrayRef<Element> format_;
  /// Where the function type was, which is where a wrong number of operand types is reported.
  SourceLoc typesLoc_;
};

}  // namespace

ParseResult parseWithFormat(OpAsmParser& parser, OperationState& state) {
  FormatState formatState(state);
  return FormatParser(parser, formatState).parse();
}

}  // namespace tesk
