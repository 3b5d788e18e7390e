/*
 * Defines the gpu dialect's attributes as terms that each store one number, taken from a keyword
 * table. Each `get` checks its number against the table of its term before the term is built, each
 * `classof` tests which definition an attribute was built from, and the typed getters cast the
 * stored number back to its enum. Thread, block and memory space terms also carry a method table
 * through which `DeviceMappingAttrInterface` reads them without knowing their class.
 */
#include "tesk/dialects/gpu/GPUDialect.h"

#include "tesk/ir/Term.h"

namespace tesk::gpu {
namespace {

// The numbers must match the values of `MappingId`, because the attributes store them and
// `getMapping` casts them back unchecked. Thread and block terms share this table.
constexpr EnumCase kMappingIds[] = {
    {0, "x"},
    {1, "y"},
    {2, "z"},
    {3, "linear_dim_0"},
    {4, "linear_dim_1"},
    {5, "linear_dim_2"},
    {6, "linear_dim_3"},
    {7, "linear_dim_4"},
    {8, "linear_dim_5"},
    {9, "linear_dim_6"},
    {10, "linear_dim_7"},
    {11, "linear_dim_8"},
    {12, "linear_dim_9"},
};
// There is no entry for 0, so an `AddressSpace` cast from 0 gives a null attribute.
constexpr EnumCase kAddressSpaces[] = {{1, "global"}, {2, "workgroup"}, {3, "private"}};

// Reads the first number, which `getKeywordTerm` puts into every term it builds; the attribute
// must not be null.
int64_t storedNumber(Attribute attr) { return attr.getImpl()->numbers[0]; }
constexpr int64_t kFirstLinearId = static_cast<int64_t>(MappingId::LinearDim0);

// Thread and block mappings number their dimensions alike: the hardware ones first, then the
// linear ones, each kind counted from 0.
const DeviceMappingAttrInterfaceMethods kProcessorMapping{
    &storedNumber, [](Attribute attr) { return storedNumber(attr) >= kFirstLinearId; },
    [](Attribute attr) {
      // `linear_dim_2` has id 5 and so gives 5 - 3 = 2, while `z` has id 2 and stays 2. The two
      // share a relative index, so only the linear test above tells them apart.
      int64_t id = storedNumber(attr);
      return id >= kFirstLinearId ? id - kFirstLinearId : id;
    }};
// A memory space maps a buffer, not a loop dimension; its id is its address space.
const DeviceMappingAttrInterfaceMethods kMemorySpaceMapping{
    &storedNumber, [](Attribute) { return false; }, &storedNumber};

const DialectTerm::Interface kProcessorInterfaces[] = {
    {TypeID::get<DeviceMappingAttrInterface>(), &kProcessorMapping}};
const DialectTerm::Interface kMemorySpaceInterfaces[] = {
    {TypeID::get<DeviceMappingAttrInterface>(), &kMemorySpaceMapping}};

const DialectTerm kThreadTerm{TermKind::DialectAttr, "gpu.thread", DialectTerm::Parameter::Keyword,
                              kMappingIds, kProcessorInterfaces};
const DialectTerm kBlockTerm{TermKind::DialectAttr, "gpu.block", DialectTerm::Parameter::Keyword,
                             kMappingIds, kProcessorInterfaces};
// The interface list is empty, so this term offers no device mapping, although it shares its
// keywords with `gpu.memory_space`.
const DialectTerm kAddressSpaceTerm{TermKind::DialectAttr,
                                    "gpu.address_space",
                                    DialectTerm::Parameter::Keyword,
                                    kAddressSpaces,
                                    {}};
const DialectTerm kMemorySpaceTerm{TermKind::DialectAttr, "gpu.memory_space",
                                   DialectTerm::Parameter::Keyword, kAddressSpaces,
                                   kMemorySpaceInterfaces};

// Builds the term for `value`, or returns null when the keyword table lacks it: 12 is
// `linear_dim_9`, but 13 gives null. The address of `term` goes into the key, which keeps
// `#gpu.thread<x>` and `#gpu.block<x>` apart though both store 0. The definition must therefore
// outlive the terms, as the constants above do.
const Term* getKeywordTerm(TESKContext* context, const DialectTerm& term, int64_t value) {
  if (findKeyword(term.keywords, value).empty()) return nullptr;
  return Term::get(context, {TermKind::DialectAttr, {value}, {}, {}, &term});
}

}  // namespace

bool GPUThreadMappingAttr::classof(Attribute attr) { return attr.is(kThreadTerm); }
GPUThreadMappingAttr GPUThreadMappingAttr::get(TESKContext* context, int64_t id) {
  return GPUThreadMappingAttr(getKeywordTerm(context, kThreadTerm, id));
}
MappingId GPUThreadMappingAttr::getMapping() const {
  return static_cast<MappingId>(storedNumber(*this));
}

bool GPUBlockMappingAttr::classof(Attribute attr) { return attr.is(kBlockTerm); }
GPUBlockMappingAttr GPUBlockMappingAttr::get(TESKContext* context, int64_t id) {
  return GPUBlockMappingAttr(getKeywordTerm(context, kBlockTerm, id));
}
MappingId GPUBlockMappingAttr::getMapping() const {
  return static_cast<MappingId>(storedNumber(*this));
}

bool GPUMemorySpaceMappingAttr::classof(Attribute attr) { return attr.is(kMemorySpaceTerm); }
GPUMemorySpaceMappingAttr GPUMemorySpaceMappingAttr::get(TESKContext* context, AddressSpace space) {
  return GPUMemorySpaceMappingAttr(
      getKeywordTerm(context, kMemorySpaceTerm, static_cast<int64_t>(space)));
}
AddressSpace GPUMemorySpaceMappingAttr::getAddressSpace() const {
  return static_cast<AddressSpace>(storedNumber(*this));
}

bool AddressSpaceAttr::classof(Attribute attr) { return attr.is(kAddressSpaceTerm); }
AddressSpaceAttr AddressSpaceAttr::get(TESKContext* context, AddressSpace space) {
  return AddressSpaceAttr(getKeywordTerm(context, kAddressSpaceTerm, static_cast<int64_t>(space)));
}
AddressSpace AddressSpaceAttr::getValue() const {
  return static_cast<AddressSpace>(storedNumber(*this));
}

void GPUDialect::initialize() {
  addTerm(kThreadTerm);
  addTerm(kBlockTerm);
  addTerm(kMemorySpaceTerm);
  addTerm(kAddressSpaceTerm);
}

// Neither effect names a value, so the barrier is not tied to one particular buffer.
void BarrierOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  // It orders every access to memory around it.
  effects.emplace_back(MemoryEffect::Read);
  effects.emplace_back(MemoryEffect::Write);
}

}  // namespace tesk::gpu
