/*
 * Puts new and copied ops and blocks at an insertion point and reports them to an optional
 * listener. The point is a block plus the op to insert before; since it stays put, ops inserted in
 * turn keep their order. An OperationState gathers the parts of an op, which create and insert
 * then turn into a linked op before the listener hears of it. Copies take their own path, because
 * their nested ops are reported too. With no insertion block, ops are still made and reported but
 * left unattached.
 */
#include "tesk/ir/Builders.h"

#include <cstring>

#include "tesk/ir/Properties.h"

namespace tesk {

OpBuilder::OpBuilder(Operation* op, Listener* listener) : OpBuilder(op->getContext(), listener) {
  setInsertionPoint(op);
}

void OpBuilder::setInsertionPoint(Operation* op) { insertPoint_ = {op->getBlock(), op}; }

void OpBuilder::setInsertionPointAfter(Operation* op) {
  // For the last op of a block the next node is null, which already means the end of the block.
  insertPoint_ = {op->getBlock(), op->getNextNode()};
}

Block* OpBuilder::createBlock(Region* region, Block* before, TypeRange argTypes,
                              ArrayRef<Location> locs) {
  assert((locs.empty() || locs.size() == argTypes.size()) && "one location per argument");
  Block* block = new Block();
  block->reserveArguments(argTypes.size());
  // The arguments share one unknown location, fetched only when there are arguments and no
  // locations were given.
  Location unknown = locs.empty() && !argTypes.empty() ? Location(getUnknownLoc()) : Location();
  for (size_t i = 0; i < argTypes.size(); ++i)
    block->addArgument(argTypes[i], locs.empty() ? unknown : locs[i]);
  // The arguments are added before the block joins the region, so the listener is handed a
  // complete block.
  region->insert(before, block);
  setInsertionPointToEnd(block);
  if (listener_) listener_->notifyBlockInserted(block);
  return block;
}

Operation* OpBuilder::insert(Operation* op) {
  if (insertPoint_.block) insertPoint_.block->insert(insertPoint_.point, op);
  if (listener_) listener_->notifyOperationInserted(op, nullptr);
  return op;
}

Operation* OpBuilder::create(const OperationState& state) {
  return insert(Operation::create(state));
}

Operation* OpBuilder::clone(Operation& op, IRMapping& mapper) {
  Operation* copy = op.clone(mapper);
  // insert() would report only the top op, so the copy is linked here and its nested ops are
  // walked below.
  if (insertPoint_.block) insertPoint_.block->insert(insertPoint_.point, copy);
  if (listener_) {
    // Tell the listener of every op of the copy, outer ones first, as if each was created.
    copy->walk(
        [&](Operation* nested) {
          if (nested != copy) listener_->notifyOperationInserted(nested, nullptr);
        },
        WalkOrder::PreOrder);
    listener_->notifyOperationInserted(copy, nullptr);
  }
  return copy;
}

Operation* OpBuilder::clone(Operation& op) {
  IRMapping mapper;
  return clone(op, mapper);
}

void OpBuilder::cloneRegionBefore(Region& region, Region& dest, Block* before, IRMapping& mapper) {
  region.cloneInto(&dest, mapper, before);
  if (!listener_) return;
  for (Block& original : region) {
    // The copies are found through the mapper because dest may hold other blocks as well; this
    // relies on cloneInto having recorded each pair of blocks.
    Block* copy = mapper.lookupOrDefault(&original);
    listener_->notifyBlockInserted(copy);
    for (Operation& op : *copy)
      op.walk([&](Operation* nested) { listener_->notifyOperationInserted(nested, nullptr); },
              WalkOrder::PreOrder);
  }
}

ArrayAttr OpBuilder::getI64ArrayAttr(ArrayRef<int64_t> values) const {
  SmallVector<Attribute> attrs;
  for (int64_t value : values) attrs.push_back(getI64IntegerAttr(value));
  return getArrayAttr(attrs);
}

Region* OperationState::addRegion() {
  regions.push_back(std::make_unique<Region>());
  return regions.back().get();
}

void* OperationState::getOrAddRawProperties() {
  const OpDescription* description = name.getDescription();
  if (!description) return nullptr;
  if (!ownRecord_) {
    size_t size = description->getPropertiesSize();
    // Rounds the bytes up to whole 8-byte words, with at least one: 12 bytes give (12 + 7) / 8 = 2
    // words, and 0 bytes give 1.
    size_t words = std::max<size_t>((size + 7) / 8, 1);
    if (words <= kInlineWords) {
      std::fill_n(inlineProperties_, words, 0);
      ownRecord_ = inlineProperties_;
    } else {
      ownedProperties_ = std::make_unique<int64_t[]>(words);
      ownRecord_ = ownedProperties_.get();
    }
    // Values set before the first call are carried over byte by byte. Later calls skip this branch
    // and return the same record.
    if (properties) std::memcpy(ownRecord_, properties, size);
    properties = ownRecord_;
  }
  return ownRecord_;
}

}  // namespace tesk
