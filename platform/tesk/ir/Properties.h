// Property records, handled once for every op class from its description.
//
// A record is one attribute per property in record order, null when absent, followed by one
// 32-bit size per operand group for ops with operand segments. Records are plain data.
#pragma once

#include "tesk/ir/OpDescription.h"

namespace tesk::properties {

inline Attribute* getAttributes(void* record) { return static_cast<Attribute*>(record); }
inline const Attribute* getAttributes(const void* record) {
  return static_cast<const Attribute*>(record);
}
inline int32_t* getSegments(const OpDescription& op, void* record) {
  return reinterpret_cast<int32_t*>(getAttributes(record) + op.properties.size());
}
inline const int32_t* getSegments(const OpDescription& op, const void* record) {
  return reinterpret_cast<const int32_t*>(getAttributes(record) + op.properties.size());
}
/// The record position of a property; -1 when there is none of that name.
int findProperty(const OpDescription& op, StringRef name);

/// A copy of `init`, or an all-absent record; then the defaults of defaulted properties.
void initialize(TESKContext* context, const OpDescription& op, void* record, const void* init);
void populateDefaultProperties(TESKContext* context, const OpDescription& op, void* record);

/// Null when nothing is present and there are no segments.
Attribute getAsAttr(TESKContext* context, const OpDescription& op, const void* record);
LogicalResult setFromAttr(const OpDescription& op, void* record, Attribute attr,
                          EmitErrorFn emitError);
uint64_t hash(const OpDescription& op, const void* record);
bool equal(const OpDescription& op, const void* lhs, const void* rhs);

/// Engaged for a property name (holding null when absent) and the segment names.
std::optional<Attribute> getInherentAttr(TESKContext* context, const OpDescription& op,
                                         const void* record, StringRef name);
void setInherentAttr(const OpDescription& op, void* record, StringRef name, Attribute value);
void populateInherentAttrs(TESKContext* context, const OpDescription& op, const void* record,
                           NamedAttrList& attrs);
LogicalResult verifyInherentAttrs(const OpDescription& op, const NamedAttrList& attrs,
                                  EmitErrorFn emitError);

/// The value a property reads as: the stored attribute, else its default.
Attribute getValueOrDefault(TESKContext* context, const OpDescription& op, const void* record,
                            unsigned index);
/// Whether the property is absent or equal to its default.
bool isAbsentOrDefault(TESKContext* context, const OpDescription& op, const void* record,
                       unsigned index);

}  // namespace tesk::properties
