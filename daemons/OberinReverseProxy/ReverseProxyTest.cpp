// OberinReverseProxy as its users meet it: the host's control and data connections started
// through brockeld (service agents of a mounted developer image) for a paired host, local
// clients on the proxy's sockets.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "common/core/Fd.h"
#include "common/plist/PropertyList.h"
#include "daemons/OberinReverseProxy/ReverseProxy.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace oberin {
namespace {

using common::Value;
using peers::host::HostLinkConnection;
using peers::host::testing::dict;

constexpr const char* kCtrl = "com.tamsor.OberinReverseProxy.Ctrl";
constexpr const char* kConn = "com.tamsor.OberinReverseProxy.Conn";

common::Bytes frame(const Value& dictionary) {
    auto payload = common::plist::writeBinary(dictionary);
    const auto n = static_cast<std::uint32_t>(payload->size());
    common::Bytes out{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                      static_cast<std::uint8_t>(n >> 24)};
    out.insert(out.end(), payload->begin(), payload->end());
    return out;
}

std::optional<Value> readFrame(HostLinkConnection& link) {
    std::uint8_t header[4];
    if (!link.receiveBytes(header)) return std::nullopt;
    common::Bytes body(static_cast<std::size_t>(header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24));
    if (!link.receiveBytes(body)) return std::nullopt;
    auto parsed = common::plist::read(body);
    return parsed ? std::optional<Value>(*parsed) : std::nullopt;
}

common::Bytes greeting(const char* text) { return common::Bytes(text, text + std::strlen(text) + 1); }

class ReverseProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
        auto mounted = device_.mountDeveloperImage({dict({{"Label", kCtrl}, {"XPCServiceName", kCtrl}, {"UserName", "mobile"}}),
                                                    dict({{"Label", kConn}, {"XPCServiceName", kConn}, {"UserName", "mobile"}})});
        ASSERT_TRUE(mounted) << mounted.error().description();
    }
    std::optional<HostLinkConnection> startHostService(const char* name) {
        auto started = device_.startServiceOnceOffered(name);
        EXPECT_TRUE(started) << started.error().description();
        if (!started) return std::nullopt;
        return std::move(*started);
    }
    // The host's control connection, greeted with "BeginCtrl" and `version`.
    std::optional<HostLinkConnection> control(int version) {
        auto link = startHostService(kCtrl);
        if (!link) return std::nullopt;
        EXPECT_TRUE(link->sendBytes(greeting("BeginCtrl")));
        EXPECT_TRUE(link->sendBytes(frame(dict({{"CtrlProtoVersion", Value(version)}}))));
        auto reply = readFrame(*link);
        EXPECT_TRUE(reply);
        if (!reply) return std::nullopt;
        EXPECT_EQ(*reply, dict({{"Command", "BeginCtrl"}, {"CtrlProtoVersion", Value::int32(2)}, {"ConnPort", Value::int32(0)}}));
        return link;
    }
    common::UniqueFd local(const char* socket) {
        common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = device_.host(std::string("/private/var/run/com.tamsor.OberinReverseProxy.") + socket).string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        return fd;
    }
    static std::string readExactly(int fd, std::size_t n) {
        std::string out(n, '\0');
        std::size_t have = 0;
        while (have < n) {
            const ssize_t got = ::recv(fd, out.data() + have, n - have, 0);
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        out.resize(have);
        return out;
    }

    // A local client process holding the client entitlement, connected to `socket`.
    platform::testkit::LineProcess& entitledClient(const char* socket) {
        const std::string path = device_.host(std::string("/private/var/run/com.tamsor.OberinReverseProxy.") + socket).string();
        clients_.push_back(platform::testkit::LineProcess::spawn({REVERSE_PROXY_LOCAL_CLIENT, path}, {{kClientEntitlement, Value(true)}}));
        EXPECT_EQ(clients_.back()->readLine(), "connected");
        return *clients_.back();
    }
    static std::string hexOf(const common::Bytes& bytes) {
        std::string out;
        for (std::uint8_t b : bytes) {
            out += "0123456789abcdef"[b >> 4];
            out += "0123456789abcdef"[b & 15];
        }
        return out;
    }
    // The watcher hears the proxy's state, possibly more than once: its registration answers the
    // current state while the news of the control connection may still be on its way.
    static bool waitForState(platform::testkit::LineProcess& watcher, std::uint8_t online) {
        const std::string wanted = "read " + hexOf(common::Bytes{online, 0, 0, 0});
        for (int i = 0; i < 4; ++i) {
            watcher.send("read 4");
            const auto state = watcher.readLine();
            if (state == wanted) return true;
            if (!state || !state->starts_with("read ")) return false;
        }
        return false;
    }

    peers::host::testing::HostLinkDevice device_{{.components = {"OberinReverseProxy"}}};
    std::vector<std::unique_ptr<platform::testkit::LineProcess>> clients_;
};

