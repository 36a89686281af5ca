/*
 * Opens one TLS connection to a courier server and moves bytes over it on the main queue. open()
 * gets a host name from a debug setting, a configuration bag or a DNS TXT count;
 * connectWithPeerName() resolves it and starts TCP, directly or through a proxy; socketConnected()
 * sets up TLS, after which the read and write sources drive first the handshake and then the data.
 * Options have to be set before open(). Late callbacks check a weak pointer to alive_ along with
 * opened_ or socket_, since the stream may be closed or destroyed while they wait. The server
 * counts are shared by all streams in the process.
 */
#include "daemons/zepd/connection/ZEPTCPStream.h"

#include "daemons/zepd/connection/ZEPConnectionMethodPicker.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/core/Time.h"
#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPConfiguration.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Source.h"
#include "platform/network/Resolver.h"
#include "platform/network/SystemProxies.h"
#include "platform/security/Random.h"
#include "platform/security/SecurityStatus.h"
#include "platform/security/TlsStream.h"
#include "platform/security/TrustEvaluation.h"
#include "platform/sockets/ProxyTunnel.h"
#include "platform/sockets/StreamConnect.h"

namespace zepd {

namespace {

const common::Log kZEPTCPStreamLog{"com.tamsor.zepd", "stream"};
using platform::security::Certificate;

// The receive buffer grows by this much before each read: 4 * 4096 is 16384 bytes.
constexpr std::size_t kReadStep = 4 * 4096;

// Guards the map below, which belongs to the process and not to one stream.
std::mutex gServerCountsLock;
std::map<std::string, ZEPServerCount>& serverCounts() {
    // Allocated once and never freed, so it stays usable while other static objects are destroyed
    // at exit.
    static auto* counts = new std::map<std::string, ZEPServerCount>();
    return *counts;
}

// An unreadable or malformed file gives an empty list. The trust check in socketConnected() then
// has no anchor to try and refuses every chain, so a failure here blocks connections instead of
// loosening the check. The file is read again for each check.
std::vector<Certificate> courierAnchors() {
    auto pem = common::fs::readFile(common::fs::hostPath(kZEPCourierAnchorsPath), 1 << 20);
    if (!pem) return {};
    auto anchors = Certificate::allFromPem(*pem);
    return anchors ? std::move(*anchors) : std::vector<Certificate>{};
}

// The address of the interface a channel leaves through: the cellular one that is up for WWAN,
// else the first non-cellular one that is up.
std::optional<std::pair<std::string, std::string>> interfaceAddress(bool cellular) {
    auto status = platform::device::Device::shared().networkStatus();
    if (!status) return std::nullopt;
    for (const std::string& name : status->interfaceOrder) {
        const common::Value* entry = status->interfaces.count(name) ? &status->interfaces.at(name) : nullptr;
        if (!entry || !entry->dictionary()) continue;
        const common::Value& e = *entry;
        // A missing "Up" counts as down, and on the next line a missing "Cellular" counts as not
        // cellular. An entry without either key is therefore never chosen.
        if (!e.find("Up") || !e.find("Up")->asBool().value_or(false)) continue;
        if ((e.find("Cellular") && e.find("Cellular")->asBool().value_or(false)) != cellular) continue;
        const std::string* address = e.stringAt("Address");
        // An interface that is up but has no address yet is passed over, and the search goes on
        // with the next name in the order.
        if (address && !address->empty()) return std::make_pair(name, *address);
    }
    return std::nullopt;
}

struct ProxyEndpoint {
    platform::sockets::ProxyKind kind;
    std::string host;
    std::uint16_t port;
};

// Where the picker's proxy property says the proxy is; none for no (or a malformed) proxy.
std::optional<ProxyEndpoint> proxyEndpointOf(const std::optional<std::string>& name, const std::optional<common::Dictionary>& value) {
    // The name says which kind of proxy it is and the value holds its settings, so one without the
    // other is treated as no proxy.
    if (!name || !value) return std::nullopt;
    const common::Value settings(*value);
    const bool connect = *name == kZEPStreamPropertyCONNECTProxy;
    // Just two property names are understood, CONNECT and SOCKS, and each has its own keys for
    // host and port. Another name means a direct connection.
    if (!connect && *name != kZEPStreamPropertySOCKSProxy) return std::nullopt;
    const std::string* host = settings.stringAt(connect ? kZEPStreamPropertyCONNECTProxyHost : platform::network::kProxiesSOCKSProxy);
    const auto port = settings.int64At(connect ? kZEPStreamPropertyCONNECTProxyPort : platform::network::kProxiesSOCKSPort);
    // The range is checked before the cast to 16 bits below. Without it a port of 65536 would turn
    // into 0 and 65537 into 1.
    if (!host || host->empty() || !port || *port <= 0 || *port > 65535) return std::nullopt;
    return ProxyEndpoint{connect ? platform::sockets::ProxyKind::HttpsConnect : platform::sockets::ProxyKind::Socks5, *host,
                         static_cast<std::uint16_t>(*port)};
}

// The integer of a text record's "count" value, in any base strtoul reads (decimal, 0x, 0).
std::optional<std::uint32_t> parseCount(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    // An end pointer still at the start means no digits were read. Text after the number is
    // accepted, so "20x" gives 20, and with base 0 "010" gives 8. 4294967296 is refused because it
    // does not fit 32 bits.
    if (end == text.c_str() || value > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// Holds all that exists for one connection attempt, so resetting socket_ tears it down in one
// step. Members are destroyed in reverse order of declaration: tls works on a borrowed fd and must
// go before it, so keep fd declared above tls.
struct ZEPTCPStream::Socket {
    std::unique_ptr<platform::sockets::StreamConnect> connect;
    std::unique_ptr<platform::sockets::ProxyTunnel> tunnel;
    common::UniqueFd fd;
    std::unique_ptr<platform::security::TlsStream> tls;
    platform::Source readable, writable;
    // Records whether writable is running or suspended. Suspends and resumes have to balance, so
    // updateWriteInterest() and close() consult this before touching the source.
    bool writeArmed = false;

    ~Socket() {
        if (readable) readable.cancel();
        if (writable) writable.cancel();
    }
};

ZEPTCPStream::ZEPTCPStream(ZEPEnvironment& environment) : environment_(environment) {}

// Destroying the object releases alive_, which makes the weak pointers in pending callbacks
// expire. They then return before they touch a member.
ZEPTCPStream::~ZEPTCPStream() {
    *alive_ = false;
    if (opened_) close();
}

std::string ZEPTCPStream::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<ZEPTCPStream: " + std::string(address) + ">";
}

// This setter and the four after it fill in options that are read while connecting. A change after
// open() might come too late to count, hence the assertions, which are active in debug builds
// only.
void ZEPTCPStream::setForceWWANInterface(bool force) {
    assert(!opened_ && "stream already opened");
    forceWWANInterface_ = force;
}
void ZEPTCPStream::setUseAlternatePort(bool alternate) {
    assert(!opened_ && "stream already opened");
    useAlternatePort_ = alternate;
}
void ZEPTCPStream::setRedirectHostname(std::optional<std::string> host) {
    assert(!opened_ && "stream already opened");
    redirectHostname_ = std::move(host);
}
void ZEPTCPStream::setCachedIPAddress(std::optional<std::string> address) {
    assert(!opened_ && "stream already opened");
    cachedIPAddress_ = std::move(address);
}
void ZEPTCPStream::setProxyProperty(std::optional<std::string> name, std::optional<common::Dictionary> value) {
    assert(!opened_ && "stream already opened");
    proxyPropertyName_ = std::move(name);
    proxyPropertyValue_ = std::move(value);
}

// Completing the TLS handshake does not set this flag. The owner sets it when it regards the
// connection as accepted.
void ZEPTCPStream::setIsConnected(bool connected) {
    kZEPTCPStreamLog.info("%{public}s asked to change isConnected=%{public}s to %{public}s", description(), isConnected_ ? "YES" : "NO",
              connected ? "YES" : "NO");
    isConnected_ = connected;
}
// A mark only: writes on a suspended stream are logged, but they are still buffered and sent.
void ZEPTCPStream::setIsSuspended(bool suspended) {
    kZEPTCPStreamLog.info("%{public}s asked to change isSuspended=%{public}s to %{public}s", description(), isSuspended_ ? "YES" : "NO",
              suspended ? "YES" : "NO");
    isSuspended_ = suspended;
}

// Replaces any earlier entry for the domain. A count stored at time 1000 with a ttl of 300 carries
// the expiry time 1300.
void ZEPTCPStream::setCachedServerCount(std::uint32_t count, const std::string& domain, std::uint32_t ttlSeconds) {
    const double now = common::nowUnix();
    std::lock_guard lock(gServerCountsLock);
    serverCounts()[domain] = {now, now + ttlSeconds, count};
}

// Returns 0 both for an unknown domain and for an entry with no count valid now.
// lookUpServerCount() reads 0 as a reason to ask DNS.
std::uint32_t ZEPTCPStream::cachedServerCountForDomain(const std::string& domain) {
    const double now = common::nowUnix();
    std::lock_guard lock(gServerCountsLock);
    auto it = serverCounts().find(domain);
    return it == serverCounts().end() ? 0 : it->second.countAt(now).value_or(0);
}

std::string ZEPTCPStream::fullyQualifiedDomain() const {
    std::string domain = environment_.domain();
    // The final dot makes the name absolute in DNS, so the resolver appends no search domain.
    // "a.b" becomes "a.b.", and a name that already ends in a dot is left alone.
    if (domain.empty() || domain.back() != '.') domain += '.';
    return domain;
}

void ZEPTCPStream::open() {
    kZEPTCPStreamLog.info("Opening %{public}s with environment %{public}s[%{public}s]", description(), environment_.domain(),
              environment_.name());
    assert(!opened_ && "stream already opened");
    opened_ = true;
    // The added 1 keeps the generation from being 0, which is the value of a closed stream.
    generation_ = platform::security::randomBelow(0xFFFFFFFFu) + 1;
    openStarted_ = basic_system_time();
    // A debug host name is used exactly as given. The bag, the server count and applyOverrides()
    // are all skipped on this path.
    if (environment_.debugHostname()) {
        serverHostname_ = environment_.hostname();
        connectWithPeerName(environment_.hostname());
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    ZEPConfiguration::loadConfigurationForEnvironment(
        environment_, [this, alive](std::shared_ptr<ZEPConfiguration> bag, std::optional<common::Error> error) {
            // The bag is handled in a later turn of the main queue, whichever queue the loader
            // calls back on. open() has returned by then, and the stream may be gone or closed,
            // which is why both are checked.
            platform::Queue::main().async([this, alive, bag = std::move(bag), error = std::move(error)] {
                if (!alive.expired()) loadedConfiguration(bag, error);
            });
        });
}

void ZEPTCPStream::loadedConfiguration(const std::shared_ptr<ZEPConfiguration>& bag, const std::optional<common::Error>& error) {
    kZEPTCPStreamLog.info("ZEPTCPStream %{public}s got config %{public}s  -- opened? %{public}s", description(),
              bag ? bag->name() : "(null)", opened_ ? "YES" : "NO");
    // Closed while the bag was loading, so the result is dropped and no delegate call is made.
    if (!opened_) return;
    if (bag && !error) {
        if (delegate_) delegate_->tcpStreamReceivedServerBag(*this, bag);
        // The delegate may have closed the stream while handling the bag. Going on would connect a
        // stream its owner has given up.
        if (!opened_) return;
        // Settled before connecting because socketConnected() reads nagleEnabled_ when it sets up
        // the socket. A bag without the setting leaves the current value in place.
        if (auto nagle = bag->nagleEnabled()) {
            nagleEnabled_ = *nagle;
            kZEPTCPStreamLog.info("%{public}s: nagleEnabled is %{public}s from config bag", description(), nagleEnabled_ ? "YES" : "NO");
        } else {
            kZEPTCPStreamLog.info("%{public}s: nagleEnabled is not available from config bag, default %{public}s", description(),
                      nagleEnabled_ ? "YES" : "NO");
        }
        connectWithConfiguration(*bag);
        return;
    }
    kZEPTCPStreamLog.info("Failed to load config bag: %@", error ? common::Value(error->description()) : common::Value());
    kZEPTCPStreamLog.info("Using DNS TXT record lookup to determine load balance count for %{public}s", environment_.domain());
    // A missing bag is not fatal: the host is then built from the environment's own name and a
    // count from DNS.
    lookUpServerCount();
}

// The descriptor is stored in socketConnected(), so until TCP is up, and again after close(),
// there is nothing to describe.
std::optional<std::string> ZEPTCPStream::tcpInfoDescription() const {
    if (!socket_ || !socket_->fd.valid()) return std::nullopt;
    auto info = platform::sockets::tcpInfo(socket_->fd.borrow());
    if (!info) return std::nullopt;
    const platform::sockets::TcpInfo& t = *info;
    char text[512];
    // The values are separated by spaces and have no labels, so a reader depends on their order.
    // The options and congestion state are in hexadecimal. Each conversion must match its argument
    // in position and width, which is why the later fields are cast to unsigned long long for
    // %llu.
    std::snprintf(text, sizeof text, "%d %u %x %u %u %x %u %u %u %u %u %u %u %u %u %u %u %u %d %u %llu %llu %llu %llu %llu %llu",
                  socket_->fd.get(), t.state, t.options, t.sendWindowScale, t.receiveWindowScale, t.congestionState,
                  t.retransmitTimeout, t.delayedAckTimeout, t.sendMss, t.receiveMss, t.unacknowledged, t.selectivelyAcknowledged,
                  t.lost, t.retransmitted, t.roundTrip, t.roundTripVariance, t.sendSlowStartThreshold, t.sendCongestionWindow,
                  static_cast<int>(t.reordering), t.totalRetransmits, static_cast<unsigned long long>(t.sinceLastDataSent),
                  static_cast<unsigned long long>(t.sinceLastDataReceived), static_cast<unsigned long long>(t.sinceLastAckReceived),
                  static_cast<unsigned long long>(t.pathMtu), static_cast<unsigned long long>(t.receiveRoundTrip),
                  static_cast<unsigned long long>(t.receiveSpace));
    return std::string(text);
}

void ZEPTCPStream::lookUpServerCount() {
    // Without load balancing the count is not used, so 0 is passed and DNS is not asked.
    if (!environment_.isLoadBalanced()) return connectWithCount(0);
    if (const std::uint32_t cached = cachedServerCountForDomain(environment_.domain())) return connectWithCount(cached);
    const std::string domain = fullyQualifiedDomain();
    kZEPTCPStreamLog.info("%{public}s performing DNS lookup for %{public}s", description(), domain);
    std::weak_ptr<bool> alive = alive_;
    platform::network::queryRecords(
        domain, platform::network::RecordType::TXT, platform::Queue::main(),
        [this, alive, domain](common::Result<std::vector<platform::network::ResourceRecord>> records) {
            // The answer can arrive after the stream was closed or destroyed, and then it is
            // ignored.
            if (alive.expired() || !opened_) return;
            if (!records || records->empty()) {
                // An empty answer carries no error of its own, so it is reported with the same
                // code as a missing record.
                const std::int64_t code = records ? static_cast<std::int64_t>(platform::network::ResolverError::NoSuchRecord)
                                                  : records.error().code();
                // Closing comes before the delegate call, so the delegate finds a stream that is
                // no longer open and can react at once, for instance by discarding it.
                close();
                const std::string text =
                    code == static_cast<std::int64_t>(platform::network::ResolverError::NoSuchRecord)
                        ? "DNSServiceQueryRecord() returned no such record for " + domain
                        : "DNSServiceQueryRecord() failed async for " + domain + ": " + std::to_string(code);
                if (delegate_) delegate_->tcpStreamErrorOccured(*this, ZEPPushError(1, text));
                return;
            }
            // Only the first record is read, even when the answer holds several.
            const auto& record = records->front();
            auto values = platform::network::textValuesOf(record);
            std::optional<std::uint32_t> count;
            if (values && values->count("count")) count = parseCount(values->at("count"));
            // A zero count is refused like an unreadable one: it names no server, and in the cache
            // it would look the same as no entry.
            if (!count || *count == 0) {
                close();
                const std::string raw(record.data.begin(), record.data.end());
                if (delegate_) delegate_->tcpStreamErrorOccured(*this, ZEPPushError(1, "Unable to parse TXT service record: " + raw));
                return;
            }
            // Stored under the domain without the added dot, the same key the cache lookup above
            // uses. The record's own time to live sets the expiry.
            setCachedServerCount(*count, environment_.domain(), record.timeToLive);
            connectWithCount(*count);
        });
}

void ZEPTCPStream::connectWithCount(std::uint64_t count) {
    // A debug host name stands alone; otherwise the environment's host name is put in front of its
    // absolute domain.
    const std::string base = environment_.debugHostname() ? environment_.hostname()
                                                          : environment_.hostname() + "." + fullyQualifiedDomain();
    if (environment_.isLoadBalanced()) {
        // 64-bit: a count near 2^32 must not wrap to 0.
        const std::uint64_t n = count == 0 ? 1 : count;
        // Gives a number from 1 to n. With n = 20 and a random value of 45, 45 % 20 is 5 and the
        // index is 6, so the host becomes "6-" followed by base.
        const std::uint64_t index = platform::security::randomBelow(0xFFFFFFFFu) % n + 1;
        serverHostname_ = std::to_string(index) + "-" + base;
    } else {
        serverHostname_ = base;
    }
    // The peer name stays base, without the number. All the numbered hosts are thus checked
    // against one certificate name.
    applyOverrides(base);
    connectWithPeerName(base);
}

void ZEPTCPStream::connectWithConfiguration(const ZEPConfiguration& bag) {
    const std::string host = bag.hostname().value_or("");
    if (environment_.isLoadBalanced()) {
        kZEPTCPStreamLog.info("%{public}s env isLoadBalanced, using server count %lu and hostname %{public}s", description(),
                  static_cast<unsigned long>(bag.serverCount()), host);
        // Here the index runs from 0 to serverCount() with both ends included, unlike the 1 to n
        // of connectWithCount(). With a count of 10 and a random value of 45, 45 % 11 is 1 and the
        // host gets the prefix "1-".
        const std::uint64_t index = platform::security::randomBelow(0xFFFFFFFFu) % (bag.serverCount() + 1);
        serverHostname_ = std::to_string(index) + "-" + host;
    } else {
        kZEPTCPStreamLog.info("%{public}s env is not load balanced, using config's host name: %{public}s", description(), host);
        serverHostname_ = host;
    }
    applyOverrides(host);
    connectWithPeerName(host);
}

// Changes where the stream connects but not whom it expects there: peerName is only logged, and
// the certificate check still uses it. This must run after serverHostname_ has its normal value
// and before the host is resolved.
void ZEPTCPStream::applyOverrides(const std::string& peerName) {
    if (redirectHostname_) {
        serverHostname_ = redirectHostname_;
        kZEPTCPStreamLog.info("%{public}s courier redirect hostname is defined, using hostname %{public}s and peername %{public}s",
                  description(), *serverHostname_, peerName);
    }
    // Applied second, so a cached address replaces a redirect host when both are set.
    if (cachedIPAddress_) {
        serverHostname_ = cachedIPAddress_;
        kZEPTCPStreamLog.info("%{public}s courier last cached ip address is defined, using hostname %{public}s and peername %{public}s",
                  description(), *serverHostname_, peerName);
    }
}

void ZEPTCPStream::connectWithPeerName(const std::string& peerName) {
    // One stream holds one socket at a time. Starting over would destroy a connection in progress,
    // so a second call is logged and dropped.
    if (socket_) {
        kZEPTCPStreamLog.fault("%{public}s: Attempt to re-create the streams at %{public}s", description(), serverHostname_.value_or(""));
        return;
    }
    peerName_ = peerName;
    const std::uint32_t port = useAlternatePort_ ? environment_.alternatePort() : environment_.port();
    kZEPTCPStreamLog.info("%{public}s _connectToServerWithPeerName: %{public}s and port: %lu forceWWANInterface? %{public}s via proxy(%{public}s)",
              description(), peerName, static_cast<unsigned long>(port), forceWWANInterface_ ? "YES" : "NO",
              proxyPropertyName_.value_or("(null)"));
    // This override comes last and replaces any redirect or cached address. It is looked up by the
    // environment's name and leaves peerName_ as it was.
    auto demo = ZEPCopyValueForKey(kZEPDemoHostsKey, 0);
    if (demo && demo->dictionary())
        if (const std::string* host = demo->stringAt(environment_.name())) {
            serverHostname_ = *host;
            kZEPTCPStreamLog.info("%{public}s Overriding server hostname/IP to %{public}s", description(), *host);
        }
    // The clock runs around the lookup alone. Through a proxy the time reported is therefore that
    // of resolving the proxy's name.
    const double lookupStarted = basic_system_time();
    // Through a proxy, the proxy is what this end resolves; the proxy reaches the server's name.
    const auto proxy = proxyEndpointOf(proxyPropertyName_, proxyPropertyValue_);
    const std::string resolving = proxy ? proxy->host : serverHostname_.value_or("");
    auto addresses = platform::network::resolveAddresses(resolving);
    if (!addresses || addresses->empty()) {
        const std::string text = "Cannot resolve " + (resolving.empty() ? std::string("(null)") : resolving);
        std::weak_ptr<bool> alive = alive_;
        // The error is posted to the main queue and not delivered here, so the delegate is not
        // called back while open() or its caller is still running. The stream may be closed before
        // the block runs, hence the second check.
        platform::Queue::main().async([this, alive, text] {
            if (!alive.expired() && opened_) failWith(ZEPPushError(1, text));
        });
        return;
    }
    dnsMilliseconds_ = (basic_system_time() - lookupStarted) * 1000;
    // The source address ties the connection to the cellular or the non-cellular side. With none
    // found the attempt goes on without a source address, and ifname_ is not set.
    auto source = interfaceAddress(forceWWANInterface_);
    if (source) ifname_ = source->first;
    // Created before the connection starts, because the callbacks store their results in it and
    // the guard at the top relies on it.
    socket_ = std::make_unique<Socket>();
    std::weak_ptr<bool> alive = alive_;
    // Shared by both routes: a direct connection calls it when TCP is up, a proxied one when the
    // tunnel is ready. From socketConnected() on, the two are treated almost alike.
    auto connected = [this, alive](common::Result<common::UniqueFd> fd) {
        if (!alive.expired() && opened_) socketConnected(std::move(fd));
    };
    if (proxy) {
        // The proxy is asked for the server by name, so this name is not resolved here. The lambda
        // keeps its own copy for the time the proxy connection takes.
        const std::string target = serverHostname_.value_or("");
        socket_->connect = platform::sockets::StreamConnect::start(
            addresses->front(), proxy->port, source ? std::optional<std::string>(source->second) : std::nullopt, platform::Queue::main(),
            [this, alive, kind = proxy->kind, target, port, connected](common::Result<common::UniqueFd> fd) mutable {
                // This is the first of two steps: the TCP connection reaches the proxy, and the
                // tunnel then takes over its descriptor and asks for target and port. Only after
                // the tunnel succeeds does connected run.
                if (alive.expired() || !opened_) return;
                if (!fd) return failWith(fd.error());
                kZEPTCPStreamLog.info("%{public}s connected to the proxy, asking for %{public}s:%lu", description(), target,
                                      static_cast<unsigned long>(port));
                socket_->tunnel = platform::sockets::ProxyTunnel::start(std::move(*fd), kind, target, static_cast<std::uint16_t>(port),
                                                                        platform::Queue::main(), std::move(connected));
            });
    } else {
        socket_->connect = platform::sockets::StreamConnect::start(addresses->front(), static_cast<std::uint16_t>(port),
                                                                   source ? std::optional<std::string>(source->second) : std::nullopt,
                                                                   platform::Queue::main(), std::move(connected));
    }
    // Placed last because the delegate may close the stream in this call, and nothing after it
    // touches the socket.
    if (delegate_) delegate_->tcpStreamHasDeterminedServerHostname(*this, serverHostname_.value_or(""));
}

// Reports the error and leaves the stream opened. Closing it is up to the delegate, and callers
// return right after this because the stream may be gone.
void ZEPTCPStream::failWith(common::Error error) {
    if (delegate_) delegate_->tcpStreamErrorOccured(*this, error);
}

void ZEPTCPStream::socketConnected(common::Result<common::UniqueFd> fd) {
    if (!fd) return failWith(fd.error());
    // The descriptor moves into socket_ first, since everything below only borrows it.
    socket_->fd = std::move(*fd);
    // Through a proxy the peer is the proxy, not the server.
    if (auto peer = platform::sockets::peerAddress(socket_->fd.borrow()); peer && !serverIPAddress_ && !socket_->tunnel) {
        serverIPAddress_ = peer->address;
        ipAddressFamily_ = peer->family;
    }
    // Turning Nagle's algorithm off sends small messages at once instead of holding them back for
    // more data. A failure is logged and the connection goes on.
    if (!nagleEnabled_) {
        auto set = platform::sockets::setNoDelay(socket_->fd.borrow(), true);
        kZEPTCPStreamLog.info("%{public}s Set _kCFStreamSocketSetNoDelay = %{public}s on writeStream {Succeeded: %{public}s}", description(),
                  "YES", set ? "YES" : "NO");
    }
    if (!environment_.isCertificateValidated())
        kZEPTCPStreamLog.fault("Production device set to invalid push environment: %{public}s", environment_.name());
    platform::security::TlsConfiguration tls;
    // The name without a server number or address, the same one the trust check below uses.
    tls.serverName = peerName_.value_or("");
    // Both message formats are offered and the server picks one. advanceHandshake() reads the
    // choice to decide whether the connection is packed.
    tls.applicationProtocols = {std::string(kZEPSerialProtocol), std::string(kZEPPackedProtocol)};
    tls.minimumVersion = platform::security::TlsVersion::Tls12;
    // Validated whatever the environment says: no plaintext reaches the parser from an
    // unverified peer.
    const std::string peerName = peerName_.value_or("");
    tls.trustPeer = [peerName](const std::vector<Certificate>& chain) {
        // Each anchor is tried on its own and one success is enough. When none matches, or none
        // could be loaded, the peer is refused.
        for (const Certificate& anchor : courierAnchors()) {
            platform::security::TrustEvaluation trust(chain, anchor);
            trust.setPolicy(platform::security::TrustPolicy::SslServer, peerName);
            if (trust.evaluate().trusted()) return true;
        }
        kZEPTCPStreamLog.info("Failed to validate certificate chain for %{public}s.", peerName);
        kZEPTCPStreamLog.info("Failed to authenticate with policy %{public}s", peerName);
        return false;
    };
    auto stream = platform::security::TlsStream::create(socket_->fd.borrow(), std::move(tls));
    if (!stream) return failWith(stream.error());
    // Stored before the sources are activated, because their handlers use socket_->tls without
    // checking it during the handshake.
    socket_->tls = std::move(*stream);
    std::weak_ptr<bool> alive = alive_;
    socket_->readable = platform::Source::read(socket_->fd.borrow(), platform::Queue::main());
    // Both sources move the handshake forward, since TLS may have to wait for reading or for
    // writing at different moments. Once it is done, this one reads and the other one sends.
    socket_->readable.setEventHandler([this, alive] {
        if (alive.expired() || !socket_) return;
        if (!hasCompletedTLSHandshake_) advanceHandshake();
        else readAvailable();
    });
    socket_->writable = platform::Source::write(socket_->fd.borrow(), platform::Queue::main());
    socket_->writable.setEventHandler([this, alive] {
        if (alive.expired() || !socket_) return;
        if (!hasCompletedTLSHandshake_) advanceHandshake();
        else flush();
    });
    socket_->readable.activate();
    tlsStarted_ = basic_system_time();
    // A source that has been activated is running, so the flag has to start as true. Otherwise the
    // first updateWriteInterest() would resume or suspend it out of balance.
    socket_->writeArmed = true;
    socket_->writable.activate();
}

// Runs once per socket event until the handshake is done or fails. On success it announces the
// connection, then sends what was queued meanwhile and reads what has already arrived.
void ZEPTCPStream::advanceHandshake() {
    auto progress = socket_->tls->handshake();
    if (!progress) {
        const auto status = platform::security::securityStatusOf(progress.error());
        // Only a refused chain closes silently: the connection-establish timer reports it. Every
        // other socket or TLS failure (a reset, an alert) is the delegate's to handle.
        if (status == platform::security::SecurityStatus::TlsBadCertificate ||
            status == platform::security::SecurityStatus::TlsCertificateChainInvalid) {
            kZEPTCPStreamLog.error("Untrusted peer, closing connection immediately");
            close();
            return;
        }
        kZEPTCPStreamLog.info("%{public}s TLS handshake failed: %@", description(), progress.error());
        if (delegate_) delegate_->tcpStreamErrorOccured(*this, progress.error());
        return;
    }
    if (*progress == platform::security::TlsProgress::Done) {
        // Set before the delegate is called, so that data the delegate writes from its callback is
        // sent at once and not just buffered.
        hasCompletedTLSHandshake_ = true;
        tlsMilliseconds_ = (basic_system_time() - tlsStarted_) * 1000;
        // The first writable moment after a trusted handshake.
        const std::string selected = socket_->tls->negotiatedProtocol().value_or("");
        bool packed = false;
        std::uint32_t encoder = 0, decoder = 0;
        if (selected.starts_with(kZEPPackedProtocol)) {
            packed = true;
            const auto first = selected.find(':');
            const auto second = first == std::string::npos ? first : selected.find(':', first + 1);
            // Requires exactly two colons. In "x:4096:2048" they are at positions 1 and 6, which
            // gives an encoder size of 4096 and a decoder size of 2048. With fewer or more colons
            // both sizes stay 0, but the connection still counts as packed.
            if (second != std::string::npos && selected.find(':', second + 1) == std::string::npos) {
                encoder = static_cast<std::uint32_t>(std::strtoul(selected.c_str() + first + 1, nullptr, 10));
                decoder = static_cast<std::uint32_t>(std::strtoul(selected.c_str() + second + 1, nullptr, 10));
            }
        }
        hasSentPresence_ = true;
        common::Dictionary context;
        // A lookup time below zero means none was measured, and the entry is left out.
        if (dnsMilliseconds_ >= 0) context.insert_or_assign("dns", common::Value(dnsMilliseconds_));
        context.insert_or_assign("tls", common::Value(tlsMilliseconds_));
        std::weak_ptr<bool> alive = alive_;
        // The client sent no certificate: the login material travels in the presence.
        if (delegate_) delegate_->tcpStreamHasConnected(*this, context, packed, encoder, decoder, true);
        // The delegate may have closed or destroyed the stream in its callback, so both are
        // checked before a member is used again.
        if (alive.expired() || !socket_) return;
        flush();
        // Application data may have come in with the last handshake bytes and already sit inside
        // the TLS layer. The socket need not become readable again for it, so it is read now.
        if (socket_) readAvailable();
        return;
    }
    updateWriteInterest();
}

// Reads until the TLS layer has no more, because data it already holds would not wake the read
// source again. receiveData_ keeps what the delegate has not used yet.
void ZEPTCPStream::readAvailable() {
    std::weak_ptr<bool> alive = alive_;
    for (;;) {
        // Checked on each round, as the delegate may have closed the stream during the last one.
        if (!socket_ || !socket_->tls) return;
        const std::size_t had = receiveData_.size();
        // Makes room behind the unused bytes and afterwards cuts the buffer to what was read. With
        // 10 bytes left over it grows to 16394; a read of 100 leaves 110, and a read that fails or
        // has to wait brings it back to 10.
        receiveData_.resize(had + kReadStep);
        auto read = socket_->tls->read(std::span(receiveData_).subspan(had));
        receiveData_.resize(had + (read && read->progress == platform::security::TlsProgress::Done ? read->bytes : 0));
        if (!read) {
            if (delegate_) delegate_->tcpStreamErrorOccured(*this, read.error());
            return;
        }
        if (read->progress == platform::security::TlsProgress::Closed) {
            kZEPTCPStreamLog.info("%{public}s: stream end event!", description());
            // Closed before the delegate hears of it, so the delegate can reconnect or drop the
            // stream from its callback.
            close();
            if (delegate_) delegate_->tcpStreamEndEncountered(*this);
            return;
        }
        if (read->progress != platform::security::TlsProgress::Done) {
            updateWriteInterest();
            return;
        }
        if (receiveData_.empty()) continue;
        // The delegate sees the old remainder and the new bytes as one block. Without a delegate
        // nothing is taken and the bytes stay buffered.
        const std::size_t consumed = delegate_ ? delegate_->tcpStreamDataReceived(*this, receiveData_) : 0;
        // Must come before receiveData_ is touched, since the delegate may have destroyed this
        // stream.
        if (alive.expired()) return;
        // Swapping with an empty buffer gives the memory back, which clear() would not. A partly
        // used buffer drops its front: 60 taken of 110 leaves 50.
        if (consumed >= receiveData_.size()) common::Bytes().swap(receiveData_);
        else if (consumed > 0) receiveData_.erase(receiveData_.begin(), receiveData_.begin() + static_cast<long>(consumed));
    }
}

// Despite the name, sending is tried at once on the calling queue. Data written before the
// handshake is done waits in sendData_ and goes out, in order, when advanceHandshake() flushes.
void ZEPTCPStream::writeDataInBackground(common::Bytes data) {
    if (isSuspended_) kZEPTCPStreamLog.info("%{public}s asked to write data on suspended stream", description());
    sendData_.insert(sendData_.end(), data.begin(), data.end());
    if (hasCompletedTLSHandshake_) flush();
}

void ZEPTCPStream::flush() {
    if (!socket_ || !socket_->tls || !hasCompletedTLSHandshake_) return;
    while (!sendData_.empty()) {
        // Offers the whole buffer, and Done is taken to mean that all of it was accepted. Any
        // other progress leaves sendData_ untouched for the next writable event.
        auto written = socket_->tls->write(sendData_);
        if (!written) {
            std::weak_ptr<bool> alive = alive_;
            if (delegate_) delegate_->tcpStreamErrorOccured(*this, written.error());
            return;
        }
        if (written->progress != platform::security::TlsProgress::Done) break;
        common::Bytes().swap(sendData_);
    }
    // Runs after a full send as well as a blocked one: the first lets the write source rest, the
    // second keeps it waiting for room.
    updateWriteInterest();
}

// A socket with room to send is writable nearly all the time, so a running source with nothing to
// send would fire again and again. It therefore runs only during the handshake or while sendData_
// holds bytes.
void ZEPTCPStream::updateWriteInterest() {
    if (!socket_ || !socket_->writable) return;
    const bool want = !hasCompletedTLSHandshake_ || !sendData_.empty();
    // Acting only on a change keeps suspends and resumes in pairs, however often this is called.
    if (want == socket_->writeArmed) return;
    socket_->writeArmed = want;
    if (want) socket_->writable.resume();
    else socket_->writable.suspend();
}

// Makes no delegate call, so code that closes on its own account has to report that itself. Late
// callbacks find opened_ false or socket_ empty and stop there.
void ZEPTCPStream::close() {
    kZEPTCPStreamLog.info("Closing %{public}s with environment %{public}s[%{public}s]", description(), environment_.domain(),
              environment_.name());
    if (socket_ && socket_->writable && !socket_->writeArmed) socket_->writable.resume();  // cancel needs it running
    // Cancels the sources and releases the TLS stream, the descriptor and any connection or tunnel
    // still in progress.
    socket_.reset();
    opened_ = false;
    generation_ = 0;
}

}  // namespace zepd
