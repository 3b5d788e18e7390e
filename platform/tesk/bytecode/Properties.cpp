/*
 * Carries an op's property record between memory and bytecode, driven by the op's OpDescription
 * alone. Reading fills the attribute slots in record order and then, or between two of them, the
 * operand segment sizes; writing walks the same steps in the same order. The bytes hold no names
 * or tags, so the two walks must agree on the order, on the version test and on which properties
 * are required. A change to one side needs the same change to the other.
 */
#include "tesk/bytecode/Properties.h"

#include "tesk/ir/Properties.h"

namespace tesk {
namespace {

constexpr StringRef kSegmentsName = "operandSegmentSizes";

/// The record position before which the old form puts the segment sizes.
size_t getSegmentsPosition(const OpDescription& op) {
  // Stops at the first name that does not sort before "operandSegmentSizes". Properties "axis" and
  // "value" give 1, so the sizes go between them; "axis" and "mode" give 2, the property count,
  // which callers handle after their loop.
  size_t position = 0;
  while (position < op.properties.size() && op.properties[position].name < kSegmentsName)
    ++position;
  return position;
}

LogicalResult readOldSegments(DialectBytecodeReader& reader, const OpDescription& op,
                              int32_t* segments) {
  Attribute attr;
  if (failed(reader.readAttribute(attr))) return failure();
  auto sizes = dyn_cast<DenseI32ArrayAttr>(attr);
  if (!sizes)
    return reader.emitError() << "expected a dense i32 array of operand segment sizes, but got "
                              << detail::describeAttribute(attr);
  ArrayRef<int32_t> values = sizes.getValue();
  // `segments` has room for one entry per operand group, so this test must come before the copy. A
  // shorter array passes and leaves the later entries as they were.
  if (values.size() > op.operands.size())
    return reader.emitError("size mismatch for operand/result_segment_size");
  std::copy(values.begin(), values.end(), segments);
  return success();
}

LogicalResult readProperty(DialectBytecodeReader& reader, const PropertyDescription& property,
                           Attribute& slot) {
  Attribute attr;
  bool required = property.kind == PropertyKind::Required;
  if (failed(required ? reader.readAttribute(attr) : reader.readOptionalAttribute(attr)))
    return failure();
  // An absent optional attribute is null and skips the kind check, as does a property without a
  // predicate. The slot is set only once the check has passed.
  if (attr && property.isStorageKind && !property.isStorageKind(attr))
    return reader.emitError() << "expected " << property.storageName << " for property '"
                              << property.name << "', but got " << detail::describeAttribute(attr);
  slot = attr;
  return success();
}

}  // namespace

LogicalResult readProperties(DialectBytecodeReader& reader, OperationState& state) {
  const OpDescription* op = state.name.getDescription();
  void* record = state.getOrAddRawProperties();
  // Nothing is consumed here, which matches writeProperties, where a missing description or record
  // writes nothing.
  if (!op || !record) return success();
  Attribute* attrs = properties::getAttributes(record);
  int32_t* segments = properties::getSegments(*op, record);
  bool oldSegments = op->hasOperandSegments && reader.getBytecodeVersion() < kSparseSegmentsVersion;
  size_t segmentsPosition = getSegmentsPosition(*op);

  for (size_t i = 0; i < op->properties.size(); ++i) {
    if (oldSegments && i == segmentsPosition && failed(readOldSegments(reader, *op, segments)))
      return failure();
    if (failed(readProperty(reader, op->properties[i], attrs[i]))) return failure();
  }
  // The loop ends before reaching this position when every property name sorts before the sizes,
  // or when there are no properties.
  if (oldSegments && segmentsPosition == op->properties.size())
    return readOldSegments(reader, *op, segments);
  if (op->hasOperandSegments && !oldSegments)
    return reader.readSparseArray({segments, op->operands.size()});
  return success();
}

void writeProperties(DialectBytecodeWriter& writer, Operation* op) {
  const OpDescription* description = op->getDescription();
  const void* record = op->getPropertiesStorage();
  if (!description || !record) return;
  const Attribute* attrs = properties::getAttributes(record);
  // For an op without operand segments this view is built but not used; every use below depends on
  // hasOperandSegments.
  ArrayRef<int32_t> segments(properties::getSegments(*description, record),
                             description->operands.size());
  bool oldSegments =
      description->hasOperandSegments && writer.getBytecodeVersion() < kSparseSegmentsVersion;
  size_t segmentsPosition = getSegmentsPosition(*description);
  auto writeOldSegments = [&] {
    writer.writeAttribute(DenseI32ArrayAttr::get(op->getContext(), segments));
  };

  for (size_t i = 0; i < description->properties.size(); ++i) {
    if (oldSegments && i == segmentsPosition) writeOldSegments();
    if (description->properties[i].kind == PropertyKind::Required) {
      writer.writeAttribute(attrs[i]);
    } else {
      writer.writeOptionalAttribute(attrs[i]);
    }
  }
  if (oldSegments && segmentsPosition == description->properties.size()) writeOldSegments();
  if (description->hasOperandSegments && !oldSegments) writer.writeSparseArray(segments);
}

}  // namespace tesk
