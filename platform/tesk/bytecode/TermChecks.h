// Terms from outside: each kind checked for the shape its constructor gives it, then built.
#pragma once

#include <string>

#include "tesk/ir/Support.h"
#include "tesk/ir/Term.h"

namespace tesk::bytecode {

bool isTypeTerm(const Term* term);
/// Locations are attributes in memory, but the bytecode holds them only where a location
/// belongs: at ops and block arguments.
bool isAttributeTerm(const Term* term);
bool isLocationTerm(const Term* term);

/// What a message says was found: a small attribute as it prints, else the kind of the term.
std::string describeTerm(const Term* term);

/// Checks terms read one after the other, each of whose children was checked before it.
class TermChecker {
 public:
  explicit TermChecker(TESKContext* context) : context_(context) {}

  /// The context's term for `key`; null with the reason when the key is not what the
  /// constructor of its kind could have made. Terms whose constructors normalise (integers,
  /// floats, dictionaries, dense elements, affine expressions) are built through them, so that
  /// any key gives a term in normal form.
  const Term* build(const TermKey& key, std::string& reason);

  /// One past the highest dimension and symbol positions in an expression built here.
  struct Inputs {
    int64_t dims = 0;
    int64_t symbols = 0;
  };
  Inputs getInputs(const Term* expr) const { return inputs_.lookup(expr); }
  void addInputs(const Term* expr, Inputs inputs);

 private:
  TESKContext* context_;
  DenseMap<const Term*, Inputs> inputs_;
};

}  // namespace tesk::bytecode
