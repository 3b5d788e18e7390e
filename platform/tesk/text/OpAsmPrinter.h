// The service that custom op printers and format directives write through.
//
// It writes types and attributes as the term printer does, values by the names the print call
// gave them, and regions with their blocks, indented two blanks a level.
#pragma once

#include "tesk/ir/Operation.h"
#include "tesk/ir/TermPrinter.h"

namespace tesk {

namespace detail {
struct PrinterState;
}

class OpAsmPrinter : public TermPrinter {
 public:
  OpAsmPrinter(raw_ostream& os, detail::PrinterState& state);

  OpAsmPrinter& operator<<(StringRef text) {
    getStream() << text;
    return *this;
  }
  OpAsmPrinter& operator<<(const char* text) { return *this << StringRef(text); }
  OpAsmPrinter& operator<<(char character) {
    getStream() << character;
    return *this;
  }
  template <std::integral Integer>
  OpAsmPrinter& operator<<(Integer number) {
    getStream() << number;
    return *this;
  }
  OpAsmPrinter& operator<<(Type type) {
    printType(type);
    return *this;
  }
  OpAsmPrinter& operator<<(Attribute attr) {
    printAttribute(attr);
    return *this;
  }
  OpAsmPrinter& operator<<(Value value) {
    printOperand(value);
    return *this;
  }

  /// `%0`, `%0#1`, `%arg0`; `<<UNKNOWN SSA VALUE>>` for a value from outside what is printed.
  void printOperand(Value value);
  /// The values with ", " in between.
  void printOperands(ValueRange values);
  /// An integer or float without its type; any other attribute as it is.
  void printAttributeWithoutType(Attribute attr);
  /// ` {a = 1, flag}` without the `elided` names; nothing when nothing is left.
  void printOptionalAttrDict(ArrayRef<NamedAttribute> attrs, ArrayRef<StringRef> elided = {});
  /// ` attributes {a = 1}`, or nothing.
  void printOptionalAttrDictWithKeyword(ArrayRef<NamedAttribute> attrs,
                                        ArrayRef<StringRef> elided = {});
  /// The attributes of `op` as its format writes them: inherent then discardable ones, without
  /// `elided`, the operand segment sizes, and properties that equal their defaults.
  void printOptionalAttrDict(Operation* op, ArrayRef<StringRef> elided = {});
  void printOptionalAttrDictWithKeyword(Operation* op, ArrayRef<StringRef> elided = {});

  /// `{`, the blocks, `}`. The entry block's label is left out when it has no arguments, or when
  /// `printEntryBlockArgs` is false because the op writes them itself; an entry block without
  /// arguments and ops is dropped unless `printEmptyBlock`. Without `printBlockTerminators` the
  /// last op of each block is left out, for an implicit terminator the parser adds back.
  void printRegion(Region& region, bool printEntryBlockArgs = true, bool printEmptyBlock = false,
                   bool printBlockTerminators = true);
  /// `%arg0: i32`
  void printRegionArgument(BlockArgument argument);
  /// `(%arg0: i32, %arg1: f32)`
  void printBlockArgumentList(Block& block);

  /// `(operand types) -> result types`
  void printFunctionalType(Operation* op);
  void printFunctionalType(TypeRange inputs, TypeRange results);
  /// `-> T`, or `-> (A, B)` for none or several.
  void printArrowTypeList(TypeRange types);
  /// A bare keyword when it reads as one, else a quoted string.
  void printKeywordOrString(StringRef keyword);

  /// A line break, then the current indentation.
  void printNewline();
  void increaseIndent() { indent_ += 2; }
  void decreaseIndent() { indent_ = indent_ >= 2 ? indent_ - 2 : 0; }

  /// A nested op with its results, in its custom form when it has one and its invariants hold,
  /// else in the generic form.
  void printCustomOrGenericOp(Operation* op);
  /// A nested op with its results, in the generic form.
  void printGenericOp(Operation* op);

  detail::PrinterState& getState() { return state_; }

 protected:
  void printAffineMapAttr(AffineMapAttr map) override;

 private:
  void printResults(Operation* op);
  void printGenericBody(Operation* op);
  void printGenericProperties(Operation* op);
  void printBlock(Block& block, unsigned number, bool printLabel, bool printTerminator = true);

  detail::PrinterState& state_;
  unsigned indent_ = 0;
};

/// Whether `op` is registered and has what its custom form reads: operand, result and region
/// groups that fit its description, operand segment sizes that add up, no null operand, every
/// required property, and properties of their storage kind that pass their checks. Reports
/// nothing.
bool hasPrintableInvariants(Operation* op);

}  // namespace tesk
