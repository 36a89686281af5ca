#include "daemons/OberinReverseProxy/ReverseProxy.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>

#include "daemons/OberinReverseProxy/RPLog.h"
#include "daemons/OberinReverseProxy/RPUtilities.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/Notify.h"

namespace oberin {
namespace {

using common::Value;

RPSocketRef get_zideved_socket(const char* name) {
    auto socket = platform::ipc::takeListeningSocket(name);
    if (!socket) {
        RPLOG(kError, "launch_activate_socket: %@\n", socket.error());
        return nullptr;
    }
    return RPSocket::RPSocketCreateWithFD(std::move(*socket));
}

std::string streamIdentifier() {
    static std::mt19937 random{std::random_device{}()};
    char text[25];
    std::snprintf(text, sizeof text, "%08x%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    return text;
}

const std::uint8_t kOne[4] = {1, 0, 0, 0};

}  // namespace

ReverseProxy& ReverseProxy::shared() {
    static ReverseProxy* proxy = new ReverseProxy();
    return *proxy;
}

std::optional<int> ReverseProxy::start() {
    notify_ = get_zideved_socket("notify");
    if (!notify_) {
        RPLOG(kError, "notify socket checkin failed\n");
        return 1;
    }
    socks_ = get_zideved_socket("socks");
    if (!socks_) {
        RPLOG(kError, "socks socket checkin failed\n");
        return 1;
    }
    ctrl_ = RPSocket::RPSocketCreateForService(kCtrlService);
    if (!ctrl_) {
        RPLOG(kError, "no ctrl listener\n");
        return 1;
    }
    conn_ = RPSocket::RPSocketCreateForService(kConnService);
    if (!conn_) {
        RPLOG(kError, "no conn listener\n");
        return 1;
    }
    // Clients must be entitled unless the device logs to its console (a developer's device).
    entitlementRequired_ = !consoleLoggingEnabled();
    notify_->setCallback([this](const RPSocketRef& listener, int event) { notifyConnected(listener, event); });
    socks_->setCallback([this](const RPSocketRef& listener, int event) { clientConnected(listener, event); });
    ctrl_->setCallback([this](const RPSocketRef& listener, int event) { controlConnected(listener, event); });
    notify_->schedule();
    ctrl_->schedule();
    socks_->schedule();
    // The data listener checks in on its first resume; its connections are taken by timed accepts.
    conn_->schedule();
    RPLOG(kDebug, "proxy running\n");
    return std::nullopt;
}

RPSocketRef ReverseProxy::acceptConnection(const RPSocketRef& listener, int event, bool check) {
    if (event != kEventBytesAvailable) {
        RPLOG(kError, "unknown event type %lu\n", static_cast<unsigned long>(event));
        return nullptr;
    }
    // A failed accept drops that one connection; the listener goes on.
    auto socket = RPSocket::RPSocketCreateAccepted(listener, 0);
    if (!socket) {
        RPLOG(kError, "RPSocketCreateAccepted failed\n");
        return nullptr;
    }
    if (check) {
        auto entitlements = socket->RPSocketCopyEntitlements();
        auto allowed = entitlements ? entitlements->find(kClientEntitlement) : common::Dictionary::const_iterator{};
        if (!entitlements) {
            RPLOG(kError, "RPSocketCopyEntitlements failed\n");
            socket->close();
            return nullptr;
        }
        if (allowed == entitlements->end() || !allowed->second.isBool() || !*allowed->second.asBool()) {
            RPLOG(kError, "client not entitled to use proxy\n");
            socket->close();
            return nullptr;
        }
    }
    return socket;
}

void ReverseProxy::controlConnected(const RPSocketRef& listener, int event) {
    auto socket = acceptConnection(listener, event, false);
    if (!socket) {
        RPLOG(kError, "acceptConnection failed\n");
        return;
    }
    socket->setName("CtrlConn");
    char greeting[10];
    if (!socket->RPSocketReadBuffer(greeting, sizeof greeting)) return socket->close();
    std::int32_t version = -1;
    if (std::memcmp(greeting, "BeginCtrl", 10) == 0) {
        auto request = socket->RPSocketReadDictionary();
        if (!request) return socket->close();
        if (!dictionaryGetInt(*request, "CtrlProtoVersion", &version)) {
            RPLOG(kError, "Host didn't specify ctrl proto version\n");
            return socket->close();
        }
        if (version != 2) RPLOG(kError, "Mismatched ctrl proto version (expected %d, got %d); this may or may not work\n", 2, version);
        Value reply = createCommandDictionaryWithArgs("BeginCtrl", {});
        dictionarySetInt(reply, "CtrlProtoVersion", 2);
        dictionarySetInt(reply, "ConnPort", 0);
        if (!socket->RPSocketWriteDictionary(reply)) return socket->close();
    } else if (std::memcmp(greeting, "HelloCtrl", 10) == 0) {
        RPLOG(kError, "Host is using deprecated ReverseProxy protocol; allowing for now\n");
        const std::uint8_t port[2] = {0, 0};
        if (!socket->RPSocketWrite("HelloCtrl", 10) || !socket->RPSocketWrite(port, sizeof port)) return socket->close();
        version = 1;
    }
    controlLock_.with([&] {
        if (currentControl_) currentControl_->close();
        currentControl_ = socket;
        controlVersion_ = version;
    });
    RPLOG(kNotice, "got a ctrl connection from a host so we can now accept socks connections\n");
    notifyAll(true);
    socket->setCallback([this](const RPSocketRef& control, int) { controlEvent(control); });
    socket->schedule();
    (void)platform::notify::post(kProxyOnlineNotification);
}

void ReverseProxy::controlEvent(const RPSocketRef& socket) {
    char bytes[10];
    const ssize_t n = socket->RPSocketRead(bytes, sizeof bytes);
    if (n < 0)
        RPLOG_ERRNO(kError, "ctrl socket read");
    else if (n == 0)
        RPLOG(kDebug, "ctrl socket eof\n");
    else
        RPLOG(kError, "unexpected data on ctrl socket\n");
    socket->close();
    const bool wasCurrent = controlLock_.with([&] {
        if (currentControl_ != socket) return false;
        currentControl_ = nullptr;
        controlVersion_ = -1;
        return true;
    });
    if (wasCurrent) notifyAll(false);
}

void ReverseProxy::clientConnected(const RPSocketRef& listener, int event) {
    auto client = acceptConnection(listener, event, entitlementRequired_);
    if (!client) {
        RPLOG(kError, "acceptConnection failed\n");
        return;
    }
    auto [control, version] = controlLock_.with([&] { return std::pair{currentControl_, controlVersion_}; });
    if (!control) {
        RPLOG(kError, "no current ctrl connection exists from the host so we can't accept socks connections right now\n");
        return client->close();
    }
    if (!control->RPSocketWrite(kOne, sizeof kOne)) {
        control->close();
        return client->close();
    }
    auto data = RPSocket::RPSocketCreateAccepted(conn_, 10'000'000'000LL);
    if (!data) {
        RPLOG(kError, "RPSocketCreateAccepted failed\n");
        return client->close();
    }
    auto closeBoth = [&] {
        data->close();
        client->close();
    };
    if (!data->RPSocketReceiveExpectedMessage("HelloConn")) return closeBoth();
    const std::string identifier = streamIdentifier();
    bool greeted = false;
    if (version == 1) {
        greeted = data->RPSocketWrite("HelloConn", 10);
    } else {
        const Value id(identifier);
        Value reply = createCommandDictionaryWithArgs("HelloConn", {{"Identifier", &id}});
        dictionarySetInt(reply, "ConnProtoVersion", 2);
        greeted = data->RPSocketWriteDictionary(reply);
    }
    if (!greeted) return closeBoth();
    data->setName("Host-" + identifier);
    client->setName("Client-" + identifier);
    RPSocket::RPSocketExchangeData(data, client);
}

void ReverseProxy::notifyConnected(const RPSocketRef& listener, int event) {
    auto client = acceptConnection(listener, event, entitlementRequired_);
    if (!client) {
        RPLOG(kError, "acceptConnection failed\n");
        return;
    }
    client->setName("NotifyConn");
    client->setCallback([this](const RPSocketRef& socket, int) { notifyCommand(socket); });
    client->schedule();
}

void ReverseProxy::notifyCommand(const RPSocketRef& client) {
    auto drop = [&] {
        client->close();
        notifyLock_.with([&] { clients_.erase(client); });
    };
    auto command = client->RPSocketReadDictionary();
    if (!command) return drop();
    const std::string* name = command->stringAt("Command");
    if (!name) {
        RPLOG(kError, "client dictionary doesn't contain a command\n");
        return drop();
    }
    if (*name == "RegisterNotify") {
        notifyLock_.with([&] { clients_.insert(client); });
        const bool online = controlLock_.with([&] { return currentControl_ != nullptr; });
        sendANotification(client, online);
        return;
    }
    if (*name == "SetLogLevel") {
        std::int32_t level = 0;
        if (dictionaryGetInt(*command, "Level", &level))
            SetDefaultLogLevel(level);
        else
            RPLOG(kError, "client dictionary has invalid level\n");
        return drop();
    }
    RPLOG(kError, "unknown command from client\n");
    drop();
}

void ReverseProxy::notifyAll(bool online) {
    platform::Queue::global().async([this, online] {
        auto clients = notifyLock_.with([&] { return clients_; });
        for (const auto& client : clients) sendANotification(client, online);
    });
}

void ReverseProxy::sendANotification(const RPSocketRef& client, bool online) {
    RPLOG(kNotice, "sending a client notification that the proxy %s online\n", online ? "is" : "is not");
    const std::uint8_t state[4] = {static_cast<std::uint8_t>(online ? 1 : 0), 0, 0, 0};
    if (!client->RPSocketWrite(state, sizeof state)) {
        client->close();
        notifyLock_.with([&] { clients_.erase(client); });
    }
}

}  // namespace oberin
