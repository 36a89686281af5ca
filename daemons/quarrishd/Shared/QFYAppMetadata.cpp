#include "daemons/quarrishd/Shared/QFYAppMetadata.h"

#include "daemons/quarrishd/Shared/QFYLog.h"
#include "platform/install/KestorInstallerConnection.h"

namespace quarrishd {

std::optional<common::Bytes> QFYWristelAppExecutableHash(const std::string& bundleIdentifier) {
    auto metadata = platform::install::KestorCopyAppMetadata(bundleIdentifier);
    if (!metadata) {
        QFY_LOG_ERROR("Failed to get metadata for %@. Error: %@", bundleIdentifier, metadata.error());
        return std::nullopt;
    }
    return metadata->wristelAppExecutableHashBytes();
}

}  // namespace quarrishd
