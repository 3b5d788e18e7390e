/*
 * Reads operations and their nested regions from the token stream into the current block. The
 * quoted generic form and the registered custom form both fill an OperationState, move inherent
 * attributes into its properties and end in createOperation. Names go into the innermost of a
 * stack of scopes, one per open region and one for the top level. A use ahead of its definition
 * gets a placeholder op, which define replaces; popScope hands the rest outward, and an isolated
 * region or the end of the input reports them. Nested parsing overwrites block_ and
 * regionsIsolated_, so both are restored.
 */
#include "tesk/text/ParserOps.h"

#include "tesk/ir/OpDefinition.h"
#include "tesk/ir/Properties.h"
#include "tesk/text/Format.h"

namespace tesk::detail {

namespace {

/// The op that stands for a value used before its definition. It never joins a block.
constexpr StringRef kPlaceholderName = "text.placeholder";

// Both spellings name the same thing: how many operands each declared operand group takes.
bool isSegmentsName(StringRef name) {
  return name == "operandSegmentSizes" || name == "operand_segment_sizes";
}

}  // namespace

OperationParser::OperationParser(ParserState& state) : Parser(state) {}

// After a failed parse some placeholders may be pending, and operations may still use them. The
// uses are dropped first, since an op with live uses must not be destroyed. A null placeholder was
// already replaced or handed to an outer scope.
OperationParser::~OperationParser() {
  for (Scope& scope : scopes_) {
    for (ForwardRef& ref : scope.forwardRefs) {
      if (!ref.placeholder) continue;
      ref.placeholder->dropAllUses();
      ref.placeholder->destroy();
    }
  }
}

ParseResult OperationParser::parseTopLevel(Block* block) {
  // The scope pushed next stays on the stack until the parser is destroyed. It gives popScope an
  // outer scope to hand references to. On failure, operations already read remain in `block`.
  block_ = block;
  pushScope();
  while (!getToken().is(Token::Eof)) {
    bool isAlias =
        getToken().is(Token::HashIdentifier) || getToken().is(Token::ExclamationIdentifier);
    if (isAlias ? parseAliasDefinition() : parseOperation()) return failure();
  }
  return reportUndefined();
}

ParseResult OperationParser::parseAliasDefinition() {
  // A copy, because the name is still needed for the error message after consumeToken has replaced
  // the current token.
  Token token = getToken();
  bool isType = token.is(Token::ExclamationIdentifier);
  // The leading `!` or `#` is cut off, so `!t` is stored as `t`. Types and attributes have
  // separate maps, so `!t` and `#t` can exist side by side.
  std::string name(token.text.substr(1));
  SourceLoc loc = getSourceLoc();
  consumeToken();
  if (parseToken(Token::Equal, "expected '=' in alias definition")) return failure();
  if (isType ? state_.typeAliases.contains(name) : state_.attributeAliases.contains(name))
    return emitError(loc, quab::concat("redefinition of alias '", token.text, "'"));
  if (isType) {
    Type type = parseType();
    if (!type) return failure();
    // The alias is entered after its value has been read, so it is not yet in the map while its
    // own definition is parsed.
    state_.typeAliases[name] = type;
  } else {
    Attribute attr = parseAttribute();
    if (!attr) return failure();
    state_.attributeAliases[name] = attr;
  }
  return success();
}

//===--- Values ------------------------------------------------------------------------------===//

ParseResult OperationParser::parseSSAUse(UnresolvedOperand& result, bool allowResultNumber) {
  const Token& token = getToken();
  if (!token.is(Token::PercentIdentifier)) return emitError("expected SSA operand");
  result.location = getSourceLoc();
  // `%a#2` splits into the name `%a` and the number 2. Without a `#` the name is the whole token
  // and the number is 0. The name keeps its `%`, and scopes use it in that form as their key.
  size_t hash = token.text.find('#');
  result.name = token.text.substr(0, hash);
  result.number = 0;
  if (hash != StringRef::npos) {
    if (!allowResultNumber) return emitError("expected a name without a result number");
    StringRef digits = token.text.substr(hash + 1);
    auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), result.number);
    // Covers a `#` with no digits after it as well as a number too large for the field.
    if (error != std::errc()) return emitError("invalid SSA value result number");
  }
  consumeToken();
  return success();
}

