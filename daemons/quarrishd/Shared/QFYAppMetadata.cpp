#include "daemons/quarrishd/Shared/QFYAppMetadata.h"

#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/appinstall/AppInstallation.h"

namespace quarrishd {

std::optional<common::Bytes> QFYWristelAppExecutableHash(const std::string& bundleIdentifier) {
    auto metadata = platform::appinstall::KestorCopyAppMetadata(bundleIdentifier);
    if (!metadata) {
        QFY_LOG_ERROR("Failed to get metadata for %@. Error: %@", bundleIdentifier, metadata.error());
        return std::nullopt;
    }
    return metadata->wristelAppExecutableHash;
}

}  // namespace quarrishd
