/*
 * Builds terms and keeps one of each in the context, file locations aside. A request hashes its
 * key and looks it up in the context's table; when the key is new, its arrays are copied into the
 * context's arena, so that the term does not depend on the caller's storage.
 */
#include "tesk/ir/Term.h"

#include "tesk/ir/ContextImpl.h"

namespace tesk {

StringRef findKeyword(ArrayRef<EnumCase> cases, int64_t value) {
  for (const EnumCase& enumCase : cases)
    if (enumCase.value == value) return enumCase.keyword;
  return "";
}

std::optional<uint32_t> findValue(ArrayRef<EnumCase> cases, StringRef keyword) {
  for (const EnumCase& enumCase : cases)
    if (enumCase.keyword == keyword) return enumCase.value;
  return std::nullopt;
}

namespace {

uint64_t hashKey(const TermKey& key) {
  uint64_t hash = static_cast<uint64_t>(key.kind) ^ reinterpret_cast<uintptr_t>(key.dialectTerm);
  hash = quab::hash_value(hash);
  for (int64_t number : key.numbers) hash = quab::hash_combine(hash, number);
  for (const Term* child : key.children)
    hash = quab::hash_combine(hash, reinterpret_cast<uintptr_t>(child));
  return key.text.empty() ? hash : quab::hash_combine(hash, quab::hash_value(key.text));
}

template <class T>
const T* copyInto(std::pmr::memory_resource& arena, const T* data, size_t size) {
  if (size == 0) return nullptr;
  // Text gets the alignment of a number too, because a view may read it back as an array of wider
  // elements.
  T* copy = static_cast<T*>(arena.allocate(size * sizeof(T), alignof(int64_t)));
  std::uninitialized_copy_n(data, size, copy);
  return copy;
}

Term* createTerm(TESKContext* context, const TermKey& key) {
  std::pmr::memory_resource& arena = context->getImpl().arena;
  Term* term = new (arena.allocate(sizeof(Term), alignof(Term))) Term{key, context, 1, 0};
  term->numbers = {copyInto(arena, key.numbers.data(), key.numbers.size()), key.numbers.size()};
  term->children = {copyInto(arena, key.children.data(), key.children.size()), key.children.size()};
  term->text = {copyInto(arena, key.text.data(), key.text.size()), key.text.size()};

  // One for the term, one for each number and each byte of text, plus the children's weights: two
  // numbers and a child of weight 1 used twice make 1 + 2 + 1 + 1 = 5. A shared child counts each
  // time, so the sum is taken in 64 bits and then capped.
  uint64_t weight = 1 + key.numbers.size() + key.text.size();
  for (const Term* child : key.children) {
    if (!child) continue;
    term->depth = std::max(term->depth, child->depth + 1);
    weight += child->weight;
  }
  term->weight = std::min<uint64_t>(weight, UINT32_MAX);
  return term;
}

}  // namespace

const Term* Term::get(TESKContext* context, const TermKey& key) {
  // Nearly every op has a place of its own: uniquing places would only fill the table.
  if (key.kind == TermKind::FileLineColLoc) return createTerm(context, key);
  auto& terms = context->getImpl().terms;
  uint64_t hash = hashKey(key);
  if (const Term** found = terms.find({&key, hash})) return *found;
  const Term* term = createTerm(context, key);
  // The table must hold the new term as its key, not `key`, whose arrays belong to the caller and
  // may be gone later.
  return terms[{term, hash}] = term;
}

}  // namespace tesk
