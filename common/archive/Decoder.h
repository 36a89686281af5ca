#pragma once
// Reads an object graph from a keyed archive (layout: docs/KEYED_ARCHIVE.md). The archive is
// outside input: every malformed part fails the read with an Error of kKeyedArchiveErrorDomain.
//
// Secure decoding: each object reference is decoded against a set of allowed classes. The
// archived class name (after aliases) must be registered, and it or one of its superclasses
// must be in the set; otherwise the read fails. An object decodes its own members against the
// sets it names; the built-in containers decode their elements against allowedClasses(), the
// set their own reference was decoded with.
//
// Absent keys read as zero, false, empty or null, as the format's writers expect; present
// keys of the wrong type are errors.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/archive/Archivable.h"

namespace common::archive {

struct ClassDescription;

// Whether a reference may resolve to an object that is still being decoded, i.e. one that
// refers back to an object above it. Only a member held weakly may accept that; a strong
// cycle is an error, so a decoded graph never owns itself.
enum class Reference : std::uint8_t { Strong, Weak };

using ClassAliases = std::map<std::string, std::string, std::less<>>;

class Decoder {
public:
    // Checks the top-level layout. The decoder reads `archive` in place: it must outlive it.
    static Result<Decoder> open(const Value& archive);
    static Result<Decoder> open(const Value&& archive) = delete;

    // Decodes objects archived as `archivedName` as the registered class `className`.
    void setClassAlias(std::string archivedName, std::string className);

    bool containsKey(std::string_view key) const;

    Result<ObjectPtr> decodeObject(std::string_view key, const ClassSet& allowed, Reference kind = Reference::Strong);
    template <class T>
    Result<std::shared_ptr<T>> decodeObjectOf(std::string_view key, const ClassSet& allowed,
                                              Reference kind = Reference::Strong) {
        TRY_ASSIGN(ObjectPtr object, decodeObject(key, allowed, kind));
        if (!object) return std::shared_ptr<T>();
        auto typed = std::dynamic_pointer_cast<T>(object);
        if (!typed) return fail(wrongClass(key, object->archiveClassName()));
        return typed;
    }
    // A plain array of references under `key` (the container layout).
    Result<std::vector<ObjectPtr>> decodeReferenceList(std::string_view key, const ClassSet& allowed);
    // An array object whose elements are of `elementClasses`, each cast to T.
    template <class T>
    Result<std::vector<std::shared_ptr<T>>> decodeArrayOf(std::string_view key, const ClassSet& elementClasses) {
        TRY_ASSIGN(std::vector<ObjectPtr> elements, decodeArrayElements(key, elementClasses));
        std::vector<std::shared_ptr<T>> typed;
        typed.reserve(elements.size());
        for (const ObjectPtr& element : elements) {
            auto t = std::dynamic_pointer_cast<T>(element);
            if (!t) return fail(wrongClass(key, element ? element->archiveClassName() : "null"));
            typed.push_back(std::move(t));
        }
        return typed;
    }

    Result<bool> decodeBool(std::string_view key);
    Result<std::int32_t> decodeInt32(std::string_view key);
    Result<std::int64_t> decodeInt64(std::string_view key);
    Result<double> decodeDouble(std::string_view key);
    Result<float> decodeFloat(std::string_view key);
    Result<Bytes> decodeBytes(std::string_view key);
    // A text object; none when absent or null.
    Result<std::optional<std::string>> decodeString(std::string_view key);
    // Text stored in the object's own dictionary.
    Result<std::optional<std::string>> decodeInlineString(std::string_view key);
    // A plain value tree of the built-in value classes; null when absent.
    Result<Value> decodeValue(std::string_view key);

    // The allowed set of the object being decoded.
    const ClassSet& allowedClasses() const { return *frame_.allowed; }
    // An error that names the object being decoded, for contents that make no sense.
    Error corrupt(std::string_view what) const;

private:
    struct Slot {
        ObjectPtr object;
        const ClassDescription* description = nullptr;
        bool decoding = false;
        // The longest chain of strong references from this object down, itself included.
        std::size_t height = 0;
    };
    struct Frame {
        const Dictionary* fields = nullptr;
        const ClassSet* allowed = nullptr;
        std::string_view className;
        std::size_t childHeight = 0;
    };

    Decoder(const Array& objects, const Dictionary& top);
    const Value* field(std::string_view key) const;
    Result<ObjectPtr> objectAt(const Value& reference, const ClassSet& allowed, Reference kind);
    Result<const ClassDescription*> classOf(const Value& entry);
    Result<void> checkAllowed(const ClassDescription& description, const ClassSet& allowed) const;
    Result<std::vector<ObjectPtr>> decodeArrayElements(std::string_view key, const ClassSet& elementClasses);
    Error wrongClass(std::string_view key, std::string_view found) const;

    const Array* objects_;
    std::vector<Slot> slots_;
    ClassAliases aliases_;
    Frame frame_;
    std::size_t depth_ = 0;
};

}  // namespace common::archive
