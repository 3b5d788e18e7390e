// Reading the text form: a sequence of ops, or one type or attribute.
#pragma once

#include "tesk/ir/Attributes.h"

namespace tesk {

struct ParserConfig {
  TESKContext* context;
  /// Whether each top-level op is verified once the whole input has been read.
  bool verifyAfterParse = true;
};

/// Parses the ops of `source` and appends them to `block`. On failure one error has been reported
/// and `block` is as it was.
LogicalResult parseSourceString(StringRef source, Block* block, const ParserConfig& config,
                                StringRef bufferName = "<string>");

/// The type or attribute that makes up all of `text`; null after an error has been reported.
Type parseType(StringRef text, TESKContext* context);
Attribute parseAttribute(StringRef text, TESKContext* context);

}  // namespace tesk
