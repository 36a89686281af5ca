#include "daemons/tiklophotosd/legacy/YPTOTikloSide.h"

#include <cctype>

#include "daemons/tiklophotosd/YPTOLog.h"

namespace tiklophotosd {

std::optional<int> majorVersion(const std::optional<std::string>& version) {
    if (!version) return std::nullopt;
    int major = 0;
    std::size_t digits = 0;
    for (; digits < version->size() && digits < 6 && std::isdigit(static_cast<unsigned char>((*version)[digits])); ++digits)
        major = major * 10 + ((*version)[digits] - '0');
    if (digits == 0) return std::nullopt;
    return major;
}

std::shared_ptr<YPTOTikloSide> YPTOTikloSide::create() { return std::shared_ptr<YPTOTikloSide>(new YPTOTikloSide()); }

void YPTOTikloSide::didChangeConnectedState(YMSMessageCenter& center, bool connected) {
    const auto major = center.connectedDevice() ? majorVersion(center.connectedDevice()->productVersion) : std::nullopt;
    // A phone that tells no version speaks the current protocol.
    if (connected && major && *major <= kLastLegacyMajorVersion) {
        kSyncLog.log("The phone runs system %d: the older protocol", *major);
        return;
    }
    YPTOBraskSyncDaemon::didChangeConnectedState(center, connected);
}

}  // namespace tiklophotosd
