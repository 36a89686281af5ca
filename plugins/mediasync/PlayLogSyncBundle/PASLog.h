#pragma once
// The bundle's log categories: "SyncClient", and "SyncClient-Oversize" for lines that may carry
// large values (events, settings).

#include "common/log/Log.h"

namespace playlogsync {

inline constexpr common::Log kSyncClientLog{"com.tamsor.PlayLogSyncBundle", "SyncClient"};
inline constexpr common::Log kOversizeLog{"com.tamsor.PlayLogSyncBundle", "SyncClient-Oversize"};
inline constexpr const char* kClientName = "PASSyncClient";

}  // namespace playlogsync
