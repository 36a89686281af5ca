#include "platform/mediasync/DeviceService.h"

#include "platform/mediasync/MediaSyncLog.h"

namespace platform::mediasync {

namespace {
std::atomic<bool> gSessionHost{false};
}  // namespace

DeviceService& DeviceService::sharedInstance() {
    static DeviceService service;
    return service;
}

void DeviceService::run() {
    if (running_.exchange(true)) return;
    logCategory(kLogCategoryDefault).notice("Device service running (host side: %{BOOL}d)", Session::isSessionHost());
}

void DeviceService::stop() {
    if (!running_.exchange(false)) return;
    logCategory(kLogCategoryDefault).notice("Device service stopped");
}

void Session::setSessionHost(bool host) { gSessionHost.store(host); }
bool Session::isSessionHost() { return gSessionHost.load(); }

}  // namespace platform::mediasync