// A local client holding the entitlement (which every client needs by default) has its stream
// relayed to the host on the data connection the host opens when told; when the host ends that
// connection the client's ends too, and the proxy relays the next client's stream.
TEST_F(ReverseProxyTest, AnEntitledClientsStreamIsRelayedToTheHost) {
    auto ctrl = control(3);
    ASSERT_TRUE(ctrl);
    auto& watcher = entitledClient("notify");
    watcher.send("send " + hexOf(frame(dict({{"Command", "RegisterNotify"}}))));
    EXPECT_EQ(watcher.readLine(), "sent");
    EXPECT_TRUE(waitForState(watcher, 1)) << "online";

    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        auto& client = entitledClient("socks");
        std::uint8_t signal[4];
        ASSERT_TRUE(ctrl->receiveBytes(signal));
        EXPECT_EQ(common::Bytes(signal, signal + 4), (common::Bytes{1, 0, 0, 0}));
        auto data = startHostService(kConn);
        ASSERT_TRUE(data);
        ASSERT_TRUE(data->sendBytes(greeting("HelloConn")));
        auto hello = readFrame(*data);
        ASSERT_TRUE(hello);
        EXPECT_EQ(*hello->stringAt("Command"), "HelloConn");
        EXPECT_EQ(hello->stringAt("Identifier")->size(), 24u);
        EXPECT_EQ(hello->int64At("ConnProtoVersion"), 2);

        client.send("send " + hexOf(common::Bytes{'p', 'i', 'n', 'g'}));
        EXPECT_EQ(client.readLine(), "sent");
        std::uint8_t got[4];
        ASSERT_TRUE(data->receiveBytes(got));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "ping");
        ASSERT_TRUE(data->sendBytes(common::Bytes{'p', 'o', 'n', 'g'}));
        client.send("read 4");
        EXPECT_EQ(client.readLine(), "read " + hexOf(common::Bytes{'p', 'o', 'n', 'g'}));
        // The host's end ends the client's stream.
        *data = HostLinkConnection(common::UniqueFd());
        client.send("read 1");
        EXPECT_EQ(client.readLine(), "eof ");
    }

    // A byte from the host on the control connection takes the proxy offline.
    ASSERT_TRUE(ctrl->sendBytes(common::Bytes{0}));
    EXPECT_TRUE(waitForState(watcher, 0)) << "offline";
}

// By default a client without the entitlement is turned away, and the proxy goes on serving.
TEST_F(ReverseProxyTest, UnentitledClientIsRefused) {
    auto ctrl = control(2);
    ASSERT_TRUE(ctrl);
    common::UniqueFd client = local("socks");
    EXPECT_EQ(readExactly(client.get(), 1), "") << "closed without a stream";
    common::UniqueFd again = local("socks");
    EXPECT_EQ(readExactly(again.get(), 1), "");
}

// A control greeting without a version ends that connection.
TEST_F(ReverseProxyTest, ControlWithoutVersionIsDropped) {
    auto link = startHostService(kCtrl);
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->sendBytes(greeting("BeginCtrl")));
    ASSERT_TRUE(link->sendBytes(frame(dict({{"Hello", "there"}}))));
    std::uint8_t byte;
    EXPECT_FALSE(link->receiveBytes(std::span(&byte, 1)));
}

}  // namespace
}  // namespace oberin
