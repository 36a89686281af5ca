/*
 * Records sandbox user-state calls in an append-only feed and works out the items in force by
 * replaying it. Publishing and withdrawing both append a record, and a withdrawal is one without
 * "Path". A second feed holds the failure set by a test; its last record counts and is looked up
 * on each call that names an identifier. No state is kept in memory here, so reads depend only on
 * the feeds.
 */
#include "platform/sandbox/UserState.h"

#include <algorithm>

#include "platform/simfeed/Feed.h"

namespace platform::sandbox {

namespace {

constexpr std::string_view kItemsFeed = "sandbox-user-state";
constexpr std::string_view kPolicyFeed = "sandbox-user-state-policy";

int scriptedFailure() {
    auto records = simfeed::records(kPolicyFeed);
    // A feed that is empty or cannot be read means no failure is scripted.
    if (!records || records->empty()) return 0;
    return static_cast<int>(records->back().int64At("FailWith").value_or(0));
}

}  // namespace

int sandbox_set_user_state_item(std::uint32_t user, std::uint64_t itemType, const char* identifier, const char* path,
                                std::uint64_t) {
    // Checked before the scripted failure, so a null identifier gives 22 whatever a test has set.
    if (!identifier) return 22;
    // A scripted failure returns before the append, so a refused call leaves no record.
    if (int error = scriptedFailure()) return error;
    common::Value record{common::Dictionary{}};
    record.set("User", common::Value::uint32(user));
    record.set("Type", common::Value::uint64(itemType));
    record.set("Identifier", common::Value(identifier));
    // Only null withdraws; an empty path is still recorded as a publication.
    if (path) record.set("Path", common::Value(path));
    return simfeed::append(kItemsFeed, record) ? 0 : 5;
}

common::Result<std::vector<UserStateItem>> userStateItems() {
    TRY_ASSIGN(std::vector<common::Value> records, simfeed::records(kItemsFeed));
    std::vector<UserStateItem> items;
    for (const common::Value& r : records) {
        UserStateItem item{static_cast<std::uint32_t>(r.uint64At("User").value_or(0)), r.uint64At("Type").value_or(0),
                           std::string(r.find("Identifier") ? r.find("Identifier")->stringOr("") : ""), {}};
        // User, type and identifier together name an item; the path is its value.
        auto same = [&](const UserStateItem& i) {
            return i.user == item.user && i.itemType == item.itemType && i.identifier == item.identifier;
        };
        auto existing = std::find_if(items.begin(), items.end(), same);
        const std::string* path = r.stringAt("Path");
        if (!path) {
            // Withdrawing an item that is not in force has no effect. One published again later
            // goes to the end of the list.
            if (existing != items.end()) items.erase(existing);
            continue;
        }
        item.path = *path;
        // Replaced in place, so a new path keeps the item's position.
        if (existing != items.end()) *existing = item;
        else items.push_back(item);
    }
    return items;
}

common::Result<std::optional<UserStateItem>> userStateItem(std::uint32_t user, std::uint64_t itemType,
                                                           const std::string& identifier) {
    TRY_ASSIGN(std::vector<UserStateItem> items, userStateItems());
    for (const UserStateItem& item : items)
        if (item.user == user && item.itemType == itemType && item.identifier == identifier) return item;
    // An empty optional means not published, as distinct from a feed that could not be read, which
    // is an error result.
    return std::optional<UserStateItem>();
}

common::Result<void> setUserStateFailureForTesting(int error) {
    common::Value record{common::Dictionary{}};
    // A 0 is appended like any other number and ends the failure by being the last record.
    record.set("FailWith", common::Value::int64(error));
    return simfeed::append(kPolicyFeed, record);
}

}  // namespace platform::sandbox
