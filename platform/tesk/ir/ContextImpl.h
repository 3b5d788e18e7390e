// The inside of a context, for the files that keep its tables.
#pragma once

#include <memory_resource>
#include <string>
#include <vector>

#include "tesk/ir/Context.h"

namespace tesk {

/// A key of the term table: the term or the key it is looked up with, and its hash.
struct TermSlot {
  const TermKey* key;
  uint64_t hash;
  bool operator==(const TermSlot& other) const { return hash == other.hash && *key == *other.key; }
};
inline uint64_t hash_value(const TermSlot& slot) { return slot.hash; }

class ContextImpl {
 public:
  std::pmr::monotonic_buffer_resource arena;
  DenseMap<TermSlot, const Term*> terms;

  DialectRegistry registry;
  /// In the order they were loaded.
  std::vector<std::unique_ptr<Dialect>> dialects;
  std::vector<std::string> loading;
  /// Extensions already applied, by position in the registry.
  std::vector<bool> appliedExtensions;

  std::vector<std::unique_ptr<detail::OperationNameImpl>> opNames;
  DenseMap<std::string, detail::OperationNameImpl*> opNamesByName;
  DenseMap<const void*, detail::OperationNameImpl*> opNamesByType;

  DiagnosticEngine diagnostics;

  /// The caches of `TESKContext::getCache`, with how to destroy each.
  struct Cache {
    TypeID id;
    std::unique_ptr<void, void (*)(void*)> data;
  };
  std::vector<Cache> caches;
};

}  // namespace tesk
