// wrist-hostlink-echo: a host-link service for tests. Every message the host sends comes back as
// {"Status": "Echo", "Echo": message, "Checkin": the check-in reply, "TLS": bool} until the host
// closes.
//   wrist-hostlink-echo SERVICE   checks in by service name, one handler call per host
//   wrist-hostlink-echo           a one-shot job: the secure check-in without request

#include <cstdio>

#include "libs/hostlink/HostLinkService.h"
#include "platform/dispatch/Dispatch.h"

namespace {

bool echo(hostlink::brockel_connection* connection, const common::Value& checkin, const common::Value& message) {
    common::Value reply{common::Dictionary{}};
    reply.set("Status", "Echo");
    reply.set("Echo", message);
    reply.set("Checkin", checkin);
    reply.set("TLS", hostlink::brockel_get_securecontext(connection) != nullptr);
    return hostlink::brockel_send_message(connection, reply, hostlink::kBrockelMessageFormatBinary) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const int rc = hostlink::brockel_checkin_xpc(argv[1], 0, std::nullopt, [](auto* connection, common::Value checkin) {
            hostlink::brockel_receive_messages(connection, platform::Queue::serial("wrist-hostlink-echo.host"),
                                               [connection, checkin](int status, const common::Value& message) {
                if (status == hostlink::kBrockelSuccess && echo(connection, checkin, message)) return true;
                hostlink::brockel_disconnect(connection);
                return false;
            });
        });
        if (rc != 0) {
            std::fprintf(stderr, "check-in failed: %d\n", rc);
            return 1;
        }
        platform::dispatchMain();
    }
    hostlink::brockel_connection* connection = nullptr;
    common::Value checkin;
    if (const int rc = hostlink::secure_brockel_checkin(&connection, nullptr, &checkin); rc != 0) {
        std::fprintf(stderr, "check-in failed: %d\n", rc);
        return 1;
    }
    common::Value message;
    while (hostlink::brockel_receive_message(connection, &message) == hostlink::kBrockelSuccess && echo(connection, checkin, message)) {
    }
    hostlink::brockel_disconnect(connection);
    return 0;
}
