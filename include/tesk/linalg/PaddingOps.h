// What the padding and packing ops share with their callers: turning a script's padding values
// into the attributes the padding rewrites take, and showing why a rewrite refused.
#pragma once

#include "tesk/dialects/utils/DynamicIndexList.h"
#include "tesk/interpreter/TransformInterfaces.h"
#include "tesk/transforms/padding/PadLinalgOp.h"

namespace tesk::transform {

/// One padding attribute per leading operand of `payload` that `paddingValues` has an entry for:
/// poison as it is, a typed attribute of the operand's element type as it is, and a string parsed
/// as an attribute of that type. Reports the first entry that is none of these as an error on
/// `transformOp` and returns a definite failure.
DiagnosedSilenceableFailure resolvePaddingValues(Operation* transformOp, ArrayAttr paddingValues,
                                                 Operation* payload,
                                                 SmallVector<Attribute>& resolved);

/// How many reasons for refusing the platform has given `rewriter` so far.
size_t countRefusals(TransformRewriter& rewriter);
/// Adds to `failure` a note for each reason the platform gave `rewriter` for refusing, from the
/// `since`-th on, at the payload it refused: a silenceable failure shows why, as a definite one
/// does.
void attachRefusals(DiagnosedSilenceableFailure& failure, TransformRewriter& rewriter,
                    size_t since);

}  // namespace tesk::transform
