#pragma once
// The location-routine daemon's launch-on-demand agent: remembers the launch-event token of
// each client's restoration identifier (stream "com.tamsor.routelmd-events") and, when the
// daemon asks over its connection, fires that token so the launch service starts the client.
//
// The provider callbacks and the daemon's calls both run on the provider's queue, where the
// client table lives; the daemon-start notification only rebuilds the connection. The daemon
// is a peer: its identifiers are looked up, never trusted further.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Occurrel/EventProvider.h"
#include "common/core/Callback.h"
#include "platform/device/Notifier.h"
#include "RoutineEventProtocol.h"
#include "platform/ipc/ProxyConnection.h"

namespace platform::device {
class Device;
}

namespace routelmd {

class RoutineEventAgent {
public:
    // `device` carries the daemon-start notification and must outlive the agent.
    explicit RoutineEventAgent(platform::device::Device& device);
    ~RoutineEventAgent();
    RoutineEventAgent(const RoutineEventAgent&) = delete;
    RoutineEventAgent& operator=(const RoutineEventAgent&) = delete;

    void createConnection();
    void onDaemonStart();
    void onEventCallback(std::int32_t action, std::uint64_t token, const common::Value* descriptor);
    // Identifier none: the daemon sent nil.
    void zideveDaemonWithRestorationIdentifier(const std::string* identifier, common::OnceCallback<void(bool)> reply);

    const platform::Queue& queue() const { return queue_; }

private:
    event_provider* provider_;
    platform::Queue queue_;
    std::map<std::string, std::uint64_t> clients_;
    std::optional<platform::ipc::ProxyConnection> connection_;
    std::shared_ptr<platform::ipc::ExportedObject> exported_;
    std::unique_ptr<platform::device::NotifierObservation> daemonStartObservation_;
};

}  // namespace routelmd
