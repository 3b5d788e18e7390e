/*
 * Reads, writes, compares and hashes the raw property record of an op, driven by its description,
 * so one set of functions serves op classes with different properties. Position i in
 * `op.properties` is position i in the record's attribute array, and the operand segment sizes,
 * where the op has them, follow that array. Nothing here keeps state, and a record comes in as an
 * untyped pointer, so it must have been laid out by the description passed with it. `getAsAttr`
 * and `setFromAttr` carry a record to a dictionary and back, while `getInherentAttr` and
 * `setInherentAttr` reach one entry by name.
 */
#include "tesk/ir/Properties.h"

#include <algorithm>
#include <cstring>

namespace tesk::properties {

namespace {

constexpr StringRef kSegmentsName = "operandSegmentSizes";
// Accepted on input only; `populateInherentAttrs` writes the other spelling.
constexpr StringRef kOldSegmentsName = "operand_segment_sizes";

bool isSegmentsName(StringRef name) { return name == kSegmentsName || name == kOldSegmentsName; }

DenseI32ArrayAttr getSegmentsAttr(TESKContext* context, const OpDescription& op,
                                  const void* record) {
  return DenseI32ArrayAttr::get(context, {getSegments(op, record), op.operands.size()});
}

/// The sizes in `attr`, if it is a dense array of one 32-bit size per group.
std::optional<ArrayRef<int32_t>> readSegments(const OpDescription& op, Attribute attr) {
  // A count that differs from the number of operand groups is rejected here, so callers can copy
  // the result without overrunning the record.
  auto array = dyn_cast<DenseI32ArrayAttr>(attr);
  if (!array || array.getValue().size() != op.operands.size()) return std::nullopt;
  return array.getValue();
}

LogicalResult convertSegments(const OpDescription& op, void* record, Attribute attr,
                              EmitErrorFn emitError) {
  std::optional<ArrayRef<int32_t>> sizes = readSegments(op, attr);
  if (!sizes) {
    // `emitError` may be null; the caller then learns of the problem from the failure alone.
    if (emitError)
      emitError() << "for `operandSegmentSizes`: expected a dense i32 array of "
                  << op.operands.size() << " elements, but got " << attr;
    return failure();
  }
  std::copy(sizes->begin(), sizes->end(), getSegments(op, record));
  return success();
}

}  // namespace

int findProperty(const OpDescription& op, StringRef name) {
  for (size_t i = 0; i < op.properties.size(); ++i)
    if (op.properties[i].name == name) return i;
  return -1;
}

void initialize(TESKContext* context, const OpDescription& op, void* record, const void* init) {
  if (init) {
    std::memcpy(record, init, op.getPropertiesSize());
  } else {
    // Zeroed bytes read as null attributes and as segment sizes of 0.
    std::memset(record, 0, op.getPropertiesSize());
  }
  // Runs after a copy too, so a defaulted property that `init` leaves null is filled in.
  populateDefaultProperties(context, op, record);
}

void populateDefaultProperties(TESKContext* context, const OpDescription& op, void* record) {
  Attribute* attrs = getAttributes(record);
  for (uint16_t index : op.declarationOrder) {
    const PropertyDescription& property = op.properties[index];
    // A stored value is kept. A property of another kind stays absent even if it has a
    // `getDefault`; `getValueOrDefault` still reports that default.
    if (property.kind == PropertyKind::Defaulted && !attrs[index] && property.getDefault)
      attrs[index] = property.getDefault(context);
  }
}

Attribute getAsAttr(TESKContext* context, const OpDescription& op, const void* record) {
  NamedAttrList entries;
  // With operand segments the sizes are added even when they are all 0, so the null below is for
  // ops without segments.
  populateInherentAttrs(context, op, record, entries);
  if (entries.empty()) return nullptr;
  return DictionaryAttr::get(context, entries);
}

// Merges a dictionary into the record: properties it does not name keep their entries, and names
// the op does not know are ignored. Entries are written one by one, so with properties a and b, a
// bad b fails but leaves the new a in place.
LogicalResult setFromAttr(const OpDescription& op, void* record, Attribute attr,
                          EmitErrorFn emitError) {
  auto dict = dyn_cast<DictionaryAttr>(attr);
  if (!dict) {
    if (emitError) emitError() << "expected DictionaryAttr to set properties";
    return failure();
  }
  Attribute* attrs = getAttributes(record);
  for (size_t i = 0; i < op.properties.size(); ++i) {
    const PropertyDescription& property = op.properties[i];
    Attribute entry = dict.get(property.name);
    if (!entry) continue;
    if (!property.isStorageKind(entry)) {
      if (emitError)
        emitError() << "Invalid attribute `" << property.name
                    << "` in property conversion: " << entry;
      return failure();
    }
    attrs[i] = entry;
  }
  if (!op.hasOperandSegments) return success();
  Attribute segments = dict.get(kSegmentsName);
  // The second spelling is tried only when the first is missing, not when its value is malformed.
  if (!segments) segments = dict.get(kOldSegmentsName);
  if (!segments) return success();
  return convertSegments(op, record, segments, emitError);
}

uint64_t hash(const OpDescription& op, const void* record) {
  uint64_t hash = 0;
  const Attribute* attrs = getAttributes(record);
  // Mixes in the storage pointer of each attribute, not its contents, so the hash holds within one
  // run and must not be saved.
  for (size_t i = 0; i < op.properties.size(); ++i)
    hash = quab::hash_combine(hash, quab::hash_value(attrs[i].getImpl()));
  if (!op.hasOperandSegments) return hash;
  // The sizes are hashed as their little-endian bytes.
  SmallVector<uint8_t> bytes;
  // A size of 258 becomes the bytes 2, 1, 0, 0 whatever the byte order of the machine.
  const int32_t* segments = getSegments(op, record);
  for (size_t i = 0; i < op.operands.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(segments[i]) >> shift));
  return quab::hash_combine(hash, quab::xxh3_64bits(bytes));
}

