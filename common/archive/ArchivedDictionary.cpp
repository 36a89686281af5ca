/*
 * Keeps entries in a vector and archives them as two parallel reference lists, pairing them again
 * by position when read. Lookup by text scans the entries and compares the text inside each key
 * object.
 */
#include "common/archive/ArchivedDictionary.h"

#include <algorithm>

#include "common/archive/ArchivedString.h"
#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace common::archive {

namespace {

constexpr std::string_view kKeysKey = "NS.keys";
constexpr std::string_view kDictionaryObjectsKey = "NS.objects";

// Mutable and immutable text both match by content. A null key or a key of another class never
// matches, so such entries are reachable only through entries().
bool hasTextKey(const ArchivedDictionary::Entry& entry, std::string_view key) {
    auto* text = dynamic_cast<const ArchivedString*>(entry.key.get());
    return text && text->text() == key;
}

}  // namespace

void ArchivedDictionary::set(std::string key, ObjectPtr object) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return hasTextKey(e, key); });
    if (it != entries_.end()) {
        // Replacing keeps the entry's position and its existing key object; only the object
        // changes.
        it->object = std::move(object);
        return;
    }
    entries_.push_back(Entry{std::make_shared<ArchivedString>(std::move(key)), std::move(object)});
}

ObjectPtr ArchivedDictionary::find(std::string_view key) const {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return hasTextKey(e, key); });
    // Null also comes back when the entry exists but holds a null object. If decoding or append
    // left equal keys, the first one wins.
    return it == entries_.end() ? nullptr : it->object;
}

std::string_view ArchivedDictionary::archiveClassName() const {
    return mutability_ == Mutability::Mutable ? kMutableDictionaryClassName : kDictionaryClassName;
}

// Both lists are filled in one pass so that index i means the same entry in each: a to 1 and b to
// 2 become keys a, b and objects 1, 2.
void ArchivedDictionary::encode(Encoder& encoder) const {
    std::vector<ObjectPtr> keys, objects;
    keys.reserve(entries_.size());
    objects.reserve(entries_.size());
    for (const Entry& entry : entries_) {
        keys.push_back(entry.key);
        objects.push_back(entry.object);
    }
    encoder.encodeReferenceList(kKeysKey, keys);
    encoder.encodeReferenceList(kDictionaryObjectsKey, objects);
}

Result<void> ArchivedDictionary::decode(Decoder& decoder) {
    std::vector<ObjectPtr> keys = TRY(decoder.decodeReferenceList(kKeysKey, decoder.allowedClasses()));
    std::vector<ObjectPtr> objects = TRY(decoder.decodeReferenceList(kDictionaryObjectsKey, decoder.allowedClasses()));
    // The loop below indexes both lists by the number of keys, so a shorter object list would be
    // read past its end. Entries are cleared only after this check, so a failed read leaves them
    // as they were.
    if (keys.size() != objects.size()) return fail(decoder.corrupt("\"NS.keys\" and \"NS.objects\" differ in length"));
    entries_.clear();
    entries_.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) entries_.push_back(Entry{std::move(keys[i]), std::move(objects[i])});
    return {};
}

}  // namespace common::archive
