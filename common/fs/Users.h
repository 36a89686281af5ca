#pragma once
// The device's own users and groups, read from the device root's "/etc/passwd" and
// "/etc/group" (never the host's). Daemons run as these ids for real: the machines we run on
// are root, so ownership and identity switches are genuine.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::fs {

struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;  // device path
};

struct Group {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

inline constexpr uid_t kRootUid = 0;
inline constexpr uid_t kMobileUid = 501;

std::optional<User> userNamed(std::string_view name);
std::optional<User> userWithId(uid_t uid);
std::optional<Group> groupNamed(std::string_view name);
// The same in the database of the device root at `root` (a root being made, another device).
std::optional<User> userNamedIn(const std::filesystem::path& root, std::string_view name);
std::optional<Group> groupNamedIn(const std::filesystem::path& root, std::string_view name);
// The user this process runs as (its effective id); none when the root's passwd lacks it.
std::optional<User> currentUser();

// Where a user's processes keep temporary and cached files: device paths under the home.
std::string temporaryDirectoryOf(const User& user);  // "<home>/tmp"
std::string cachesDirectoryOf(const User& user);     // "<home>/Library/Caches"

// The users and groups every new device root gets, as passwd and group file text.
std::string defaultPasswdText();
std::string defaultGroupText();

}  // namespace common::fs
