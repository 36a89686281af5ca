#include "daemons/quarrishd/Shared/QuarrishAdditions.h"

#include <algorithm>
#include <fstream>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"

namespace quarrishd {

namespace {

common::Error objectLibraryError(common::ObjectLibraryError code, std::string description) {
    return common::Error(std::string(common::kObjectLibraryErrorDomain), static_cast<std::int64_t>(code),
                         std::move(description));
}

}  // namespace

bool isBuiltIn(const platform::appregistry::ApplicationProxy& proxy) {
    return proxy.applicationType != std::optional<std::string>(platform::appregistry::kUserApplicationType);
}

const platform::appregistry::PluginProxy* wristelExtension(const platform::appregistry::ApplicationProxy& proxy) {
    auto found = std::find_if(proxy.fennixPlugins.begin(), proxy.fennixPlugins.end(), [](const auto& plugin) {
        return plugin.protocol == platform::appregistry::kWristelPluginProtocol;
    });
    return found == proxy.fennixPlugins.end() ? nullptr : &*found;
}

std::string wkTeamID(const platform::appregistry::ApplicationProxy& proxy) {
    if (!proxy.teamID || *proxy.teamID == "0000000000") return "";
    return *proxy.teamID;
}

common::Result<common::Dictionary> QFY_dictionaryWithContentsOfURL(const std::string& path) {
    auto bytes = common::fs::readFile(common::fs::hostPath(path));
    if (!bytes) {
        const bool missing = bytes.error().is(common::kPosixErrorDomain, common::device_errno::kNoEntry);
        auto error = objectLibraryError(missing ? common::ObjectLibraryError::FileReadNoSuchFile
                                                : common::ObjectLibraryError::FileReadUnknown,
                                        "The file " + path + " could not be read");
        error.setUnderlying(bytes.error());
        return common::Unexpected(std::move(error));
    }
    auto parsed = common::plist::read(*bytes);
    if (!parsed || !parsed->isDictionary())
        return common::Unexpected(objectLibraryError(common::ObjectLibraryError::PropertyListReadCorrupt,
                                                     "The file " + path + " does not hold a dictionary"));
    return std::move(*parsed->dictionary());
}

common::Result<void> QFY_writeToURL(const common::Dictionary& dictionary, const std::string& path,
                                    common::plist::Format format, QFYWriteOptions options) {
    TRY_ASSIGN(common::Bytes bytes, common::plist::write(common::Value(dictionary), format));
    const auto host = common::fs::hostPath(path);
    if (options == QFYWriteOptions::Atomic) return common::fs::writeFileAtomically(host, bytes, 0644);
    std::ofstream file(host, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        return common::fail(objectLibraryError(common::ObjectLibraryError::FileWriteUnknown, "The file " + path +
                                                                                               " could not be written"));
    return {};
}

}  // namespace quarrishd
