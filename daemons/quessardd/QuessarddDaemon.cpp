#include "daemons/quessardd/QuessarddDaemon.h"

#include <fcntl.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/Protection.h"
#include "daemons/quessardd/DaemonLog.h"
#include "common/plist/PropertyList.h"
#include "daemons/quessardd/StreamClient.h"
#include "platform/ipc/Message.h"
#include "platform/launch/Launch.h"
#include "platform/procinfo/ProcessPath.h"
#include "platform/traceruntime/TraceRuntime.h"

namespace quessardd {
namespace {

namespace rt = platform::traceruntime;

std::string peerName(pid_t pid) {
    auto path = platform::procinfo::processPath(pid);
    return path ? std::filesystem::path(*path).filename().string().substr(0, 64) : std::string();
}

// The stream entitlement: only a boolean counts.
bool isEntitled(const platform::ipc::Peer& peer) {
    const common::Value* value = peer.entitlements().value(kStreamEntitlement);
    if (!value) return false;
    if (!value->isBool()) {
        logLine(kLogError, "non-boolean entitlements unsupported @%s:%d", "_quessardd_peer_is_entitled", 582);
        return false;
    }
    return value->asBool().value_or(false);
}

}  // namespace

// One connection to the service: its subscription once it has one.
struct QuessarddDaemon::Peer {
    platform::ipc::Connection connection;
    std::shared_ptr<StreamClient> client;
    bool ended = false;
};

QuessarddDaemon& QuessarddDaemon::shared() {
    static QuessarddDaemon* daemon = new QuessarddDaemon();
    return *daemon;
}

QuessarddDaemon::QuessarddDaemon() = default;

int QuessarddDaemon::start() {
    modes_.setKernelStream(&kernel_);
    modes_.start();
    // The clocks that date entries: again after a wake and after the time changed.
    power_ = platform::device::Device::shared()
                 .registerForSleep(platform::Queue::global(platform::QualityOfService::UserInitiated),
                                   [this](platform::device::PowerMessage message, platform::device::PowerAnswer answer) {
                                       using platform::device::PowerMessage;
                                       if (message == PowerMessage::CanSystemSleep || message == PowerMessage::SystemWillSleep) {
                                           if (answer) (void)std::move(answer)(true);
                                           return;
                                       }
                                       if (message == PowerMessage::SystemHasPoweredOn) fanout_.queue().async([this] { fanout_.sampleTime(); });
                                   })
                 .value_or(nullptr);
    auto timeChange = platform::notify::registerHandler("SignificantTimeChangeNotification", fanout_.queue(), [this] { fanout_.sampleTime(); });
    if (timeChange) timeChange_ = std::move(*timeChange);
    else rt::assumesLog("registering for time changes", static_cast<int>(timeChange.error().code()));
    fanout_.queue().sync([this] { fanout_.sampleTime(); });
    prepareUuidTextDirectory();

    logLine(kLogInfo, "quessardd starting");
    terminate_ = platform::Source::signal(SIGTERM, queue_);
    terminate_.setEventHandler([] { std::exit(0); });
    terminate_.activate();
    auto listener = platform::launch::takeListener(kServiceName);
    if (!listener) {
        logLine(kLogError, "failed to create mach service com.tamsor.quessardd");
        return 70;
    }
    listener_ = std::move(*listener);
    listener_.setConnectionHandler(queue_, [this](platform::ipc::Connection connection) { accept(std::move(connection)); });
    listener_.activate();
    relays_.start();
    return 0;
}

void QuessarddDaemon::prepareUuidTextDirectory() {
    // An existing folder is success here; anything else at the path is a broken store.
    if (auto made = common::fs::makePath(rt::kUuidTextDirectory, 0755); !made) rt::crash("BUG IN SKORDEL: Unable to create path");
    // The folder itself, never what a link there names: mode 0755, and class 4 so the log
    // daemon may add texts while the device is locked.
    auto folder = common::fs::openItem(rt::kUuidTextDirectory, O_RDONLY | O_DIRECTORY);
    if (!folder) return rt::assumesLog("opening the UUID text folder", static_cast<int>(folder.error().code()));
    if (auto set = common::fs::setModeOf(folder->borrow(), 0755); !set)
        rt::assumesLog("setting the UUID text folder's mode", static_cast<int>(set.error().code()));
    if (!rt::isContentProtected()) return;
    if (auto set = common::fs::setProtectionClass(folder->borrow(), common::fs::ProtectionClass::None); !set)
        rt::assumesLog("setting the UUID text folder's protection class", static_cast<int>(set.error().code()));
}

void QuessarddDaemon::accept(platform::ipc::Connection connection) {
    auto peer = std::make_shared<Peer>();
    peer->connection = connection;
    connection.setEventHandler([this, peer](common::Result<platform::ipc::Message> event) {
        if (event) return handle(peer, *event);
        // Any other error ends the connection; its invalidation then takes the subscriber out.
        if (!event.error().is(common::PlatformError::Invalid)) return peer->connection.cancel();
        ended(peer);
    });
    connection.activate();
    if (auto who = connection.peer()) logLine(kLogInfo, "New connection from peer %d", who->pid());
}

void QuessarddDaemon::handle(const std::shared_ptr<Peer>& peer, const platform::ipc::Message& message) {
    // A subscribed connection only ends.
    if (peer->client || !message.body().isDictionary()) return;
    const std::uint64_t action = message.body().uint64At("action").value_or(0);
    switch (action) {
    case 1:
    case 2: return;
    case 3: return subscribe(peer, message);
    case 6: {
        // The sender is who the connection says it is, whatever the entry claims.
        common::Value entry = message.body();
        const pid_t sender = message.peer().pid();
        entry.set("pid", common::Value::int64(sender));
        fanout_.queue().sync([&] { fanout_.fanout(sender, std::move(entry)); });
        return;
    }
    default:
        logLine(kLogError, "Unimplemented action %lld [%s]", static_cast<long long>(action), message.body().description());
    }
}

void QuessarddDaemon::subscribe(const std::shared_ptr<Peer>& peer, const platform::ipc::Message& message) {
    const common::Value& body = message.body();
    const platform::ipc::Peer& who = message.peer();
    const pid_t pid = who.pid();
    const std::string name = peerName(pid);
    std::optional<StreamFilter> filter;
    if (const common::Bytes* encoded = body.dataAt("stream_filter"); encoded && !encoded->empty())
        if (auto parsed = common::plist::read(*encoded)) filter = parseStreamFilter(*parsed);

    const bool seesItself = filter && filter->pids == std::set<std::int64_t>{pid} && filter->processes.empty() &&
                            filter->subsystems.empty() && filter->categories.empty();
    if (seesItself) {
        logLine(kLogNotice, "allowing peer %s (%d) to see itself", name, pid);
    } else if (who.uid() == 0) {
        logLine(kLogNotice, "allowing %s (%d) access to stream due to admin status", name, pid);
    } else if (isEntitled(who)) {
        logLine(kLogNotice, "allowing %s (%d) entitled access to stream", name, pid);
    } else {
        logLine(kLogError, "Peer (%d) is not (root|admin)|entitled", pid);
        logLine(kLogNotice, "streaming limited to admin group %s (%d)", name, pid);
        logLine(kLogError, "denying stream listener (insufficient access) %s (%d)", name, pid);
        if (auto reply = message.createReply()) {
            reply->body() = common::Value(common::Dictionary{{"error", common::Value::int64(1)}});
            std::move(*reply).send();
        }
        peer->connection.cancel();
        return;
    }
    auto client = std::make_shared<StreamClient>();
    client->kind = StreamClient::Kind::Connection;
    client->flags = static_cast<std::uint32_t>(body.uint64At("flags").value_or(0));
    client->types = static_cast<std::uint32_t>(body.uint64At("types").value_or(0));
    client->connection = peer->connection;
    client->filter = std::move(filter);
    client->pid = pid;
    client->name = name;
    if (const std::string* device = body.stringAt("simulator_device")) client->simulatorDevice = *device;
    peer->client = client;
    fanout_.insert(client);
    modes_.add(client, modeOf(client->flags));
    if (auto reply = message.createReply()) std::move(*reply).send();
}

void QuessarddDaemon::ended(const std::shared_ptr<Peer>& peer) {
    if (peer->ended) return;
    peer->ended = true;
    if (!peer->client) return;
    fanout_.remove(peer->client);
    fanout_.retire(peer->client);
    peer->client->connection = platform::ipc::Connection();
    peer->connection = platform::ipc::Connection();
}

}  // namespace quessardd
