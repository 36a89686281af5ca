#pragma once
// The sandbox's user-state items: the paths of a user's containers that the sandbox confines
// processes to. The kernel's sandbox is not there on Linux, so the call is a recorder: each
// publication or withdrawal is one record of the feed "sandbox-user-state" (platform/simfeed),
// readable by a test in any process of the device root, which can also make every call fail.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"

namespace platform::sandbox {

// Item types.
inline constexpr std::uint64_t kUserStateDataContainer = 1;
inline constexpr std::uint64_t kUserStateGroupContainer = 2;
inline constexpr std::uint64_t kUserStateSystemContainer = 4;
inline constexpr std::uint64_t kUserStateSystemGroupContainer = 8;

// Publishes `path` for the user, item type and identifier, or withdraws the item when `path`
// is null. 0 on success, else the platform error number the sandbox refused with.
int sandbox_set_user_state_item(std::uint32_t user, std::uint64_t itemType, const char* identifier, const char* path,
                                std::uint64_t flags);

struct UserStateItem {
    std::uint32_t user = 0;
    std::uint64_t itemType = 0;
    std::string identifier;
    std::string path;
    friend bool operator==(const UserStateItem&, const UserStateItem&) = default;
};

// The items in force now, in the order they were first published.
common::Result<std::vector<UserStateItem>> userStateItems();
// The item of (user, type, identifier), when published.
common::Result<std::optional<UserStateItem>> userStateItem(std::uint32_t user, std::uint64_t itemType,
                                                           const std::string& identifier);
// From now on every call fails with `error` (0: calls succeed again).
common::Result<void> setUserStateFailureForTesting(int error);

}  // namespace platform::sandbox
