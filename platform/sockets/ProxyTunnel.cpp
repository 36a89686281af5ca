#include "platform/sockets/ProxyTunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/dispatch/Source.h"

namespace platform::sockets {

namespace {

constexpr std::size_t kMaximumHttpAnswer = 8192;

common::Error refused(std::string text) { return common::Error::posix(ECONNREFUSED, std::move(text)); }
common::Error malformed(std::string text) { return common::Error(common::PlatformError::Malformed, std::move(text)); }

common::Bytes socksConnectRequest(const std::string& host, std::uint16_t port) {
    common::Bytes out{5, 1, 0};
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        out.push_back(1);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v4);
        out.insert(out.end(), bytes, bytes + 4);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        out.push_back(4);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v6);
        out.insert(out.end(), bytes, bytes + 16);
    } else {
        out.push_back(3);
        out.push_back(static_cast<std::uint8_t>(host.size()));
        out.insert(out.end(), host.begin(), host.end());
    }
    out.push_back(static_cast<std::uint8_t>(port >> 8));
    out.push_back(static_cast<std::uint8_t>(port & 0xFF));
    return out;
}

}  // namespace

struct ProxyTunnel::State {
    enum class Phase { HttpAnswer, SocksMethod, SocksReply, Done };

    common::UniqueFd socket;
    ProxyKind kind = ProxyKind::HttpsConnect;
    Phase phase = Phase::HttpAnswer;
    common::Bytes pending;   // still to write
    std::size_t written = 0;
    common::Bytes answer;    // read so far in this phase
    common::Bytes request;   // the SOCKS connect command, sent after the method is agreed
    Source readable, writable;
    bool writeArmed = false;
    common::Completion<common::UniqueFd> completion;

    void finish(common::Result<common::UniqueFd> result) {
        phase = Phase::Done;
        if (readable) readable.cancel();
        if (writable) writable.cancel();
        readable = {};
        writable = {};
        if (completion) std::move(completion)(std::move(result));
    }
    void fail(common::Error error) { finish(common::fail(std::move(error))); }

    void send(common::Bytes bytes) {
        pending = std::move(bytes);
        written = 0;
        flush();
    }
    void flush() {
        while (written < pending.size()) {
            const ssize_t n = ::send(socket.get(), pending.data() + written, pending.size() - written, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0) return fail(common::Error::posix(errno, "send to the proxy"));
            written += static_cast<std::size_t>(n);
        }
        const bool wantWrite = written < pending.size();
        if (wantWrite != writeArmed) {
            writeArmed = wantWrite;
            if (wantWrite) writable.resume();
            else writable.suspend();
        }
    }

    // Reads at most `limit` more bytes of the answer; false once the handshake ended.
    bool readUpTo(std::size_t limit, int flags = 0) {
        std::uint8_t buffer[kMaximumHttpAnswer];
        const std::size_t want = std::min(limit, sizeof buffer);
        const ssize_t n = ::recv(socket.get(), buffer, want, flags);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        if (n < 0) {
            fail(common::Error::posix(errno, "read from the proxy"));
            return false;
        }
        if (n == 0) {
            fail(refused("the proxy closed the connection"));
            return false;
        }
        answer.insert(answer.end(), buffer, buffer + n);
        return true;
    }

    void readable_() {
        switch (phase) {
        case Phase::HttpAnswer: return readHttpAnswer();
        case Phase::SocksMethod: return readSocksMethod();
        case Phase::SocksReply: return readSocksReply();
        case Phase::Done: return;
        }
    }

