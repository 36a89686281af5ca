#pragma once
// A system component's connection to the wrist-app host's app-manager service
// ("com.tamsor.braskappd.appmanager"; the caller needs kAppManagerEntitlement). Answers run on
// the queue given; a failed call answers as the service would with nothing to say.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/ProxyConnection.h"

namespace braskapp {

class MQBraskApplicationManagerConnection {
public:
    // Connects on first use; `serviceName` is for tests' own servers of the interface.
    explicit MQBraskApplicationManagerConnection(platform::Queue queue,
                                                 std::string serviceName = "com.tamsor.braskappd.appmanager");
    ~MQBraskApplicationManagerConnection();

    // The identifiers of the apps whose complications the face shows; none when the service
    // has none or cannot be reached.
    void activeComplicationsWithCompletion(std::function<void(std::optional<std::vector<std::string>>)> completion);
    void setActiveComplications(const std::vector<std::string>& complications);

private:
    platform::ipc::ProxyConnection& connection();

    platform::Queue queue_;
    std::string serviceName_;
    // Both on queue_.
    std::optional<platform::ipc::ProxyConnection> connection_;
    std::shared_ptr<bool> invalidated_ = std::make_shared<bool>(false);
};

}  // namespace braskapp