OperationParser::ForwardRef* OperationParser::findForwardRef(StringRef name, unsigned number) {
  // Runs from the innermost scope outward; `i--` tests before it decrements, so index 0 is visited
  // too. An isolated scope is itself searched, but nothing beyond it.
  for (size_t i = scopes_.size(); i--;) {
    // Scopes with nothing pending skip the lookup by name. The map holds indices into forwardRefs,
    // which remain valid when that list grows.
    const SmallVector<unsigned, 1>* indices =
        scopes_[i].numPendingForwardRefs ? scopes_[i].forwardRefsByName.find(name) : nullptr;
    for (unsigned index : indices ? ArrayRef<unsigned>(*indices) : ArrayRef<unsigned>()) {
      ForwardRef& ref = scopes_[i].forwardRefs[index];
      if (ref.placeholder && ref.number == number) return &ref;
    }
    if (scopes_[i].isolated) break;
  }
  return nullptr;
}

void OperationParser::addForwardRef(Scope& scope, ForwardRef ref) {
  // The current size is the index the new entry is about to get, so it has to be recorded before
  // the push below.
  scope.forwardRefsByName[ref.name].push_back(scope.forwardRefs.size());
  ++scope.numPendingForwardRefs;
  scope.forwardRefs.push_back(std::move(ref));
}

Value OperationParser::resolveSSAUse(const UnresolvedOperand& operand, Type type) {
  StringRef name = operand.name;
  auto typeMismatch = [&](Type expected, Type found) {
    (void)emitError(operand.location, quab::concat("use of value '", name,
                                                   "' expects different type than prior "
                                                   "uses: ",
                                                   expected, " vs ", found));
    return Value();
  };
  // Definitions come first, then a placeholder already pending for the same name and number, then
  // a new placeholder. The nearest scope that defines the name decides: if its number or type does
  // not fit, the search fails instead of going further out.
  for (size_t i = scopes_.size(); i--;) {
    const Definition* definition = scopes_[i].definitions.find(name);
    if (!definition) {
      if (scopes_[i].isolated) break;
      continue;
    }
    // For `%a:2` the numbers 0 and 1 exist, so `%a#2` is refused.
    if (operand.number >= definition->count)
      return fail(operand.location, quab::concat("result number ", operand.number, " of '", name,
                                                 "' is out of range"));
    Value value = definition->get(operand.number);
    if (value.getType() != type) return typeMismatch(type, value.getType());
    return value;
  }
  if (ForwardRef* ref = findForwardRef(name, operand.number)) {
    Value placeholder = ref->placeholder->getResult(0);
    if (placeholder.getType() != type) return typeMismatch(type, placeholder.getType());
    return placeholder;
  }
  // The placeholder has a single result of the type this use expects. That type is what later
  // uses, and finally the definition, are compared with. `%a#0` and `%a#1` get separate
  // placeholders.
  Operation* placeholder =
      Operation::create(operand.location, OperationName(kPlaceholderName, getContext()), type, {},
                        nullptr, nullptr, 0);
  // Recorded in the innermost scope even though the definition may follow further out; popScope
  // moves it there when the region ends.
  addForwardRef(scopes_.back(), {name, operand.number, operand.location, placeholder});
  return placeholder->getResult(0);
}

ParseResult OperationParser::define(StringRef name, Definition definition, SourceLoc loc) {
  Scope& scope = scopes_.back();
  // The lookup creates an empty entry for a new name, so a null op and a null argument mean "not
  // defined yet". Only this scope is checked: a nested region may reuse a name from outside and
  // hide it.
  Definition& slot = scope.definitions[name];
  if (slot.op || slot.argument)
    return emitError(loc, quab::concat("redefinition of SSA value '", name, "'"));
  slot = definition;
  if (scope.numPendingForwardRefs == 0) return success();
  const SmallVector<unsigned, 1>* indices = scope.forwardRefsByName.find(name);
  if (!indices) return success();
  // These uses come from this scope or from nested regions that have already closed. Each number
  // is settled separately: after `%a#1` was used early, `%a:2 = ...` replaces that placeholder
  // with the second of its values.
  for (unsigned index : *indices) {
    ForwardRef& ref = scope.forwardRefs[index];
    if (!ref.placeholder) continue;
    if (ref.number >= definition.count)
      return emitError(
          ref.loc, quab::concat("result number ", ref.number, " of '", name, "' is out of range"));
    Value value = definition.get(ref.number);
    Type expected = ref.placeholder->getResult(0).getType();
    if (value.getType() != expected)
      return emitError(ref.loc, quab::concat("use of value '", name,
                                             "' expects different type than prior uses: ", expected,
                                             " vs ", value.getType()));
    // The uses have to move to the real value before the placeholder can be destroyed.
    ref.placeholder->getResult(0).replaceAllUsesWith(value);
    ref.placeholder->destroy();
    ref.placeholder = nullptr;
    --scope.numPendingForwardRefs;
  }
  // The list entries themselves stay behind with null placeholders, because removing them would
  // shift the indices held under other names.
  scope.forwardRefsByName.erase(name);
  return success();
}

