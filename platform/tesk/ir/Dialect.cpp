/*
 * Keeps the op names of a context and the registry of dialect constructors and extensions. An op
 * name has one shared entry per context, made when the name is first used, even if no dialect has
 * described it yet. addOperation later fills in that same entry, so names made earlier gain the
 * description as well. Registries skip duplicates: the first dialect of a name and the first
 * extension of a type win.
 */
#include "tesk/ir/Dialect.h"

#include "tesk/ir/ContextImpl.h"

namespace tesk {

void Dialect::addOperation(const OpDescription& description) {
  ContextImpl& impl = context_->getImpl();
  OperationName name(description.name, context_);
  detail::OperationNameImpl* entry = name.getImpl();
  entry->dialect = this;
  // Only the address is kept, so the description must outlive its use through this context.
  entry->description = &description;
  // Replaces the interfaces listed so far, so one added with attachInterface lasts only if it is
  // attached after this call.
  entry->interfaces.assign(description.interfaces.begin(), description.interfaces.end());
  entry->attributeNames.clear();
  for (const PropertyDescription& property : description.properties)
    entry->attributeNames.push_back(property.name);
  // Goes after the properties: with two of them, this name has index 2.
  if (description.hasOperandSegments) entry->attributeNames.push_back("operandSegmentSizes");
  impl.opNamesByType[description.typeID.getImpl()] = entry;
}

void DialectRegistry::insert(TypeID id, StringRef name, Constructor constructor) {
  for (const Entry& entry : dialects_)
    if (entry.name == name) return;
  dialects_.push_back({id, std::string(name), std::move(constructor)});
}

void DialectRegistry::addExtension(std::unique_ptr<DialectExtensionBase> extension) {
  for (const auto& existing : extensions_)
    if (existing->getTypeID() == extension->getTypeID()) return;
  extensions_.push_back(std::move(extension));
}

const DialectRegistry::Constructor* DialectRegistry::findConstructor(StringRef name) const {
  for (const Entry& entry : dialects_)
    if (entry.name == name) return &entry.constructor;
  return nullptr;
}

void DialectRegistry::appendTo(DialectRegistry& other) const {
  for (const Entry& entry : dialects_) other.insert(entry.id, entry.name, entry.constructor);
  for (const auto& extension : extensions_) {
    bool known = quab::any_of(other.extensions_, [&](const auto& existing) {
      return existing->getTypeID() == extension->getTypeID();
    });
    // The extension object itself is shared by both registries, while names and constructors are
    // copied.
    if (!known) other.extensions_.push_back(extension);
  }
}

OperationName::OperationName(StringRef name, TESKContext* context) {
  ContextImpl& impl = context->getImpl();
  // A known name reuses its entry, so what is set on the entry shows through each OperationName
  // made from that name.
  if (auto* found = impl.opNamesByName.find_as(name)) {
    impl_ = *found;
    return;
  }
  std::string key(name);
  impl.opNames.push_back(std::make_unique<detail::OperationNameImpl>());
  impl_ = impl.opNames.back().get();
  impl_->name = key;
  impl_->context = context;
  impl.opNamesByName[key] = impl_;
}

StringRef OperationName::getDialectNamespace() const {
  StringRef name = getStringRef();
  // "a.b.c" gives "a", as the first dot decides. A name without a dot is returned whole.
  return name.substr(0, name.find('.'));
}

const void* OperationName::getInterface(TypeID id) const {
  for (const InterfaceEntry& entry : impl_->interfaces)
    if (entry.id == id) return entry.methods;
  return nullptr;
}

void OperationName::attachInterface(TypeID id, const void* methods) {
  for (InterfaceEntry& entry : impl_->interfaces) {
    if (entry.id == id) {
      // One entry per interface id: attaching again swaps the methods instead of adding a second
      // entry that getInterface would not reach.
      entry.methods = methods;
      return;
    }
  }
  impl_->interfaces.push_back({id, methods});
}

std::optional<RegisteredOperationName> RegisteredOperationName::lookup(StringRef name,
                                                                       TESKContext* context) {
  auto* found = context->getImpl().opNamesByName.find_as(name);
  // An entry may exist merely because the name was used once, so a missing description counts as
  // not registered.
  if (!found || !(*found)->description) return std::nullopt;
  return RegisteredOperationName(*found);
}

std::optional<RegisteredOperationName> RegisteredOperationName::lookup(TypeID id,
                                                                       TESKContext* context) {
  auto* found = context->getImpl().opNamesByType.find(id.getImpl());
  // addOperation enters a type here only after setting the description, so a hit needs no further
  // check.
  if (!found) return std::nullopt;
  return RegisteredOperationName(*found);
}

}  // namespace tesk
