#include "tests/peers/push/PushTestServer.h"

#include "daemons/zepd/packed/Decoder.h"
#include "daemons/zepd/packed/Encoder.h"
#include "daemons/zepd/packed/ZEPNPackEncoder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "common/core/Time.h"
#include "platform/security/TrustEvaluation.h"
#include "platform/sockets/StreamConnect.h"

namespace tests::push {

namespace {

constexpr std::uint8_t kConnect = 7, kConnected = 8, kKeepAlive = 12, kKeepAliveResponse = 13, kAppTokenGenerate = 17,
                       kAppTokenGenerateResponse = 18, kRedirect = 23, kMessage = 10;

common::Bytes bigEndian(std::uint64_t value, int bytes) {
    common::Bytes out(static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
    return out;
}

// Reads one message from the front of `buffer`; none while it is incomplete.
}  // namespace

// A packed frame's attributes as serial items.
class PackedItems final : public zepnpack::Decoder::AttributeHandler {
public:
    explicit PackedItems(WireMessage& message) : message_(message) {}
    bool handleData(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) override {
        message_.items.emplace_back(id, common::Bytes(bytes, bytes + length));
        return true;
    }
    bool handleString(std::uint8_t id, std::string_view text) override {
        return handleData(id, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    bool handleNumber(std::uint8_t id, std::int64_t value) override {
        message_.add(id, static_cast<std::uint64_t>(value), 8);
        return true;
    }
    bool handleBoolean(std::uint8_t id, bool value) override {
        message_.add(id, value ? 1 : 0, 1);
        return true;
    }
    bool handleBinaryPropertyList(std::uint8_t id, const std::uint8_t* bytes, std::size_t length) override {
        return handleData(id, bytes, length);
    }

private:
    WireMessage& message_;
};

// The coder pair of one packed connection.
struct PackedCodec {
    zepnpack::Encoder encoder{zepd::ZEPNPackEncoder::kDefaultTableSize, zepd::ZEPNPackEncoder::kMaxFrameSize,
                              zepd::ZEPNPackEncoder::kMaxValueLength};
    zepnpack::Decoder decoder{zepd::ZEPNPackEncoder::kDefaultTableSize, zepd::ZEPNPackEncoder::kMaxFrameSize,
                              zepd::ZEPNPackEncoder::kMaxValueLength};

    common::Bytes encode(const WireMessage& m) {
        zepnpack::Encoder::FrameBuilder frame(encoder);
        frame.setCommand(m.command);
        for (const auto& [id, value] : m.items) frame.addData(id, value.data(), value.size(), false);
        common::Bytes out;
        (void)frame.build(out);
        return out;
    }

    std::optional<WireMessage> take(common::Bytes& buffer, bool& invalid) {
        if (buffer.size() < 2) return std::nullopt;
        std::uint64_t length = 0;
        std::size_t field = 0;
        if (!decoder.decodeFrameSize(buffer.data() + 1, buffer.size() - 1, length, field)) {
            invalid = decoder.hasError();
            return std::nullopt;
        }
        if (buffer.size() - 1 - field < length) return std::nullopt;
        WireMessage message;
        message.command = buffer[0];
        PackedItems items(message);
        if (!decoder.decodeFrameData(items, buffer.data() + 1 + field, static_cast<std::size_t>(length))) {
            invalid = true;
            return std::nullopt;
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(1 + field + length));
        return message;
    }
};

namespace {

std::optional<WireMessage> takeMessage(common::Bytes& buffer, bool& invalid) {
    if (buffer.size() < 5) return std::nullopt;
    std::uint32_t length = 0;
    for (int i = 1; i <= 4; ++i) length = (length << 8) | buffer[static_cast<std::size_t>(i)];
    if (length > (1u << 20)) {
        invalid = true;
        return std::nullopt;
    }
    if (buffer.size() < 5 + length) return std::nullopt;
    WireMessage message;
    message.command = buffer[0];
    std::size_t at = 5;
    const std::size_t end = 5 + length;
    while (at + 3 <= end) {
        const std::uint8_t id = buffer[at];
        const std::size_t size = (std::size_t{buffer[at + 1]} << 8) | buffer[at + 2];
        at += 3;
        if (at + size > end) {
            invalid = true;
            return std::nullopt;
        }
        message.items.emplace_back(id, common::Bytes(buffer.begin() + static_cast<long>(at), buffer.begin() + static_cast<long>(at + size)));
        at += size;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(end));
    return message;
}

common::Result<common::UniqueFd> listenOn(const std::string& address, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return common::fail(common::Error::posix(errno, "socket"));
    common::UniqueFd socket(fd);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0) return common::fail(common::Error::posix(errno, "bind " + address));
    if (::listen(fd, 16) != 0) return common::fail(common::Error::posix(errno, "listen"));
    socklen_t length = sizeof in;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
    port = ntohs(in.sin_port);
    return socket;
}

}  // namespace

const common::Bytes* WireMessage::item(std::uint8_t id) const {
    for (const auto& [i, value] : items)
        if (i == id) return &value;
    return nullptr;
}

std::vector<common::Bytes> WireMessage::all(std::uint8_t id) const {
    std::vector<common::Bytes> out;
    for (const auto& [i, value] : items)
        if (i == id) out.push_back(value);
    return out;
}

std::optional<std::uint64_t> WireMessage::number(std::uint8_t id) const {
    const common::Bytes* value = item(id);
    if (!value || value->size() > 8) return std::nullopt;
    std::uint64_t n = 0;
    for (std::uint8_t b : *value) n = (n << 8) | b;
    return n;
}

WireMessage& WireMessage::add(std::uint8_t id, common::Bytes value) {
    items.emplace_back(id, std::move(value));
    return *this;
}

WireMessage& WireMessage::add(std::uint8_t id, std::uint64_t value, int bytes) { return add(id, bigEndian(value, bytes)); }

common::Bytes WireMessage::encode() const {
    common::Bytes body;
    for (const auto& [id, value] : items) {
        body.push_back(id);
        const common::Bytes size = bigEndian(value.size(), 2);
        body.insert(body.end(), size.begin(), size.end());
        body.insert(body.end(), value.begin(), value.end());
    }
    common::Bytes out{command};
    const common::Bytes length = bigEndian(body.size(), 4);
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

WireMessage PushTestServer::push(const common::Bytes& token, const common::Bytes& topicHash, const common::Bytes& payload,
                                 std::uint32_t messageId, std::uint8_t priority) {
    WireMessage m;
    m.command = kMessage;
    m.add(1, token).add(2, topicHash).add(3, payload).add(4, messageId, 4);
    // Nanoseconds since 1970, distinct for every push made.
    static std::atomic<std::uint64_t> last{0};
    std::uint64_t now = static_cast<std::uint64_t>(common::nowUnix() * 1e9);
    std::uint64_t previous = last.load();
    while (!last.compare_exchange_weak(previous, std::max(now, previous + 1))) {
    }
    m.add(6, std::max(now, previous + 1), 8).add(13, priority, 1);
    return m;
}

struct PushTestServer::Impl {
    PushTestServerOptions options;
    std::vector<common::UniqueFd> listeners;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};

    struct Connection {
        int number = 0;
        std::string peer;
        common::UniqueFd socket;
        std::deque<common::Bytes> outgoing;
        bool dropRequested = false;
        bool open = true;
        int wake[2] = {-1, -1};
        std::unique_ptr<PackedCodec> packed;  // once the packed format was negotiated
        bool loggedIn = false;                // a device login was accepted
        std::vector<WireMessage> held;        // answers held back, in order

        // Under the server's lock, so frames are encoded in the order they go out.
        common::Bytes encode(const WireMessage& m) { return packed ? packed->encode(m) : m.encode(); }
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ReceivedMessage> received;
    std::map<int, std::shared_ptr<Connection>> connections;
    std::size_t refused = 0;
    int nextConnection = 1;
    std::function<bool(const WireMessage&)> holdConnectAnswers;
    std::vector<std::thread> threads;
    std::size_t resetsDone = 0;
    std::thread acceptor;

    void notify(const std::shared_ptr<Connection>& c) {
        const char byte = 1;
        (void)!::write(c->wake[1], &byte, 1);
    }

    void accept() {
        std::vector<pollfd> polls;
        for (const auto& l : listeners) polls.push_back({l.get(), POLLIN, 0});
        polls.push_back({wake[0], POLLIN, 0});
        while (!stopping) {
            if (::poll(polls.data(), polls.size(), -1) < 0) continue;
            if (polls.back().revents) break;
            for (std::size_t i = 0; i + 1 < polls.size(); ++i) {
                if (!(polls[i].revents & POLLIN)) continue;
                const int fd = ::accept4(polls[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) continue;
                auto c = std::make_shared<Connection>();
                c->socket = common::UniqueFd(fd);
                auto peer = platform::sockets::peerAddress(c->socket.borrow());
                c->peer = peer ? peer->address : "";
                if (::pipe2(c->wake, O_CLOEXEC | O_NONBLOCK) != 0) continue;
                {
                    std::lock_guard lock(mutex);
                    c->number = nextConnection++;
                    connections[c->number] = c;
                }
                changed.notify_all();
                threads.emplace_back([this, c] { serve(c); });
            }
        }
    }

    bool loginAccepted(const WireMessage& m) {
        if (!options.deviceRoot) return true;
        const common::Bytes* der = m.item(12);
        const common::Bytes* nonce = m.item(13);
        const common::Bytes* signature = m.item(14);
        if (!der || !nonce || !signature || signature->size() < 3) return false;
        auto certificate = platform::security::Certificate::fromDer(*der);
        if (!certificate) return false;
        platform::security::TrustEvaluation trust({*certificate}, *options.deviceRoot);
        if (!trust.evaluate().trusted()) return false;
        auto key = certificate->publicKey();
        return key && key->verify(platform::security::DigestAlgorithm::Sha1, *nonce,
                                  std::span(*signature).subspan(2));
    }

    // Answers what the server answers by itself; runs on the connection's thread.
    std::vector<WireMessage> answer(Connection& connection, const WireMessage& m) {
        std::vector<WireMessage> out;
        std::lock_guard lock(mutex);
        if (m.command == kConnect) {
            if (m.number(2).value_or(1) == 2) {
                // A disconnect presence (a paired device's): confirmed with a plain connected response.
                WireMessage c;
                c.command = kConnected;
                c.add(1, 0, 1);
                out.push_back(std::move(c));
                return out;
            }
            if (options.redirectHost) {
                WireMessage r;
                r.command = kRedirect;
                r.add(2, common::Bytes(options.redirectHost->begin(), options.redirectHost->end()));
                out.push_back(std::move(r));
                return out;
            }
            const bool userPresence = connection.loggedIn && !options.userToken.empty() && !m.item(12);
            std::uint8_t status = 0;
            const bool staleNonce = options.badNonceServerTime && m.item(13) && PushTestServer::nonceTime(*m.item(13)) != options.badNonceServerTime;
            if (staleNonce) {
                status = 2;
            } else if (!options.connectStatuses.empty()) {
                status = options.connectStatuses.front();
                options.connectStatuses.erase(options.connectStatuses.begin());
            } else if (!userPresence && !loginAccepted(m)) {
                ++refused;
                status = 2;
            }
            WireMessage c;
            c.command = kConnected;
            c.add(1, status, 1);
            if (staleNonce) c.add(7, *options.badNonceServerTime, 8);
            if (status == 0) {
                const bool proxied = !m.item(6) && !options.proxiedToken.empty();
                if (!proxied) connection.loggedIn = true;
                const common::Bytes* carried = m.item(1);
                c.add(3, userPresence ? options.userToken
                         : proxied    ? (carried ? *carried : options.proxiedToken)
                                      : options.token);
                if (options.givesMessageSizes) c.add(4, 4096, 2).add(8, 16384, 2);
                c.add(10, static_cast<std::uint64_t>(common::nowUnix() * 1000), 8);
            }
            if (holdConnectAnswers && holdConnectAnswers(m)) connection.held.push_back(std::move(c));
            else out.push_back(std::move(c));
        } else if (m.command == kKeepAlive && options.answerKeepAlives) {
            WireMessage r;
            // The first scheme's answer (no value): the device's manager schedules the next one.
            r.command = kKeepAliveResponse;
            out.push_back(std::move(r));
        } else if (m.command == kAppTokenGenerate) {
            WireMessage r;
            r.command = kAppTokenGenerateResponse;
            const common::Bytes* hash = m.item(2);
            common::Bytes token = options.token;
            if (hash) token.insert(token.end(), hash->begin(), hash->begin() + std::min<std::size_t>(4, hash->size()));
            r.add(1, 0, 1).add(2, token);
            if (hash) r.add(3, *hash);
            out.push_back(std::move(r));
        }
        return out;
    }

    // Waits for the client's first TLS bytes, then resets the connection.
    bool resetDuringHandshake(Connection& c) {
        {
            std::lock_guard lock(mutex);
            if (resetsDone >= options.resetHandshakes) return false;
            ++resetsDone;
        }
        pollfd poll{c.socket.get(), POLLIN, 0};
        for (int waited = 0; waited < 50 && !stopping && ::poll(&poll, 1, 200) == 0; ++waited) {
        }
        const linger abort{1, 0};
        ::setsockopt(c.socket.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return true;
    }

    void serve(std::shared_ptr<Connection> c) {
        if (resetDuringHandshake(*c)) {
            std::lock_guard lock(mutex);
            c->open = false;
            c->socket.reset();
            changed.notify_all();
            return;
        }
        platform::security::TlsConfiguration tls;
        tls.role = platform::security::TlsRole::Server;
        tls.identity = options.identity;
        tls.applicationProtocols = {options.packedFormat ? "zepn-pack-v1" : "zepn-security-v3"};
        auto stream = platform::security::TlsStream::create(c->socket.borrow(), tls);
        common::Bytes buffer;
        bool handshaken = false;
        while (stream && !stopping) {
            pollfd polls[2] = {{c->socket.get(), POLLIN, 0}, {c->wake[0], POLLIN, 0}};
            {
                std::lock_guard lock(mutex);
                if (c->dropRequested) break;
                if (handshaken && !c->outgoing.empty()) polls[0].events |= POLLOUT;
            }
            if (::poll(polls, 2, 200) < 0) continue;
            if (polls[1].revents) {
                char drain[64];
                while (::read(c->wake[0], drain, sizeof drain) > 0) {
                }
            }
            if (!handshaken) {
                auto progress = (*stream)->handshake();
                if (!progress) {
                    std::lock_guard lock(mutex);
                    ++refused;
                    break;
                }
                handshaken = *progress == platform::security::TlsProgress::Done;
                if (handshaken && (*stream)->negotiatedProtocol() == "zepn-pack-v1") {
                    std::lock_guard lock(mutex);
                    c->packed = std::make_unique<PackedCodec>();
                }
                continue;
            }
            bool closed = false;
            for (;;) {
                std::uint8_t chunk[16384];
                auto read = (*stream)->read(chunk);
                if (!read || read->progress == platform::security::TlsProgress::Closed) {
                    closed = true;
                    break;
                }
                if (read->progress != platform::security::TlsProgress::Done) break;
                buffer.insert(buffer.end(), chunk, chunk + read->bytes);
            }
            bool invalid = false;
            while (auto message = c->packed ? c->packed->take(buffer, invalid) : takeMessage(buffer, invalid)) {
                auto replies = answer(*c, *message);
                {
                    std::lock_guard lock(mutex);
                    received.push_back({c->number, c->peer, *message});
                    for (auto& r : replies) c->outgoing.push_back(c->encode(r));
                }
                changed.notify_all();
            }
            for (;;) {
                common::Bytes next;
                {
                    std::lock_guard lock(mutex);
                    if (c->outgoing.empty()) break;
                    next = c->outgoing.front();
                }
                auto written = (*stream)->write(next);
                if (!written) {
                    closed = true;
                    break;
                }
                if (written->progress != platform::security::TlsProgress::Done) break;
                std::lock_guard lock(mutex);
                c->outgoing.pop_front();
            }
            if (closed || invalid) break;
        }
        std::lock_guard lock(mutex);
        c->open = false;
        c->socket.reset();
        changed.notify_all();
    }
};

common::Result<std::unique_ptr<PushTestServer>> PushTestServer::start(PushTestServerOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    std::uint16_t port = 0;
    for (const std::string& address : impl->options.addresses) {
        auto listener = listenOn(address, port);
        if (!listener) return common::fail(listener.error());
        impl->listeners.push_back(std::move(*listener));
    }
    if (::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) return common::fail(common::Error::posix(errno, "pipe"));
    Impl* raw = impl.get();
    raw->acceptor = std::thread([raw] { raw->accept(); });
    std::unique_ptr<PushTestServer> server(new PushTestServer(std::move(impl)));
    server->port_ = port;
    return server;
}

PushTestServer::PushTestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PushTestServer::~PushTestServer() {
    impl_->stopping = true;
    const char byte = 1;
    (void)!::write(impl_->wake[1], &byte, 1);
    impl_->acceptor.join();
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [n, c] : impl_->connections) impl_->notify(c);
    }
    for (auto& t : impl_->threads) t.join();
    for (auto& [n, c] : impl_->connections) {
        ::close(c->wake[0]);
        ::close(c->wake[1]);
    }
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
}

std::vector<ReceivedMessage> PushTestServer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

bool PushTestServer::waitFor(const std::function<bool(const std::vector<ReceivedMessage>&)>& predicate,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return predicate(impl_->received); });
}

bool PushTestServer::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->connections.size() >= count; });
}

