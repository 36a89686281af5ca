#pragma once
// One field of a schema message as the emitter needs it: its kind, label, C++ types and every
// accessor name, derived once from the descriptor.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace google::protobuf {
class Descriptor;
class FieldDescriptor;
}  // namespace google::protobuf

namespace platform::pb::generator {

enum class FieldKind { Scalar, Enum, Text, Bytes, Message };
enum class FieldLabel { Required, Optional, Repeated };

struct FieldModel {
    const google::protobuf::FieldDescriptor* descriptor = nullptr;
    std::uint32_t number = 0;
    FieldKind kind = FieldKind::Scalar;
    FieldLabel label = FieldLabel::Optional;
    bool packed = false;

    std::string name;        // schema name: dictionary key, and the base of add/AtIndex/Type names
    std::string capName;     // "MoviesUsage"
    std::string listName;    // repeated fields: "bundleUsages"
    std::string capListName; // "BundleUsages"
    std::string getter;      // "moviesUsage", or "<name>Field" for reserved names
    std::string listGetter;  // "bundleUsages", likewise
    std::string member;      // "moviesUsage_"

    // Scalars and enumerations: the C++ value type and the suffix of the runtime's read/write
    // functions ("Uint64" for readUint64 / writeUint64Field). Enumerations travel as Int32.
    std::string valueType;
    std::string wireFunction;
    // Repeated scalars: the runtime's array type ("platform::pb::RepeatedUInt64").
    std::string arrayType;
    // Messages: the qualified class and its reader function; enumerations: the qualified enum
    // and its name functions.
    std::string typeName;
    std::string readerFunction;
    std::string enumNameFunction;
    std::string enumFromNameFunction;

    int hasBit = -1;  // optional scalars

    bool isRepeated() const { return label == FieldLabel::Repeated; }
    bool isRequired() const { return label == FieldLabel::Required; }
    bool isOptional() const { return label == FieldLabel::Optional; }
    bool isScalarLike() const { return kind == FieldKind::Scalar || kind == FieldKind::Enum; }
    // Text, bytes and messages: held by a reference that may be absent.
    bool isReference() const { return !isScalarLike(); }
    // The stored type of one value: "std::uint64_t", "std::string", "common::Bytes", a class.
    std::string elementType() const;
    // Member type: value, optional, shared pointer, list or array.
    std::string memberType() const;
};

// The fields of `message` in ascending field number, with presence bits assigned. Fails with a
// message in `error` for what the generated shape does not cover (groups, oneofs, maps,
// defaults, extensions, field types outside the runtime's).
std::optional<std::vector<FieldModel>> fieldsOf(const google::protobuf::Descriptor* message, std::string* error);

}  // namespace platform::pb::generator
