// The interface of structured ops: every transformation of them is written against `LinalgOp`.
//
// A structured op has loops, one indexing map per operand from the loops to that operand's
// elements, one iterator kind per loop, and a single-block body. Its operands are its inputs
// then its inits (destination style): on tensors result i is init i, updated; on buffers the op
// writes its inits and has no results.
#pragma once

#include "tesk/dialects/utils/IteratorType.h"
#include "tesk/ir/MutableOperandRange.h"
#include "tesk/ir/OpDefinition.h"
#include "tesk/ir/SideEffects.h"

namespace tesk::linalg {

using IteratorType = utils::IteratorType;

StringRef stringifyIteratorType(IteratorType kind);
std::optional<IteratorType> symbolizeIteratorType(StringRef text);

/// Fills the body of a structured op: the block arguments are passed, the builder points into
/// the block; the function must end the block with `linalg.yield`.
using BodyBuilderFn = function_ref<void(OpBuilder&, Location, ValueRange)>;

struct NamedOpRow;

struct LinalgOpMethods {
  SmallVector<AffineMap> (*getIndexingMaps)(Operation* op) = nullptr;
  SmallVector<IteratorType> (*getIteratorTypes)(Operation* op) = nullptr;
  /// The table row of a named op, found once per op class; null for the others.
  const NamedOpRow* row = nullptr;
};

class LinalgOp : public OpInterface<LinalgOp, LinalgOpMethods> {
 public:
  using OpInterface::OpInterface;

  // Operands: inputs, then inits.
  unsigned getNumDpsInputs() const;
  unsigned getNumDpsInits() const;
  OperandRange getDpsInputs() const;
  OperandRange getDpsInits() const;
  OpOperand* getDpsInputOperand(unsigned index) const;
  OpOperand* getDpsInitOperand(unsigned index) const;
  SmallVector<OpOperand*> getDpsInputOperands() const;
  /// The inits, as a range that can also change them.
  MutableOperandRange getDpsInitsMutable() const;
  bool isDpsInput(OpOperand* operand) const;
  bool isDpsInit(OpOperand* operand) const;
  /// The result of an init on tensors; null for a buffer init or an input.
  OpResult getTiedOpResult(OpOperand* init) const;
  OpOperand* getTiedOpOperand(OpResult result) const;
  /// No operand is a buffer and some are tensors / no operand is a tensor and some are buffers.
  bool hasPureTensorSemantics() const;
  bool hasPureBufferSemantics() const;
  /// Not a shaped value: the operand reads as one element wherever the loops are.
  bool isScalar(OpOperand* operand) const;
  /// The rank of the operand; 0 for a scalar.
  int64_t getRank(OpOperand* operand) const;
  /// The static sizes of the operand; empty for a scalar.
  ArrayRef<int64_t> getShape(OpOperand* operand) const;
  /// Some operand has a size known only at run time.
  bool hasDynamicShape() const;

  // Loops.
  SmallVector<AffineMap> getIndexingMapsArray() const {
    return getMethods()->getIndexingMaps(*this);
  }
  SmallVector<IteratorType> getIteratorTypesArray() const {
    return getMethods()->getIteratorTypes(*this);
  }
  AffineMap getMatchingIndexingMap(OpOperand* operand) const;
  unsigned getNumLoops() const;
  unsigned getNumParallelLoops() const;
  unsigned getNumReductionLoops() const;
  SmallVector<unsigned> getParallelDims() const;
  SmallVector<unsigned> getReductionDims() const;
  void getParallelDims(SmallVectorImpl<unsigned>& dims) const;
  void getReductionDims(SmallVectorImpl<unsigned>& dims) const;
  /// The results of every indexing map in operand order: from the loops to all operand sizes.
  AffineMap getLoopsToShapesMap() const;
  /// The inverse of `getLoopsToShapesMap` over the sizes that are just a loop: from all operand
  /// sizes to the loops. Null when some loop is no operand size.
  AffineMap getShapesToLoopsMap() const;
  /// Every operand size in operand order, `ShapedType::kDynamic` where unknown.
  SmallVector<int64_t> createFlatListOfOperandStaticDims() const;
  /// The extent of each loop read off the operand shapes; `kDynamic` where no static size gives
  /// it.
  SmallVector<int64_t> getStaticLoopRanges() const;

  // Body.
  Block* getBlock() const;
  /// The body arguments of the inputs / inits.
  ArrayRef<BlockArgument> getRegionInputArgs() const;
  ArrayRef<BlockArgument> getRegionOutputArgs() const;
  BlockArgument getMatchingBlockArgument(OpOperand* operand) const;
  /// Whether the body reads the element of `operand`.
  bool payloadUsesValueFromOperand(OpOperand* operand) const;
  /// Whether the body asks for loop positions through `linalg.index`.
  bool hasIndexSemantics() const;
};

/// The methods of every structured op of this dialect.
struct LinalgOpModel {
  /// The methods of the op named `opName`, with its row.
  static LinalgOpMethods getMethodsFor(StringRef opName);
  template <class Op>
  static const void* getModel() {
    static const LinalgOpMethods methods = getMethodsFor(Op::getOperationName());
    return &methods;
  }
};

/// Structured ops on buffers read every buffer operand and write their inits; on tensors they
/// have no effects.
struct StructuredEffectsModel {
  static const MemoryEffectOpInterfaceMethods& getMethods();
  template <class Op>
  static const void* getModel() {
    return &getMethods();
  }
};

}  // namespace tesk::linalg
