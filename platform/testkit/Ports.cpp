#include "platform/testkit/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/core/Fd.h"

namespace platform::testkit {

int freeLoopbackPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        common::UniqueFd v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a4{};
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a4;
        if (::bind(v4.get(), reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0 ||
            ::getsockname(v4.get(), reinterpret_cast<sockaddr*>(&a4), &length) != 0)
            continue;
        common::UniqueFd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        a6.sin6_port = a4.sin_port;
        if (::bind(v6.get(), reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0) return ntohs(a4.sin_port);
    }
    return 0;
}

}  // namespace platform::testkit
