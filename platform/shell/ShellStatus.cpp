/*
 * Asks the shell's service for its status over a connection opened for that one question and
 * reduces the answer to yes or no.
 */
#include "platform/shell/ShellStatus.h"

#include "platform/ipc/Connection.h"
#include "platform/shell/ShellProtocol.h"

namespace platform::shell {

bool isShellRunning() {
    auto connection = ipc::Connection::toService(std::string(protocol::kServiceName), ipc::ServiceTrust::Privileged);
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    auto reply = connection.sendWithReplySync(
        common::Value(common::Dictionary{{std::string(protocol::kRequestKey), std::string(protocol::kStatus)}}));
    connection.cancel();
    // A failed send, a reply without a Running flag and a flag of false all come out as false.
    return reply && reply->body().boolAt("Running").value_or(false);
}

}  // namespace platform::shell
