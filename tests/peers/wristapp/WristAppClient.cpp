#include "tests/peers/wristapp/WristAppClient.h"

#include "libs/braskapp/BraskAppProtocols.h"

namespace peers::wristapp {

namespace {
platform::ipc::Connection connectTo(const platform::Queue& queue) {
    auto connection = platform::ipc::Connection::toService(std::string(braskapp::kAppServiceName));
    connection.setTargetQueue(queue);
    return connection;
}
}  // namespace

WristAppClient::WristAppClient(platform::Queue queue, Handler handler) : connection_(connectTo(queue)) {
    connection_.setRemoteInterface(braskapp::appServerProtocol());
    const auto& interface = braskapp::applicationProtocol();
    auto exported = std::make_shared<platform::ipc::ExportedObject>(interface);
    for (const char* selector :
         {braskapp::kExtensionDidTerminateSelector.data(), braskapp::kExtensionGotUnknownControllerIDSelector.data(),
          braskapp::kReceiveDataReplySelector.data(), braskapp::kReceiveDataSelector.data(),
          braskapp::kReceivePlistFromExtensionSelector.data(), braskapp::kReceiveSetViewControllerPropertySelector.data(),
          braskapp::kReceiveSetViewControllerValuesSelector.data(), braskapp::kReceivePushPagingSelector.data(),
          braskapp::kFetchConnectionIdentifierSelector.data(), braskapp::kSetExtensionIsDebuggingSelector.data(),
          braskapp::kAppBeginBackgroundUIUpdateSelector.data()}) {
        const std::string name(selector);
        exported->on(name, [handler, name](const platform::ipc::ProxyCall&, common::Array arguments,
                                           common::Completion<common::Value> reply) {
            if (handler) handler(name, arguments);
            std::move(reply)(common::Value());
        });
    }
    connection_.setExportedObject(exported);
    connection_.setInterruptionHandler([handler] {
        if (handler) handler("interrupted", {});
    });
    connection_.setInvalidationHandler([handler] {
        if (handler) handler("invalidated", {});
    });
    connection_.activate();
}

WristAppClient::~WristAppClient() { connection_.invalidate(); }

void WristAppClient::registerIdentifiers(const std::string& serverIdentifier, const std::string& clientIdentifier,
                                         const common::Dictionary& results) {
    call(std::string(braskapp::kReceiveServerIdentifierSelector), {serverIdentifier, clientIdentifier, results});
}

void WristAppClient::call(const std::string& selector, common::Array arguments) {
    connection_.remoteProxy().call(selector, std::move(arguments), {}, {});
}

}  // namespace peers::wristapp