ParseResult OperationParser::popScope() {
  // What an isolated region leaves undefined cannot come from outside.
  if (scopes_.back().isolated && reportUndefined()) return failure();
  // The scope is taken off the stack first, so that `scopes_.back()` below means the enclosing
  // one. If the check above failed, the scope stays on the stack and the destructor cleans up its
  // placeholders.
  Scope inner = std::move(scopes_.back());
  scopes_.pop_back();
  for (ForwardRef& ref : inner.forwardRefs) {
    if (!ref.placeholder) continue;
    addForwardRef(scopes_.back(), std::move(ref));
    // From here on the outer scope's entry alone is responsible for the placeholder.
    ref.placeholder = nullptr;
  }
  return success();
}

ParseResult OperationParser::reportUndefined() {
  // Looks at the innermost scope alone and reports the first pending use in the order of the list.
  // A number other than 0 is shown, as in `%a#1`.
  for (const ForwardRef& ref : scopes_.back().forwardRefs) {
    if (!ref.placeholder) continue;
    std::string name(ref.name);
    if (ref.number != 0) name += quab::concat("#", ref.number);
    return emitError(ref.loc, quab::concat("use of undeclared SSA value name '", name, "'"));
  }
  return success();
}

ParseResult OperationParser::parseArgument(Argument& result, bool allowType) {
  if (parseSSAUse(result.ssaName, /*allowResultNumber=*/false)) return failure();
  // Without a type here, the caller has to fill in `result.type` before defineArgument, which
  // refuses an argument that has none.
  if (!allowType) return success();
  if (parseToken(Token::Colon, "expected ':' and the type of the argument")) return failure();
  result.type = parseType();
  return failure(!result.type);
}

ParseResult OperationParser::defineArgument(const Argument& argument, Block* block) {
  if (!argument.type) return emitError(argument.ssaName.location, "argument has no type");
  BlockArgument value = block->addArgument(argument.type, argument.ssaName.location);
  // An argument is a definition without an op: one value, so number 0 is the only valid one.
  return define(argument.ssaName.name, {nullptr, 0, 1, value}, argument.ssaName.location);
}

//===--- Regions and blocks ------------------------------------------------------------------===//

ParseResult OperationParser::parseRegion(Region& region, ArrayRef<Argument> entryArgs) {
  NestingGuard guard(*this);
  if (guard.failed() || parseToken(Token::LBrace, "expected '{' to begin a region"))
    return failure();
  // parseBlockBody points block_ at each inner block. Without the restore below, the operation
  // owning this region would be appended inside itself.
  Block* enclosing = block_;
  pushScope(regionsIsolated_);
  // The body runs in a lambda so that every early return still reaches the lines that restore
  // block_ and pop the scope.
  ParseResult result = [&]() -> ParseResult {
    // `{}` gives a region with no blocks at all. With entry arguments a block is created even for
    // an empty body, since it has to carry them.
    if (entryArgs.empty() && consumeIf(Token::RBrace)) return success();
    auto* block = new Block();
    region.push_back(block);
    for (const Argument& argument : entryArgs)
      if (defineArgument(argument, block)) return failure();
    // Lives as long as this region, so another region may use the same block names.
    DenseMap<std::string, bool> blockNames;
    if (getToken().is(Token::CaretIdentifier)) {
      // The entry arguments are already on the first block; a label could declare a second set.
      if (!entryArgs.empty()) return emitError("invalid block name in region with named arguments");
      if (parseBlockLabel(block, blockNames)) return failure();
    }
    if (parseBlockBody(block)) return failure();
    while (getToken().is(Token::CaretIdentifier)) {
      block = new Block();
      region.push_back(block);
      if (parseBlockLabel(block, blockNames) || parseBlockBody(block)) return failure();
    }
    return parseToken(Token::RBrace, "expected '}' to end a region");
  }();
  block_ = enclosing;
  // Runs after a failed body too. The check for undefined names may then find more, but emitError
  // keeps the first message.
  if (popScope()) return failure();
  return result;
}

