/*
 * Each method appends one record to the calls feed through recordCall, which adds the method's
 * name under Call to the arguments it is given. The two shared objects hold no data, so the feed
 * is the only trace of a call.
 */
#include "platform/photosui/LaunchInfo.h"

#include "common/log/Log.h"
#include "platform/simfeed/Feed.h"

namespace platform::photosui {

namespace {

const common::Log kLaunchInfoLog{"com.tamsor.platform.photosui", "launch-info"};

void recordCall(std::string_view call, common::Dictionary arguments = {}) {
    common::Value record(std::move(arguments));
    record.set("Call", std::string(call));
    // The public methods return nothing, so a failed append is only logged and the caller carries
    // on as if it had been recorded.
    if (auto appended = simfeed::append(kPhotosUICallsFeed, record); !appended)
        kLaunchInfoLog.error("Cannot record %{public}s: %@", std::string(call), appended.error());
}

}  // namespace

LaunchInfo& LaunchInfo::sharedInfo() {
    static LaunchInfo info;
    return info;
}

void LaunchInfo::updateSyncStatus(bool syncing, std::uint64_t expectedLibrarySize) {
    recordCall("updateSyncStatus", {{"Syncing", syncing}, {"ExpectedLibrarySize", common::Value::uint64(expectedLibrarySize)}});
}
void LaunchInfo::invalidateNumberOfPhotos() { recordCall("invalidateNumberOfPhotos"); }
void LaunchInfo::updateNumberOfPhotos() { recordCall("updateNumberOfPhotos"); }

BaseLODBuilder& BaseLODBuilder::sharedBuilder() {
    static BaseLODBuilder builder;
    return builder;
}

void BaseLODBuilder::invalidateBaseLOD() { recordCall("invalidateBaseLOD"); }
void BaseLODBuilder::buildBaseLOD() { recordCall("buildBaseLOD"); }

}  // namespace platform::photosui
