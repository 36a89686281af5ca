/*
 * Builds a path inside a newly named folder below the current user's temporary directory. The name
 * is checked before anything is created, so a refused name leaves no folder behind.
 */
#include "platform/messagingclient/TemporaryPaths.h"

#include <cstdio>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/fs/Users.h"
#include "platform/security/Random.h"

namespace platform::messagingclient {

common::Result<std::string> randomTemporaryPathWithFileName(std::string_view name) {
    // "/some/where/model.zip" becomes "model.zip", while "dir/" becomes empty and is refused just
    // below.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (!common::fs::isSinglePathComponent(name))
        return common::fail(std::string(common::kPosixErrorDomain), common::device_errno::kInvalid, "no file name for a temporary path");
    auto user = common::fs::currentUser();
    if (!user) return common::fail(std::string(common::kPosixErrorDomain), common::device_errno::kNoEntry, "no user for a temporary path");
    const std::string temporary = common::fs::temporaryDirectoryOf(*user);
    auto folder = TRY(common::fs::Directory::open(common::fs::hostPath(temporary), common::fs::Directory::Create::Yes, 0700));
    std::string random;
    // Twelve bytes become 24 hex digits. The buffer holds two digits and the terminator, and the
    // zero padding keeps a byte such as 10 at two digits, "0a".
    for (std::uint8_t byte : security::randomBytes(12)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        random += hex;
    }
    TRY(folder.makeDirectories(random, 0700));
    return temporary + "/" + random + "/" + std::string(name);
}

}  // namespace platform::messagingclient