ParseResult OperationParser::parseBlockLabel(Block* block, DenseMap<std::string, bool>& names) {
  std::string name(getToken().text);
  if (names.contains(name)) return emitError(quab::concat("redefinition of block '", name, "'"));
  names[name] = true;
  consumeToken();
  // The parentheses are optional: `^a:` and `^a(%x: i32):` are both accepted. Each argument is
  // defined as soon as it is read, so a repeated name in one label is caught.
  if (getToken().is(Token::LParen) &&
      parseCommaSeparatedList(Delimiter::Paren, [&]() -> ParseResult {
        Argument argument;
        return failure(parseArgument(argument, /*allowType=*/true) ||
                       defineArgument(argument, block));
      }))
    return failure();
  return parseToken(Token::Colon, "expected ':' after the block name");
}

ParseResult OperationParser::parseBlockBody(Block* block) {
  block_ = block;
  // The stopping token is left for parseRegion. Stopping at the end of the input as well makes an
  // unclosed region report its missing `}` rather than a missing operation name.
  while (!getToken().is(Token::RBrace) && !getToken().is(Token::CaretIdentifier) &&
         !getToken().is(Token::Eof))
    if (parseOperation()) return failure();
  return success();
}

//===--- Operations --------------------------------------------------------------------------===//

ParseResult OperationParser::parseOperation() {
  NestingGuard guard(*this);
  if (guard.failed()) return failure();
  // Taken before the result names, so the operation's location is where its statement begins.
  Location loc = getLoc();
  SmallVector<ResultBinding> bindings;
  uint64_t numBound = 0;
  if (getToken().is(Token::PercentIdentifier)) {
    if (parseCommaSeparatedList(
            Delimiter::None,
            [&]() -> ParseResult {
              const Token& token = getToken();
              if (!token.is(Token::PercentIdentifier)) return emitError("expected result name");
              if (token.text.find('#') != StringRef::npos)
                return emitError("expected a result name without a result number");
              // Built before consumeToken, which replaces the token that `token` refers to.
              ResultBinding binding{token.text, 1, getSourceLoc()};
              consumeToken();
              if (consumeIf(Token::Colon)) {
                SourceLoc countLoc = getSourceLoc();
                int64_t count;
                if (parseInt64(count)) return failure();
                if (count < 1 || count > INT32_MAX)
                  return emitError(countLoc, "expected a positive number of results");
                binding.count = count;
              }
              // The sum is 64 bits wide, as several counts of up to INT32_MAX could overflow a
              // narrower one.
              numBound += binding.count;
              bindings.push_back(binding);
              return success();
            }) ||
        parseToken(Token::Equal, "expected '=' after the result names"))
      return failure();
  }

  Operation* op = nullptr;
  if (getToken().is(Token::String)) {
    op = parseGenericOperation(loc);
  } else if (getToken().is(Token::BareIdentifier)) {
    op = parseCustomOperation(loc);
  } else {
    return emitError("expected operation name");
  }
  if (!op) return failure();

  // Results may be left without names, but once one is named the names have to cover them all.
  if (!bindings.empty() && numBound != op->getNumResults())
    return emitError(loc, quab::concat("operation defines ", op->getNumResults(),
                                       " results but was provided ", numBound, " to bind"));
  unsigned start = 0;
  // Names take consecutive slices of the results: in `%a, %b:2 = ...`, `%a` gets result 0 and `%b`
  // gets results 1 and 2. This happens after the operation is complete, so a use of its own result
  // inside it has gone through a placeholder.
  for (const ResultBinding& binding : bindings) {
    if (define(binding.name, {op, start, binding.count, {}}, binding.loc)) return failure();
    start += binding.count;
  }
  return success();
}

Operation* OperationParser::parseGenericOperation(Location loc) {
  std::optional<std::string> name = getToken().getStringValue();
  if (!name || name->empty()) return fail("expected a non-empty operation name");
  // For `x.y` the dialect `x` is loaded before the OperationState is built from the name, so that
  // an operation it registers can be found. A name without a dot loads nothing.
  if (size_t dot = name->find('.'); dot != std::string::npos)
    getContext()->getOrLoadDialect(StringRef(*name).substr(0, dot));
  consumeToken();
  OperationState state(loc, StringRef(*name));
  // parseRegion reads this flag for each region of the operation. The old value is put back
  // because the enclosing operation may have more regions to parse.
  bool enclosingIsolated =
      std::exchange(regionsIsolated_, state.name.hasTrait<OpTrait::IsolatedFromAbove>());
  Operation* op = parseGenericOperationBody(state);
  regionsIsolated_ = enclosingIsolated;
  return op;
}

