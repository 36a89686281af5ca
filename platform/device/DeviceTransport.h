#pragma once
// Internal to platform_device: how a Device reaches its simulator (the daemon's service or a
// Simulator in the process) and how the simulator's events reach the Device's observers.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {

// The observers of one Device. Thread-safe; shared with the transport, which may deliver after
// the Device is gone.
struct Device::Events {
    using EventHandler = common::RepeatingCallback<void(const common::Dictionary&)>;
    // A power message with its answer (none for messages that are only told).
    using SleepHandler = common::RepeatingCallback<void(const common::Dictionary&, common::Completion<common::Value>*)>;

    struct Entry {
        std::string event;  // "" for the sleep handler
        Queue queue;
        EventHandler handler;
        SleepHandler sleepHandler;
        std::recursive_mutex running;  // held by every run, so removal waits out a run
        bool active = true;
        // Run on the transport's thread as the event arrives, so every handler of a later event
        // already sees its effect (the process's clocks: a wake must find the advance before it).
        bool runsInline = false;
    };

    std::shared_ptr<Entry> add(std::shared_ptr<Entry> entry);
    void remove(const std::shared_ptr<Entry>& entry);
    bool hasSleepHandler();
    // An event from the simulator; `answer` is set for the power messages that expect one.
    void dispatch(common::Value event, std::optional<common::Completion<common::Value>> answer);

    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;
};

class Device::Transport {
public:
    virtual ~Transport() = default;
    // Called once, before any request.
    virtual void start(std::shared_ptr<Events> events) = 0;
    // Where the simulator keeps its state, and publishes the profile.
    virtual std::filesystem::path stateDir() const = 0;
    // The reply to a request dictionary; a reply carrying "Error" fails.
    virtual common::Result<common::Value> request(common::Value request) = 0;
};

std::unique_ptr<Device::Transport> makeRemoteTransport();
std::unique_ptr<Device::Transport> makeInProcessTransport(Simulator& simulator);

}  // namespace platform::device
