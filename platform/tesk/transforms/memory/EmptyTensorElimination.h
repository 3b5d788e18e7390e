// Which tensors share a destination, and letting producers write where an empty tensor's
// consumer will write.
#pragma once

#include "tesk/patterns/Rewriter.h"

namespace tesk::linalg {

/// Which tensor values of the ops in a root op end up in one destination: the result of a
/// destination-style op (a structured op, a slice insertion, a vector write, ...) is written
/// where its tied init is.
class DestinationAnalysis {
 public:
  explicit DestinationAnalysis(Operation* root) : root_(root) {}

  /// Checks that every tensor of the root is ranked: the destinations of others are unknown.
  LogicalResult analyze();

  /// The value that holds the destination `value` is written into: `value` itself unless it
  /// is the result of a destination-style op, else that of the op's tied init.
  Value getDestination(Value value) const;
  bool shareDestination(Value a, Value b) const { return getDestination(a) == getDestination(b); }

 private:
  Operation* root_;
};

/// In `root` and what it holds, for each structured op that overwrites an init without
/// reading it, and each input of the init's type and indexing map whose destination is a
/// `tensor.empty`: the op that wrote into the empty tensor writes into the init instead.
///
///   e = tensor.empty; a = f(.. outs e); r = g(a.. outs d)  ->  a = f(.. outs d); r = g(a.. outs d)
///
/// Leaves an input alone where `d` does not dominate the use of the empty tensor, where `d` has
/// other uses, or where the empty tensor or a value on the way from it to the input has other
/// uses. An empty tensor left without uses is erased.
LogicalResult linalgOpAnchoredEmptyTensorEliminationStep(RewriterBase& rewriter, Operation* root,
                                                         const DestinationAnalysis& analysis);

}  // namespace tesk::linalg
