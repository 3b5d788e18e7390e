// Blocks (lists of ops with arguments) and regions (lists of blocks that an op holds).
#pragma once

#include <iterator>
#include <vector>

#include "tesk/ir/Value.h"

namespace tesk {

class OpIterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = Operation;
  using difference_type = std::ptrdiff_t;
  using pointer = Operation*;
  using reference = Operation&;

  OpIterator() = default;
  OpIterator(Block* block, Operation* op) : block_(block), op_(op) {}
  Operation& operator*() const { return *op_; }
  Operation* operator->() const { return op_; }
  OpIterator& operator++();
  OpIterator operator++(int) {
    OpIterator old = *this;
    ++*this;
    return old;
  }
  OpIterator& operator--();
  bool operator==(const OpIterator& other) const { return op_ == other.op_; }
  Operation* getOp() const { return op_; }
  Block* getBlock() const { return block_; }

 private:
  Block* block_ = nullptr;
  /// Null at the end.
  Operation* op_ = nullptr;
};

class Block {
 public:
  using iterator = OpIterator;

  Block() = default;
  Block(const Block&) = delete;
  /// Destroys the ops, which must not be used from outside.
  ~Block();

  Region* getParent() const { return parent_; }
  Operation* getParentOp() const;
  Block* getNextNode() const { return next_; }
  Block* getPrevNode() const { return prev_; }
  bool isEntryBlock() const;
  /// Unlinks the block from its region and destroys it.
  void erase();

  // Arguments.
  unsigned getNumArguments() const { return arguments_.size(); }
  BlockArgument getArgument(unsigned index) const { return BlockArgument(arguments_[index]); }
  ArrayRef<BlockArgument> getArguments() const {
    return {reinterpret_cast<const BlockArgument*>(arguments_.data()), arguments_.size()};
  }
  SmallVector<Type> getArgumentTypes() const;
  /// Makes room for `count` arguments in all, so that adding them allocates only the arguments.
  void reserveArguments(unsigned count) { arguments_.reserve(count); }
  BlockArgument addArgument(Type type, Location loc);
  BlockArgument insertArgument(unsigned index, Type type, Location loc);
  /// The argument must be unused.
  void eraseArgument(unsigned index);

  // Ops.
  iterator begin() { return {this, first_}; }
  iterator end() { return {this, nullptr}; }
  bool empty() const { return first_ == nullptr; }
  Operation& front() { return *first_; }
  Operation& back() { return *last_; }
  /// The last op, if it is a terminator.
  Operation* getTerminator();
  /// Puts `op`, which is in no block, before `before` (at the end when it is null).
  void insert(Operation* before, Operation* op);
  void push_back(Operation* op) { insert(nullptr, op); }
  /// Takes `op` out without destroying it.
  void remove(Operation* op);
  /// Moves the ops of `other` from `first` on to this block before `before`.
  void splice(Operation* before, Block* other, Operation* first = nullptr);
  /// Drops the operands of every op, so that the ops can go in any order.
  void dropAllReferences();

  /// Renumbers the ops when their positions have been spent.
  void recomputeOpOrder();
  bool isOpOrderValid() const { return orderValid_; }

 private:
  friend class Region;
  friend class Operation;

  /// Spreads the positions of the ops around `op` when its gap has run out.
  void relabelAround(Operation* op);

  Region* parent_ = nullptr;
  Block* prev_ = nullptr;
  Block* next_ = nullptr;
  Operation* first_ = nullptr;
  Operation* last_ = nullptr;
  bool orderValid_ = true;
  std::vector<detail::BlockArgumentImpl*> arguments_;
};

class BlockIterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = Block;
  using difference_type = std::ptrdiff_t;
  using pointer = Block*;
  using reference = Block&;

  BlockIterator(Block* block = nullptr) : block_(block) {}
  Block& operator*() const { return *block_; }
  Block* operator->() const { return block_; }
  BlockIterator& operator++() {
    block_ = block_->getNextNode();
    return *this;
  }
  bool operator==(const BlockIterator& other) const { return block_ == other.block_; }

 private:
  Block* block_;
};

class Region {
 public:
  using iterator = BlockIterator;

  Region() = default;
  explicit Region(Operation* owner) : owner_(owner) {}
  Region(const Region&) = delete;
  ~Region();

  Operation* getParentOp() const { return owner_; }
  /// The region that holds the owner.
  Region* getParentRegion() const;
  unsigned getRegionNumber() const;
  TESKContext* getContext() const;
  Location getLoc() const;

  iterator begin() const { return {first_}; }
  iterator end() const { return {}; }
  bool empty() const { return first_ == nullptr; }
  Block& front() const { return *first_; }
  Block& back() const { return *last_; }
  bool hasOneBlock() const { return first_ && first_ == last_; }
  size_t getNumBlocks() const;
  /// Puts `block`, which is in no region, before `before` (at the end when it is null).
  void insert(Block* before, Block* block);
  void push_back(Block* block) { insert(nullptr, block); }
  void remove(Block* block);
  /// Moves all blocks of `other` to the end of this region.
  void takeBody(Region& other);
  /// Destroys the blocks.
  void clear();
  void dropAllReferences();
  /// Whether this region is `other` or holds it.
  bool isAncestor(Region* other) const;

  /// Copies the blocks into `dest` before `before` (at the end when null), remapping values.
  void cloneInto(Region* dest, class IRMapping& mapper, Block* before = nullptr);

  ArrayRef<BlockArgument> getArguments() const { return front().getArguments(); }

 private:
  friend class Operation;
  Operation* owner_ = nullptr;
  Block* first_ = nullptr;
  Block* last_ = nullptr;
};

/// A list of regions: the regions of an op, or any region pointers.
class RegionRange {
 public:
  RegionRange() = default;
  RegionRange(MutableArrayRef<Region> regions) : owned_(regions), isArray_(true) {}
  RegionRange(ArrayRef<Region*> regions) : pointers_(regions) {}
  size_t size() const { return isArray_ ? owned_.size() : pointers_.size(); }
  Region* operator[](size_t index) const { return isArray_ ? &owned_[index] : pointers_[index]; }

 private:
  MutableArrayRef<Region> owned_;
  ArrayRef<Region*> pointers_;
  bool isArray_ = false;
};

}  // namespace tesk
