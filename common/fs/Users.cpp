/*
 * Looks up users and groups by scanning the colon-separated passwd and group files under a root
 * directory. Each lookup reads its file afresh through forEachLine, which splits a line and hands
 * the fields to a callback until one accepts; nothing is cached, so an edit shows in the next
 * call. The functions without a root argument use deviceRoot(). The default texts at the end are
 * in the format these parsers read.
 */
#include "common/fs/Users.h"

#include <unistd.h>

#include <charconv>
#include <fstream>

#include "common/fs/DeviceRoot.h"

namespace common::fs {

namespace {

// The end of the line closes a field like a colon does, so "a::b" gives "a", "" and "b", and "x:"
// gives "x" and "". The fields are views into `line` and last only as long as it does.
std::vector<std::string_view> splitColons(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ':') {
            fields.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

// The whole field must be a number: "", "12x" and " 5" fail and leave `out` untouched. A negative
// id wraps, so -2 in a 32-bit unsigned id becomes 4294967294.
template <class T>
bool parseId(std::string_view s, T& out) {
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return false;
    out = static_cast<T>(v);  // -2 is "nobody", as on the device
    return true;
}

// Stops when `f` returns true. A file that cannot be opened yields no lines, so a lookup then
// simply finds nothing. `line` is reused, so `f` must copy whatever it keeps.
template <class F>
void forEachLine(const std::filesystem::path& host, F&& f) {
    std::ifstream in(host);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (f(splitColons(line))) return;
    }
}

// The first matching line wins. A line with fewer than seven fields or a malformed id is skipped,
// and the search goes on.
std::optional<User> findUser(const std::filesystem::path& root, auto&& matches) {
    std::optional<User> found;
    forEachLine(hostPathIn(root, "/etc/passwd"), [&](const std::vector<std::string_view>& f) {
        if (f.size() < 7) return false;
        User u{std::string(f[0]), 0, 0, std::string(f[5])};
        if (!parseId(f[2], u.uid) || !parseId(f[3], u.gid)) return false;
        if (!matches(u)) return false;
        found = std::move(u);
        return true;
    });
    return found;
}

}  // namespace

std::optional<User> userNamedIn(const std::filesystem::path& root, std::string_view name) {
    return findUser(root, [&](const User& u) { return u.name == name; });
}

std::optional<User> userNamed(std::string_view name) { return userNamedIn(deviceRoot(), name); }

std::optional<User> userWithId(uid_t uid) {
    return findUser(deviceRoot(), [&](const User& u) { return u.uid == uid; });
}

std::optional<User> currentUser() { return userWithId(::geteuid()); }

std::string temporaryDirectoryOf(const User& user) { return user.home + "/tmp"; }
std::string cachesDirectoryOf(const User& user) { return user.home + "/Library/Caches"; }

std::optional<Group> groupNamedIn(const std::filesystem::path& root, std::string_view name) {
    std::optional<Group> found;
    forEachLine(hostPathIn(root, "/etc/group"), [&](const std::vector<std::string_view>& f) {
        if (f.size() < 4 || f[0] != name) return false;
        Group g{std::string(f[0]), 0, {}};
        if (!parseId(f[2], g.gid)) return false;
        std::string_view members = f[3];
        // "root,mobile" gives "root", then "mobile"; an empty list gives no members, and a
        // trailing comma adds none.
        while (!members.empty()) {
            std::size_t comma = members.find(',');
            g.members.emplace_back(members.substr(0, comma));
            members = comma == std::string_view::npos ? std::string_view() : members.substr(comma + 1);
        }
        found = std::move(g);
        return true;
    });
    return found;
}

std::optional<Group> groupNamed(std::string_view name) { return groupNamedIn(deviceRoot(), name); }

std::string defaultPasswdText() {
    return "nobody:*:-2:-2:Unprivileged User:/var/empty:/usr/bin/false\n"
           "root:*:0:0:System Administrator:/var/root:/bin/sh\n"
           "mobile:*:501:501:Mobile User:/var/mobile:/bin/sh\n"
           "daemon:*:1:1:System Services:/var/root:/usr/bin/false\n"
           "_networkd:*:24:24:Network Services:/var/networkd:/usr/bin/false\n"
           "_wireless:*:25:25:Wireless Services:/var/wireless:/usr/bin/false\n"
           "_kestord:*:33:33:Installation Services:/private/var/kestord:/usr/bin/false\n"
           "_mdnsresponder:*:65:65:Service Discovery:/var/empty:/usr/bin/false\n";
}

// The last colon matters even with no members: it makes the empty fourth field without which
// groupNamedIn skips the line.
std::string defaultGroupText() {
    return "nobody:*:-2:\n"
           "wheel:*:0:root\n"
           "daemon:*:1:root\n"
           "staff:*:20:root,mobile\n"
           "_networkd:*:24:\n"
           "_wireless:*:25:\n"
           "_kestord:*:33:\n"
           "_mdnsresponder:*:65:\n"
           "mobile:*:501:\n"
           "systemusers:*:502:mobile,_networkd,_wireless\n";
}

}  // namespace common::fs
