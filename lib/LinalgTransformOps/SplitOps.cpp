// Splitting structured ops along one loop, once per target or again and again on one target.
#include "tesk/linalg/LinalgTransformOps.h"
#include "tesk/linalg/SizeLists.h"
#include "tesk/text/OpAsmParser.h"
#include "tesk/text/OpAsmPrinter.h"
#include "tesk/transforms/tiling/SplitOp.h"

namespace tesk::transform {
namespace {

using DSF = DiagnosedSilenceableFailure;

// Refuses a target that is not a structured op, or one with no loop numbered dimension. Loops
// count from zero, so with 3 loops the numbers 0 to 2 pass and 3 is refused. Both refusals fall
// through to the shared note on the target, while the last branch leaves early with success.
DSF checkStructured(Operation* transform, Operation* target, uint64_t dimension) {
  auto linalgOp = dyn_cast<linalg::LinalgOp>(target);
  DSF failure = DSF::success();
  if (!linalgOp)
    failure = emitSilenceableFailure(transform->getLoc()) << "only applies to structured ops";
  else if (dimension >= linalgOp.getNumLoops())
    failure = emitSilenceableFailure(transform->getLoc())
              << "dimension " << dimension << " does not exist in target op";
  else
    return failure;
  failure.attachNote(target->getLoc()) << "target op";
  return failure;
}

}  // namespace

// Reads a target, the word after, and a split point that is either an integer or an operand. Only
// the operand form has a second type behind a comma. Operands are resolved target first and point
// second, so state.operands keeps that order.
ParseResult SplitOp::parse(OpAsmParser& parser, OperationState& state) {
  OpAsmParser::UnresolvedOperand target, dynamicPoint;
  IntegerAttr staticPoint;
  if (parser.parseOperand(target) || parser.parseKeyword("after")) return failure();
  OptionalParseResult dynamic = parser.parseOptionalOperand(dynamicPoint);
  // Three outcomes are told apart here: no operand stood in the text, so an integer has to follow;
  // an operand began but did not parse; or an operand was read.
  if (!dynamic) {
    int64_t value;
    if (parser.parseInteger(value)) return failure();
    staticPoint = parser.getBuilder().getI64IntegerAttr(value);
  } else if (*dynamic) {
    return failure();
  }
  Type targetType, pointType;
  if (parser.parseOptionalAttrDict(state.attributes) || parser.parseColonType(targetType) ||
      parser.resolveOperand(target, targetType, state.operands))
    return failure();
  if (dynamic) {
    if (parser.parseComma() || parser.parseType(pointType) ||
        parser.resolveOperand(dynamicPoint, pointType, state.operands))
      return failure();
    // The static attribute is set in both forms. For an operand point it holds kDynamicSize, the
    // marker that print and verify test to tell the forms apart.
    staticPoint = parser.getBuilder().getI64IntegerAttr(kDynamicSize);
  }
  state.attributes.set("static_chunk_sizes", staticPoint);
  state.addTypes(targetType);
  return success();
}

void SplitOp::print(OpAsmPrinter& printer) {
  printer << " ";
  printer.printOperand(getTarget());
  printer << " after ";
  auto point = static_cast<int64_t>(getStaticChunkSizes());
  if (point != kDynamicSize)
    printer << point;
  else
    printer.printOperand(getDynamicChunkSizes());
  // The point has been printed already, as a number or an operand, and parse rebuilds the
  // attribute from it, so the dictionary leaves it out.
  printer.printOptionalAttrDict(getOperation(), {"static_chunk_sizes"});
  printer << " : " << getTarget().getType();
  if (point == kDynamicSize) printer << ", " << getDynamicChunkSizes().getType();
}

// Requires dimension and static_chunk_sizes as integers, accepts multiway as an optional unit, and
// refuses other keys. Fields are assigned while the entries are checked, so after a failure the
// properties may be partly filled.
LogicalResult SplitOp::setPropertiesFromParsedAttr(Properties& properties, Attribute attr,
                                                   EmitErrorFn emitError) {
  auto fail = [&](auto&&... parts) {
    // The callback may be empty; the conversion then still fails, but without a message.
    if (emitError) (emitError() << ... << parts);
    return failure();
  };
  auto dict = dyn_cast<DictionaryAttr>(attr);
  if (!dict) return fail("expected DictionaryAttr to set properties");
  for (auto [name, field] :
       {std::pair{StringRef("dimension"), &properties.dimension},
        std::pair{StringRef("static_chunk_sizes"), &properties.static_chunk_sizes}}) {
    Attribute entry = dict.get(name);
    if (!entry)
      return fail("expected key entry for ", name, " in DictionaryAttr to set Properties.");
    auto integer = dyn_cast<IntegerAttr>(entry);
    if (!integer) return fail("Invalid attribute `", name, "` in property conversion: ", entry);
    *field = integer;
  }
  if (Attribute entry = dict.get("multiway")) {
    auto unit = dyn_cast<UnitAttr>(entry);
    if (!unit) return fail("Invalid attribute `multiway` in property conversion: ", entry);
    properties.multiway = unit;
  }
  for (const NamedAttribute& entry : dict) {
    StringRef name = entry.getName();
    if (name != "dimension" && name != "static_chunk_sizes" && name != "multiway")
      return fail("unknown key '", name, "' when parsing properties dictionary");
  }
  return success();
}

LogicalResult SplitOp::verify() {
  bool dynamicPoint = static_cast<int64_t>(getStaticChunkSizes()) == kDynamicSize;
  // The marker and the operand have to agree: kDynamicSize needs an operand, and a plain number
  // forbids one.
  if (dynamicPoint != bool(getDynamicChunkSizes()))
    return emitOpError("expects either a dynamic or a static split point to be provided");
  return success();
}

void SplitOp::getEffects(SmallVectorImpl<EffectInstance>& effects) {
  consumesHandle(getTarget(), effects);
  // The target handle is consumed because splitting replaces its ops, but the split points stay
  // usable afterwards.
  if (Value points = getDynamicChunkSizes()) onlyReadsHandle(points, effects);
  producesHandle(getOperation()->getResults(), effects);
  modifiesPayload(effects);
}

DSF SplitOp::apply(TransformRewriter& rewriter, TransformResults& results, TransformState& state) {
  PayloadTargets targets(state, getTarget());
  uint64_t dimension = getDimension();
  bool multiway = getMultiway();
  // Multiway applies the whole list of points to one op, so a second target would have no points
  // of its own.
  if (multiway && targets.size() != 1)
    return emitSilenceableFailure(getLoc())
           << "requires exactly one target when multiway split is enabled (got "
           << unsigned(targets.size()) << ")";

  // Every split point is read, and checked, before the payload changes.
  SmallVector<OpFoldResult> points;
  if (Value dynamic = getDynamicChunkSizes()) {
    if (isa<TransformHandleTypeInterface>(dynamic.getType())) {
      DSF failure = DSF::success();
      // The loop runs on past a bad op and keeps only the latest failure, silencing the one before
      // it. Points gathered meanwhile are dropped by the return below.
      for (Operation* op : state.getPayloadOps(dynamic)) {
        if (op->getNumResults() == 1 && op->getResult(0).getType().isIndex()) {
          points.push_back(op->getResult(0));
          continue;
        }
        (void)failure.silence();
        failure = emitSilenceableFailure(getLoc())
                  << "expected dynamic split point handle to point to a single-result "
                     "index-typed op";
        failure.attachNote(op->getLoc()) << "dynamic split point";
      }
      if (!failure.succeeded()) return failure;
    } else {
      // A point that is no number cannot be split at; refusing it here leaves the payload as
      // it was.
      for (Attribute param : state.getParams(dynamic)) {
        if (!isa<IntegerAttr>(param))
          return emitSilenceableFailure(getLoc())
                 << "expected the dynamic split point parameter to hold integers, got " << param;
        points.push_back(param);
      }
    }
    // Without multiway, point i belongs to target i, so 3 targets with 2 points are refused. With
    // multiway the number of points is free.
    if (!multiway && points.size() != targets.size())
      return DSF(tesk::emitError(getLoc())
                 << "expected the dynamic split point handle to point to as many operations ("
                 << unsigned(points.size()) << ") as the target handle ("
                 << unsigned(targets.size()) << ")");
  } else {
    // The one static number is repeated per target, so the loops below index points the same way
    // in both forms.
    points.assign(targets.size(),
                  rewriter.getIndexAttr(static_cast<int64_t>(getStaticChunkSizes())));
  }

  // Splits one op and fills parts. Both halves stay null when the op has no tiling interface or
  // the split yields nothing, and either case is reported as a failure.
  auto split = [&](Operation* target, OpFoldResult point,
                   std::pair<TilingInterface, TilingInterface>& parts) -> DSF {
    rewriter.setInsertionPoint(target);
    auto tileable = dyn_cast<TilingInterface>(target);
    if (tileable)
      parts = linalg::splitOp(rewriter, tileable, static_cast<unsigned>(dimension), point);
    if (parts.first || parts.second) return DSF::success();
    InFlightDiagnostic diag = tesk::emitError(getLoc()) << "internal failure in splitting";
    diag.attachNote(target->getLoc()) << "target op";
    return DSF(std::move(diag));
  };

  SmallVector<Operation*> parts;
  if (multiway) {
    Operation* remainder = targets.ops().front();
    if (DSF check = checkStructured(getOperation(), remainder, dimension); !check.succeeded())
      return check;
    // Each point cuts what the previous cut left over. With two points the target becomes A and a
    // rest, the rest becomes B and C, and the result lists A, B, C.
    for (OpFoldResult point : points) {
      // A cut without a second half leaves nothing to divide, so the points after it go unused.
      if (!remainder) break;
      std::pair<TilingInterface, TilingInterface> halves;
      if (DSF done = split(remainder, point, halves); !done.succeeded()) return done;
      parts.push_back(halves.first);
      remainder = halves.second ? halves.second.getOperation() : nullptr;
    }
    // Without any split point the target stays as it is and nothing is yielded.
    if (remainder && !points.empty()) parts.push_back(remainder);
    results.set(getTransformed(), parts);
    return DSF::success();
  }

  SmallVector<Operation*> seconds;
  std::optional<Location> withoutSecond;
  for (size_t i = 0; i < targets.size(); ++i) {
    // Skipping by index, without compacting the list, keeps points[i] paired with its own target.
    if (!targets.isLive(i)) continue;
    Operation* target = targets.ops()[i];
    if (DSF check = checkStructured(getOperation(), target, dimension); !check.succeeded())
      return check;
    // Taken before the split, since the target may be gone once it has been replaced.
    Location targetLoc = target->getLoc();
    std::pair<TilingInterface, TilingInterface> halves;
    if (DSF done = split(target, points[i], halves); !done.succeeded()) return done;
    parts.push_back(halves.first);
    if (halves.second)
      seconds.push_back(halves.second);
    else if (!withoutSecond)
      withoutSecond = targetLoc;
  }
  // Second parts must exist for all targets or for none: of 3 targets, 0 or 3 second parts pass
  // and 2 are refused. A shortfall means some target took the withoutSecond branch, so the
  // location read below is set.
  if (!seconds.empty() && seconds.size() < parts.size()) {
    DSF failure = emitSilenceableFailure(getLoc())
                  << "splitting does not produce the second part for a subset of targets";
    failure.attachNote() << "expected splitting to produce the second part of all or none of the "
                            "targets";
    failure.attachNote(*withoutSecond) << "first target with no second part";
    return failure;
  }
  // First parts come before all second parts: targets A and B yield A1, B1, A2, B2.
  parts.append(seconds.begin(), seconds.end());
  results.set(getTransformed(), parts);
  return DSF::success();
}

}  // namespace tesk::transform
