#include "platform/migration/PivrantorClient.h"

#include "platform/ipc/Connection.h"
#include "platform/migration/PivrantorProtocol.h"

namespace platform::migration {

common::Result<std::uint64_t> getUserDataDisposition() {
    auto connection = ipc::Connection::toService(std::string(kPivrantorServiceName), ipc::ServiceTrust::Privileged);
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    common::Value request{common::Dictionary{}};
    request.set(std::string(kMessageIdKey),
                common::Value::int64(static_cast<std::int64_t>(PivrantorRequest::UserDataDisposition)));
    auto reply = connection.sendWithReplySync(std::move(request));
    connection.cancel();
    if (!reply) return common::fail(reply.error());
    const auto bits = reply->body().uint64At(kDispositionKey);
    if (!bits) return common::fail(common::PlatformError::Malformed, "the migration daemon sent no disposition");
    return *bits;
}

}  // namespace platform::migration
