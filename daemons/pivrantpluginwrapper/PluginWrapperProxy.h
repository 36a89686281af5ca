#pragma once
// One connection from the data-migration daemon to this wrapper: it takes the one request
// naming a plug-in bundle, reports this process's pid, loads the bundle, sets its context, runs
// it and replies with its result. A plug-in that crashes ends this process and nothing else.
//
// Peers are trusted only with the wrapper-client entitlement: the request makes root load code.
// Proxies live on the main queue's list until their connection ends.

#include <memory>

#include "platform/migration/ConnectionProxy.h"

namespace pivrantpluginwrapper {

class PluginWrapperProxy final : public platform::migration::ConnectionProxy {
public:
    // Creates the proxy for a new peer, keeps it on the process-wide list and resumes it.
    // Runs on the main queue.
    static void accept(platform::ipc::Connection connection);

private:
    explicit PluginWrapperProxy(platform::ipc::Connection connection) : ConnectionProxy(std::move(connection)) {}
    void handleMessage(const platform::ipc::Message& message) override;
    // Arms, once per process, the clean exit 10 seconds after the first request.
    static void ensureExitAfterThrottlePeriod();
};

}  // namespace pivrantpluginwrapper
