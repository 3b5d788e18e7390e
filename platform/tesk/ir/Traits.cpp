#include <set>
#include <string>

#include "tesk/ir/OpDefinition.h"

namespace tesk::OpTrait {

namespace {

LogicalResult expectCount(Operation* op, unsigned actual, unsigned expected, StringRef what) {
  if (actual == expected) return success();
  return op->emitOpError("requires ")
         << expected << ' ' << what << (expected == 1 ? "" : "s") << " but found " << actual;
}

}  // namespace

LogicalResult ZeroOperands::verify(Operation* op) {
  return expectCount(op, op->getNumOperands(), 0, "operand");
}
LogicalResult OneOperand::verify(Operation* op) {
  return expectCount(op, op->getNumOperands(), 1, "operand");
}
LogicalResult ZeroResults::verify(Operation* op) {
  return expectCount(op, op->getNumResults(), 0, "result");
}
LogicalResult OneResult::verify(Operation* op) {
  return expectCount(op, op->getNumResults(), 1, "result");
}
LogicalResult ZeroRegions::verify(Operation* op) {
  return expectCount(op, op->getNumRegions(), 0, "region");
}
LogicalResult OneRegion::verify(Operation* op) {
  return expectCount(op, op->getNumRegions(), 1, "region");
}

LogicalResult IsTerminator::verify(Operation* op) {
  Block* block = op->getBlock();
  if (!block || &block->back() != op)
    return op->emitOpError("must be the last operation in the parent block");
  return success();
}

LogicalResult SingleBlock::verify(Operation* op) {
  for (Region& region : op->getRegions())
    if (!region.empty() && !region.hasOneBlock())
      return op->emitOpError("expects region #")
             << region.getRegionNumber() << " to have 0 or 1 blocks";
  return success();
}

LogicalResult SameOperandsAndResultType::verify(Operation* op) {
  if (op->getNumOperands() == 0) return success();
  Type type = op->getOperand(0).getType();
  for (Type other : op->getOperandTypes())
    if (other != type)
      return op->emitOpError("requires the same type for all operands and results");
  for (Type other : op->getResultTypes())
    if (other != type)
      return op->emitOpError("requires the same type for all operands and results");
  return success();
}

LogicalResult SameOperandsAndResultShape::verify(Operation* op) {
  auto shapeOf = [](Type type) -> std::optional<SmallVector<int64_t>> {
    if (auto shaped = dyn_cast<ShapedType>(type)) {
      if (!shaped.hasRank()) return std::nullopt;
      return SmallVector<int64_t>(shaped.getShape());
    }
    return SmallVector<int64_t>();
  };
  if (op->getNumOperands() == 0) return success();
  auto shape = shapeOf(op->getOperand(0).getType());
  auto differs = [&](Type type) {
    auto other = shapeOf(type);
    return shape && other && !areCompatibleShapes(*shape, *other);
  };
  for (Type type : op->getOperandTypes())
    if (differs(type))
      return op->emitOpError("requires the same shape for all operands and results");
  for (Type type : op->getResultTypes())
    if (differs(type))
      return op->emitOpError("requires the same shape for all operands and results");
  return success();
}

LogicalResult SameTypeOperands::verify(Operation* op) {
  if (op->getNumOperands() == 0) return success();
  Type type = op->getOperand(0).getType();
  for (Type other : op->getOperandTypes())
    if (other != type) return op->emitOpError("requires all operands to have the same type");
  return success();
}

LogicalResult SymbolTable::verify(Operation* op) {
  std::set<std::string> names;
  for (Region& region : op->getRegions()) {
    for (Block& block : region) {
      for (Operation& nested : block) {
        auto name = nested.getAttrOfType<StringAttr>("sym_name");
        if (!name) continue;
        if (!names.insert(std::string(name.getValue())).second)
          return nested.emitError("redefinition of symbol named '") << name.getValue() << "'";
      }
    }
  }
  return success();
}

}  // namespace tesk::OpTrait
