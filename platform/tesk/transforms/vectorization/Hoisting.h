// Hoisting vector work out of `scf.for` loops: transfers of a loop-invariant place of a buffer,
// and broadcasts that a loop carries from one iteration to the next.
#pragma once

#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// In every `scf.for` under `root`, innermost first and again until nothing moves:
///
///   for ... { v = transfer_read m[i]; w = f(v); transfer_write w, m[i] }
///     ->  v0 = transfer_read m[i];  r = for ... iter_args(v = v0) { yield f(v) };
///         transfer_write r, m[i]
///
/// for a read and a write of the same loop-invariant place, vector type and map, the read
/// first; a read of an invariant place that nothing in the loop may write moves out alone.
/// Never across another access in the loop that may alias the buffer: views of it, calls and
/// ops of unknown effects included. Local allocations and buffer arguments of the function are
/// taken not to alias each other; a buffer of other origin (a select, a loop's argument) may
/// alias any. With `verifyNonZeroTrip`, only out of loops that the bounds analysis shows to run
/// at least once. Buffers only. The moved transfers stay the same ops; a loop that gains an
/// iteration argument is replaced by a new one, and `listener`, when given, hears of every
/// change.
void hoistRedundantVectorTransfers(Operation* root, bool verifyNonZeroTrip,
                                   RewriterBase::Listener* listener = nullptr);

/// In every `scf.for` under `root`, a loop that extracts from an iteration argument only the
/// value that it broadcasts back into the yield carries that value instead:
///
///   r = for ... iter_args(a = a0) { x = extract a[0]; yield broadcast(f(x)) }
///     ->  x0 = extract a0[0];  s = for ... iter_args(x = x0) { yield f(x) };  r = broadcast(s)
///
/// Only out of loops that the bounds analysis shows to run at least once: a loop that does not
/// run yields `a0`, which need not be a broadcast.
void hoistRedundantVectorBroadcasts(RewriterBase& rewriter, Operation* root);

}  // namespace tesk::linalg
