/*
 * Stores the user's bookmarks and their labelled stashes together in one property list. Nothing is
 * cached: each operation reads the whole file, and a change rewrites all of it, so keys it does
 * not touch are carried over. The read and the write are separate steps with no lock between them,
 * which is why there must be a single writer.
 */
#include "platform/profiles/Bookmarks.h"

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::profiles {

namespace {

using common::Array;
using common::Dictionary;
using common::Value;

constexpr std::string_view kUserBookmarksKey = "UserBookmarks";
constexpr std::string_view kStashesKey = "Stashes";

// A missing, unreadable or non-dictionary file reads as an empty store, so the first write starts
// from nothing.
Dictionary readStore() {
    auto value = common::plist::readFile(common::fs::hostPath(kUserBookmarksFilePath));
    return value && value->dictionary() ? *value->dictionary() : Dictionary{};
}

common::Result<void> writeStore(const Dictionary& store) {
    TRY_ASSIGN(auto bytes, common::plist::write(Value(store), common::plist::Format::Binary));
    const auto host = common::fs::hostPath(kUserBookmarksFilePath);
    std::error_code ec;
    std::filesystem::create_directories(host.parent_path(), ec);
    // Mode 0644 lets other processes read the bookmarks while only the owner may write them.
    return common::fs::writeFileAtomically(host, bytes, 0644);
}

const Array* arrayAt(const Dictionary& d, std::string_view key) {
    auto it = d.find(std::string(key));
    return it == d.end() ? nullptr : it->second.array();
}

}  // namespace

// Only the address is required: a title that is missing or not a string leaves the bookmark
// without one.
std::optional<Bookmark> Bookmark::fromSerializableDictionary(const Value& dictionary) {
    const std::string* address = dictionary.stringAt(kWCFAddressKey);
    if (!address) return std::nullopt;
    const std::string* title = dictionary.stringAt(kWCFPageTitleKey);
    return Bookmark{*address, title ? std::optional(*title) : std::nullopt};
}

Dictionary Bookmark::serializableDictionary() const {
    Dictionary d{{std::string(kWCFAddressKey), address}};
    if (pageTitle) d[std::string(kWCFPageTitleKey)] = *pageTitle;
    return d;
}

std::vector<Bookmark> bookmarksFromDictionaries(const Array& dictionaries) {
    std::vector<Bookmark> out;
    for (const Value& d : dictionaries)
        if (auto bookmark = Bookmark::fromSerializableDictionary(d)) out.push_back(std::move(*bookmark));
    return out;
}

Array dictionariesFromBookmarks(const std::vector<Bookmark>& bookmarks) {
    Array out;
    for (const Bookmark& b : bookmarks) out.emplace_back(b.serializableDictionary());
    return out;
}

std::vector<Bookmark> webContentFilterWhitelistedBookmarks(const Dictionary& payloadContent) {
    std::vector<Bookmark> out;
    const Array* entries = arrayAt(payloadContent, kWebContentFilterWhitelistedBookmarksKey);
    if (!entries) return out;
    for (const Value& entry : *entries) {
        const std::string* url = entry.stringAt("URL");
        // Stricter than the stored form, which accepts an empty address: here an empty URL is
        // skipped as well as a missing one.
        if (!url || url->empty()) continue;
        const std::string* title = entry.stringAt("Title");
        out.push_back(Bookmark{*url, title ? std::optional(*title) : std::nullopt});
    }
    return out;
}

BookmarkManager& BookmarkManager::shared() {
    // Allocated once and never deleted, so it remains usable while other static objects are being
    // destroyed at exit.
    static BookmarkManager* const manager = new BookmarkManager;
    return *manager;
}

std::vector<Bookmark> BookmarkManager::userBookmarks() const {
    const Dictionary store = readStore();
    const Array* stored = arrayAt(store, kUserBookmarksKey);
    return stored ? bookmarksFromDictionaries(*stored) : std::vector<Bookmark>{};
}

common::Result<void> BookmarkManager::setUserBookmarks(const std::vector<Bookmark>& bookmarks) {
    Dictionary store = readStore();
    store[std::string(kUserBookmarksKey)] = dictionariesFromBookmarks(bookmarks);
    return writeStore(store);
}

// With bookmarks [A], stashing under "x" with [B] leaves Stashes {x: [A]} and UserBookmarks [B];
// unstashing "x" brings back [A] and removes the label. Stashing under "x" twice in a row keeps
// only [B], so [A] is gone.
common::Result<void> BookmarkManager::stashUserBookmarksWithLabel(std::string_view label, const std::vector<Bookmark>& newUserBookmarks) {
    Dictionary store = readStore();
    Value& stashes = store[std::string(kStashesKey)];
    // Covers both a store without stashes, where the lookup above has just inserted an empty
    // value, and one whose entry has the wrong type.
    if (!stashes.dictionary()) stashes = Value(Dictionary{});
    const Array* current = arrayAt(store, kUserBookmarksKey);
    (*stashes.dictionary())[std::string(label)] = current ? *current : Array{};
    // Must follow the copy into the stash, because it overwrites the array that was copied.
    store[std::string(kUserBookmarksKey)] = dictionariesFromBookmarks(newUserBookmarks);
    return writeStore(store);
}

common::Result<void> BookmarkManager::unstashUserBookmarksFromLabel(std::string_view label) {
    Dictionary store = readStore();
    auto stashes = store.find(std::string(kStashesKey));
    Dictionary* byLabel = stashes == store.end() ? nullptr : stashes->second.dictionary();
    auto stash = byLabel ? byLabel->find(std::string(label)) : Dictionary::iterator{};
    // An unknown label is a success that writes nothing. The null test comes first because the
    // placeholder iterator must not be compared.
    if (!byLabel || stash == byLabel->end()) return {};
    // Copied out before the erase, which destroys the stash's value.
    store[std::string(kUserBookmarksKey)] = stash->second;
    byLabel->erase(stash);
    return writeStore(store);
}

}  // namespace platform::profiles
