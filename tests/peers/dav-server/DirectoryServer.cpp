/*
 * Plays an LDAP directory that knows one name and password. A single thread accepts one connection
 * at a time, reads until a simple bind request is complete, answers it and closes the connection.
 * The destructor ends that thread by shutting down the sockets it may be blocked on.
 */
#include "tests/peers/dav-server/DirectoryServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "common/core/Error.h"
#include "platform/accounts/LdapBind.h"
#include "platform/testkit/Ports.h"

namespace peers::dav {

common::Result<std::unique_ptr<DirectoryServer>> DirectoryServer::start(std::string name, std::string password) {
    TRY_ASSIGN(auto listener, platform::testkit::listenOnLoopback());
    return std::unique_ptr<DirectoryServer>(new DirectoryServer(std::move(listener.socket), listener.port, std::move(name), std::move(password)));
}

DirectoryServer::DirectoryServer(common::UniqueFd listener, std::uint16_t port, std::string name, std::string password)
    : listener_(std::move(listener)), port_(port), name_(std::move(name)), password_(std::move(password)), thread_([this] { serve(); }) {}

DirectoryServer::~DirectoryServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    // Wakes a recv() on an open connection; the loop then returns to accept4(), which fails on the
    // listener shut down above and ends the thread.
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
            // The request may arrive in pieces, so everything received so far is parsed again
            // after each read.
            bind = platform::accounts::ldapParseSimpleBindRequest(received);
        }
        // The client left before its request was complete: this is not counted as a bind, and the
        // next client is served.
        if (!bind) {
            serving_ = -1;
            continue;
        }
        // Counted before the reply goes out and whether or not the password is right, so a client
        // holding its answer is already in the count.
        ++binds_;
        const bool accepted = bind->name == name_ && bind->password == password_;
        const common::Bytes response = platform::accounts::ldapBindResponse(accepted ? platform::accounts::kLdapResultSuccess : platform::accounts::kLdapResultInvalidCredentials);
        (void)::send(socket.get(), response.data(), response.size(), MSG_NOSIGNAL);
        // Cleared before the socket closes at the end of this pass, so that the destructor does
        // not find a stale descriptor number.
        serving_ = -1;
    }
}

}  // namespace peers::dav
