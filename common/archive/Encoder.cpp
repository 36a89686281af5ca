/*
 * Flattens an object graph into one table of values, in which an entry is referred to by its
 * index. The encode calls end in set(), which writes into the dictionary that current_ points at:
 * top_ at first, then the dictionary of the object being encoded. reference() moves that pointer
 * while the object's encode() calls back into the encoder, so the graph is walked by recursion.
 * Errors are only recorded along the way; finish() returns the first one, or else moves the tables
 * out, so it has to be the last call.
 */
#include "common/archive/Encoder.h"

#include "common/archive/ArchiveError.h"
#include "common/archive/ArchivedArray.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/ValueConversion.h"

namespace common::archive {

std::string escapeKey(std::string_view key) {
    // "$blob" becomes "$$blob" and "$$x" becomes "$$$x", so dropping one "$" restores the key, and
    // a caller's key cannot collide with the layout's own.
    return key.starts_with('$') ? "$" + std::string(key) : std::string(key);
}

// Index 0 is taken here, which is what lets Uid 0 stand for a null object; the first real entry
// gets 1.
Encoder::Encoder() { objects_.emplace_back("$null"); }

void Encoder::encodeObject(std::string_view key, std::shared_ptr<const Archivable> object) {
    if (!object) {
        set(key, Uid{0});
        return;
    }
    // Bound before the move below, which leaves the pointer empty.
    const Archivable& o = *object;
    retained_.push_back(std::move(object));
    encodeObject(key, o);
}

void Encoder::encodeObject(std::string_view key, const Archivable& object) { set(key, Uid{reference(object)}); }

void Encoder::encodeReferenceList(std::string_view key, std::span<const ObjectPtr> objects) {
    // A null element is written as 0 instead of being skipped, so positions and length are kept.
    Array uids;
    uids.reserve(objects.size());
    // The elements live as long as the object that lists them, which is alive until finish().
    for (const ObjectPtr& object : objects) uids.emplace_back(Uid{object ? reference(*object) : 0});
    set(key, std::move(uids));
}

void Encoder::encodeArray(std::string_view key, std::vector<ObjectPtr> elements) {
    encodeObject(key, std::make_shared<ArchivedArray>(Mutability::Immutable, std::move(elements)));
}

void Encoder::encodeBool(std::string_view key, bool value) { set(key, value); }
void Encoder::encodeInt32(std::string_view key, std::int32_t value) { set(key, Value::int32(value)); }
void Encoder::encodeInt64(std::string_view key, std::int64_t value) { set(key, Value::int64(value)); }
void Encoder::encodeDouble(std::string_view key, double value) { set(key, value); }
void Encoder::encodeFloat(std::string_view key, float value) { set(key, value); }
void Encoder::encodeBytes(std::string_view key, Bytes bytes) { set(key, std::move(bytes)); }
void Encoder::encodeInlineString(std::string_view key, std::string text) { set(key, std::move(text)); }

void Encoder::encodeString(std::string_view key, std::string text) {
    set(key, Uid{inlineReference(Value(std::move(text)))});
}

void Encoder::encodeValue(std::string_view key, const Value& value) {
    Result<ObjectPtr> object = objectFromValue(value);
    if (!object) {
        fail(std::move(object).error());
        return;
    }
    encodeObject(key, std::move(*object));
}

void Encoder::fail(Error error) {
    if (!error_) error_ = std::move(error);
}

Result<Value> Encoder::finish() && {
    // Qualified because the member fail() would otherwise hide the free function.
    if (error_) return common::fail(std::move(*error_));
    Dictionary archive;
    archive.emplace("$archiver", "NSKeyedArchiver");
    archive.emplace("$version", 100000);
    archive.emplace("$top", std::move(top_));
    archive.emplace("$objects", std::move(objects_));
    return Value(std::move(archive));
}

std::uint64_t Encoder::reference(const Archivable& object) {
    // These never reach the identity map or the depth check: text is shared by content, and a
    // number object met twice gets two entries.
    if (const Value* value = object.inlineValue()) return inlineReference(*value);
    if (auto it = objectUids_.find(&object); it != objectUids_.end()) return it->second;
    // depth_ counts the encode() calls in progress. With a limit of 256, the 256th nested object
    // still sees 255 and passes, while the 257th records the error.
    if (depth_ >= kMaxArchiveDepth) {
        fail(archiveError(ArchiveError::NotEncodable, "objects nest deeper than the archive allows"));
        return 0;
    }
    // The entry exists before the object encodes itself, so references back to it resolve.
    std::uint64_t uid = append(Value());
    objectUids_.emplace(&object, uid);

    // Filled locally and stored at the end, because nested objects append to objects_ and may move
    // its elements meanwhile.
    Dictionary fields;
    Dictionary* outer = current_;
    current_ = &fields;
    ++depth_;
    object.encode(*this);
    --depth_;
    // Later keys of the enclosing object must land in its own dictionary again.
    current_ = outer;

    // Bypasses set() so that the key keeps its single "$"; an object's own "$class" key would be
    // stored as "$$class".
    fields.insert_or_assign("$class", Uid{classReference(object.archiveClassName())});
    objects_[uid] = std::move(fields);
    return uid;
}

// Equal texts share one entry; numbers and data get one each.
std::uint64_t Encoder::inlineReference(const Value& value) {
    const std::string* text = value.string();
    if (!text) return append(value);
    if (auto it = stringUids_.find(*text); it != stringUids_.end()) return it->second;
    std::uint64_t uid = append(value);
    stringUids_.emplace(*text, uid);
    return uid;
}

std::uint64_t Encoder::classReference(std::string_view className) {
    if (auto it = classUids_.find(className); it != classUids_.end()) return it->second;
    const ClassDescription* description = ClassRegistry::shared().find(className);
    if (!description) {
        fail(archiveError(ArchiveError::NotEncodable, "class " + std::string(className) + " is not registered"));
        return 0;
    }
    // The list starts with the class itself and continues with its superclasses, as in "TestNode",
    // "NSObject".
    Array classes{Value(description->name)};
    classes.insert(classes.end(), description->superclasses.begin(), description->superclasses.end());
    Dictionary entry;
    entry.emplace("$classname", description->name);
    entry.emplace("$classes", std::move(classes));
    std::uint64_t uid = append(std::move(entry));
    classUids_.emplace(std::string(className), uid);
    return uid;
}

std::uint64_t Encoder::append(Value value) {
    // Indexes already handed out stay valid only because entries are added at the end and never
    // removed or reordered.
    objects_.push_back(std::move(value));
    return objects_.size() - 1;
}

void Encoder::set(std::string_view key, Value value) { current_->insert_or_assign(escapeKey(key), std::move(value)); }

}  // namespace common::archive
