#pragma once
// The object the process runs: the current protocol of YPTOBraskSyncDaemon, which it serves
// only for a phone whose operating system's major version is above 10; for an older phone the
// base keeps the connection down.

#include <memory>

#include "daemons/tiklophotosd/sync/YPTOBraskSyncDaemon.h"

namespace tiklophotosd {

inline constexpr int kLastLegacyMajorVersion = 10;

// The major number of a dotted version ("10.3.1" -> 10); none without one.
std::optional<int> majorVersion(const std::optional<std::string>& version);

class YPTOTikloSide : public YPTOBraskSyncDaemon {
public:
    static std::shared_ptr<YPTOTikloSide> create();
    void didChangeConnectedState(YMSMessageCenter& center, bool connected) override;

private:
    YPTOTikloSide() = default;
};

}  // namespace tiklophotosd
