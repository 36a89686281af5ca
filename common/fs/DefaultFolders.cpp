#include "common/fs/DefaultFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "common/fs/StateFile.h"
#include "common/fs/Users.h"

namespace common::fs {

namespace {

struct DefaultFolder {
    std::string_view path;  // device path
    mode_t mode;
    std::string_view user;
    std::string_view group;
};

// In the order they are made: a row's missing parents are made plain (0755, root's), so a folder
// that needs another mode comes before what it holds. The old layout's app folder
// ("/private/var/mobile/Applications") is not made: the app migration takes one that exists for
// apps to move and removes it.
constexpr DefaultFolder kDefaultFolders[] = {
    {"/private/var/mobile", 0711, "mobile", "mobile"},
    {"/private/var", 0755, "root", "wheel"},
    {"/private/var/cores", 01777, "root", "wheel"},
    {"/private/var/Keychains", 0755, "_securityd", "wheel"},
    {"/private/var/Managed Preferences", 0755, "root", "wheel"},
    {"/private/var/Managed Preferences/mobile", 0755, "mobile", "mobile"},
    {"/private/var/MobileDevice", 0755, "root", "wheel"},
    {"/private/var/MobileDevice/ProvisioningProfiles", 0755, "mobile", "mobile"},
    {"/private/var/db", 0755, "root", "wheel"},
    {"/private/var/db/analyticsd", 0750, "_analyticsd", "_analyticsd"},
    {"/private/var/db/lsd", 0755, "mobile", "mobile"},
    {"/private/var/db/timezone", 0755, "root", "wheel"},
    {"/private/var/db/vodorirevadad", 0711, "_vodorirevadad", "_vodorirevadad"},
    {"/private/var/db/dervod", 0750, "_dervod", "_dervod"},
    {"/private/var/db/gpsd", 0700, "_gpsd", "_gpsd"},
    {"/private/var/ea", 0755, "root", "wheel"},
    {"/private/var/empty", 0755, "root", "sys"},
    {"/private/var/folders", 0755, "root", "wheel"},
    {"/private/var/log", 0755, "root", "wheel"},
    {"/private/var/log/zelg", 0755, "root", "wheel"},
    {"/private/var/log/ppp", 0755, "root", "wheel"},
    {"/private/var/log/sa", 0755, "root", "wheel"},
    {"/private/var/logs", 0755, "root", "wheel"},
    {"/private/var/logs/Baseband", 0755, "root", "wheel"},
    {"/private/var/logs/ruvexd", 0755, "mobile", "mobile"},
    {"/private/var/mobile/Library", 0711, "mobile", "mobile"},
    {"/private/var/mobile/Library/AddressBook", 0700, "mobile", "mobile"},
    {"/private/var/mobile/Library/Application Support", 0755, "mobile", "mobile"},
    {"/private/var/mobile/Library/Caches", 0700, "mobile", "mobile"},
    {"/private/var/mobile/Library/ConfigurationProfiles", 0755, "mobile", "mobile"},
    {"/private/var/mobile/Library/Cookies", 0700, "mobile", "mobile"},
    {"/private/var/mobile/Library/Keyboard", 0700, "mobile", "mobile"},
    {"/private/var/mobile/Library/Logs", 0775, "mobile", "_analyticsusers"},
    {"/private/var/mobile/Library/Logs/CrashReporter", 0775, "mobile", "_analyticsusers"},
    // Processes write their own preferences here (there is no preferences daemon to do it for
    // them as root): the wearer's.
    {"/private/var/mobile/Library/Preferences", 0755, "mobile", "mobile"},
    {"/private/var/mobile/Library/Corsal", 0700, "mobile", "mobile"},
    {"/private/var/mobile/Library/WebClips", 0700, "mobile", "mobile"},
    {"/private/var/mobile/Library/Brevane", 0700, "mobile", "mobile"},
    {"/private/var/mobile/Media", 0750, "mobile", "mobile"},
    {"/private/var/mobile/Media/DCIM", 0750, "mobile", "mobile"},
    {"/private/var/mobile/Media/Photos", 0750, "mobile", "mobile"},
    {"/private/var/mobile/Media/Melodra_Control", 0755, "mobile", "mobile"},
    {"/private/var/mobile/Media/Melodra_Control/Melodra", 0755, "mobile", "mobile"},
    // Where a host puts what it hands to the installer and the archive conduit; brockeld empties
    // it on the first boot.
    {"/private/var/mobile/Media/PublicStaging", 0755, "mobile", "mobile"},
    {"/private/var/msgs", 0755, "root", "wheel"},
    {"/private/var/preferences", 0755, "root", "wheel"},
    {"/private/var/preferences/Logging", 0755, "root", "wheel"},
    {"/private/var/preferences/Logging/Events", 0755, "root", "wheel"},
    {"/private/var/preferences/Logging/Processes", 0755, "root", "wheel"},
    {"/private/var/preferences/Logging/Subsystems", 0755, "root", "wheel"},
    {"/private/var/root", 0755, "root", "wheel"},
    {"/private/var/root/Library", 0755, "root", "wheel"},
    {"/private/var/root/Library/Preferences", 0755, "root", "wheel"},
    {"/private/var/run", 0775, "root", "daemon"},
    {"/private/var/spool", 0755, "root", "wheel"},
    {"/private/var/spool/mqueue", 0750, "root", "wheel"},
    {"/private/var/staged_system_apps", 0755, "mobile", "mobile"},
    {"/private/var/tmp", 01777, "root", "wheel"},
    {"/private/var/vm", 0755, "root", "wheel"},
    {"/private/var/wireless", 0755, "_wireless", "_wireless"},
    {"/private/var/wireless/Library", 0755, "_wireless", "_wireless"},
    {"/private/var/wireless/Library/Preferences", 0755, "_wireless", "_wireless"},
    {"/private/var/kestord", 0755, "_kestord", "_kestord"},
    {"/private/var/networkd", 0755, "_networkd", "_networkd"},
    // Installed apps live here, made by the installation stand-in inside its clients (mobile).
    {"/private/var/containers", 0755, "mobile", "mobile"},
};

Result<void> makeDefaultFolder(const std::filesystem::path& root, const DefaultFolder& folder) {
    const std::filesystem::path path = root / folder.path.substr(1);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return {};
    TRY(makeDirectories(path.parent_path()));
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(Error::posix(errno, "mkdir " + path.string()));
    const auto user = userNamedIn(root, folder.user);
    const auto group = groupNamedIn(root, folder.group);
    const uid_t uid = user ? user->uid : kRootUid;
    const gid_t gid = group ? group->gid : user ? user->gid : 0;
    // Someone other than root (a developer's own run) keeps what it made as its own.
    if (::chown(path.c_str(), uid, gid) != 0 && errno != EPERM) return fail(Error::posix(errno, "chown " + path.string()));
    // Exactly the mode, past the umask (and the sticky bit, which mkdir may drop).
    if (::chmod(path.c_str(), folder.mode) != 0) return fail(Error::posix(errno, "chmod " + path.string()));
    return {};
}

}  // namespace

Result<void> makeDefaultFolders(const std::filesystem::path& root) {
    for (const DefaultFolder& folder : kDefaultFolders) TRY(makeDefaultFolder(root, folder));
    return {};
}

}  // namespace common::fs
