// The multiplexer stand-in as the launcher runs it: its job's descriptor limit bounds how many
// hosts it relays at once. This test stands in for brockeld's local socket and echoes what each
// host sends.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "platform/hostbridge/MultiplexerRelay.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace platform::hostbridge {
namespace {

using platform::testkit::Succeeded;

constexpr std::string_view kLabel = "com.tamsor.platform.hostbridge";
// Small enough to fill with a few connections: the limit below leaves descriptors for three pairs,
// so the fourth host is the one refused.
constexpr std::size_t kCapacity = 3;
// The stand-in keeps 64 descriptors for itself and relays in what the limit leaves.
constexpr std::size_t kDescriptorLimit = 64 + kCapacity * MultiplexerRelay::kDescriptorsPerPair;

common::UniqueFd listenAt(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and one byte is held back, so the path stays terminated; a longer path
    // would be cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // bind() creates the socket file but not its folders, so these must exist first.
    std::filesystem::create_directories(path.parent_path());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 64) != 0) return {};
    return fd;
}

// A valid descriptor shows only that the connection was queued at the listening socket, not that
// the host is being relayed; roundTrip() tells that.
common::UniqueFd connectTo(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
}

// What comes back for `text`: the echo while relayed, "" once the stand-in closed the host.
std::string roundTrip(const common::UniqueFd& host, const std::string& text) {
    // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of killing the
    // test with SIGPIPE.
    if (::send(host.get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return "";
    std::string back(text.size(), '\0');
    // Waits for as many bytes as were sent, since an echo may come back in pieces; for "host 0"
    // that is 6. A close ends the wait early with 0 or the part that came.
    const ssize_t n = ::recv(host.get(), back.data(), back.size(), MSG_WAITALL);
    return n > 0 ? back.substr(0, static_cast<std::size_t>(n)) : "";
}

// brockeld's local socket: every connection's bytes are sent back.
class EchoListener {
public:
    explicit EchoListener(common::UniqueFd listener) : listener_(std::move(listener)) {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        stop_ = common::UniqueFd(ends[0]);
        stopWriter_ = common::UniqueFd(ends[1]);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoListener() {
        // Closing the write end hangs up the pipe, which wakes the poll in serve() and makes it
        // return. It must come before the join, or the join would wait forever.
        stopWriter_.reset();
        thread_.join();
    }

private:
    void serve() {
        std::vector<common::UniqueFd> peers;
        for (;;) {
            // Rebuilt on every pass: slot 0 is the stop pipe, slot 1 the listener, and peer k sits
            // in slot k + 2.
            std::vector<pollfd> ready{{stop_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
            for (const auto& peer : peers) ready.push_back({peer.get(), POLLIN, 0});
            if (::poll(ready.data(), ready.size(), -1) < 0) continue;
            // Any event counts, since a hang-up is reported as POLLHUP even though only POLLIN was
            // asked for.
            if (ready[0].revents) return;
            // The new peer goes to the end of peers and has no slot in ready yet, so the indexes
            // below still fit and it is first polled on the next pass.
            if (ready[1].revents & POLLIN) peers.emplace_back(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            for (std::size_t i = 2; i < ready.size(); ++i) {
                if (!ready[i].revents) continue;
                char buffer[256];
                // Text longer than the buffer is echoed over several passes, as poll reports the
                // rest again.
                const ssize_t n = ::recv(ready[i].fd, buffer, sizeof buffer, 0);
                if (n > 0) (void)::send(ready[i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                else peers[i - 2].reset();
            }
            // Closed peers are dropped only after the loop; erasing one inside it would shift
            // those behind it away from their slots.
            std::erase_if(peers, [](const common::UniqueFd& peer) { return !peer.valid(); });
        }
    }

    common::UniqueFd listener_, stop_, stopWriter_;
    std::thread thread_;
};

class BridgeProcessTest : public ::testing::Test {
protected:
    // The order matters: the job file must exist before its limit is edited, and both the edit and
    // the echo socket must be in place before boot, when the job is launched.
    void SetUp() override {
        ASSERT_THAT(device_.install("wrist-hostbridged"), Succeeded());
        const auto job = device_.host("/System/Library/ZideveDaemons/com.tamsor.platform.hostbridge.plist");
        std::string text = platform::testkit::readText(job);
        const std::string usual = "<integer>8192</integer>";
        const auto at = text.find(usual);
        // If the installed job no longer holds this exact text, the setup stops here, as the test
        // would otherwise run with a limit it did not choose.
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, usual.size(), "<integer>" + std::to_string(kDescriptorLimit) + "</integer>");
        // Removing the file first makes the stream create a new one; opening the old one would
        // write through a link to its target.
        std::filesystem::remove(job);
        std::ofstream(job) << text;
        auto listener = listenAt(device_.host("/private/var/run/brockeld.socket"));
        ASSERT_TRUE(listener.valid());
        brockeld_ = std::make_unique<EchoListener>(std::move(listener));
        ASSERT_THAT(device_.boot(), Succeeded());
    }
    void TearDown() override {
        // The job's log is printed only for a failed test, and before the device is shut down.
        if (HasFailure()) std::cerr << platform::testkit::readText(device_.jobLog(kLabel));
        device_.shutdown();
        brockeld_.reset();
    }

    static std::filesystem::path socket() { return common::fs::platformStateDir() / "hostbridge.socket"; }
    // A host relayed to brockeld, once the stand-in takes it (it may still be starting, or
    // still closing a host that left).
    common::UniqueFd relayedHost(const std::string& hello) {
        common::UniqueFd host;
        const bool relayed = platform::testkit::waitUntil([&] {
            // Each try makes a new connection, and the assignment closes the one from the try
            // before. The echo must match the greeting, so an accepted but refused host counts as
            // a failed try.
            host = connectTo(socket());
            return host.valid() && roundTrip(host, hello) == hello;
        });
        return relayed ? std::move(host) : common::UniqueFd();
    }

    platform::testkit::Device device_;
    std::unique_ptr<EchoListener> brockeld_;
};

TEST_F(BridgeProcessTest, HostsBeyondTheDescriptorLimitAreRefusedAndTheOthersGoOn) {
    std::vector<common::UniqueFd> hosts;
    for (std::size_t i = 0; i < kCapacity; ++i) {
        // Each host is held open and has had its echo before the next connects, so after the loop
        // exactly kCapacity relays are in use.
        hosts.push_back(relayedHost("host " + std::to_string(i)));
        ASSERT_TRUE(hosts.back().valid()) << i;
    }
    EXPECT_THAT(platform::testkit::readText(device_.jobLog(kLabel)),
                ::testing::HasSubstr("relaying up to " + std::to_string(kCapacity) + " host connections"));

    const common::UniqueFd refused = connectTo(socket());
    // Even the refused host connects; the refusal shows as a close, which roundTrip() gives as an
    // empty string.
    ASSERT_TRUE(refused.valid());
    EXPECT_EQ(roundTrip(refused, "one too many"), "");
    for (std::size_t i = 0; i < hosts.size(); ++i) EXPECT_EQ(roundTrip(hosts[i], "again " + std::to_string(i)), "again " + std::to_string(i));

    // A host that leaves makes room for the next.
    hosts.front().reset();
    // The relay may need a moment to notice that the first host left, so this goes through the
    // retrying helper and not a single connectTo().
    const common::UniqueFd next = relayedHost("next");
    EXPECT_TRUE(next.valid());
    // The last of the first hosts must still have its own relay after one neighbour left and
    // another came.
    EXPECT_EQ(roundTrip(hosts.back(), "still"), "still");
}

}  // namespace
}  // namespace platform::hostbridge
