/*
 * Checks an op against its description, and works out which operands or results belong to which
 * group. verifyInvariants takes counts first, then properties, segment sizes, value types and
 * region shapes, so later steps can lean on earlier ones. A group's position comes either from
 * segment sizes stored in the op's properties or from an equal share of what the single groups
 * leave. The range lookups report nothing, while the verify functions stop at the first failure.
 */
#include "tesk/ir/Invariants.h"

#include <algorithm>

#include "tesk/ir/OpDefinition.h"
#include "tesk/ir/Properties.h"

namespace tesk {

namespace {

// Optional groups count as variadic here, so they get the same share as the others.
GroupRange getUnsegmentedGroup(ArrayRef<ValueGroup> groups, unsigned numValues, unsigned group) {
  unsigned numVariadic = 0;
  for (const ValueGroup& entry : groups) numVariadic += entry.kind != GroupKind::Single;
  if (numVariadic == 0) return {group, 1};
  unsigned numSingle = groups.size() - numVariadic;
  // With fewer values than single groups the subtraction would wrap to a huge share, so the share
  // falls to 0.
  unsigned variadicSize = numValues >= numSingle ? (numValues - numSingle) / numVariadic : 0;
  unsigned variadicBefore = 0;
  for (unsigned i = 0; i < group; ++i) variadicBefore += groups[i].kind != GroupKind::Single;
  // Each earlier group takes one slot, and each variadic one among them adds variadicSize - 1
  // more. For Single, Variadic, Single, Variadic over 6 values the share is 2, so group 3 starts
  // at 3 + 1 * 1 = 4. Over 2 values the share is 0, and the unsigned arithmetic wraps round to 3 -
  // 1 = 2.
  unsigned start = group + (variadicSize - 1) * variadicBefore;
  return {start, groups[group].kind == GroupKind::Single ? 1u : variadicSize};
}

/// The number of values must fit the groups: exactly the single ones without variadic groups, at
/// least them otherwise, and a share for each variadic group when no segments say otherwise.
LogicalResult verifyCount(Operation* op, ArrayRef<ValueGroup> groups, bool isResult,
                          bool segmented) {
  StringRef kind = isResult ? "results" : "operands";
  unsigned count = isResult ? op->getNumResults() : op->getNumOperands();
  unsigned numVariadic = 0;
  for (const ValueGroup& entry : groups) numVariadic += entry.kind != GroupKind::Single;
  unsigned numSingle = groups.size() - numVariadic;
  if (numVariadic == 0 && count != numSingle)
    return op->emitOpError("requires ") << numSingle << " " << kind << ", but found " << count;
  if (count < numSingle)
    return op->emitOpError("requires at least ")
           << numSingle << " " << kind << ", but found " << count;
  // A lone variadic group can take any surplus, so this matters from two up. With 1 single and 2
  // variadic groups, 5 values leave 4 and pass, while 6 leave 5 and fail. Segmented operands are
  // left to verifySegments.
  if (!segmented && numVariadic > 1 && (count - numSingle) % numVariadic != 0)
    return op->emitOpError("cannot share ")
           << count - numSingle << " " << kind << " equally among " << numVariadic << " groups";
  return success();
}

/// Checks the types of one kind of values, group by group. The groups lie one after another,
/// each as long as its segment says, or as a share of what the single groups leave.
LogicalResult verifyGroups(Operation* op, ArrayRef<ValueGroup> groups, bool isResult) {
  StringRef kind = isResult ? "result" : "operand";
  unsigned count = isResult ? op->getNumResults() : op->getNumOperands();
  const OpDescription& description = *op->getDescription();
  // Results have no stored sizes, so they go by the equal share even when the op's operands are
  // segmented.
  const int32_t* segments = !isResult && description.hasOperandSegments
                                ? properties::getSegments(description, op->getPropertiesStorage())
                                : nullptr;
  unsigned numVariadic = 0;
  for (const ValueGroup& entry : groups) numVariadic += entry.kind != GroupKind::Single;
  unsigned numSingle = groups.size() - numVariadic;
  unsigned share = numVariadic && count >= numSingle ? (count - numSingle) / numVariadic : 0;
  unsigned next = 0;
  for (const ValueGroup& entry : groups) {
    unsigned length = segments                          ? unsigned(std::max(*segments++, 0))
                      : entry.kind == GroupKind::Single ? 1
                                                        : share;
    // Sizes the verifier has not yet seen may overrun; never look at values that do not exist.
    unsigned start = std::min(next, count);
    // Advances by the stated length, before it is cut to what exists. With 3 operands and sizes 2
    // and 4, the second group starts at 2 and keeps 1 value.
    next += length;
    length = std::min(length, count - start);
    // verifyCount lets this through: with one single and one optional group, 3 values pass there,
    // and the share of 2 fails here.
    if (entry.kind == GroupKind::Optional && length > 1)
      return op->emitOpError() << kind << " group starting at #" << start
                               << " requires 0 or 1 element, but found " << length;
    if (!entry.check) continue;
    for (unsigned i = start; i < start + length; ++i) {
      Type type = isResult ? op->getResult(i).getType() : op->getOperand(i).getType();
      // The index passed on counts across all operands or results of the op, not within the group.
      if (failed(entry.check(op, type, kind, i))) return failure();
    }
  }
  return success();
}

/// Segment sizes must be non-negative and account for every operand.
LogicalResult verifySegments(Operation* op) {
  const OpDescription& description = *op->getDescription();
  const int32_t* sizes = properties::getSegments(description, op->getPropertiesStorage());
  // Summed in 64 bits, so large 32-bit sizes cannot overflow the total.
  int64_t total = 0;
  for (unsigned group = 0; group < description.operands.size(); ++group) {
    // Negative sizes are refused before they are added, or 3 and -1 could pass as a total of 2.
    if (sizes[group] < 0)
      return op->emitOpError("'operandSegmentSizes' attribute cannot have negative elements");
    if (description.operands[group].kind == GroupKind::Single && sizes[group] != 1)
      return op->emitOpError("operand group #")
             << group << " requires exactly 1 element, but found " << sizes[group];
    total += sizes[group];
  }
  if (total != op->getNumOperands())
    return op->emitOpError("operand count (")
           << op->getNumOperands() << ") does not match with the total size (" << total
           << ") specified in attribute 'operandSegmentSizes'";
  return success();
}

LogicalResult verifyRegionShapes(Operation* op) {
  const OpDescription& description = *op->getDescription();
  bool variadic = !description.regions.empty() && description.regions.back().variadic;
  unsigned expected = description.regions.size();
  // A variadic last entry may stand for no region at all, so one region fewer than described is
  // enough.
  if (variadic ? op->getNumRegions() < expected - 1 : op->getNumRegions() != expected)
    return op->emitOpError("requires ") << expected << " regions";
  for (unsigned i = 0; i < op->getNumRegions(); ++i) {
    // Regions past the last entry are checked against it: with two entries and four regions,
    // regions 1, 2 and 3 all use entry 1. When expected is 0 the count check has left no regions,
    // so the loop body never runs.
    const RegionGroup& group = description.regions[std::min<unsigned>(i, expected - 1)];
    // oneBlock refuses an empty region, while singleBlock below accepts it.
    if (group.oneBlock && op->getRegion(i).getNumBlocks() != 1)
      return op->emitOpError("region #")
             << i << " ('" << group.name << "') failed to verify constraint: region with 1 blocks";
    if (group.singleBlock && op->getRegion(i).getNumBlocks() > 1)
      return op->emitOpError("region #")
             << i << " ('" << group.name
             << "') failed to verify constraint: region with at most 1 blocks";
  }
  return success();
}

}  // namespace

GroupRange getOperandGroup(const OpDescription& op, const void* record, unsigned numOperands,
                           unsigned group) {
  if (!op.hasOperandSegments) return getUnsegmentedGroup(op.operands, numOperands, group);
  const int32_t* sizes = properties::getSegments(op, record);
  unsigned start = 0;
  for (unsigned i = 0; i < group; ++i) start += std::max(sizes[i], 0);
  unsigned length = std::max(sizes[group], 0);
  // Sizes the verifier has not yet seen may overrun; never hand out operands that do not exist.
  start = std::min(start, numOperands);
  // start is already at most numOperands, so the subtraction cannot wrap. Sizes 2 and 4 over 3
  // operands give group 1 the range {2, 1}.
  return {start, std::min(length, numOperands - start)};
}

GroupRange getResultGroup(const OpDescription& op, unsigned numResults, unsigned group) {
  return getUnsegmentedGroup(op.results, numResults, group);
}

LogicalResult verifyInvariants(Operation* op) {
  const OpDescription& description = *op->getDescription();
  if (failed(verifyCount(op, description.operands, false, description.hasOperandSegments)) ||
      failed(verifyCount(op, description.results, true, false)))
    return failure();
  const Attribute* attrs = properties::getAttributes(op->getPropertiesStorage());
  for (size_t i = 0; i < description.properties.size(); ++i)
    if (description.properties[i].kind == PropertyKind::Required && !attrs[i])
      return op->emitOpError("requires attribute '") << description.properties[i].name << "'";
  auto emitError = [&] { return op->emitOpError(); };
  // attrs runs parallel to properties, and declarationOrder holds indices into both, which decides
  // which of several bad properties is reported first. A property that is not Required may reach
  // its check as null.
  for (uint16_t index : description.declarationOrder) {
    const PropertyDescription& property = description.properties[index];
    if (property.check && failed(property.check(attrs[index], property.name, emitError)))
      return failure();
  }
  // Must come before verifyGroups, which cuts overrunning sizes short instead of reporting them.
  if (description.hasOperandSegments && failed(verifySegments(op))) return failure();
  if (failed(verifyGroups(op, description.operands, false))) return failure();
  if (failed(verifyGroups(op, description.results, true))) return failure();
  return verifyRegionShapes(op);
}

// Works from the property record alone, so counts, segment sizes, types and regions are not
// checked here.
LogicalResult verifyAdaptorInvariants(const OpDescription& op, const void* record, Location loc) {
  const Attribute* attrs = properties::getAttributes(record);
  for (size_t i = 0; i < op.properties.size(); ++i)
    if (op.properties[i].kind == PropertyKind::Required && !attrs[i])
      return emitError(loc) << "'" << op.name << "' op requires attribute '"
                            << op.properties[i].name << "'";
  auto emitPrefixed = [&] { return emitError(loc) << "'" << op.name << "' op "; };
  for (uint16_t index : op.declarationOrder) {
    const PropertyDescription& property = op.properties[index];
    if (property.check && failed(property.check(attrs[index], property.name, emitPrefixed)))
      return failure();
  }
  return success();
}

LogicalResult OpTrait::OpInvariants::verify(Operation* op) { return verifyInvariants(op); }

}  // namespace tesk
