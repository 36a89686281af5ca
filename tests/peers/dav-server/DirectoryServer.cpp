#include "tests/peers/dav-server/DirectoryServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "common/core/Error.h"
#include "platform/accounts/LdapBind.h"

namespace peers::dav {

common::Result<std::unique_ptr<DirectoryServer>> DirectoryServer::start(std::string name, std::string password) {
    common::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return common::Unexpected(common::Error::posix(errno, "socket"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener.get(), 16) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return common::Unexpected(common::Error::posix(errno, "listen"));
    return std::unique_ptr<DirectoryServer>(new DirectoryServer(std::move(listener), ntohs(address.sin_port), std::move(name), std::move(password)));
}

DirectoryServer::DirectoryServer(common::UniqueFd listener, std::uint16_t port, std::string name, std::string password)
    : listener_(std::move(listener)), port_(port), name_(std::move(name)), password_(std::move(password)), thread_([this] { serve(); }) {}

DirectoryServer::~DirectoryServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (const int socket = serving_.load(); socket >= 0) ::shutdown(socket, SHUT_RDWR);
    thread_.join();
}

void DirectoryServer::serve() {
    for (;;) {
        common::UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket.valid()) return;
        serving_ = socket.get();
        common::Bytes received;
        std::optional<platform::accounts::LdapSimpleBind> bind;
        std::array<std::uint8_t, 4096> buffer{};
        while (!bind) {
            const ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            received.insert(received.end(), buffer.begin(), buffer.begin() + got);
            bind = platform::accounts::ldapParseSimpleBindRequest(received);
        }
        if (!bind) {
            serving_ = -1;
            continue;
        }
        ++binds_;
        const bool accepted = bind->name == name_ && bind->password == password_;
        const common::Bytes response = platform::accounts::ldapBindResponse(accepted ? platform::accounts::kLdapResultSuccess : platform::accounts::kLdapResultInvalidCredentials);
        (void)::send(socket.get(), response.data(), response.size(), MSG_NOSIGNAL);
        serving_ = -1;
    }
}

}  // namespace peers::dav
