/*
 * Keeps each accepted proxy alive in a process-wide list while its connection lasts. Messages are
 * handled directly in the event handler, but removal hops to the main queue, the only place the
 * list is touched.
 */
#include "platform/migration/ConnectionProxy.h"

#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/migration/MigrationLog.h"

namespace platform::migration {

namespace {

// Touched only on the main queue.
std::vector<std::shared_ptr<ConnectionProxy>>& liveProxies() {
    // Allocated once and never deleted, so no destructor runs on the list at process exit.
    static auto* proxies = [] {
        auto* list = new std::vector<std::shared_ptr<ConnectionProxy>>();
        list->reserve(1);
        return list;
    }();
    return *proxies;
}

}  // namespace

void ConnectionProxy::accept(std::shared_ptr<ConnectionProxy> proxy, std::string_view processName) {
    liveProxies().push_back(proxy);
    // The proxy owns the connection that is given this handler, so a strong reference here could
    // keep both alive for good.
    std::weak_ptr<ConnectionProxy> weak = proxy;
    proxy->connection_.setEventHandler([weak, name = std::string(processName)](common::Result<ipc::Message> event) {
        if (event) {
            if (auto self = weak.lock()) self->handleMessage(*event);
            return;
        }
        // Interrupted or invalid: the peer is gone.
        Queue::main().async([weak, name] {
            auto gone = weak.lock();
            if (!gone) return;
            std::erase(liveProxies(), gone);
            if (liveProxies().empty()) migrationLog(name, kLogLevelDebug, "%{public}s connections count went to zero.", name);
        });
    });
    proxy->connection_.activate();
}

}  // namespace platform::migration
