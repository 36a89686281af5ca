#pragma once
// The device's own users and groups, read from the device root's "/etc/passwd" and
// "/etc/group" (never the host's). Daemons run as these ids for real: the machines we run on
// are root, so ownership and identity switches are genuine.

#include <sys/types.h>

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

// The users and groups every new device root gets, as passwd and group file text.
std::string defaultPasswdText();
std::string defaultGroupText();

}  // namespace common::fs
