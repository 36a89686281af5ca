/*
 * Holds the selector strings and builds the table that gives each call's argument kinds and style.
 * A client sets the table on its proxy before activating it, then names a call by one of these
 * constants, so table and calls cannot drift apart in spelling.
 */
#pragma once
// The daemon's client interface on the service "com.tamsor.tiklomediaremoted", shared with its
// clients (and the tests' client).

#include "platform/ipc/ProxyInterface.h"

namespace tiklomediaremoted {

inline constexpr const char* kRefreshSelector = "refreshMediaRemoteStateIfNecessary";
inline constexpr const char* kSendCommandSelector =
    "sendMediaRemoteCommand:withCommandOptions:toOriginWithUniqueIdentifier:commandResultHandler:";
inline constexpr const char* kPrewarmSelector = "prewarmCompanionSystemMusicApp";
inline constexpr const char* kFetchCloudAvailabilitySelector = "fetchCompanionCloudAvailabilityWithCompletionHandler:";
inline constexpr const char* kDiscoverSelector = "discoverAndConnectEndpoints";
inline constexpr const char* kFetchTrackAssetAvailabilitySelector = "fetchTrackAssetAvailabilityForTrackPID:completionHandler:";

inline platform::ipc::ProxyInterface serviceInterface() {
    using platform::ipc::ArgumentKind;
    using platform::ipc::CallStyle;
    // The trailing handler in a selector is not listed as an argument: the command call lists
    // three for its four parts, and its answer comes back as the reply. Entries without OneWay are
    // the ones that are answered.
    return platform::ipc::ProxyInterface(
        "YMRServiceInterface",
        {
            {kRefreshSelector, {}, CallStyle::OneWay},
            {kSendCommandSelector, {{ArgumentKind::Integer}, {ArgumentKind::Dictionary}, {ArgumentKind::Integer}}},
            {kPrewarmSelector, {}, CallStyle::OneWay},
            {kFetchCloudAvailabilitySelector, {}},
            {kDiscoverSelector, {}, CallStyle::OneWay},
            {kFetchTrackAssetAvailabilitySelector, {{ArgumentKind::Integer}}},
        });
}

}  // namespace tiklomediaremoted
