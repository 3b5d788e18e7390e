// The reader of ops, regions and the values they define. Only the text layer includes this.
#pragma once

#include <vector>

#include "tesk/ir/OperationState.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/ParserImpl.h"

namespace tesk::detail {

class OperationParser : public Parser {
 public:
  using UnresolvedOperand = OpAsmParser::UnresolvedOperand;
  using Argument = OpAsmParser::Argument;

  explicit OperationParser(ParserState& state);
  /// Destroys what is left of forward references after a failure.
  ~OperationParser();

  /// Ops and alias definitions up to the end of the input, appended to `block`.
  ParseResult parseTopLevel(Block* block);

  ParseResult parseSSAUse(UnresolvedOperand& result, bool allowResultNumber);
  /// The value that `operand` names, of type `type`; a placeholder while it is not yet defined.
  Value resolveSSAUse(const UnresolvedOperand& operand, Type type);
  ParseResult parseArgument(Argument& result, bool allowType);
  ParseResult parseRegion(Region& region, ArrayRef<Argument> entryArgs);

 private:
  /// What a name stands for: results of an op, or one block argument.
  struct Definition {
    Operation* op = nullptr;
    unsigned start = 0;
    unsigned count = 1;
    Value argument;

    Value get(unsigned number) const {
      return op ? Value(op->getResult(start + number)) : argument;
    }
  };
  /// A use of a name that was not yet defined.
  struct ForwardRef {
    StringRef name;
    unsigned number;
    SourceLoc loc;
    Operation* placeholder;
  };
  struct Scope {
    /// Names point into the buffer, which outlives the reading.
    DenseMap<StringRef, Definition> definitions;
    /// In the order of first use, so that errors do not depend on hashing. Resolved ones have
    /// no placeholder left.
    std::vector<ForwardRef> forwardRefs;
    DenseMap<StringRef, SmallVector<unsigned, 1>> forwardRefsByName;
    unsigned numPendingForwardRefs = 0;
    /// The region of an op isolated from above sees no name from outside.
    bool isolated = false;
  };
  struct ResultBinding {
    StringRef name;
    unsigned count;
    SourceLoc loc;
  };

  ParseResult parseAliasDefinition();
  ParseResult parseOperation();
  Operation* parseGenericOperation(Location loc);
  /// What follows the name: operands, properties, regions, attributes and the type.
  Operation* parseGenericOperationBody(OperationState& state);
  Operation* parseCustomOperation(Location loc);
  /// Moves inherent attributes out of the attribute list into the record, and checks them.
  ParseResult moveInherentAttributes(OperationState& state, SourceLoc loc);
  ParseResult inferResultTypes(OperationState& state);
  Operation* createOperation(OperationState& state);
  ParseResult parseBlockLabel(Block* block, DenseMap<std::string, bool>& names);
  ParseResult parseBlockBody(Block* block);

  void pushScope(bool isolated = false) { scopes_.emplace_back().isolated = isolated; }
  /// Hands what is still undefined to the enclosing scope, unless it is isolated.
  ParseResult popScope();
  /// Adds the terminator that the text may leave out.
  void addImplicitTerminators(Operation* op);
  ParseResult define(StringRef name, Definition definition, SourceLoc loc);
  ParseResult defineArgument(const Argument& argument, Block* block);
  ParseResult reportUndefined();
  ForwardRef* findForwardRef(StringRef name, unsigned number);
  void addForwardRef(Scope& scope, ForwardRef ref);

  std::vector<Scope> scopes_;
  Block* block_ = nullptr;
  /// Whether the regions about to be read belong to an op isolated from above.
  bool regionsIsolated_ = false;
};

}  // namespace tesk::detail