std::size_t PushTestServer::count(std::uint8_t command) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->received.begin(), impl_->received.end(),
                                                  [&](const ReceivedMessage& r) { return r.message.command == command; }));
}

std::map<int, std::string> PushTestServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    std::map<int, std::string> out;
    for (const auto& [n, c] : impl_->connections) out[n] = c->peer;
    return out;
}

std::vector<int> PushTestServer::openConnections() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<int> out;
    for (const auto& [n, c] : impl_->connections)
        if (c->open) out.push_back(n);
    return out;
}

std::size_t PushTestServer::refusedLogins() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refused;
}

bool PushTestServer::send(int connection, const WireMessage& message) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->connections.find(connection);
    if (it == impl_->connections.end() || !it->second->open) return false;
    it->second->outgoing.push_back(it->second->encode(message));
    impl_->notify(it->second);
    return true;
}

void PushTestServer::drop(int connection) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->connections.find(connection);
    if (it == impl_->connections.end()) return;
    it->second->dropRequested = true;
    impl_->notify(it->second);
}

void PushTestServer::setHoldConnectAnswers(std::function<bool(const WireMessage&)> hold) {
    std::lock_guard lock(impl_->mutex);
    impl_->holdConnectAnswers = std::move(hold);
}

void PushTestServer::releaseHeld() {
    std::lock_guard lock(impl_->mutex);
    for (auto& [number, c] : impl_->connections) {
        if (c->held.empty()) continue;
        if (c->open)
            for (const auto& m : c->held) c->outgoing.push_back(c->encode(m));
        c->held.clear();
        if (c->open) impl_->notify(c);
    }
}

void PushTestServer::setRedirectHost(std::optional<std::string> host) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.redirectHost = std::move(host);
}

void PushTestServer::setAnswerKeepAlives(bool answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.answerKeepAlives = answer;
}

void PushTestServer::setConnectStatuses(std::vector<std::uint8_t> statuses) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.connectStatuses = std::move(statuses);
}

std::optional<std::uint64_t> PushTestServer::nonceTime(const common::Bytes& nonce) {
    if (nonce.size() != 17) return std::nullopt;
    std::uint64_t t = 0;
    for (std::size_t b = 1; b <= 8; ++b) t = t << 8 | nonce[b];
    return t;
}

void PushTestServer::setBadNonceServerTime(std::optional<std::uint64_t> milliseconds) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.badNonceServerTime = milliseconds;
}

}  // namespace tests::push