Operation* OperationParser::parseGenericOperationBody(OperationState& state) {
  // Operands are kept as names, because their types come last, in the function type after the
  // colon.
  SmallVector<UnresolvedOperand> operands;
  if (parseCommaSeparatedList(
          Delimiter::Paren,
          [&] { return parseSSAUse(operands.emplace_back(), /*allowResultNumber=*/true); },
          "operand list"))
    return nullptr;

  Attribute properties;
  SourceLoc propertiesLoc = getSourceLoc();
  if (consumeIf(Token::Less)) {
    // Taken again after `<`, so that errors point at the attribute and not at the bracket.
    propertiesLoc = getSourceLoc();
    properties = parseAttribute();
    if (!properties || parseToken(Token::Greater, "expected '>' to end the properties"))
      return nullptr;
  }
  if (consumeIf(Token::LParen)) {
    do {
      // The region belongs to `state` from the start, so an early return here does not leak it.
      if (parseRegion(*state.addRegion(), {})) return nullptr;
    } while (consumeIf(Token::Comma));
    if (parseToken(Token::RParen, "expected ')' to end the region list")) return nullptr;
  }
  SourceLoc attributesLoc = getSourceLoc();
  if (getToken().is(Token::LBrace) && parseAttributeDict(state.attributes)) return nullptr;
  if (parseToken(Token::Colon, "expected ':' and the type of the operation")) return nullptr;

  SourceLoc typeLoc = getSourceLoc();
  Type type = parseType();
  if (!type) return nullptr;
  auto function = dyn_cast<FunctionType>(type);
  if (!function) return fail(typeLoc, "expected a function type");
  // The loop below indexes the inputs by operand, so the counts have to agree first. In `(%x, %y)
  // : (i32, f32) -> i32`, `%x` is resolved as i32 and `%y` as f32.
  if (function.getInputs().size() != operands.size())
    return fail(typeLoc, quab::concat("expected ", operands.size(), " operand types but had ",
                                      function.getInputs().size()));
  for (size_t i = 0; i < operands.size(); ++i) {
    Value value = resolveSSAUse(operands[i], function.getInputs()[i]);
    if (!value) return nullptr;
    state.operands.push_back(value);
  }
  state.addTypes(function.getResults());

  if (properties) {
    const OpDescription* description = state.name.getDescription();
    if (!description || description->getPropertiesSize() == 0)
      return fail(propertiesLoc, "this operation has empty properties");
    if (failed(properties::setFromAttr(*description, state.getOrAddRawProperties(), properties,
                                       [&] { return emitError(propertiesLoc); }))) {
      (void)ensureError(propertiesLoc, "invalid properties");
      return nullptr;
    }
  }
  // Comes after the `<...>` properties have been set, since both write to the same record.
  if (moveInherentAttributes(state, attributesLoc)) return nullptr;
  return createOperation(state);
}

Operation* OperationParser::parseCustomOperation(Location loc) {
  SourceLoc nameLoc = getSourceLoc();
  StringRef name = getToken().text;
  std::optional<RegisteredOperationName> registered =
      RegisteredOperationName::lookup(name, getContext());
  // The dialect is loaded only if the first lookup finds nothing, and the name is then looked up
  // once more.
  if (size_t dot = name.find('.'); !registered && dot != StringRef::npos) {
    getContext()->getOrLoadDialect(name.substr(0, dot));
    registered = RegisteredOperationName::lookup(name, getContext());
  }
  if (!registered) return fail(quab::concat("custom op '", name, "' is unknown"));
  const OpDescription& description = *registered->getDescription();
  if (!description.hooks.parse && description.format.empty())
    return fail(
        quab::concat("op '", name, "' has no custom form and must be written in the generic form"));
  consumeToken();

  OperationState state(loc, *registered);
  OpAsmParser parser(*this, name, nameLoc);
  bool enclosingIsolated =
      std::exchange(regionsIsolated_, registered->hasTrait<OpTrait::IsolatedFromAbove>());
  // A parse hook takes precedence over the declarative format.
  ParseResult parsed = description.hooks.parse ? description.hooks.parse(parser, state)
                                               : parseWithFormat(parser, state);
  regionsIsolated_ = enclosingIsolated;
  if (failed(parsed)) {
    (void)ensureError(nameLoc, quab::concat("failed to parse custom op '", name, "'"));
    return nullptr;
  }
  if (moveInherentAttributes(state, nameLoc)) return nullptr;
  // Follows moveInherentAttributes because inference reads the properties. A parse hook gets no
  // inference here and has to add the result types itself.
  if (!description.hooks.parse && inferResultTypes(state)) return nullptr;
  return createOperation(state);
}

