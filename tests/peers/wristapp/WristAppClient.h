#pragma once
// A wrist app's side of the wrist-app host ("com.tamsor.braskappd"): the connection that
// exports MQBraskApplicationProtocol (every call handed to the app's handler on its queue) and
// calls the host's MQBraskAppServerProtocol, first of all to register the app's identifiers.
// For tests only.

#include <functional>
#include <memory>
#include <string>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/ProxyConnection.h"

namespace peers::wristapp {

class WristAppClient {
public:
    // Every call of the host: its selector and arguments (a reply-taking call is answered empty).
    using Handler = std::function<void(const std::string& selector, const common::Array& arguments)>;

    WristAppClient(platform::Queue queue, Handler handler);
    ~WristAppClient();

    // receiveServerIdentifier:clientIdentifier:extensionDidBeginUsingResults:
    void registerIdentifiers(const std::string& serverIdentifier, const std::string& clientIdentifier,
                             const common::Dictionary& results = {});
    // Any one-way call of MQBraskAppServerProtocol.
    void call(const std::string& selector, common::Array arguments);

private:
    platform::ipc::ProxyConnection connection_;
};

}  // namespace peers::wristapp
