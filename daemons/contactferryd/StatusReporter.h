#pragma once
// The status service "com.tamsor.contactferry.statusreporter": anyone may ask whether a sync
// session is running. A request {"request": "isSyncing"} is answered {"isSyncing": bool}.

#include <memory>
#include <string_view>

#include "platform/ipc/Listener.h"

namespace contactferryd {

inline constexpr std::string_view kStatusReporterService = "com.tamsor.contactferry.statusreporter";
inline constexpr std::string_view kStatusRequestKey = "request";
inline constexpr std::string_view kIsSyncingRequest = "isSyncing";
inline constexpr std::string_view kIsSyncingKey = "isSyncing";

class ABSyncInterface;

class ABSStatusReporter {
public:
    // Serves the service for `syncInterface`, held weakly: a gone interface answers NO.
    explicit ABSStatusReporter(std::weak_ptr<ABSyncInterface> syncInterface);

private:
    std::weak_ptr<ABSyncInterface> interface_;
    platform::ipc::Listener listener_;
};

}  // namespace contactferryd
