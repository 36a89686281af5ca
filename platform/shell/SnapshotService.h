#pragma once
// The home screen's snapshot service as apps' helpers use it: invalidate an app's snapshot,
// and ask for new ones on a schedule. The stand-in records each call, in order, on the feed
// kSnapshotCallsFeed (platform/simfeed) as {"Call": name, "BundleID": id, ...}.

#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Error.h"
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

// What a snapshot depends on, as the media apps' helpers set it; the invalid context marks the
// app's snapshot stale so the shell takes a new one.
struct SnapshotContext {
    bool valid = true;
    static SnapshotContext invalidSnapshotContext() { return {false}; }
};

class SnapshotService {
public:
    using RegistrationCompletion = common::OnceCallback<void(const std::optional<common::Error>& error)>;

    static SnapshotService& shared();
    void invalidateSnapshotForBundleId(std::string_view bundleID);
    // Records {"Call": "setSnapshotContext", "BundleID", "Valid"}.
    void setSnapshotContext(const SnapshotContext& context, std::string_view bundleID);
    // A client whose snapshots the shell refreshes in the background at `priority`, within
    // `leeway` seconds. Records {"Call": "registerPrivilegedBackgroundClient", "BundleID",
    // "Priority", "Leeway", "UsesBudget"}; the completion runs on a global queue, without error.
    void registerPrivilegedBackgroundClient(std::string_view bundleID, std::int64_t priority, double leeway, bool usesBudget,
                                            RegistrationCompletion completion);
    // Records {"Call": "setSnapshotRequest", "BundleID", "Dates": [date...], "FileProtectionClass"}.
    void setSnapshotRequest(const SnapshotRequest& request, std::string_view bundleID);
};

}  // namespace platform::shell
