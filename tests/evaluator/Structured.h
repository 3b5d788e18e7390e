// What the structured ops of the evaluator share: the casting rule, the scalar functions of
// named ops, and the operands as inputs and inits.
//
// Casting rule for mixed element types: each input element is converted to the init's element
// type before it is used, integers by sign extension or truncation, floats by rounding, between
// the two as signed numbers.
#pragma once

#include "Machine.h"

namespace tesk::eval {

Bits convert(Bits value, Elem from, Elem to);

/// The scalar functions of named ops, computed in the init's element type.
enum class Fn {
  Add,
  Sub,
  Mul,
  Div,
  DivUnsigned,
  Max,
  Min,
  Pow,
  Exp,
  Log,
  Abs,
  Neg,
  Floor,
  Ceil,
  Sqrt,
  Rsqrt,
  Tanh,
  Erf,
  Square,
  Copy,
};
/// Float maximum and minimum propagate NaN and order -0 below +0; integers compare signed.
Bits apply(Fn fn, Elem e, Bits a, Bits b);

/// The operands of a structured op: inputs as given, outputs as fresh copies of the inits on
/// tensors or the buffers themselves.
struct Structured {
  std::vector<RValue*> ins;
  std::vector<RValue> outs;
  std::vector<Elem> inElems;
  std::vector<Elem> outElems;
};
/// `s.imm` holds the number of inputs.
Structured prepare(Frame& frame, const Step& s);
/// Hands the inits on tensors on as the results.
void finish(Frame& frame, const Step& s, Structured& st);

/// Reads an element, or the scalar itself; `defined` learns whether it was.
Bits read(const RValue& value, const int64_t* index, bool& defined);
void writeAt(const RValue& value, const int64_t* index, Bits bits, bool defined);
void requireShape(const RValue& value, const std::vector<int64_t>& shape, const char* what);

/// The inputs come first, then the inits; an op without operand groups has one of each.
int64_t numInputs(Operation* op);
/// Prepares `s` to run with `run`, its inputs counted.
void compileStructured(Step& s, Handler run);

}  // namespace tesk::eval
