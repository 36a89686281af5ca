#pragma once
// The media-sync framework's device service, one per process: it syncs media and app data with
// a host once told to run, until told to stop. Thread-safe.

#include <atomic>

namespace platform::mediasync {

class DeviceService {
public:
    static DeviceService& sharedInstance();

    void run();
    void stop();
    bool isRunning() const { return running_.load(); }

private:
    DeviceService() = default;
    std::atomic<bool> running_{false};
};

// The framework's sessions: whether they run on the host side of the link.
class Session {
public:
    static void setSessionHost(bool host);
    static bool isSessionHost();
};

}  // namespace platform::mediasync
