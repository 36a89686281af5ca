#include "daemons/brockeld/BrockelListener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Lockstart.h"
#include "platform/ipc/Transaction.h"

namespace brockeld {
namespace {

using testing::dict;
using testing::HostEnd;

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override { store_ = lockstart_local(platform_); }

    int connectTcp() {
        const int listener = create_inet_sock(0, AF_INET);
        EXPECT_GE(listener, 0);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        brockel_serve_listener(listener, brockel_listener_kind::Network, store_, &platform_);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    common::testing::TempDeviceRoot root_;
    // Both live as long as the listeners and their connections: the process.
    testing::FakePlatform& platform_ = *new testing::FakePlatform;
    data_ark* store_ = nullptr;
};

// First in the file: no earlier connection's transaction ends during it.
TEST_F(ListenerTest, ConnectionHoldsATransactionBeyondItsEnd) {
    data_ark_set(store_, "com.tamsor.mobile.wireless_brockel", "EnableWifiConnections", 1);
    const auto before = platform::ipc::transactionCount();
    {
        HostEnd host(connectTcp());
        host.request(dict({{"Request", "QueryType"}}));
        EXPECT_EQ(platform::ipc::transactionCount(), before + 1);
        host.send(dict({{"Request", "Goodbye"}}));
        EXPECT_TRUE(host.receive());
        EXPECT_TRUE(host.closedByPeer());
    }
    // Ended, yet the daemon stays up for the grace period.
    EXPECT_EQ(platform::ipc::transactionCount(), before + 1);
}

TEST_F(ListenerTest, NetworkConnectionsAreClosedWhileWirelessIsOff) {
    HostEnd host(connectTcp());
    host.send(dict({{"Request", "QueryType"}}));
    EXPECT_TRUE(host.closedByPeer());
}

TEST_F(ListenerTest, NetworkHostIsServedWhenWirelessConnectionsAreOn) {
    data_ark_set(store_, "com.tamsor.mobile.wireless_brockel", "EnableWifiConnections", 1);
    HostEnd host(connectTcp());
    EXPECT_EQ(*host.request(dict({{"Request", "QueryType"}}))->stringAt("Type"), "com.tamsor.mobile.brockel");
    // A network host without a session reads the device name but not the serial number.
    auto name = host.request(dict({{"Request", "GetValue"}, {"Key", "DeviceName"}}));
    EXPECT_EQ(*name->stringAt("Value"), "Wrist");
    auto version = host.request(dict({{"Request", "GetValue"}, {"Key", "ProtocolVersion"}}));
    EXPECT_EQ(*version->stringAt("Error"), "GetProhibited");
}

TEST_F(ListenerTest, UnentitledProcessOnTheLocalSocketIsALocalClient) {
    const auto path = root_.path() / "brockeld.socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    brockel_serve_listener(listener, brockel_listener_kind::Local, store_, &platform_);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    HostEnd client(fd);
    client.send(dict({{"Request", "QueryType"}}));  // refused to local clients
    EXPECT_TRUE(client.closedByPeer());
}

}  // namespace
}  // namespace brockeld
