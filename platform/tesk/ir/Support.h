// The support library's vocabulary, usable without qualification inside `tesk`.
#pragma once

#include "quab/Casting.h"
#include "quab/CheckedMath.h"
#include "quab/DenseMap.h"
#include "quab/FunctionRef.h"
#include "quab/Ranges.h"
#include "quab/Result.h"
#include "quab/SmallVector.h"
#include "quab/Stream.h"

namespace tesk {

using quab::ArrayRef, quab::MutableArrayRef, quab::StringRef;
using quab::cast, quab::dyn_cast, quab::isa;
using quab::DenseMap, quab::DenseSet, quab::SetVector, quab::SmallVector, quab::SmallVectorImpl;
using quab::failed, quab::failure, quab::succeeded, quab::success;
using quab::FailureOr, quab::LogicalResult, quab::ParseResult;
using quab::function_ref, quab::raw_ostream;

// Declarations are enough for headers that only pass pointers and references to these classes,
// which lets such headers avoid including one another. Code that reaches into one of the classes
// needs the header that defines it.
class Block;
class Operation;
class Region;
class TESKContext;

}  // namespace tesk
