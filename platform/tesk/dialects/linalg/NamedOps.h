// The named structured ops as rows of one table.
//
// A row gives an op's loops, the indexing map of each operand (inputs, then the one init) over
// those loops, with the op's strides and dilations where it has them, the iterator kind of each
// loop, and its scalar body as a few steps. Generalizing reads a row into a `linalg.generic`;
// specializing compares a generic op's maps, iterators and body with the rows.
//
// Casting rule for mixed element types: before the body each input element is converted to the
// element type of the init, integers by sign extension or truncation, floats by extension or
// truncation, an integer to a float and a float to an integer as signed numbers. Index elements
// take no conversion: an index input needs an index init. Other element types are refused.
#pragma once

#include "tesk/dialects/linalg/LinalgInterfaces.h"

namespace tesk::linalg {

/// A scalar function of a body step; `getScalarOpName` gives the op that computes it.
enum class ScalarFn : uint8_t {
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
};

/// What a step reads: input `index` (converted), the init's element, or step `index`'s value.
struct StepOperand {
  enum Kind : uint8_t { Input, Init, Step } kind;
  uint8_t index = 0;
};

/// One scalar op of a body; `rhs` is unused for a unary function.
struct BodyStep {
  ScalarFn fn;
  StepOperand lhs;
  StepOperand rhs;
};

struct NamedOpRow {
  StringRef name;
  unsigned numInputs;
  /// The loop names, separated by blanks, or null for an element-wise row whose loops are the
  /// init's dimensions and whose maps are identities (empty for a scalar input).
  const char* loops;
  /// One letter per loop: `p` parallel, `r` reduction.
  const char* iterators;
  /// The results of each operand's map, operands separated by `;`: loop names joined by `+`,
  /// each optionally times a number, `sN` (stride N) or `dN` (dilation N).
  const char* maps;
  /// How many strides and dilations the op takes; 0 when it takes none.
  unsigned numWindowDims;
  /// The last step's value is yielded; no steps yields input 0.
  ArrayRef<BodyStep> body;
};

ArrayRef<NamedOpRow> getNamedOpRows();
/// The row of the op named `name`; null if it has none.
const NamedOpRow* lookupNamedOp(StringRef name);
/// The same, without a search: the row the op's structured model holds.
const NamedOpRow* lookupNamedOp(OperationName name);

/// The op computing `fn` on elements of `type`; empty when there is none for that type.
StringRef getScalarOpName(ScalarFn fn, Type type);
/// How many operands `fn` takes.
unsigned getScalarFnArity(ScalarFn fn);
/// The one-step body that applies `fn` to the inputs.
ArrayRef<BodyStep> getScalarFnBody(ScalarFn fn);
/// The function an element-wise op of kind `kind` applies (`exp`, `add`, ...).
std::optional<ScalarFn> lookupElementwiseKind(StringRef kind);

/// The row's maps; `rank` is the init's rank for an element-wise row, and `inputIsScalar` tells
/// which inputs of such a row are scalars. Strides and dilations missing or short count as 1.
SmallVector<AffineMap> getRowIndexingMaps(const NamedOpRow& row, TESKContext* context,
                                          unsigned rank, ArrayRef<bool> inputIsScalar,
                                          ArrayRef<int64_t> strides, ArrayRef<int64_t> dilations);
SmallVector<IteratorType> getRowIteratorTypes(const NamedOpRow& row, unsigned rank);

/// Whether the casting rule converts `from` to `to`.
bool isCastable(Type from, Type to);

/// Adds the block of a named body to `region`, one argument per element type in
/// `elementTypes` (inputs, then the init), with its steps and its `linalg.yield`.
void buildRowBody(OpBuilder& builder, Location loc, Region& region, ArrayRef<BodyStep> body,
                  ArrayRef<Type> elementTypes);
/// Whether `block` is the body `buildRowBody` would build: the same ops in the same order on
/// the same operands, with nothing attached. Unknown when one of its ops has properties.
std::optional<bool> matchesRowBody(Block& block, ArrayRef<BodyStep> body,
                                   ArrayRef<Type> elementTypes);

}  // namespace tesk::linalg
