#include "daemons/quarrishd/Shared/QFYDirectories.h"

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYLog.h"

namespace quarrishd {

std::string QFYStagingDirectoryURL() { return kQFYStagingDirectory; }

common::Result<std::string> QFYCopyStagingDirectory() {
    const std::string path = QFYStagingDirectoryURL();
    if (auto made = common::fs::makeDirectories(common::fs::hostPath(path)); !made) {
        QFY_LOG_ERROR("Failed to create staging dir at %@ : %@", path, made.error());
        return common::Unexpected(made.error());
    }
    return path;
}

std::string QFYCopyLogDirectory() {
    const std::string path = kQFYLogDirectory;
    if (auto made = common::fs::makeDirectories(common::fs::hostPath(path)); !made)
        QFY_LOG_ERROR("Failed to create log directory at \"%@\": %@", path, made.error());
    return path;
}

std::string QFYDataDirectoryURL() { return kQFYDataDirectory; }

common::Result<std::string> QFYRandomDirWithTemplateURL(const std::string& templatePath) {
    auto made = common::fs::makeUniqueDirectory(common::fs::hostPath(templatePath));
    if (!made) {
        const auto number = static_cast<int>(made.error().code());
        QFY_LOG_ERROR("mkdtemp for %s failed: %s", templatePath, common::deviceErrnoString(number));
        return common::Unexpected(QFYCreateError(__func__, __LINE__, common::kPosixErrorDomain, number,
                                                 "mkdtemp failed for %s", templatePath));
    }
    auto devicePath = common::fs::devicePathOf(*made);
    if (!devicePath) return common::fail(common::PlatformError::Invalid, made->string() + " is outside the device");
    return *devicePath;
}

}  // namespace quarrishd