bool equal(const OpDescription& op, const void* lhs, const void* rhs) {
  // Two null records are equal; a null and a present one are equal just when the op's record has
  // size 0.
  if (!lhs || !rhs) return lhs == rhs || op.getPropertiesSize() == 0;
  // Member by member: the bytes that pad the record are nobody's.
  const Attribute* left = getAttributes(lhs);
  const Attribute* right = getAttributes(rhs);
  for (size_t i = 0; i < op.properties.size(); ++i)
    if (left[i] != right[i]) return false;
  if (!op.hasOperandSegments) return true;
  return std::equal(getSegments(op, lhs), getSegments(op, lhs) + op.operands.size(),
                    getSegments(op, rhs));
}

std::optional<Attribute> getInherentAttr(TESKContext* context, const OpDescription& op,
                                         const void* record, StringRef name) {
  int index = findProperty(op, name);
  // The null of an absent property ends the lookup; `nullopt` is kept for names that are not
  // inherent, so the caller can tell the two apart.
  if (index >= 0) return getAttributes(record)[index];
  if (op.hasOperandSegments && isSegmentsName(name)) return getSegmentsAttr(context, op, record);
  return std::nullopt;
}

void setInherentAttr(const OpDescription& op, void* record, StringRef name, Attribute value) {
  int index = findProperty(op, name);
  if (index >= 0) {
    bool fits = value && op.properties[index].isStorageKind(value);
    // A null or a value of the wrong storage kind clears the property without a report;
    // `setFromAttr` is the path that fails instead.
    getAttributes(record)[index] = fits ? value : Attribute();
    return;
  }
  if (!op.hasOperandSegments || !isSegmentsName(name)) return;
  // Sizes that do not match the op's groups leave the old ones in place, unlike a misfit property
  // value, which clears its entry.
  if (std::optional<ArrayRef<int32_t>> sizes = readSegments(op, value))
    std::copy(sizes->begin(), sizes->end(), getSegments(op, record));
}

void populateInherentAttrs(TESKContext* context, const OpDescription& op, const void* record,
                           NamedAttrList& attrs) {
  const Attribute* values = getAttributes(record);
  for (size_t i = 0; i < op.properties.size(); ++i)
    if (values[i]) attrs.push_back(NamedAttribute(op.properties[i].name, values[i]));
  if (op.hasOperandSegments)
    attrs.push_back(NamedAttribute(kSegmentsName, getSegmentsAttr(context, op, record)));
}

// Works on a list of named attributes and needs no record. A missing entry passes, as does a
// property without a `check`, and segment sizes are not looked at. Stops at the first failure.
LogicalResult verifyInherentAttrs(const OpDescription& op, const NamedAttrList& attrs,
                                  EmitErrorFn emitError) {
  for (const PropertyDescription& property : op.properties) {
    Attribute entry = attrs.get(property.name);
    if (!entry || !property.check) continue;
    if (failed(property.check(entry, property.name, emitError))) return failure();
  }
  return success();
}

Attribute getValueOrDefault(TESKContext* context, const OpDescription& op, const void* record,
                            unsigned index) {
  Attribute stored = getAttributes(record)[index];
  // The default is handed back but not stored, so the record still shows the property as absent.
  if (stored || !op.properties[index].getDefault) return stored;
  return op.properties[index].getDefault(context);
}

bool isAbsentOrDefault(TESKContext* context, const OpDescription& op, const void* record,
                       unsigned index) {
  Attribute stored = getAttributes(record)[index];
  if (!stored) return true;
  const PropertyDescription& property = op.properties[index];
  return property.getDefault && stored == property.getDefault(context);
}

}  // namespace tesk::properties
