#pragma once
// Writes an object graph as a keyed archive (layout: docs/KEYED_ARCHIVE.md). Keys given at the
// top level go into "$top"; keys given while an object encodes itself go into that object's
// dictionary. Objects are recorded by identity: an object met again, even one still being
// encoded (a cycle), becomes a reference to its first entry; text, numbers and data are plain
// entries, equal texts sharing one. Failures are sticky: the first one is what finish()
// answers. One archive per encoder, used on one thread.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "common/archive/Archivable.h"

namespace common::archive {

class Encoder {
public:
    Encoder();

    // A null object encodes as the null reference. The encoder keeps the object alive until
    // it is done, so a temporary is never mistaken for a later object at the same address.
    void encodeObject(std::string_view key, std::shared_ptr<const Archivable> object);
    // As above, for an object the caller keeps alive until finish().
    void encodeObject(std::string_view key, const Archivable& object);
    // The references of `objects` as one plain array under `key` (the container layout).
    void encodeReferenceList(std::string_view key, std::span<const ObjectPtr> objects);
    // An array object of `elements`; Decoder::decodeArrayOf reads it back.
    void encodeArray(std::string_view key, std::vector<ObjectPtr> elements);
    template <class T>
    void encodeArray(std::string_view key, const std::vector<std::shared_ptr<T>>& elements) {
        encodeArray(key, std::vector<ObjectPtr>(elements.begin(), elements.end()));
    }

    void encodeBool(std::string_view key, bool value);
    void encodeInt32(std::string_view key, std::int32_t value);
    void encodeInt64(std::string_view key, std::int64_t value);
    void encodeDouble(std::string_view key, double value);
    void encodeFloat(std::string_view key, float value);
    void encodeBytes(std::string_view key, Bytes bytes);
    // A text object, referenced from the key.
    void encodeString(std::string_view key, std::string text);
    // Text stored in the object's own dictionary rather than as an object.
    void encodeInlineString(std::string_view key, std::string text);
    // A plain value tree, as the built-in value classes.
    void encodeValue(std::string_view key, const Value& value);

    // An object that cannot encode itself says why; the archive fails with the first reason.
    void fail(Error error);

    Result<Value> finish() &&;

private:
    std::uint64_t reference(const Archivable& object);
    std::uint64_t inlineReference(const Value& value);
    std::uint64_t classReference(std::string_view className);
    std::uint64_t append(Value value);
    void set(std::string_view key, Value value);

    Array objects_;
    Dictionary top_;
    Dictionary* current_ = &top_;
    std::size_t depth_ = 0;
    std::unordered_map<const Archivable*, std::uint64_t> objectUids_;
    std::map<std::string, std::uint64_t, std::less<>> classUids_;
    std::unordered_map<std::string, std::uint64_t> stringUids_;
    std::vector<std::shared_ptr<const Archivable>> retained_;
    std::optional<Error> error_;
};

// Keys that begin with "$" are reserved by the layout; the coder stores them with one more "$".
std::string escapeKey(std::string_view key);

// How deep objects may nest, in encoding and decoding both.
inline constexpr std::size_t kMaxArchiveDepth = 256;

}  // namespace common::archive
