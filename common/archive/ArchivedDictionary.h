#pragma once
// A map from key objects to objects: "NSDictionary" or "NSMutableDictionary", the keys'
// references under "NS.keys" and the objects' under "NS.objects", in the same order. Keys are
// usually text; entries keep the order they were set or decoded in.

#include <vector>

#include "common/archive/Archivable.h"

namespace common::archive {

class ArchivedDictionary final : public Archivable {
public:
    struct Entry {
        ObjectPtr key;
        ObjectPtr object;
    };

    explicit ArchivedDictionary(Mutability mutability = Mutability::Immutable) : mutability_(mutability) {}

    const std::vector<Entry>& entries() const { return entries_; }
    // Adds or replaces the entry under a text key. Lookups by text key are linear.
    void set(std::string key, ObjectPtr object);
    // Appends without looking for an equal key, for keys known to be distinct.
    void append(ObjectPtr key, ObjectPtr object) { entries_.push_back(Entry{std::move(key), std::move(object)}); }
    // The object under a text key, or null.
    ObjectPtr find(std::string_view key) const;

    std::string_view archiveClassName() const override;
    void encode(Encoder& encoder) const override;
    Result<void> decode(Decoder& decoder) override;

private:
    std::vector<Entry> entries_;
    Mutability mutability_;
};

}  // namespace common::archive
