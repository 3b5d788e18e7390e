// What the bytecode offers to code that writes and reads its own records, such as the property
// records of ops: attributes, types, numbers, strings and arrays of sizes, and the version.
#pragma once

#include <string>
#include <string_view>

#include "tesk/ir/Diagnostics.h"

namespace tesk {

namespace detail {

/// The qualified name of `T`, for messages: `tesk::ArrayAttr`.
template <class T>
constexpr StringRef getTypeName() {
  StringRef name = __PRETTY_FUNCTION__;
  size_t start = name.find("T = ") + 4;
  size_t end = name.find_first_of(";]", start);
  return name.substr(start, end - start);
}

/// What a message says was found: a small attribute as it prints, else its kind. What a file
/// holds may be large, or hold what has no printed form on its own.
std::string describeAttribute(Attribute attr);

}  // namespace detail

class DialectBytecodeWriter {
 public:
  virtual ~DialectBytecodeWriter() = default;

  /// A present attribute.
  virtual void writeAttribute(Attribute attr) = 0;
  /// An attribute that may be null.
  virtual void writeOptionalAttribute(Attribute attr) = 0;
  virtual void writeType(Type type) = 0;
  virtual void writeVarInt(uint64_t value) = 0;
  virtual void writeSignedVarInt(int64_t value) = 0;
  /// An array in which most entries are usually zero.
  virtual void writeSparseArray(ArrayRef<int32_t> values) = 0;
  virtual void writeOwnedString(StringRef text) = 0;
  virtual int64_t getBytecodeVersion() const = 0;
};

class DialectBytecodeReader {
 public:
  virtual ~DialectBytecodeReader() = default;

  /// An error at the place being read. The reader reports one error per read: after this one,
  /// the reads that fail say nothing more.
  virtual InFlightDiagnostic emitError(StringRef message = {}) = 0;

  /// Fails on an absent attribute, and on a type where an attribute belongs.
  virtual LogicalResult readAttribute(Attribute& result) = 0;
  /// An absent attribute reads as null.
  virtual LogicalResult readOptionalAttribute(Attribute& result) = 0;
  virtual LogicalResult readType(Type& result) = 0;
  virtual LogicalResult readVarInt(uint64_t& result) = 0;
  virtual LogicalResult readSignedVarInt(int64_t& result) = 0;
  /// Fails unless the array written has exactly `values.size()` entries.
  virtual LogicalResult readSparseArray(MutableArrayRef<int32_t> values) = 0;
  /// The text lives as long as the context.
  virtual LogicalResult readString(StringRef& result) = 0;
  virtual int64_t getBytecodeVersion() const = 0;

  /// Reads an attribute of class `T`; names the class expected and what was found otherwise.
  template <class T>
  LogicalResult readAttribute(T& result) {
    Attribute attr;
    if (failed(readAttribute(attr))) return failure();
    return checkKind(attr, result);
  }
  template <class T>
  LogicalResult readOptionalAttribute(T& result) {
    Attribute attr;
    if (failed(readOptionalAttribute(attr))) return failure();
    if (!attr) {
      result = T();
      return success();
    }
    return checkKind(attr, result);
  }

 private:
  template <class T>
  LogicalResult checkKind(Attribute attr, T& result) {
    if (auto typed = dyn_cast<T>(attr)) {
      result = typed;
      return success();
    }
    return emitError() << "expected " << detail::getTypeName<T>() << ", but got "
                       << detail::describeAttribute(attr);
  }
};

}  // namespace tesk
