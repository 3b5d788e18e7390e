/*
 * Finds the sequence a script starts at and runs its first block on a payload, ending in reported
 * errors and a plain result.
 */
#include "tesk/interpreter/Interpreter.h"

namespace tesk::transform {

NamedSequenceOp findEntryPoint(Operation* module) {
  // Looks one level deep: a matching sequence inside a nested op is not found, and the first match
  // wins.
  for (Region& region : module->getRegions())
    for (Block& block : region)
      for (Operation& op : block)
        if (auto sequence = dyn_cast<NamedSequenceOp>(&op);
            sequence && sequence.getSymName() == kEntryPointName)
          return sequence;
  return NamedSequenceOp();
}

LogicalResult applyTransforms(Operation* payloadRoot, NamedSequenceOp entry,
                              const TransformOptions& options) {
  TransformState state(payloadRoot, entry, options);
  Region& body = entry.getBody();
  // Declared after `state` so that it is destroyed first, while the bindings it forgets still
  // exist.
  TransformState::RegionScope scope(state, body);
  Block& block = body.front();
  DiagnosedSilenceableFailure outcome = DiagnosedSilenceableFailure::success();
  if (block.getNumArguments() > 0)
    outcome =
        state.setMappedValues(block.getArgument(0), {MappedValue(payloadRoot)}, entry.getLoc());
  if (outcome.succeeded()) outcome = state.applyBlock(block);
  return outcome.checkAndReport();
}

}  // namespace tesk::transform
