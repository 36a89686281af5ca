#include "platform/install/KestorInstallerConnection.h"

#include "platform/dispatch/Semaphore.h"

namespace platform::install {

namespace {

std::shared_ptr<const ipc::ExportedObject> delegateObject(InstallerDelegate delegate) {
    auto object = std::make_shared<ipc::ExportedObject>(installerDelegateInterface());
    auto shared = std::make_shared<InstallerDelegate>(std::move(delegate));
    const auto at = [](const common::Array& arguments, std::size_t i) { return i < arguments.size() ? arguments[i] : common::Value(); };
    object->on(std::string(kReportProgress), [shared, at](const ipc::ProxyCall&, common::Array arguments, common::Completion<common::Value>) {
        if (shared->progress) shared->progress(at(arguments, 0));
    });
    object->on(std::string(kEnumerateAppDictionary), [shared, at](const ipc::ProxyCall&, common::Array arguments, common::Completion<common::Value>) {
        if (shared->enumerated) shared->enumerated(at(arguments, 0), decodeOptionalError(at(arguments, 1)));
    });
    object->on(std::string(kDelegateMessageDeliveryComplete),
               [shared, at](const ipc::ProxyCall&, common::Array arguments, common::Completion<common::Value>) {
                   if (shared->deliveryComplete) shared->deliveryComplete(decodeOptionalError(at(arguments, 0)));
               });
    return object;
}

}  // namespace

KestorInstallerConnection::KestorInstallerConnection(InstallerDelegate delegate)
    : proxy_(ipc::Connection::toService(std::string(kServiceName))) {
    proxy_.setExportedObject(delegateObject(std::move(delegate)));
    proxy_.setRemoteInterface(installerInterface());
    proxy_.setInterruptionHandler([] {});
    proxy_.setInvalidationHandler([] {});
    proxy_.activate();
}

KestorInstallerConnection::~KestorInstallerConnection() { proxy_.invalidate(); }

void KestorInstallerConnection::call(std::string_view selector, common::Array arguments,
                                     common::Completion<InstallerReply> completion) const {
    auto shared = std::make_shared<common::Completion<InstallerReply>>(std::move(completion));
    proxy_.remoteProxy().call(
        std::string(selector), std::move(arguments),
        [shared](common::Value reply) { std::move(*shared)(decodeReply(reply)); },
        [shared](common::Error error) { std::move(*shared)(common::fail(std::move(error))); });
}

common::Result<InstallerReply> KestorInstallerConnection::callSync(std::string_view selector, common::Array arguments) const {
    auto done = std::make_shared<Semaphore>();
    auto outcome = std::make_shared<common::Result<InstallerReply>>(common::fail(common::Error("KestorInstallerConnection", 1, "no reply")));
    call(selector, std::move(arguments), [done, outcome](common::Result<InstallerReply> reply) {
        *outcome = std::move(reply);
        done->signal();
    });
    done->wait();
    return std::move(*outcome);
}

void KestorInstallerConnection::send(std::string_view selector, common::Array arguments) const {
    proxy_.remoteProxy().call(std::string(selector), std::move(arguments), [](common::Value) {}, [](common::Error) {});
}

common::Result<common::Dictionary> KestorCheckCapabilitiesMatch(const common::Value& capabilities,
                                                                const common::Dictionary& options) {
    TRY_ASSIGN(InstallerReply reply, KestorInstallerConnection().callSync(kCheckCapabilities, {capabilities, common::Value(options)}));
    if (reply.error) return common::fail(std::move(*reply.error));
    if (!reply.result || !reply.result->dictionary())
        return common::fail(common::Error(std::string(kKXInstallerErrorDomain), 1, "the capability check answered no dictionary"));
    return *reply.result->dictionary();
}

common::Result<void> KestorRegisterSafeHarborForContainerType(const std::string& path, const std::string& identifier,
                                                              std::int64_t containerType, const common::Dictionary& options) {
    TRY_ASSIGN(InstallerReply reply, KestorInstallerConnection().callSync(kRegisterSafeHarbor, {common::Value(path), common::Value(identifier),
                                                                                                common::Value::int64(containerType),
                                                                                                common::Value(options)}));
    if (reply.error) return common::fail(std::move(*reply.error));
    return {};
}

common::Result<KXBundleMetadata> KestorCopyAppMetadata(const std::string& identifier) {
    TRY_ASSIGN(InstallerReply reply, KestorInstallerConnection().callSync(kGetAppMetadata, {common::Value(identifier)}));
    // A record comes with an error beside it when its hash could not be had: the record stands.
    if (reply.result) return KXBundleMetadata::fromArchivedValue(*reply.result);
    if (reply.error) return common::fail(std::move(*reply.error));
    return common::fail(common::Error(std::string(kKXInstallerErrorDomain), 1, "the metadata request answered no record"));
}

}  // namespace platform::install
