#pragma once
// The HID event system client: finds the HID services whose properties match a dictionary,
// tells about services that start matching and about matched services that go away, and sets
// properties on them. Backed by the device simulator's driver registry, where tests publish
// and remove services and read back what was set.
//
//   auto client = HidEventSystemClient::create(device);
//   client->scheduleWithQueue(queue);
//   client->setMatching({{"MotionActivityInterested", true}});
//   client->registerDeviceMatching([](std::shared_ptr<HidServiceClient> service) { ... });
//   for (auto& service : client->copyServices()) ...
//
// Matching and removal handlers run on the scheduled queue. Thread-safe.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {
class Device;
class DeviceObservation;
}  // namespace platform::device

namespace platform::hid {

class HidServiceClient {
public:
    HidServiceClient(std::string path, device::Device& device) : path_(std::move(path)), device_(device) {}

    const std::string& path() const { return path_; }
    // Runs once, on the client's queue, when the service goes away.
    void registerRemovalHandler(common::OnceCallback<void()> handler);
    // Whether the service took the property (a service that is gone does not).
    bool setProperty(const std::string& key, common::Value value);

    // The event system client's call when the service has gone: runs the removal handler.
    void removed();

private:
    std::string path_;
    device::Device& device_;
    std::mutex mutex_;
    common::OnceCallback<void()> removalHandler_;
};

class HidEventSystemClient {
public:
    using MatchingHandler = common::RepeatingCallback<void(std::shared_ptr<HidServiceClient>)>;

    // `device` must outlive the client.
    static std::unique_ptr<HidEventSystemClient> create(device::Device& device);
    ~HidEventSystemClient();

    void scheduleWithQueue(Queue queue);
    void unscheduleFromQueue();
    void setMatching(common::Dictionary properties);
    // Hears services that start matching after the call (scheduled clients only).
    void registerDeviceMatching(MatchingHandler handler);
    void unregisterDeviceMatching();
    // The services matching now.
    std::vector<std::shared_ptr<HidServiceClient>> copyServices();

private:
    explicit HidEventSystemClient(device::Device& device) : device_(device) {}
    void observe();
    void registryChanged(const std::string& path, const std::string& change);
    std::shared_ptr<HidServiceClient> serviceFor(const std::string& path, bool* created);

    device::Device& device_;
    std::mutex mutex_;
    std::optional<Queue> queue_;
    common::Dictionary matching_;
    std::shared_ptr<MatchingHandler> handler_;
    std::unique_ptr<device::DeviceObservation> observation_;
    std::vector<std::shared_ptr<HidServiceClient>> services_;
};

}  // namespace platform::hid
