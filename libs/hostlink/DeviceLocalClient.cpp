#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "common/fs/DeviceRoot.h"
#include "libs/hostlink/BrockelConnection.h"
#include "libs/hostlink/HostLinkService.h"

namespace hostlink {

brockel_connection* brockel_connect() {
    const std::string path = common::fs::hostPath(kBrockelLocalSocketPath).string();
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return nullptr;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    common::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return nullptr;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return nullptr;
    auto* connection = new brockel_connection;
    connection->socket = std::move(socket);
    return connection;
}

int brockel_set_value(brockel_connection* connection, const std::optional<std::string>& domain, std::string_view key,
                      const common::Value& value) {
    if (!connection) return kBrockelInvalidArgument;
    common::Value request(common::Dictionary{{"Request", "SetValue"}, {"Key", std::string(key)}, {"Value", value}});
    if (domain) request.set("Domain", *domain);
    if (const int sent = brockel_send_message(connection, request, kBrockelMessageFormatBinary); sent != kBrockelSuccess)
        return sent;
    common::Value reply;
    if (const int received = brockel_receive_message(connection, &reply); received != kBrockelSuccess) return received;
    return reply.stringAt("Error") ? kBrockelRefused : kBrockelSuccess;
}

int brockel_delete_pair_records() {
    brockel_connection* connection = brockel_connect();
    if (!connection) return kBrockelInvalidArgument;
    const common::Value request(common::Dictionary{{"Request", "ResetPairing"}, {"FullReset", false}});
    int status = brockel_send_message(connection, request, kBrockelMessageFormatBinary);
    common::Value reply;
    if (status == kBrockelSuccess) status = brockel_receive_message(connection, &reply);
    if (status == kBrockelSuccess && reply.stringAt("Error")) status = kBrockelRefused;
    brockel_disconnect(connection);
    return status;
}

}  // namespace hostlink
