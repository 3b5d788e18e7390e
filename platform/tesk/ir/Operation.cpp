/*
 * Builds, links, edits, copies and frees the IR tree, in which regions hold linked lists of
 * blocks, blocks hold linked lists of ops, and an op owns its operands, regions, results and
 * property record. An op shares one allocation with those parts, so it is made by
 * `Operation::create` and freed by `destroy` or `erase`. Each value heads an intrusive list of the
 * operands that use it, and setting an operand relinks it. Teardown drops references before it
 * destroys anything, because ops may use one another's results. Blocks give their ops sparse order
 * numbers, so that comparing two positions rarely needs a walk. Cloning passes one `IRMapping`
 * down through all levels, so that copies refer to copies.
 */
#include "tesk/ir/Operation.h"

#include <cstring>
#include <new>

#include "tesk/ir/IRMapping.h"
#include "tesk/ir/OperationState.h"
#include "tesk/ir/Properties.h"

namespace tesk {

//===--- Values and uses ---------------------------------------------------------------------===//

OpOperand::OpOperand(Operation* owner, Value value) : owner_(owner) {
  if (value) insertInto(value.getImpl());
}

// Pushes this operand at the head of the value's use list, in constant time. `back_` holds the
// address of whichever pointer leads here, either the value's `firstUse_` or the `next_` of the
// use before. The operand must not be in a list already; `set` unlinks it first.
void OpOperand::insertInto(detail::ValueImpl* value) {
  value_ = value;
  next_ = value->firstUse_;
  if (next_) next_->back_ = &next_;
  back_ = &value->firstUse_;
  value->firstUse_ = this;
}

// Unlinks in constant time without knowing whether this is the first use, since writing through
// `back_` fixes either the list head or the previous use. An empty operand is in no list and has
// no `back_` to write through, hence the early return.
void OpOperand::removeFromList() {
  if (!value_) return;
  *back_ = next_;
  if (next_) next_->back_ = back_;
  value_ = nullptr;
  next_ = nullptr;
  back_ = nullptr;
}

// A null value leaves the operand empty and in no list. Setting the value already held returns at
// once and keeps the operand's place in the use list.
void OpOperand::set(Value value) {
  if (value.getImpl() == value_) return;
  removeFromList();
  if (value) insertInto(value.getImpl());
}

// Works by pointer distance, so it relies on an op's operands lying in one contiguous array,
// whether that array is inline or on the heap.
unsigned OpOperand::getOperandNumber() const { return this - owner_->operands_; }

Location Value::getLoc() const {
  if (Operation* op = getDefiningOp()) return op->getLoc();
  return cast<BlockArgument>(*this).getLoc();
}

// Null means that the value is a block argument; the accessors around this one use that to choose
// between the two kinds of value.
Operation* Value::getDefiningOp() const {
  if (auto result = dyn_cast<OpResult>(*this)) return result.getOwner();
  return nullptr;
}

Block* Value::getParentBlock() const {
  if (Operation* op = getDefiningOp()) return op->getBlock();
  return cast<BlockArgument>(*this).getOwner();
}

Region* Value::getParentRegion() const {
  Block* block = getParentBlock();
  return block ? block->getParent() : nullptr;
}

// For a replacement other than this value, each `set` moves the head use to the replacement's
// list, so the loop ends when this list is empty. A null replacement leaves the former users with
// empty operands.
void Value::replaceAllUsesWith(Value replacement) const {
  while (impl_->firstUse_) impl_->firstUse_->set(replacement);
}

void Value::replaceUsesWithIf(Value replacement,
                              function_ref<bool(OpOperand&)> shouldReplace) const {
  for (OpOperand& use : getUses())
    if (shouldReplace(use)) use.set(replacement);
}

void Value::replaceAllUsesExcept(Value replacement, Operation* exception) const {
  replaceUsesWithIf(replacement, [&](OpOperand& use) { return use.getOwner() != exception; });
}

void Value::dropAllUses() const {
  while (impl_->firstUse_) impl_->firstUse_->drop();
}

bool ResultRange::use_empty() const {
  for (OpResult result : *this)
    if (!result.use_empty()) return false;
  return true;
}

// Pairs results and values by position, so both lists must have the same length.
void ResultRange::replaceAllUsesWith(ValueRange values) const {
  assert(values.size() == size() && "replacing results by a list of another length");
  for (size_t i = 0; i < size(); ++i) at(i).replaceAllUsesWith(values[i]);
}

ValueRange ValueRange::slice(size_t start, size_t length) const {
  assert(start + length <= size_);
  ValueRange sliced = *this;
  sliced.size_ = length;
  switch (kind_) {
    case Kind::Values:
      sliced.base_ = static_cast<const Value*>(base_) + start;
      break;
    case Kind::Operands:
      sliced.base_ = static_cast<const OpOperand*>(base_) + start;
      break;
    case Kind::Results:
      // Results lie in memory before their op, with higher numbers at lower addresses. Dropping
      // the first two results therefore moves the base down by two, where the other kinds move up.
      sliced.base_ = static_cast<const detail::ValueImpl*>(base_) - start;
      break;
  }
  return sliced;
}

SmallVector<Type> ValueRange::getTypes() const {
  SmallVector<Type> types;
  for (Value value : *this) types.push_back(value.getType());
  return types;
}

//===--- Operations --------------------------------------------------------------------------===//

namespace {

// Rounds up to the next multiple of `alignment`: 20 becomes 24 for an alignment of 8, and 24 stays
// 24.
constexpr size_t alignUp(size_t size, size_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

// Byte counts for the single allocation of an op. `results` is the size of the leading result area
// and so also the offset of the `Operation` itself; `operands`, `regions` and `properties` are
// offsets from the start of the allocation.
struct Layout {
  size_t results, operands, regions, properties, total;
};

// The order is results, `Operation`, operands, regions, property record. `destroy` finds the start
// of the memory by stepping back over the results alone, so a change to what precedes the
// `Operation` must be made there too.
Layout getLayout(unsigned numResults, unsigned numOperands, unsigned numRegions,
                 size_t propertiesSize) {
  Layout layout;
  layout.results = numResults * sizeof(detail::ValueImpl);
  size_t offset = layout.results + sizeof(Operation);
  layout.operands = offset;
  offset = alignUp(offset + numOperands * sizeof(OpOperand), alignof(Region));
  layout.regions = offset;
  offset = alignUp(offset + numRegions * sizeof(Region), alignof(int64_t));
  layout.properties = offset;
  layout.total = offset + propertiesSize;
  return layout;
}

}  // namespace

Operation::Operation(Location loc, OperationName name, unsigned numResults, unsigned numRegions)
    : loc_(loc), name_(name), numResults_(numResults), numRegions_(numRegions) {}

Operation::~Operation() {
  for (OpOperand& operand : getOpOperands()) operand.~OpOperand();
  // Only an array grown by `setOperands` is an allocation of its own. The inline array is part of
  // the op's memory, which `destroy` releases.
  if (operandsOnHeap_) ::operator delete(operands_);
  for (Region& region : getRegions()) region.~Region();
  for (unsigned i = 0; i < numResults_; ++i) resultImpl(i)->~ValueImpl();
}

// An op without a description has no record, so its size is 0. With 8-byte pointers, three
// properties and three operand groups with segment sizes take 24 + 12 = 36 bytes, rounded up to
// 40.
size_t Operation::getPropertiesSize() const {
  const OpDescription* description = getDescription();
  return description ? description->getPropertiesSize() : 0;
}

Operation* Operation::create(Location loc, OperationName name, TypeRange resultTypes,
                             ValueRange operands, DictionaryAttr attributes, const void* properties,
                             unsigned numRegions) {
  const OpDescription* description = name.getDescription();
  size_t propertiesSize = description ? description->getPropertiesSize() : 0;
  Layout layout = getLayout(resultTypes.size(), operands.size(), numRegions, propertiesSize);
  // Plain allocation is aligned enough for every part of the op.
  static_assert(alignof(Operation) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ &&
                alignof(detail::ValueImpl) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  char* memory = static_cast<char*>(::operator new(layout.total));

  // The `Operation` is constructed before its parts, because placing the results goes through `op`
  // and the operands and regions take it as their owner.
  auto* op = new (memory + layout.results) Operation(loc, name, resultTypes.size(), numRegions);
  for (unsigned i = 0; i < resultTypes.size(); ++i)
    new (op->resultImpl(i)) detail::ValueImpl(resultTypes[i], detail::ValueImpl::Kind::Result, i);

  op->operands_ = reinterpret_cast<OpOperand*>(memory + layout.operands);
  op->numOperands_ = op->operandCapacity_ = operands.size();
  // Constructing an operand also links it into the use list of its value, so from here on the new
  // op counts as a user.
  for (unsigned i = 0; i < operands.size(); ++i) new (&op->operands_[i]) OpOperand(op, operands[i]);

  op->regions_ = reinterpret_cast<Region*>(memory + layout.regions);
  for (unsigned i = 0; i < numRegions; ++i) new (&op->regions_[i]) Region(op);

  // The attribute methods test `properties_` to learn whether there is a record, so it is pointed
  // at the memory only when the record has a size.
  if (propertiesSize) {
    op->properties_ = memory + layout.properties;
    properties::initialize(loc.getContext(), *description, op->properties_, properties);
  }
  if (attributes && !attributes.empty()) op->attrs_ = attributes;
  return op;
}

// Splits the attributes by the op's description, creates the op, then fills in the record and the
// regions. Without a description, all attributes stay discardable.
Operation* Operation::create(const OperationState& state) {
  // Inherent attributes given by name go into the record; only the others stay discardable.
  const OpDescription* description = state.name.getDescription();
  NamedAttrList discardable;
  SmallVector<NamedAttribute> inherent;
  for (const NamedAttribute& entry : state.attributes) {
    // The segment sizes sit at the end of the record and are not among the described properties,
    // so they are matched by name here, in either spelling.
    bool isInherent =
        description &&
        (properties::findProperty(*description, entry.getName()) >= 0 ||
         (description->hasOperandSegments && (entry.getName() == "operandSegmentSizes" ||
                                              entry.getName() == "operand_segment_sizes")));
    (isInherent ? inherent : discardable).push_back(entry);
  }
  DictionaryAttr attrs;
  if (!discardable.empty()) attrs = DictionaryAttr::get(state.getContext(), discardable);
  Operation* op = create(state.location, state.name, state.types, state.operands, attrs,
                         state.getRawProperties(), state.regions.size());
  // Named attributes are applied after the record was initialised from the raw properties, so the
  // order lets them act on a complete record.
  for (const NamedAttribute& entry : inherent)
    op->setInherentAttr(entry.getName(), entry.getValue());
  // Blocks are moved, not copied, so the state's regions are empty afterwards. A null entry leaves
  // the op's region of that number empty.
  for (unsigned i = 0; i < state.regions.size(); ++i)
    if (state.regions[i]) op->getRegion(i).takeBody(*state.regions[i]);
  return op;
}

// Use this rather than `delete`, because the allocation starts at the results, ahead of the
// object. The start is worked out before the destructor runs, while `numResults_` can still be
// read.
void Operation::destroy() {
  assert(!block_ && "destroying an op that is still in a block");
  size_t resultsBytes = numResults_ * sizeof(detail::ValueImpl);
  char* memory = reinterpret_cast<char*>(this) - resultsBytes;
  this->~Operation();
  ::operator delete(memory);
}

void Operation::erase() {
  if (block_) block_->remove(this);
  destroy();
}

void Operation::remove() {
  if (block_) block_->remove(this);
}

Region* Operation::getParentRegion() const { return block_ ? block_->getParent() : nullptr; }

Operation* Operation::getParentOp() const { return block_ ? block_->getParentOp() : nullptr; }

// An op counts as its own ancestor. The walk ends when an op has no parent, which also makes a
// null `other` give false.
bool Operation::isAncestor(Operation* other) const {
  for (; other; other = other->getParentOp())
    if (other == this) return true;
  return false;
}

// Compares order numbers, renumbering the whole block first if they are out of date. Both ops must
// be in the same block; an op is not before itself.
bool Operation::isBeforeInBlock(Operation* other) const {
  assert(block_ && block_ == other->block_ && "ops in different blocks");
  if (!block_->isOpOrderValid()) block_->recomputeOpOrder();
  return orderIndex_ < other->orderIndex_;
}

void Operation::moveBefore(Operation* other) { moveBefore(other->getBlock(), other); }

// Takes the op out of its current block, if it has one, and links it in front of `before`. A null
// `before` puts it at the end of `block`.
void Operation::moveBefore(Block* block, Operation* before) {
  if (block_) block_->remove(this);
  block->insert(before, this);
}

void Operation::setOperands(ValueRange values) { setOperands(0, numOperands_, values); }

// Replaces `length` operands from `start` on by any number of values. With five operands, `start`
// 1, `length` 2 and three values, the new size is 5 - 2 + 3 = 6: operand 0 stays, the values fill
// slots 1 to 3, and the old operands 3 and 4 are rebuilt in slots 4 and 5.
void Operation::setOperands(unsigned start, unsigned length, ValueRange values) {
  assert(start + length <= numOperands_);
  // Keep the values first: they may be this op's own operands.
  SmallVector<Value> newValues(values.begin(), values.end());
  unsigned newSize = numOperands_ - length + newValues.size();
  SmallVector<Value> tail;
  // Operands after the replaced range may shift, so their values are saved before the next loop
  // destroys them.
  for (unsigned i = start + length; i < numOperands_; ++i) tail.push_back(getOperand(i));
  for (unsigned i = start; i < numOperands_; ++i) operands_[i].~OpOperand();
  // The array grows to exactly the new size and is not shrunk when the list gets shorter; the
  // spare capacity serves later calls.
  if (newSize > operandCapacity_) {
    auto* grown = static_cast<OpOperand*>(::operator new(newSize * sizeof(OpOperand)));
    // Operands hold pointers into their use lists, so they are rebuilt rather than moved.
    for (unsigned i = 0; i < start; ++i) {
      new (&grown[i]) OpOperand(this, operands_[i].get());
      operands_[i].~OpOperand();
    }
    // On the first growth the old array is the inline one, which must not be freed separately. Its
    // space stays unused until the op is destroyed.
    if (operandsOnHeap_) ::operator delete(operands_);
    operands_ = grown;
    operandCapacity_ = newSize;
    operandsOnHeap_ = true;
  }
  unsigned next = start;
  for (Value value : newValues) new (&operands_[next++]) OpOperand(this, value);
  for (Value value : tail) new (&operands_[next++]) OpOperand(this, value);
  numOperands_ = newSize;
}

bool Operation::use_empty() { return getResults().use_empty(); }

void Operation::dropAllUses() {
  for (OpResult result : getResults()) result.dropAllUses();
}

// Empties the operands of this op and, through its regions, of the ops nested in it. Afterwards
// none of them is on a use list, so they can be destroyed in any order.
void Operation::dropAllReferences() {
  for (OpOperand& operand : getOpOperands()) operand.drop();
  for (Region& region : getRegions()) region.dropAllReferences();
}

Attribute Operation::getPropertiesAsAttribute() {
  if (!properties_) return nullptr;
  return properties::getAsAttr(getContext(), *getDescription(), properties_);
}

// An empty dictionary is stored as null, as `create` does too, so both forms of "no attributes"
// look the same to readers of `attrs_`.
void Operation::setDiscardableAttrs(DictionaryAttr attrs) {
  attrs_ = attrs && !attrs.empty() ? attrs : DictionaryAttr();
}

// Dictionaries are rebuilt rather than edited: the entries are copied out, changed, and made into
// a new dictionary.
void Operation::setDiscardableAttr(StringRef name, Attribute value) {
  NamedAttrList entries;
  if (attrs_) entries.append(attrs_.getValue());
  entries.set(name, value);
  setDiscardableAttrs(entries.empty() ? DictionaryAttr()
                                      : DictionaryAttr::get(getContext(), entries));
}

// `nullopt` says that the name is not looked up in a record at all, which differs from a null
// attribute inside the optional.
std::optional<Attribute> Operation::getInherentAttr(StringRef name) {
  if (!properties_) return std::nullopt;
  return properties::getInherentAttr(getContext(), *getDescription(), properties_, name);
}

// Does nothing when the op has no record; the value is not kept as a discardable attribute
// instead.
void Operation::setInherentAttr(StringRef name, Attribute value) {
  if (properties_) properties::setInherentAttr(*getDescription(), properties_, name, value);
}

// Inherent names come first. If the record knows the name but holds null for it, null is returned
// and the discardable attributes are not searched.
Attribute Operation::getAttr(StringRef name) {
  if (std::optional<Attribute> inherent = getInherentAttr(name)) return *inherent;
  return getDiscardableAttr(name);
}

DictionaryAttr Operation::getAttrDictionary() {
  NamedAttrList entries;
  if (properties_)
    properties::populateInherentAttrs(getContext(), *getDescription(), properties_, entries);
  if (attrs_) entries.append(attrs_.getValue());
  return DictionaryAttr::get(getContext(), entries);
}

// Visits this op and everything nested in it. An interrupt from any callback unwinds the whole
// walk, while a skip only matters in pre-order, where it leaves out the regions of the op just
// visited.
WalkResult Operation::walkImpl(function_ref<WalkResult(Operation*)> callback, WalkOrder order) {
  if (order == WalkOrder::PreOrder) {
    WalkResult result = callback(this);
    if (result.wasInterrupted()) return result;
    // Skip becomes advance, so siblings are still visited. A pre-order callback that erases its op
    // must return skip or interrupt, because otherwise the op's regions are read next.
    if (result.wasSkipped()) return WalkResult::advance();
  }
  for (Region& region : getRegions()) {
    for (Block& block : region) {
      // The callback may erase the op it is given, so step past it first.
      for (Operation* op = block.empty() ? nullptr : &block.front(); op;) {
        // `next` is fixed before the callback runs, so a callback may erase its own op but must
        // not erase the sibling that follows.
        Operation* next = op->getNextNode();
        if (op->walkImpl(callback, order).wasInterrupted()) return WalkResult::interrupt();
        op = next;
      }
    }
  }
  if (order == WalkOrder::PostOrder) return callback(this);
  return WalkResult::advance();
}

// Copies the op with as many regions as the original, all empty. Operands without an entry in the
// mapper keep the original value, which is how a copy goes on using values from outside the cloned
// code.
Operation* Operation::cloneWithoutRegions(IRMapping& mapper) {
  SmallVector<Value> operands;
  for (Value operand : getOperands()) operands.push_back(mapper.lookupOrDefault(operand));
  Operation* copy =
      create(loc_, name_, getResultTypes(), operands, attrs_, properties_, numRegions_);
  mapper.map(this, copy);
  // Recording the results lets ops cloned later with the same mapper use the copy's results in
  // place of the originals.
  for (unsigned i = 0; i < numResults_; ++i) mapper.map(getResult(i), copy->getResult(i));
  return copy;
}

Operation* Operation::clone(IRMapping& mapper) {
  Operation* copy = cloneWithoutRegions(mapper);
  for (unsigned i = 0; i < numRegions_; ++i) getRegion(i).cloneInto(&copy->getRegion(i), mapper);
  return copy;
}

Operation* Operation::clone() {
  IRMapping mapper;
  return clone(mapper);
}

InFlightDiagnostic Operation::emitError(StringRef message) {
  return tesk::emitError(loc_) << message;
}

// Prefixes the message with the op's name: for an op `a.b` and the message "needs a body", the
// text is `'a.b' op needs a body`.
InFlightDiagnostic Operation::emitOpError(StringRef message) {
  return tesk::emitError(loc_) << '\'' << getName().getStringRef() << "' op " << message;
}

InFlightDiagnostic Operation::emitWarning(StringRef message) {
  return tesk::emitWarning(loc_) << message;
}

InFlightDiagnostic Operation::emitRemark(StringRef message) {
  return tesk::emitRemark(loc_) << message;
}

// Printing goes through a registered hook; while none is set, nothing is written.
void Operation::print(raw_ostream& os) {
  if (auto print = getDiagnosticPrinters().printOpInFull) print(os, *this);
}

raw_ostream& operator<<(raw_ostream& os, Operation& op) {
  op.print(os);
  return os;
}

//===--- Blocks ------------------------------------------------------------------------------===//

OpIterator& OpIterator::operator++() {
  op_ = op_->getNextNode();
  return *this;
}

// The end position has a null op, so stepping back from it needs the block to find the last op. In
// an empty block it stays at the end.
OpIterator& OpIterator::operator--() {
  op_ = op_ ? op_->getPrevNode() : block_->empty() ? nullptr : &block_->back();
  return *this;
}

Block::~Block() {
  // Uses may cross between the ops, so drop them all before destroying any.
  dropAllReferences();
  while (first_) {
    Operation* op = first_;
    remove(op);
    // Users outside this block may remain, and their operands are emptied here before the results
    // they point to go away.
    op->dropAllUses();
    op->destroy();
  }
  // Arguments go after the ops and are allocated one by one, so each is deleted on its own.
  for (detail::BlockArgumentImpl* argument : arguments_) {
    Value(argument).dropAllUses();
    delete argument;
  }
}

Operation* Block::getParentOp() const { return parent_ ? parent_->getParentOp() : nullptr; }

bool Block::isEntryBlock() const { return parent_ && &parent_->front() == this; }

// Unlinks the block and deletes it, so the block must have been allocated with `new`.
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

// Each argument stores its own position, so those behind the new one are renumbered. Inserting at
// 1 among three arguments turns the old 1 and 2 into 2 and 3.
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

// Returns the last op whatever it is, without checking that it ends the block; null only when the
// block is empty.
Operation* Block::getTerminator() {
  if (empty()) return nullptr;
  return &back();
}

namespace {
constexpr uint64_t kOrderStride = 1 << 10;
}

// Links `op` in front of `before`, or at the end when that is null, and gives it an order number
// between its neighbours. While the numbering is invalid no number is given, since
// `isBeforeInBlock` renumbers the whole block first.
void Block::insert(Operation* before, Operation* op) {
  assert(!op->block_ && "inserting an op that is in a block");
  op->block_ = this;
  op->next_ = before;
  op->prev_ = before ? before->prev_ : last_;
  (op->prev_ ? op->prev_->next_ : first_) = op;
  (before ? before->prev_ : last_) = op;
  if (!orderValid_) return;
  // Take the middle of the gap between the neighbours, or renumber later.
  uint64_t low = op->prev_ ? op->prev_->orderIndex_ : 0;
  if (!before) {
    op->orderIndex_ = low + kOrderStride;
    return;
  }
  uint64_t high = before->orderIndex_;
  // Without a whole number strictly between the neighbours, a window is renumbered. Between 1024
  // and 2048 the first op gets 1536; after ten inserts in a row before the op at 2048 the gap is
  // 1, and the eleventh lands here.
  if (high - low < 2) {
    relabelAround(op);
    return;
  }
  op->orderIndex_ = low + (high - low) / 2;
}

// Gives new numbers to a window of ops around `op`, which must already be linked in. The window
// aims at 4 ops, then 8, 16 and so on. The number of `op` itself is not read, because only ops
// just outside the window serve as bounds.
void Block::relabelAround(Operation* op) {
  // Many ops inserted at one place spend its gap; renumbering only a window around it, grown
  // until its span leaves a fair gap between its ops, keeps that cost near the window's size
  // rather than the block's.
  constexpr uint64_t kMinGap = 64;
  Operation* first = op;
  Operation* last = op;
  uint64_t count = 1;
  for (uint64_t want = 4;; want *= 2) {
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
    // A window that reaches the end of the block has no upper bound, so full strides always fit
    // and the search ends here at the latest.
    if (!last->next_) {
      for (Operation* at = first; at; at = at->next_) at->orderIndex_ = low += kOrderStride;
      return;
    }
    // `count` ops leave `count + 1` gaps. Four ops between 1024 and 4096 get a gap of 3072 / 5 =
    // 614 and the numbers 1638, 2252, 2866 and 3480.
    uint64_t gap = (last->next_->orderIndex_ - low) / (count + 1);
    if (gap >= kMinGap) {
      for (Operation* at = first; at != last->next_; at = at->next_) at->orderIndex_ = low += gap;
      return;
    }
  }
}

// Unlinks the op without destroying it; the caller then owns it. The remaining ops keep their
// numbers, which are still in ascending order, so the numbering stays valid.
void Block::remove(Operation* op) {
  assert(op->block_ == this);
  (op->prev_ ? op->prev_->next_ : first_) = op->next_;
  (op->next_ ? op->next_->prev_ : last_) = op->prev_;
  op->block_ = nullptr;
  op->prev_ = op->next_ = nullptr;
}

// Moves the ops of `other` from `first` to its end, or all of them when `first` is null, in front
// of `before`. Inserting each one before the same op keeps their order.
void Block::splice(Operation* before, Block* other, Operation* first) {
  if (!first) first = other->empty() ? nullptr : &other->front();
  while (first) {
    // Read before the removal, which clears the op's links.
    Operation* next = first->getNextNode();
    other->remove(first);
    insert(before, first);
    first = next;
  }
}

void Block::dropAllReferences() {
  for (Operation& op : *this) op.dropAllReferences();
}

// Numbers the ops 1024, 2048, 3072 and so on. Starting above 0 leaves room to insert before the
// first op, where `insert` takes 0 as the lower bound.
void Block::recomputeOpOrder() {
  uint64_t index = 0;
  for (Operation& op : *this) op.orderIndex_ = index += kOrderStride;
  orderValid_ = true;
}

//===--- Regions -----------------------------------------------------------------------------===//

Region::~Region() { clear(); }

Region* Region::getParentRegion() const { return owner_ ? owner_->getParentRegion() : nullptr; }

// Relies on the regions of an op lying in one array, as `Operation::create` places them.
unsigned Region::getRegionNumber() const { return this - &owner_->getRegion(0); }

TESKContext* Region::getContext() const { return owner_->getContext(); }

Location Region::getLoc() const { return owner_->getLoc(); }

// Walks the block list on each call, so the cost grows with the number of blocks.
size_t Region::getNumBlocks() const {
  size_t count = 0;
  for (Block* block = first_; block; block = block->next_) ++count;
  return count;
}

// Links a block that is in no region in front of `before`, or at the end when that is null. The
// region owns it from then on, and `clear` will delete it.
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

// Destroys what this region held, then moves the blocks over one by one in order, leaving `other`
// empty. The blocks and ops themselves stay at their addresses, so pointers to them remain valid.
void Region::takeBody(Region& other) {
  clear();
  while (Block* block = other.first_) {
    other.remove(block);
    push_back(block);
  }
}

// References are dropped across all blocks first, since an op in one block may use a value from
// another that is deleted earlier.
void Region::clear() {
  dropAllReferences();
  while (Block* block = first_) {
    remove(block);
    delete block;
  }
}

void Region::dropAllReferences() {
  for (Block& block : *this) block.dropAllReferences();
}

// A region counts as its own ancestor; a null `other` gives false.
bool Region::isAncestor(Region* other) const {
  for (; other; other = other->getParentRegion())
    if (other == this) return true;
  return false;
}

// Adds copies of all blocks to `dest` in front of `before`, or at its end when that is null, in
// their original order. What `dest` already holds is kept.
void Region::cloneInto(Region* dest, IRMapping& mapper, Block* before) {
  // Create every block first, so that ops can name any of them.
  SmallVector<Block*> copies;
  for (Block& block : *this) {
    Block* copy = new Block();
    for (BlockArgument argument : block.getArguments())
      mapper.map(argument, copy->addArgument(argument.getType(), argument.getLoc()));
    // Blocks and arguments are both entered in the mapper during this first pass, so the ops
    // cloned in the second pass find the copied arguments whichever block they belong to.
    mapper.map(&block, copy);
    dest->insert(before, copy);
    copies.push_back(copy);
  }
  size_t index = 0;
  for (Block& block : *this) {
    Block* copy = copies[index++];
    for (Operation& op : block) copy->push_back(op.clone(mapper));
  }
}

}  // namespace tesk
