// Blocks and regions: the lists of ops and blocks, their order, and copying them.
#include "tesk/ir/Region.h"

#include "tesk/ir/IRMapping.h"
#include "tesk/ir/Operation.h"

namespace tesk {

//===--- Blocks ------------------------------------------------------------------------------===//

OpIterator& OpIterator::operator++() {
  // Reads the link of the current op, so step past an op before removing it: `remove` clears its
  // links.
  op_ = op_->getNextNode();
  return *this;
}

OpIterator& OpIterator::operator--() {
  // The end position holds no op, so stepping back from it finds the last op through `block_`; in
  // an empty block it stays at the end.
  op_ = op_ ? op_->getPrevNode() : block_->empty() ? nullptr : &block_->back();
  return *this;
}

Block::~Block() {
  // Uses may cross between the ops, so drop them all before destroying any.
  dropAllReferences();
  // Unlinks first, since `destroy` takes an op that is in no block. `dropAllUses` covers users
  // outside this block, which the pass above does not reach.
  while (first_) {
    Operation* op = first_;
    remove(op);
    op->dropAllUses();
    op->destroy();
  }
  // Arguments go last, once the ops of the block that could use them are gone.
  for (detail::BlockArgumentImpl* argument : arguments_) {
    Value(argument).dropAllUses();
    delete argument;
  }
}

Operation* Block::getParentOp() const { return parent_ ? parent_->getParentOp() : nullptr; }

bool Block::isEntryBlock() const { return parent_ && &parent_->front() == this; }

void Block::erase() {
  if (parent_) parent_->remove(this);
  delete this;
}

SmallVector<Type> Block::getArgumentTypes() const {
  SmallVector<Type> types;
  for (BlockArgument argument : getArguments()) types.push_back(argument.getType());
  return types;
}

BlockArgument Block::addArgument(Type type, Location loc) {
  return insertArgument(arguments_.size(), type, loc);
}

// Keeps `index_` equal to the position in `arguments_`. Inserting at 1 among three arguments moves
// the old 1 and 2 to 2 and 3; an index equal to the count appends.
BlockArgument Block::insertArgument(unsigned index, Type type, Location loc) {
  auto* argument = new detail::BlockArgumentImpl(type, this, index, loc);
  arguments_.insert(arguments_.begin() + index, argument);
  for (unsigned i = index + 1; i < arguments_.size(); ++i) arguments_[i]->index_ = i;
  return BlockArgument(argument);
}

void Block::eraseArgument(unsigned index) {
  assert(Value(arguments_[index]).use_empty() && "erasing a used block argument");
  delete arguments_[index];
  arguments_.erase(arguments_.begin() + index);
  for (unsigned i = index; i < arguments_.size(); ++i) arguments_[i]->index_ = i;
}

// Returns the last op without checking that it is a terminator.
Operation* Block::getTerminator() {
  if (empty()) return nullptr;
  return &back();
}

namespace {
// The gap left between neighbours when numbering. Insertions before the same op halve it, so 1024
// lasts for ten of them and the eleventh renumbers.
constexpr uint64_t kOrderStride = 1 << 10;
}

void Block::insert(Operation* before, Operation* op) {
  assert(!op->block_ && "inserting an op that is in a block");
  op->block_ = this;
  op->next_ = before;
  op->prev_ = before ? before->prev_ : last_;
  (op->prev_ ? op->prev_->next_ : first_) = op;
  (before ? before->prev_ : last_) = op;
  // While the order is invalid the indices mean nothing; `recomputeOpOrder` will number this op
  // with the rest.
  if (!orderValid_) return;
  // Take the middle of the gap between the neighbours, or renumber later.
  uint64_t low = op->prev_ ? op->prev_->orderIndex_ : 0;
  if (!before) {
    op->orderIndex_ = low + kOrderStride;
    return;
  }
  uint64_t high = before->orderIndex_;
  // Between 1024 and 2048 the op gets 1536. Between 1024 and 1025 there is no free number, so a
  // window is renumbered.
  if (high - low < 2) {
    relabelAround(op);
    return;
  }
  op->orderIndex_ = low + (high - low) / 2;
}

// `op` must already be linked; its own index is stale and is not read, only those just outside the
// window.
void Block::relabelAround(Operation* op) {
  // Many ops inserted at one place spend its gap; renumbering only a window around it, grown
  // until its span leaves a fair gap between its ops, keeps that cost near the window's size
  // rather than the block's.
  constexpr uint64_t kMinGap = 64;
  Operation* first = op;
  Operation* last = op;
  uint64_t count = 1;
  for (uint64_t want = 4;; want *= 2) {
    // Grows on both sides by turns, and on one side alone once the other reaches the end of the
    // block.
    while (count < want && (first->prev_ || last->next_)) {
      if (first->prev_) {
        first = first->prev_;
        ++count;
      }
      if (count < want && last->next_) {
        last = last->next_;
        ++count;
      }
    }
    uint64_t low = first->prev_ ? first->prev_->orderIndex_ : 0;
    // Nothing follows the window, so there is no upper bound to fit under and the full stride is
    // used. A window that covers the whole block ends here too, so the search terminates.
    if (!last->next_) {
      for (Operation* at = first; at; at = at->next_) at->orderIndex_ = low += kOrderStride;
      return;
    }
    // Dividing by `count + 1` leaves a gap after the last op as well. Four ops between 1024 and
    // 2048 get a gap of 204 and the indices 1228, 1432, 1636 and 1840.
    uint64_t gap = (last->next_->orderIndex_ - low) / (count + 1);
    if (gap >= kMinGap) {
      for (Operation* at = first; at != last->next_; at = at->next_) at->orderIndex_ = low += gap;
      return;
    }
  }
}

// Order indices stay as they are: taking an op out does not disturb the order of the others.
void Block::remove(Operation* op) {
  assert(op->block_ == this);
  (op->prev_ ? op->prev_->next_ : first_) = op->next_;
  (op->next_ ? op->next_->prev_ : last_) = op->prev_;
  op->block_ = nullptr;
  op->prev_ = op->next_ = nullptr;
}

// Moves the ops from `first` to the end of `other`, in order; a null `first` means the whole
// block.
void Block::splice(Operation* before, Block* other, Operation* first) {
  if (!first) first = other->empty() ? nullptr : &other->front();
  while (first) {
    // Fetched before `remove` clears the link.
    Operation* next = first->getNextNode();
    other->remove(first);
    insert(before, first);
    first = next;
  }
}

void Block::dropAllReferences() {
  for (Operation& op : *this) op.dropAllReferences();
}

void Block::recomputeOpOrder() {
  uint64_t index = 0;
  // Numbering starts at 1024, not 0, which leaves room to insert before the first op.
  for (Operation& op : *this) op.orderIndex_ = index += kOrderStride;
  orderValid_ = true;
}

//===--- Regions -----------------------------------------------------------------------------===//

Region::~Region() { clear(); }

Region* Region::getParentRegion() const { return owner_ ? owner_->getParentRegion() : nullptr; }

// Relies on the owner's regions lying in one array; the region must have an owner.
unsigned Region::getRegionNumber() const { return this - &owner_->getRegion(0); }

TESKContext* Region::getContext() const { return owner_->getContext(); }

Location Region::getLoc() const { return owner_->getLoc(); }

size_t Region::getNumBlocks() const {
  size_t count = 0;
  for (Block* block = first_; block; block = block->next_) ++count;
  return count;
}

void Region::insert(Block* before, Block* block) {
  assert(!block->parent_);
  block->parent_ = this;
  block->next_ = before;
  block->prev_ = before ? before->prev_ : last_;
  (block->prev_ ? block->prev_->next_ : first_) = block;
  (before ? before->prev_ : last_) = block;
}

void Region::remove(Block* block) {
  assert(block->parent_ == this);
  (block->prev_ ? block->prev_->next_ : first_) = block->next_;
  (block->next_ ? block->next_->prev_ : last_) = block->prev_;
  block->parent_ = nullptr;
  block->prev_ = block->next_ = nullptr;
}

// The blocks are relinked, not copied, so pointers to them and to their values stay valid, and
// `other` ends up empty.
void Region::takeBody(Region& other) {
  clear();
  while (Block* block = other.first_) {
    other.remove(block);
    push_back(block);
  }
}

void Region::clear() {
  // Deleting a block drops the operands of its own ops only, so this pass first clears uses that
  // cross between blocks.
  dropAllReferences();
  while (Block* block = first_) {
    remove(block);
    delete block;
  }
}

void Region::dropAllReferences() {
  for (Block& block : *this) block.dropAllReferences();
}

// A region counts as its own ancestor, and a null `other` gives false.
bool Region::isAncestor(Region* other) const {
  for (; other; other = other->getParentRegion())
    if (other == this) return true;
  return false;
}

// Adds to what `dest` already holds, placing the copies in order ahead of `before`, or at the end
// when it is null.
void Region::cloneInto(Region* dest, IRMapping& mapper, Block* before) {
  // Create every block first, so that ops can name any of them.
  SmallVector<Block*> copies;
  for (Block& block : *this) {
    Block* copy = new Block();
    for (BlockArgument argument : block.getArguments())
      mapper.map(argument, copy->addArgument(argument.getType(), argument.getLoc()));
    mapper.map(&block, copy);
    dest->insert(before, copy);
    copies.push_back(copy);
  }
  size_t index = 0;
  // Walks the source blocks in the same order as above, so `index` pairs each block with its copy.
  for (Block& block : *this) {
    Block* copy = copies[index++];
    for (Operation& op : block) copy->push_back(op.clone(mapper));
  }
}

}  // namespace tesk
