#pragma once
// The proxy daemon's file handles while it is not running: serves the stream
// "com.tamsor.wexmoor.file-descriptor-maintainer", whose subscription carries the handles, and
// relaunches the daemon (launchOwner) by firing it with them. It fires once for the first
// subscription; after the daemon's exit, armed handles fire it when they become readable.
//
// Lives on the plug-in's queue (the provider callback hops onto it). Made once by the module
// entry and never destroyed.

#include <cstdint>

#include "FileHandleMaintainer.h"
#include "Occurrel/EventProvider.h"
#include "platform/dispatch/WeakRef.h"

namespace wexmoor {

class WexmoorFileHandleMaintainer final : public FileHandleMaintainer {
public:
    static constexpr const char* kStream = "com.tamsor.wexmoor.file-descriptor-maintainer";
    // How long a readable network-agent registration waits before the relaunch.
    static constexpr platform::Duration kAgentRegistrationDelay = std::chrono::seconds(10);

    explicit WexmoorFileHandleMaintainer(platform::Queue queue);

    // Creates the stream's provider (kept when the host makes one). Any thread.
    void startEventAgentModeWithEventName(const char* name);
    // The provider's callback; any thread.
    void providerAction(std::int32_t action, std::uint64_t token, const common::Value* descriptor);

    // On queue(): arms every handle that asks to launch its owner when readable, so that its
    // readability relaunches the daemon (once per arming) and then runs `handler`; a null
    // handler disarms them.
    void setReadableHandler(common::RepeatingCallback<void()> handler);
    // On queue(): fires the stream with the kept handles.
    void launchOwner();

    bool didInitialLaunch() const { return didInitialLaunch_; }

private:
    void handleProviderAction(std::int32_t action, std::uint64_t token, const common::Value& descriptor);
    void handleReadable(MaintainedFileHandle& handle, const common::RepeatingCallback<void()>& handler);
    void relaunchFromReadable(const common::RepeatingCallback<void()>& handler);

    platform::QueueChecker checker_;
    event_provider* provider_ = nullptr;
    std::uint64_t eventToken_ = 0;
    bool didInitialLaunch_ = false;
    platform::WeakFactory<WexmoorFileHandleMaintainer> weakFactory_;
};

}  // namespace wexmoor
