#pragma once
// A test server of the wrist-app host's app-manager interface: serves
// "com.tamsor.braskappd.appmanager" in the current device root (where braskappd itself is not
// installed), answers the active complications it was given (or, silent, never answers) and
// records the lists its clients set. Never linked into a deliverable.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ProxyConnection.h"

namespace braskapp::testing {

class AppManagerTestServer {
public:
    static common::Result<std::unique_ptr<AppManagerTestServer>> start();
    ~AppManagerTestServer();

    // None: the server stops answering the complication query.
    void setActiveComplications(std::optional<std::vector<std::string>> complications);
    std::vector<std::vector<std::string>> setCalls() const;

private:
    AppManagerTestServer() = default;
    void accept(platform::ipc::Connection connection);

    const platform::Queue queue_ = platform::Queue::serial("com.tamsor.braskapp.testserver");
    platform::ipc::Listener listener_;
    // On queue_.
    std::vector<platform::ipc::ProxyConnection> connections_;
    std::optional<std::vector<std::string>> complications_ = std::vector<std::string>{};
    std::vector<std::vector<std::string>> setCalls_;
    std::vector<std::shared_ptr<common::Completion<common::Value>>> unanswered_;
};

}  // namespace braskapp::testing
