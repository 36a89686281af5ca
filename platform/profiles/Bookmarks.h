#pragma once
// The user's bookmarks, whose addresses the web content filter allows, and labelled stashes of
// them. A bookmark travels as its serializable dictionary (kWCFAddressKey, kWCFPageTitleKey).
// The store is the profile daemon's: it alone writes it; every process may read it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::profiles {

inline constexpr std::string_view kWCFAddressKey = "address";
inline constexpr std::string_view kWCFPageTitleKey = "pageTitle";
inline constexpr const char* kUserBookmarksFilePath =
    "/private/var/containers/Shared/SystemGroup/systemgroup.com.tamsor.configurationprofiles/Library/ConfigurationProfiles/UserBookmarks.plist";

struct Bookmark {
    std::string address;
    std::optional<std::string> pageTitle;

    // None without a string address.
    static std::optional<Bookmark> fromSerializableDictionary(const common::Value& dictionary);
    common::Dictionary serializableDictionary() const;
    auto operator<=>(const Bookmark&) const = default;
};

// Entries that convert to nothing are skipped.
std::vector<Bookmark> bookmarksFromDictionaries(const common::Array& dictionaries);
common::Array dictionariesFromBookmarks(const std::vector<Bookmark>& bookmarks);

// The sites a built-in web content filter payload permits, from its content's
// "WhitelistedBookmarks" (each {"URL", "Title"}); entries without an address are skipped.
inline constexpr std::string_view kWebContentFilterWhitelistedBookmarksKey = "WhitelistedBookmarks";
std::vector<Bookmark> webContentFilterWhitelistedBookmarks(const common::Dictionary& payloadContent);

class BookmarkManager {
public:
    static BookmarkManager& shared();

    // Read afresh from the store.
    std::vector<Bookmark> userBookmarks() const;
    common::Result<void> setUserBookmarks(const std::vector<Bookmark>& bookmarks);
    // Keeps the current bookmarks under `label` (replacing an earlier stash of it) and takes the new ones.
    common::Result<void> stashUserBookmarksWithLabel(std::string_view label, const std::vector<Bookmark>& newUserBookmarks);
    // Brings the stash of `label` back as the user's bookmarks and drops it; none when there is
    // no such stash (the bookmarks stay).
    common::Result<void> unstashUserBookmarksFromLabel(std::string_view label);
};

}  // namespace platform::profiles
