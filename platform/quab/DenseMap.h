// Hash maps and sets. They cannot be iterated, so no output can depend on their order.
#pragma once

#include <optional>
#include <vector>

#include "quab/Hashing.h"

namespace quab {

/// An open-addressing map. Inserting and erasing move the entries.
template <class Key, class Mapped>
class DenseMap {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool contains(const Key& key) const { return find(key) != nullptr; }

  /// The entry of `key`, or null.
  const Mapped* find(const Key& key) const {
    if (empty()) return nullptr;
    const Slot& slot = slots_[probe(key)];
    return slot ? &slot->second : nullptr;
  }
  Mapped* find(const Key& key) { return const_cast<Mapped*>(std::as_const(*this).find(key)); }
  /// The entry whose key equals `key`, which hashes as that key does; no key is made for it.
  template <class Other>
  const Mapped* find_as(const Other& key) const {
    if (empty()) return nullptr;
    const Slot& slot = slots_[probe(key)];
    return slot ? &slot->second : nullptr;
  }

  /// A copy of the entry of `key`, or a default one.
  Mapped lookup(const Key& key) const {
    const Mapped* mapped = find(key);
    return mapped ? *mapped : Mapped();
  }

  Mapped& operator[](const Key& key) {
    if (2 * size_ >= slots_.size()) grow();
    Slot& slot = slots_[probe(key)];
    if (!slot) {
      slot.emplace(key, Mapped());
      ++size_;
    }
    return slot->second;
  }

  /// Returns whether there was an entry.
  bool erase(const Key& key) {
    if (empty()) return false;
    size_t hole = probe(key);
    if (!slots_[hole]) return false;
    // Close the hole with later entries of the run, so that no tombstones pile up.
    for (size_t next = wrap(hole + 1); slots_[next]; next = wrap(next + 1)) {
      if (wrap(next - hash_value(slots_[next]->first)) < wrap(next - hole)) continue;
      slots_[hole] = std::move(slots_[next]);
      hole = next;
    }
    slots_[hole].reset();
    --size_;
    return true;
  }

  void clear() { *this = {}; }

 private:
  using Slot = std::optional<std::pair<Key, Mapped>>;

  size_t wrap(size_t index) const { return index & (slots_.size() - 1); }

  template <class Other>
  size_t probe(const Other& key) const {
    size_t index = wrap(hash_value(key));
    while (slots_[index] && !(slots_[index]->first == key)) index = wrap(index + 1);
    return index;
  }

  [[gnu::noinline]] void grow() {
    std::vector<Slot> old(std::max<size_t>(16, 2 * slots_.size()));
    old.swap(slots_);
    for (Slot& slot : old)
      if (slot) slots_[probe(slot->first)] = std::move(slot);
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

template <class Key>
class DenseSet {
 public:
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  bool contains(const Key& key) const { return map_.contains(key); }
  /// Returns whether `key` is new.
  bool insert(const Key& key) { return !std::exchange(map_[key], true); }
  bool erase(const Key& key) { return map_.erase(key); }
  void clear() { map_.clear(); }

 private:
  DenseMap<Key, bool> map_;
};

/// A set that keeps the order of insertion, and so may be iterated.
template <class Key>
class SetVector {
 public:
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  bool contains(const Key& key) const { return set_.contains(key); }
  const Key* data() const { return keys_.data(); }
  auto begin() const { return keys_.begin(); }
  auto end() const { return keys_.end(); }
  const Key& operator[](size_t index) const { return keys_[index]; }

  /// Returns whether `key` is new.
  bool insert(const Key& key) {
    if (!set_.insert(key)) return false;
    keys_.push_back(key);
    return true;
  }

 private:
  std::vector<Key> keys_;
  DenseSet<Key> set_;
};

}  // namespace quab
