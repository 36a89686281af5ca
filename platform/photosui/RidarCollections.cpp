/*
 * Keeps the list of synced albums in memory and moves it to and from the preferences as an array
 * of dictionaries. RidarCollectionList fills its copy through storedRidarCollections on first use.
 * setRidarCollections changes only that copy, which reaches other processes once
 * writeRidarCollectionListToPreferences stores it; reload drops whatever was set but not written.
 */
#include "platform/photosui/RidarCollections.h"

#include "common/prefs/Preferences.h"

namespace platform::photosui {

common::Value RidarCollection::toValue() const {
    common::Value value(common::Dictionary{});
    value.set("CollectionTarget", collectionTarget);
    value.set("RemoteIdentifier", remoteIdentifier);
    value.set("RemoteCount", remoteCount);
    value.set("LocalIdentifier", localIdentifier);
    value.set("LocalCount", localCount);
    value.set("Title", title);
    value.set("Subtitle", subtitle);
    // With no key asset the key is left out, which fromValue reads back as none, so the record
    // survives the round trip unchanged.
    if (keyAssetUUIDString) value.set("KeyAssetUUID", *keyAssetUUIDString);
    return value;
}

std::optional<RidarCollection> RidarCollection::fromValue(const common::Value& value) {
    // Only a value that is no dictionary is rejected; a field that is absent keeps 0 or an empty
    // string, so a partial record still loads.
    if (!value.isDictionary()) return std::nullopt;
    RidarCollection collection;
    collection.collectionTarget = value.int64At("CollectionTarget").value_or(0);
    if (const auto* s = value.stringAt("RemoteIdentifier")) collection.remoteIdentifier = *s;
    collection.remoteCount = value.int64At("RemoteCount").value_or(0);
    if (const auto* s = value.stringAt("LocalIdentifier")) collection.localIdentifier = *s;
    collection.localCount = value.int64At("LocalCount").value_or(0);
    if (const auto* s = value.stringAt("Title")) collection.title = *s;
    if (const auto* s = value.stringAt("Subtitle")) collection.subtitle = *s;
    if (const auto* s = value.stringAt("KeyAssetUUID")) collection.keyAssetUUIDString = *s;
    return collection;
}

std::string RidarCollection::description() const { return "<RidarCollection " + toValue().description() + ">"; }

std::vector<RidarCollection> storedRidarCollections() {
    std::vector<RidarCollection> collections;
    auto preferences = common::prefs::Preferences::forDomain(kRidarCollectionsDomain);
    if (!preferences) return collections;
    auto stored = preferences->copyValue(kRidarCollectionsKey);
    if (!stored || !stored->array()) return collections;
    for (const common::Value& entry : *stored->array())
        if (auto collection = RidarCollection::fromValue(entry)) collections.push_back(std::move(*collection));
    return collections;
}

RidarCollectionList& RidarCollectionList::sharedRidarCollectionList() {
    static RidarCollectionList* list = new RidarCollectionList();  // lives as long as the process
    return *list;
}

std::vector<RidarCollection> RidarCollectionList::ridarCollections() {
    // The optional tells a list not yet read from one that is empty: once filled, even an empty
    // list is returned without another read.
    if (!collections_) collections_ = storedRidarCollections();
    return *collections_;
}

void RidarCollectionList::setRidarCollections(std::vector<RidarCollection> collections) { collections_ = std::move(collections); }

void RidarCollectionList::reload() { collections_ = storedRidarCollections(); }

common::Result<void> RidarCollectionList::writeRidarCollectionListToPreferences() {
    common::Array array;
    // Going through ridarCollections means that a write before any read or set first loads the
    // stored list and writes that, not an empty one.
    for (const RidarCollection& collection : ridarCollections()) array.push_back(collection.toValue());
    TRY_ASSIGN(auto preferences, common::prefs::Preferences::forDomain(kRidarCollectionsDomain));
    return preferences.setValue(kRidarCollectionsKey, common::Value(std::move(array)));
}

}  // namespace platform::photosui
