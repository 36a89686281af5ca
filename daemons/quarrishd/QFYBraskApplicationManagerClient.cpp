#include "daemons/quarrishd/QFYBraskApplicationManagerClient.h"

#include <algorithm>
#include <map>

#include "daemons/quarrishd/QFYBraskApplicationManagerProtocol.h"
#include "daemons/quarrishd/QFYBraskSyncConnection.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYLog.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "platform/dispatch/Once.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/launch/Launch.h"

namespace quarrishd {

namespace {

using platform::ipc::ProxyCall;

common::Value answer(const std::optional<common::Bytes>& data, const std::optional<common::Error>& error) {
    common::Dictionary reply;
    if (data) reply[kQFYReplyDataKey] = *data;
    if (error) reply[kQFYReplyErrorKey] = error->toValue();
    return common::Value(std::move(reply));
}

// The listener's delegate: every connection is accepted (each call is checked), each with a
// client object that lives as long as the connection.
class QFYBraskApplicationManagerServiceDelegate {
public:
    const platform::Queue& queue() const { return queue_; }

    // On queue().
    void accept(platform::ipc::Connection connection) {
        // A connection whose peer cannot be named answers every call as having no entitlement.
        auto client = std::make_shared<QFYBraskApplicationManagerClient>(connection.peer().value_or(platform::ipc::Peer()));
        platform::ipc::ProxyConnection proxy(connection);
        connection.setTargetQueue(platform::Queue::serial("com.tamsor.quarrishd.client"));
        proxy.setExportedObject(exported(client));
        proxy.setInterruptionHandler([] {});
        const std::uint64_t key = next_++;
        // The delegate lives for the process.
        proxy.setInvalidationHandler([this, key, client] {
            client->connectionGone();
            queue_.async([this, key] { connections_.erase(key); });
        });
        connections_.emplace(key, proxy);
        proxy.activate();
    }

private:
    // Runs the entitlement check; a rejected call is answered with its error at once.
    template <class Forward>
    static void admitted(const std::shared_ptr<QFYBraskApplicationManagerClient>& client, const char* value,
                         const char* requestType, common::Completion<common::Value>& reply, Forward forward) {
        if (auto refused = client->_hasEntitlement(kQFYAllowedSPIEntitlement, value, requestType))
            return std::move(reply)(answer(std::nullopt, refused));
        QFY_LOG_DEBUG("Requested by %@", client->clientName());
        forward();
    }

    static std::shared_ptr<const platform::ipc::ExportedObject> exported(std::shared_ptr<QFYBraskApplicationManagerClient> client) {
        auto object = std::make_shared<platform::ipc::ExportedObject>(QFYBraskApplicationManagerProtocol());
        using Reply = common::Completion<common::Value>;
        object->on(kQFYRemoveApplicationUserDataSelector, [client](const ProxyCall&, common::Array, Reply reply) {
            admitted(client, kQFYRemoveApplicationUserDataSPI, "remove user application data from brask", reply, [&] {
                auto shared = std::make_shared<Reply>(std::move(reply));
                QFYBraskSyncConnection::sharedSyncConnection()->removeApplicationUserData(
                    QFYBraskSyncConnection::ErrorCompletion([shared](std::optional<common::Error> error) {
                        std::move(*shared)(answer(std::nullopt, error));
                    }));
            });
        });
        object->on(kQFYInstallRidarAppSelector, [client](const ProxyCall&, common::Array arguments, Reply reply) {
            admitted(client, kQFYInstallWristelAppSPI, "install wristel application from companion", reply, [&] {
                QFYBraskSyncConnection::sharedSyncConnection()->installRidarAppWithBundleID(*arguments.at(0).string());
                std::move(reply)(answer(std::nullopt, std::nullopt));  // handed on: the phone answers nobody
            });
        });
        object->on(kQFYCompatibleAppsSelector, [client](const ProxyCall&, common::Array, Reply reply) {
            admitted(client, kQFYAvailableAppsOnCompanionSPI, "list of available compatible apps on companion", reply, [&] {
                auto shared = std::make_shared<Reply>(std::move(reply));
                QFYBraskSyncConnection::sharedSyncConnection()->compatibleRidarApplicationsOnCompanionWithCompletion(
                    QFYBraskSyncConnection::DataCompletion([shared](std::optional<common::Bytes> data, std::optional<common::Error> error) {
                        std::move(*shared)(answer(data, error));
                    }));
            });
        });
        object->on(kQFYIconSelector, [client](const ProxyCall&, common::Array arguments, Reply reply) {
            admitted(client, kQFYIconForWristelAppSPI, "icon for wristel application", reply, [&] {
                auto shared = std::make_shared<Reply>(std::move(reply));
                const auto variant = static_cast<std::uint32_t>(arguments.at(1).asUInt64().value_or(0));
                QFYBraskSyncConnection::sharedSyncConnection()->iconForRidarAppWithBundleID(
                    *arguments.at(0).string(), variant,
                    QFYBraskSyncConnection::DataCompletion([shared](std::optional<common::Bytes> data, std::optional<common::Error> error) {
                        std::move(*shared)(answer(data, error));
                    }));
            });
        });
        return object;
    }

    const platform::Queue queue_ = platform::Queue::serial("com.tamsor.quarrishd.application-manager");
    // On queue_ only: the connections served, until they end.
    std::map<std::uint64_t, platform::ipc::ProxyConnection> connections_;
    std::uint64_t next_ = 1;
};

}  // namespace

void QFYBraskApplicationManagerClient::configureService() {
    static platform::Once once;
    once.call([] {
        // The listener and its delegate live for the process.
        static auto* const delegate = new QFYBraskApplicationManagerServiceDelegate();
        static auto* const listener = new platform::ipc::Listener();
        auto taken = platform::launch::takeListener(kQFYApplicationManagerService);
        if (!taken) {
            QFY_LOG_ERROR("Failed to publish %@: %@", std::string(kQFYApplicationManagerService), taken.error());
            return;
        }
        *listener = std::move(*taken);
        listener->setConnectionHandler(delegate->queue(),
                                       [](platform::ipc::Connection connection) { delegate->accept(std::move(connection)); });
        listener->activate();
    });
}

std::string QFYBraskApplicationManagerClient::clientName() const {
    if (!connected_) return "Unknown client";
    return kestor::KXCopyProcessNameForPid(peer_.pid()) + " (pid " + std::to_string(peer_.pid()) + ")";
}

std::optional<common::Error> QFYBraskApplicationManagerClient::_hasEntitlement(const std::string& entitlement,
                                                                               const std::string& value,
                                                                               const std::string& requestType) const {
    if (!connected_)
        return QFYCreateAndLogError(__func__, __LINE__, QFYErrorDomain, kQFYErrorResource, std::nullopt, nullptr, "Connection was nil");
    // Only an array holding the value admits; a string equal to it does not.
    const common::Value* granted = peer_.entitlements().value(entitlement);
    const common::Array* values = granted ? granted->array() : nullptr;
    if (values && std::any_of(values->begin(), values->end(), [&](const common::Value& v) { return v.string() && *v.string() == value; }))
        return std::nullopt;
    return QFYCreateAndLogError(__func__, __LINE__, QFYErrorDomain, kQFYErrorNotEntitled, std::nullopt, nullptr,
                                "Process %@ (pid %d) is missing the value %@ for the %@ entitlement so rejecting %@ request.",
                                kestor::KXCopyProcessNameForPid(peer_.pid()), static_cast<int>(peer_.pid()), value, entitlement,
                                requestType);
}

}  // namespace quarrishd
