/*
 * Loads dialects by name on demand, runs extensions once the dialects they need are present, and
 * keeps caches that live as long as the context. A name is sought among the loaded dialects first,
 * then in the registry, whose constructor makes the dialect that the context goes on to own.
 * Adding to the registry and finishing a load both end by retrying the pending extensions, so the
 * two may come in either order.
 */
#include "tesk/ir/Context.h"

#include "tesk/ir/ContextImpl.h"

namespace tesk {

TESKContext::TESKContext(const DialectRegistry& registry) : impl_(std::make_unique<ContextImpl>()) {
  appendDialectRegistry(registry);
}

TESKContext::~TESKContext() = default;

void* TESKContext::findCache(TypeID id) const {
  for (const ContextImpl::Cache& cache : impl_->caches)
    if (cache.id == id) return cache.data.get();
  return nullptr;
}

void* TESKContext::addCache(TypeID id, void* data, void (*destroy)(void*)) {
  // The context owns data from here on and frees it through destroy. A duplicate id is not checked
  // for, so findCache has to miss first, as it does in getCache.
  impl_->caches.push_back({id, std::unique_ptr<void, void (*)(void*)>(data, destroy)});
  return data;
}

namespace {

/// Applies every extension whose dialects are all loaded and that has not run yet.
void applyPendingExtensions(TESKContext* context) {
  ContextImpl& impl = context->getImpl();
  auto extensions = impl.registry.getExtensions();
  impl.appliedExtensions.resize(extensions.size(), false);
  for (size_t i = 0; i < extensions.size(); ++i) {
    if (impl.appliedExtensions[i]) continue;
    SmallVector<Dialect*> dialects;
    for (const std::string& name : extensions[i]->getRequiredDialects())
      if (Dialect* dialect = context->getLoadedDialect(name)) dialects.push_back(dialect);
    // With two required dialects and one loaded, 1 != 2 leaves the extension pending for a later
    // load. One that requires none runs at once.
    if (dialects.size() != extensions[i]->getRequiredDialects().size()) continue;
    // Set before the extension runs, because apply may load a dialect and so re-enter this
    // function, which would otherwise run it again.
    impl.appliedExtensions[i] = true;
    // Keep the extension alive even if it appends to the registry while it runs.
    std::shared_ptr<DialectExtensionBase> extension = extensions[i];
    extension->apply(context, dialects);
    // The extension may have added others, so the list is fetched again and the flags grow to
    // match; the loop then reaches the new ones too.
    extensions = impl.registry.getExtensions();
    impl.appliedExtensions.resize(extensions.size(), false);
  }
}

}  // namespace

void TESKContext::appendDialectRegistry(const DialectRegistry& registry) {
  registry.appendTo(impl_->registry);
  applyPendingExtensions(this);
}

Dialect* TESKContext::getLoadedDialect(StringRef name) const {
  for (const auto& dialect : impl_->dialects)
    if (dialect->getNamespace() == name) return dialect.get();
  return nullptr;
}

bool TESKContext::isLoadingDialect(StringRef name) const {
  return quab::is_contained(impl_->loading, std::string(name));
}

Dialect* TESKContext::getOrLoadDialect(StringRef name) {
  if (Dialect* dialect = getLoadedDialect(name)) return dialect;
  const DialectRegistry::Constructor* constructor = impl_->registry.findConstructor(name);
  if (!constructor) return nullptr;
  return getOrLoadDialect(name, [&] { return (*constructor)(this); });
}

Dialect* TESKContext::getOrLoadDialect(StringRef name,
                                       function_ref<std::unique_ptr<Dialect>()> constructor) {
  if (Dialect* dialect = getLoadedDialect(name)) return dialect;
  // The name counts as loading only while the constructor runs. Nested loads push and pop their
  // own names in stack order.
  impl_->loading.emplace_back(name);
  std::unique_ptr<Dialect> dialect = constructor();
  Dialect* loaded = dialect.get();
  // The constructor must not return null, since getLoadedDialect dereferences each entry of this
  // list.
  impl_->dialects.push_back(std::move(dialect));
  impl_->loading.pop_back();
  applyPendingExtensions(this);
  return loaded;
}

std::vector<Dialect*> TESKContext::getLoadedDialects() const {
  std::vector<Dialect*> dialects;
  for (const auto& dialect : impl_->dialects) dialects.push_back(dialect.get());
  return dialects;
}

DiagnosticEngine& TESKContext::getDiagEngine() { return impl_->diagnostics; }

}  // namespace tesk
