// brockeld and the multiplexer stand-in as processes: a host on the multiplexer's socket is a
// USB host to brockeld.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "platform/ipc/Entitlements.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Ports.h"
#include "platform/testkit/Processes.h"

namespace brockeld {
namespace {

using testing::dict;
using testing::HostEnd;

using platform::testkit::spawn;
using platform::testkit::Succeeded;

int connectUnix(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

int connectTcp(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A daemon that stopped accepting fails the test instead of hanging it.
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// Connects once the listener accepts; -1 after a generous limit.
int connectWhenUp(const std::function<int()>& connect) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const int fd = connect(); fd >= 0) return fd;
        std::this_thread::yield();
    }
    return -1;
}
int connectWhenUp(const std::filesystem::path& path) { return connectWhenUp([&] { return connectUnix(path); }); }

class BrockeldProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The multiplexer is known by the entitlement of its executable in the device's manifest.
        const auto mux = common::fs::hostPath("/usr/libexec/wrist-hostbridged");
        std::filesystem::create_directories(mux.parent_path());
        std::filesystem::copy_file(WRIST_HOSTBRIDGED_PATH, mux);
        ASSERT_TRUE(platform::ipc::grantEntitlementsForTesting(
            "/usr/libexec/wrist-hostbridged", {{"com.tamsor.private.brockel.usb-multiplexer", true}}));
        std::filesystem::create_directories(common::fs::hostPath("/private/var/run"));
        brockeld_ = spawn({BROCKELD_PATH});
        const int probe = connectWhenUp(common::fs::hostPath("/private/var/run/brockeld.socket"));
        ASSERT_GE(probe, 0);
        ::close(probe);
        muxSocket_ = root_.path() / "mux.sock";
        mux_ = spawn({mux.string(), "--listen", muxSocket_.string()});
    }
    void TearDown() override {
        for (pid_t pid : {mux_, brockeld_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    HostEnd host() { return HostEnd(connectWhenUp(muxSocket_)); }

    common::testing::TempDeviceRoot root_;
    std::filesystem::path muxSocket_;
    pid_t brockeld_ = -1, mux_ = -1;
};

TEST_F(BrockeldProcessTest, HostThroughTheMultiplexerIsAUsbHost) {
    HostEnd link = host();
    EXPECT_EQ(link.request(dict({{"Request", "QueryType"}})),
              dict({{"Request", "QueryType"}, {"Type", "com.tamsor.mobile.brockel"}}));
    auto version = link.request(dict({{"Request", "GetValue"}, {"Key", "ProtocolVersion"}, {"ProtocolVersion", "2"}}));
    EXPECT_EQ(*version->stringAt("Value"), "2");
    auto serial = link.request(dict({{"Request", "GetValue"}, {"Key", "SerialNumber"}}));
    EXPECT_EQ(*serial->stringAt("Error"), "GetProhibited");
}

TEST_F(BrockeldProcessTest, OversizedFrameAndUnknownRequestEndTheConnection) {
    {
        HostEnd link = host();
        const std::uint32_t header = htonl(0x100001);
        link.sendRaw(&header, 4);
        EXPECT_TRUE(link.closedByPeer());
    }
    HostEnd link = host();
    link.send(dict({{"Request", "Bogus"}}));
    EXPECT_TRUE(link.closedByPeer());
}

TEST_F(BrockeldProcessTest, LocalClientIsRefusedHostRequests) {
    HostEnd local(connectWhenUp(common::fs::hostPath("/private/var/run/brockeld.socket")));
    local.send(dict({{"Request", "QueryType"}}));
    EXPECT_TRUE(local.closedByPeer());
}

// brockeld started by the launcher from its own job file (on a free port), with network
// connections enabled: the launcher's TCP listener reaches it.
class BrockeldLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_THAT(device_.installProgram(BROCKELD_PATH, "/usr/libexec/brockeld"), Succeeded());
        const auto ark = device_.host(kDataArkPath);
        std::filesystem::create_directories(ark.parent_path());
        ASSERT_THAT(platform::testkit::writePlistFile(
                        ark, dict({{"com.tamsor.mobile.wireless_brockel-EnableWifiConnections", common::Value::int32(1)}})),
                    Succeeded());
        port_ = platform::testkit::freeLoopbackPort();
        testing::writeJobOnPort(BROCKELD_JOB_PATH, device_.host("/System/Library/ZideveDaemons/com.tamsor.mobile.brockeld.plist"), port_);
        ASSERT_THAT(device_.startLauncher({platform::testkit::launcherProgram()}), Succeeded());
    }

    platform::testkit::Device device_{{.simulator = false, .jobLogs = false}};
    std::uint16_t port_ = 0;
};

// Also after the first connection: the listener stays served once the pending ones are taken.
TEST_F(BrockeldLaunchTest, AnswersQueryTypeOnTheLaunchersTcpListener) {
    for (int connection = 0; connection < 2; ++connection) {
        HostEnd link(connectWhenUp([&] { return connectTcp(port_); }));
        EXPECT_EQ(link.request(dict({{"Request", "QueryType"}})),
                  dict({{"Request", "QueryType"}, {"Type", "com.tamsor.mobile.brockel"}}))
            << "connection " << connection;
    }
}

}  // namespace
}  // namespace brockeld
