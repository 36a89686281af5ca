#include "libs/braskapp/MQBraskApplicationManagerConnection.h"

#include "libs/braskapp/BraskAppProtocols.h"

namespace braskapp {

MQBraskApplicationManagerConnection::MQBraskApplicationManagerConnection(platform::Queue queue, std::string serviceName)
    : queue_(std::move(queue)), serviceName_(std::move(serviceName)) {}

MQBraskApplicationManagerConnection::~MQBraskApplicationManagerConnection() {
    if (connection_) connection_->invalidate();
}

platform::ipc::ProxyConnection& MQBraskApplicationManagerConnection::connection() {
    if (!connection_ || *invalidated_) {
        invalidated_ = std::make_shared<bool>(false);
        auto made = platform::ipc::Connection::toService(serviceName_);
        made.setTargetQueue(queue_);
        connection_.emplace(std::move(made));
        connection_->setRemoteInterface(applicationManagerServerProtocol());
        // The service may tell its clients status data; nothing here reads it.
        auto exported = std::make_shared<platform::ipc::ExportedObject>(applicationManagerProtocol());
        exported->on(std::string(kManagerReceiveDataSelector),
                     [](const platform::ipc::ProxyCall&, common::Array, common::Completion<common::Value>) {});
        connection_->setExportedObject(exported);
        connection_->setInterruptionHandler([] {});
        // On queue_ (the connection's): the next call connects again.
        connection_->setInvalidationHandler([gone = invalidated_] { *gone = true; });
        connection_->activate();
    }
    return *connection_;
}

void MQBraskApplicationManagerConnection::activeComplicationsWithCompletion(
    std::function<void(std::optional<std::vector<std::string>>)> completion) {
    auto shared = std::make_shared<std::function<void(std::optional<std::vector<std::string>>)>>(std::move(completion));
    queue_.async([this, shared] {
        connection().remoteProxy().call(
            std::string(kActiveComplicationsSelector), {},
            [shared](common::Value answer) {
                if (!answer.array()) return (*shared)(std::nullopt);
                std::vector<std::string> identifiers;
                for (const auto& element : *answer.array())
                    if (element.string()) identifiers.push_back(*element.string());
                (*shared)(std::move(identifiers));
            },
            [shared](common::Error) { (*shared)(std::nullopt); });
    });
}

void MQBraskApplicationManagerConnection::setActiveComplications(const std::vector<std::string>& complications) {
    common::Array list(complications.begin(), complications.end());
    queue_.async([this, list] { connection().remoteProxy().call(std::string(kSetActiveComplicationsSelector), {list}, {}, {}); });
}

}  // namespace braskapp
