#pragma once
// The home screen's snapshot service as apps' helpers use it: invalidate an app's snapshot,
// and ask for new ones on a schedule. The stand-in records each call, in order, on the feed
// kSnapshotCallsFeed (platform/simfeed) as {"Call": name, "BundleID": id, ...}.

#include <string>
#include <string_view>
#include <vector>

#include "common/value/Value.h"

namespace platform::shell {

inline constexpr std::string_view kSnapshotCallsFeed = "shell.snapshots";

struct SnapshotScheduleItem {
    common::Date date;
    std::optional<common::Dictionary> userInfo;
    static SnapshotScheduleItem scheduleItemWithDate(common::Date date, std::optional<common::Dictionary> userInfo = std::nullopt) {
        return {date, std::move(userInfo)};
    }
};

struct SnapshotRequest {
    std::vector<SnapshotScheduleItem> schedule;
    int fileProtectionClass = 0;
    static SnapshotRequest snapshotRequestWithSnapshotSchedule(std::vector<SnapshotScheduleItem> schedule, int fileProtectionClass) {
        return {std::move(schedule), fileProtectionClass};
    }
};

class SnapshotService {
public:
    static SnapshotService& shared();
    void invalidateSnapshotForBundleId(std::string_view bundleID);
    // Records {"Call": "setSnapshotRequest", "BundleID", "Dates": [date...], "FileProtectionClass"}.
    void setSnapshotRequest(const SnapshotRequest& request, std::string_view bundleID);
};

}  // namespace platform::shell