    // Only the answer's own bytes are taken: a peek finds its end first.
    void readHttpAnswer() {
        std::uint8_t peeked[kMaximumHttpAnswer];
        const ssize_t n = ::recv(socket.get(), peeked, sizeof peeked, MSG_PEEK);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) return fail(n == 0 ? refused("the proxy closed the connection") : common::Error::posix(errno, "read from the proxy"));
        const std::string_view text(reinterpret_cast<const char*>(peeked), static_cast<std::size_t>(n));
        const auto end = text.find("\r\n\r\n");
        if (end == std::string_view::npos) {
            if (static_cast<std::size_t>(n) == sizeof peeked) fail(malformed("the proxy's answer is too long"));
            return;
        }
        answer.clear();
        while (answer.size() < end + 4)
            if (!readUpTo(end + 4 - answer.size())) return;
        const std::string_view head(reinterpret_cast<const char*>(answer.data()), answer.size());
        // "HTTP/1.x NNN reason"
        const auto space = head.find(' ');
        if (!head.starts_with("HTTP/1.") || space == std::string_view::npos || head.size() < space + 4)
            return fail(malformed("the proxy's answer is not HTTP"));
        const std::string_view status = head.substr(space + 1, 3);
        if (status[0] != '2') return fail(refused("the proxy refused the tunnel: " + std::string(status)));
        finish(std::move(socket));
    }

    void readSocksMethod() {
        if (!readUpTo(2 - answer.size())) return;
        if (answer.size() < 2) return;
        if (answer[0] != 5) return fail(malformed("the proxy does not speak SOCKS 5"));
        if (answer[1] != 0) return fail(refused("the SOCKS proxy wants authentication"));
        answer.clear();
        phase = Phase::SocksReply;
        send(std::move(request));
    }

    // Version, reply, reserved, address type, the bound address and port; its length is known
    // once the address type (and a name's length) arrived.
    void readSocksReply() {
        for (;;) {
            if (answer.size() >= 2 && answer[0] != 5) return fail(malformed("the proxy does not speak SOCKS 5"));
            if (answer.size() >= 2 && answer[1] != 0)
                return fail(refused("the SOCKS proxy refused the connection: " + std::to_string(answer[1])));
            std::size_t total = 5;
            if (answer.size() >= 5) {
                switch (answer[3]) {
                case 1: total = 4 + 4 + 2; break;
                case 4: total = 4 + 16 + 2; break;
                case 3: total = 4 + 1 + answer[4] + 2; break;
                default: return fail(malformed("the SOCKS reply names no address type it knows"));
                }
                if (answer.size() == total) return finish(std::move(socket));
            }
            if (!readUpTo(total - answer.size())) return;
        }
    }
};

std::unique_ptr<ProxyTunnel> ProxyTunnel::start(common::UniqueFd socket, ProxyKind kind, const std::string& host, std::uint16_t port,
                                                Queue queue, common::Completion<common::UniqueFd> completion) {
    std::unique_ptr<ProxyTunnel> tunnel(new ProxyTunnel());
    auto state = std::make_shared<State>();
    tunnel->state_ = state;
    state->socket = std::move(socket);
    state->kind = kind;
    state->completion = std::move(completion);
    if (host.empty() || host.size() > 255) {
        queue.async([state] { state->fail(common::Error(common::PlatformError::Invalid, "no host name a proxy can take")); });
        return tunnel;
    }
    std::weak_ptr<State> weak = state;
    state->readable = Source::read(state->socket.borrow(), queue);
    state->readable.setEventHandler([weak] {
        if (auto s = weak.lock(); s && s->completion) s->readable_();
    });
    state->writable = Source::write(state->socket.borrow(), queue);
    state->writable.setEventHandler([weak] {
        if (auto s = weak.lock(); s && s->completion) s->flush();
    });
    state->readable.activate();
    state->writable.activate();
    state->writeArmed = true;
    queue.async([weak, host, port] {
        auto s = weak.lock();
        if (!s || !s->completion) return;
        if (s->kind == ProxyKind::HttpsConnect) {
            const std::string target = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
            const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
            s->phase = State::Phase::HttpAnswer;
            s->send(common::Bytes(request.begin(), request.end()));
        } else {
            s->request = socksConnectRequest(host, port);
            s->phase = State::Phase::SocksMethod;
            s->send(common::Bytes{5, 1, 0});
        }
    });
    return tunnel;
}

ProxyTunnel::~ProxyTunnel() {
    if (!state_) return;
    state_->completion = {};
    if (state_->readable) state_->readable.cancel();
    if (state_->writable) state_->writable.cancel();
}

}  // namespace platform::sockets
