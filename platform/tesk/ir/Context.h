// The context: it owns every type, attribute and op name, and the loaded dialects.
#pragma once

#include <memory>

#include "tesk/ir/Dialect.h"
#include "tesk/ir/OperationName.h"
#include "tesk/ir/TypeID.h"

namespace tesk {

class ContextImpl;

class TESKContext {
 public:
  explicit TESKContext(const DialectRegistry& registry = DialectRegistry());
  ~TESKContext();
  TESKContext(const TESKContext&) = delete;

  /// Adds dialects and extensions; extensions for dialects already loaded run now.
  void appendDialectRegistry(const DialectRegistry& registry);

  /// Loads the dialect of that name from the registry; null when it is not there. A dialect that
  /// is being loaded at this moment is returned as it is.
  Dialect* getOrLoadDialect(StringRef name);
  /// Loads the dialect of that name, made by `constructor` when no dialect of that name is
  /// loaded yet; the registry is not consulted.
  Dialect* getOrLoadDialect(StringRef name, function_ref<std::unique_ptr<Dialect>()> constructor);
  template <class DialectTy>
  DialectTy* getOrLoadDialect() {
    return static_cast<DialectTy*>(getOrLoadDialect(DialectTy::getDialectNamespace()));
  }
  Dialect* getLoadedDialect(StringRef name) const;
  /// Whether that dialect is being loaded at this moment.
  bool isLoadingDialect(StringRef name) const;
  std::vector<Dialect*> getLoadedDialects() const;

  DiagnosticEngine& getDiagEngine();
  ContextImpl& getImpl() { return *impl_; }

  /// Data that code outside the core keeps for this context: one `T`, made on first use and
  /// destroyed with the context, so nothing is shared between contexts.
  template <class T>
  T& getCache() {
    void* cache = findCache(TypeID::get<T>());
    if (!cache)
      cache = addCache(TypeID::get<T>(), new T(), [](void* data) { delete static_cast<T*>(data); });
    return *static_cast<T*>(cache);
  }

 private:
  void* findCache(TypeID id) const;
  void* addCache(TypeID id, void* data, void (*destroy)(void*));

  std::unique_ptr<ContextImpl> impl_;
};

}  // namespace tesk
