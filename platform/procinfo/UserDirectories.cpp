/*
 * Keeps one suffix for the whole process behind a mutex and joins it to the current user's
 * temporary directory each time the path is asked for. Setting it checks the name, creates the
 * directory, and only then records the suffix and points TMPDIR there.
 */
#include "platform/procinfo/UserDirectories.h"

#include <cstdlib>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/Users.h"

namespace platform::procinfo {

namespace {

std::mutex gSuffixMutex;
std::string gSuffix;

}  // namespace

common::Result<void> setUserDirectorySuffix(std::string_view suffix) {
    if (suffix.empty() || suffix == "." || suffix == ".." || suffix.find('/') != std::string_view::npos)
        return common::fail(common::Error(common::PlatformError::Invalid, "not a directory name: " + std::string(suffix)));
    auto user = common::fs::currentUser();
    if (!user) return common::fail(common::Error(common::PlatformError::NotFound, "the device does not know this process's user"));
    const std::string directory = common::fs::temporaryDirectoryOf(*user) + "/" + std::string(suffix);
    // Comes before the suffix is recorded: if the directory cannot be made, the earlier suffix and
    // TMPDIR stay in force.
    TRY(common::fs::makePath(directory, 0700));
    std::lock_guard lock(gSuffixMutex);
    gSuffix = suffix;
    ::setenv("TMPDIR", common::fs::hostPath(directory).c_str(), 1);
    return {};
}

std::optional<std::string> userTemporaryDirectory() {
    auto user = common::fs::currentUser();
    if (!user) return std::nullopt;
    std::string directory = common::fs::temporaryDirectoryOf(*user);
    std::lock_guard lock(gSuffixMutex);
    if (!gSuffix.empty()) directory += "/" + gSuffix;
    return directory;
}

}  // namespace platform::procinfo