ParseResult OperationParser::moveInherentAttributes(OperationState& state, SourceLoc loc) {
  const OpDescription* description = state.name.getDescription();
  // An operation without a description has no known properties, so its attributes stay as they
  // are.
  if (!description || state.attributes.empty()) return success();
  auto emitPrefixed = [&] { return emitError(loc) << "'" << description->name << "' op "; };
  if (failed(properties::verifyInherentAttrs(*description, state.attributes, emitPrefixed)))
    return ensureError(loc, "invalid inherent attribute");

  NamedAttrList discardable;
  for (const NamedAttribute& entry : state.attributes) {
    StringRef name = entry.getName();
    int index = properties::findProperty(*description, name);
    // Segment sizes are accepted under either spelling, even if they are not listed as a property.
    bool isSegments = description->hasOperandSegments && isSegmentsName(name);
    if (index < 0 && !isSegments) {
      discardable.push_back(entry);
      continue;
    }
    // A value of the wrong kind would be dropped; say so instead.
    const PropertyDescription* property = index >= 0 ? &description->properties[index] : nullptr;
    if (property && property->isStorageKind && !property->isStorageKind(entry.getValue()))
      return emitError(loc, quab::concat("Invalid attribute `", name,
                                         "` in property conversion: ", entry.getValue()));
    auto sizes = dyn_cast<DenseI32ArrayAttr>(entry.getValue());
    // The length is compared with the declared operand groups, not the operands given: three
    // groups need three sizes, such as 1, 0 and 2 for three operands.
    if (isSegments && (!sizes || sizes.getValue().size() != description->operands.size()))
      return emitError(
          loc, quab::concat("for `operandSegmentSizes`: expected a dense i32 array "
                            "of ",
                            description->operands.size(), " elements, but got ", entry.getValue()));
    properties::setInherentAttr(*description, state.getOrAddRawProperties(), name,
                                entry.getValue());
  }
  // Replaced after the loop, which is still reading the old list.
  state.attributes = std::move(discardable);
  return success();
}

ParseResult OperationParser::inferResultTypes(OperationState& state) {
  const OpDescription& description = *state.name.getDescription();
  // Types already given by the text are kept. Without declared results or a hook there is nothing
  // to infer, which is not an error.
  if (!state.types.empty() || description.results.empty() || !description.hooks.inferReturnTypes)
    return success();
  void* record = state.getOrAddRawProperties();
  // Defaults are filled in before the hook runs, because it is handed this record.
  properties::populateDefaultProperties(getContext(), description, record);
  SmallVector<Region*> regions;
  for (auto& region : state.regions) regions.push_back(region.get());
  // Stays null when no discardable attributes are left.
  DictionaryAttr attributes;
  if (!state.attributes.empty()) attributes = DictionaryAttr::get(getContext(), state.attributes);
  SmallVector<Type> inferred;
  if (failed(description.hooks.inferReturnTypes(getContext(), state.location, state.operands,
                                                attributes, record, RegionRange(regions),
                                                inferred)))
    return ensureError(state.location, "failed to infer the result types");
  state.addTypes(inferred);
  return success();
}

Operation* OperationParser::createOperation(OperationState& state) {
  Operation* op = Operation::create(state);
  addImplicitTerminators(op);
  // parseRegion has restored block_ by now, so the operation lands in the block where its text
  // began, behind any nested operations' own blocks.
  block_->push_back(op);
  return op;
}

void OperationParser::addImplicitTerminators(Operation* op) {
  const OpDescription* description = op->getDescription();
  if (!description || description->implicitTerminator.empty()) return;
  StringRef terminator = description->implicitTerminator;
  for (Region& region : op->getRegions()) {
    // Regions with no block or with several are left alone, so `{}` gets no terminator.
    if (!region.hasOneBlock()) continue;
    Block& block = region.front();
    // `empty()` has to come first, as an empty block has no last operation. A terminator written
    // out in the text is kept and not doubled.
    if (!block.empty() && block.back().getName().getStringRef() == terminator) continue;
    block.push_back(Operation::create(OperationState(op->getLoc(), terminator)));
  }
}

}  // namespace tesk::detail
