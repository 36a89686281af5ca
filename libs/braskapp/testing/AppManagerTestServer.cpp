#include "libs/braskapp/testing/AppManagerTestServer.h"

#include "libs/braskapp/BraskAppProtocols.h"

namespace braskapp::testing {

common::Result<std::unique_ptr<AppManagerTestServer>> AppManagerTestServer::start() {
    std::unique_ptr<AppManagerTestServer> server(new AppManagerTestServer());
    TRY_ASSIGN(server->listener_, platform::ipc::Listener::bindService(kAppManagerServiceName));
    AppManagerTestServer* self = server.get();
    server->listener_.setConnectionHandler(server->queue_, [self](platform::ipc::Connection connection) { self->accept(std::move(connection)); });
    server->listener_.activate();
    return server;
}

AppManagerTestServer::~AppManagerTestServer() {
    listener_.cancel();
    queue_.sync([&] {
        for (auto& connection : connections_) connection.invalidate();
        connections_.clear();
    });
}

void AppManagerTestServer::accept(platform::ipc::Connection connection) {
    connection.setTargetQueue(queue_);
    platform::ipc::ProxyConnection proxy(std::move(connection));
    auto exported = std::make_shared<platform::ipc::ExportedObject>(applicationManagerServerProtocol());
    exported->on(std::string(kActiveComplicationsSelector),
                 [this](const platform::ipc::ProxyCall&, common::Array, common::Completion<common::Value> reply) {
                     if (!complications_) {
                         // Silent: the reply is kept unanswered for the connection's life.
                         unanswered_.push_back(std::make_shared<common::Completion<common::Value>>(std::move(reply)));
                         return;
                     }
                     std::move(reply)(common::Value(common::Array(complications_->begin(), complications_->end())));
                 });
    exported->on(std::string(kSetActiveComplicationsSelector),
                 [this](const platform::ipc::ProxyCall&, common::Array arguments, common::Completion<common::Value>) {
                     std::vector<std::string> list;
                     if (!arguments.empty() && arguments[0].array())
                         for (const auto& element : *arguments[0].array())
                             if (element.string()) list.push_back(*element.string());
                     setCalls_.push_back(std::move(list));
                 });
    proxy.setExportedObject(exported);
    proxy.setRemoteInterface(applicationManagerProtocol());
    proxy.activate();
    connections_.push_back(proxy);
}

void AppManagerTestServer::setActiveComplications(std::optional<std::vector<std::string>> complications) {
    queue_.sync([&] { complications_ = std::move(complications); });
}

std::vector<std::vector<std::string>> AppManagerTestServer::setCalls() const {
    return queue_.syncValue([&] { return setCalls_; });
}

}  // namespace braskapp::testing
