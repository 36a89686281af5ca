// Flitcart as its callers meet it: a device process on its service (with the entitlement), and
// a host through brockeld's StartService.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "daemons/Flitcart/CrashLogMover.h"
#include "libs/hostlink/StartMessage.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Message.h"
#include "platform/ipc/Peer.h"
#include "platform/telemetry/PowerLogArchive.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace flitcart {
namespace {

namespace stdfs = std::filesystem;
using common::Value;

// Each test boots its own device, places files on it by device path, sends a request to the
// service and then looks at where the files are.
class CrashLogMoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
    }
    // The parents are made first because a stream doesn't create folders. The temporary stream
    // closes at the end of its statement, so the text is on disk before any request is sent.
    void place(const std::string& devicePath, const std::string& text = "log") {
        const auto host = device_.host(devicePath);
        stdfs::create_directories(host.parent_path());
        std::ofstream(host) << text;
    }
    // Looks at the entry itself and not at what a link points to, so a link counts as present even
    // when its target is gone.
    bool at(const std::string& devicePath) const { return stdfs::exists(stdfs::symlink_status(device_.host(devicePath))); }
    std::string destination(const std::string& relative) const { return std::string(kDestinationRoot) + "/" + relative; }
    // A device-side request from this process, entitled or not.
    Value ask(common::Dictionary request, bool entitled = true) {
        auto self = platform::ipc::Peer::self();
        const std::uint64_t unique = platform::ipc::uniqueProcessIdOf(self->pidfd());
        // The entitlement is recorded for this process before it connects, and taken away again
        // below; otherwise a later request meant to go without it would still have it.
        if (entitled) {
            EXPECT_TRUE(platform::ipc::recordJobEntitlements(unique, {{"com.tamsor.private.flitcart.move", Value(true)}}));
        }
        auto connection = platform::ipc::Connection::toService("com.tamsor.flitcart");
        // The reply comes back through the synchronous call, so events are ignored here.
        connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
        connection.activate();
        auto reply = connection.sendWithReplySync(Value(std::move(request)));
        connection.cancel();
        platform::ipc::removeJobEntitlements(unique);
        // A failed request gives an empty value, which equals neither of the "Success"
        // dictionaries the tests compare with.
        return reply ? reply->body() : Value();
    }

    peers::host::testing::HostLinkDevice device_{{.components = {"Flitcart"}}};
};

TEST_F(CrashLogMoverTest, DeviceSideMovesWhatTheExtensionsName) {
    place("/Library/Logs/CrashReporter/a.ips");
    place("/Library/Logs/CrashReporter/a.log");
    place("/Library/Logs/CrashReporter/noextension");
    place("/var/wireless/tlmd/anonlogs/x/y.ips");
    place("/var/wireless/Library/Logs/CrashReporter/CrashTracer/t.ips");
    // Sent first, while all the files are in place, so the check after it shows that a refusal
    // moved nothing.
    EXPECT_EQ(ask({}, false), Value(common::Dictionary{{"Success", false}})) << "no entitlement";
    EXPECT_TRUE(at("/Library/Logs/CrashReporter/a.ips"));

    // Extensions are named without their dot. This one request covers a match, another extension,
    // a name without any, a subfolder with a suffix and a source inside another source.
    EXPECT_EQ(ask({{"Extensions", common::Array{Value("ips")}}}), Value(common::Dictionary{{"Success", true}}));
    EXPECT_TRUE(at(destination("a.ips")));
    EXPECT_FALSE(at("/Library/Logs/CrashReporter/a.ips"));
    EXPECT_TRUE(at("/Library/Logs/CrashReporter/a.log"));
    EXPECT_TRUE(at("/Library/Logs/CrashReporter/noextension"));
    EXPECT_TRUE(at(destination("x/y.ips.anon"))) << "anonymous logs carry their suffix";
    EXPECT_TRUE(at(destination("t.ips"))) << "CrashTracer's files land in the root";
    // Its own move leaves it standing, since a source is never removed. The next source is its
    // parent, for which it is just an empty subfolder.
    EXPECT_FALSE(at("/var/wireless/Library/Logs/CrashReporter/CrashTracer")) << "emptied by the next source's move";
    // The emptied subfolder goes, but the source above it stays.
    EXPECT_FALSE(at("/var/wireless/tlmd/anonlogs/x"));
    EXPECT_TRUE(at("/var/wireless/tlmd/anonlogs"));
    struct ::stat moved {};
    ASSERT_EQ(::stat(device_.host(destination("a.ips")).c_str(), &moved), 0);
    // The mask drops the file type and keeps the permission bits, including the set-id and sticky
    // ones, so none of those may be left on a moved file.
    EXPECT_EQ(moved.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(device_.host(destination("x")).c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mode & 07777, 0755u);
}

// Links are deleted, never followed; a file already at the destination stays where it is.
TEST_F(CrashLogMoverTest, LinksGoAndExistingFilesStay) {
    // Lies outside every source, so only a followed link could lead the mover to it.
    place("/private/var/outside/secret", "secret");
    place("/var/networkd/Library/Logs/CrashReporter/dup.ips", "new");
    place(destination("dup.ips"), "old");
    stdfs::create_directories(device_.host("/var/networkd/Library/Logs/CrashReporter"));
    // Points to the file's real path on the host, so following it would work; that it stays
    // untouched is therefore down to the mover.
    stdfs::create_symlink(device_.host("/private/var/outside/secret"), device_.host("/var/networkd/Library/Logs/CrashReporter/link.ips"));
    // Without extensions every regular file is wanted. Neither the link nor the name already taken
    // turns the answer into a failure.
    EXPECT_EQ(ask({}), Value(common::Dictionary{{"Success", true}}));
    EXPECT_FALSE(at("/var/networkd/Library/Logs/CrashReporter/link.ips"));
    // The link must be gone from the source without having been moved: a renamed link would show
    // up here.
    EXPECT_FALSE(at(destination("link.ips")));
    EXPECT_TRUE(at("/private/var/outside/secret"));
    // The refused file keeps its place and its folder, and the text read below shows that the
    // older one wasn't overwritten.
    EXPECT_TRUE(at("/var/networkd/Library/Logs/CrashReporter/dup.ips"));
    std::ifstream kept(device_.host(destination("dup.ips")));
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "old");
}

// A start message that is not whole is no device request either: it moves nothing. (Its
// connection's next request is answered, so the one before it has been handled.)
TEST_F(CrashLogMoverTest, AStartMessageThatIsNotWholeMovesNothing) {
    place("/Library/Logs/CrashReporter/a.ips");
    // Done by hand because ask() opens a connection for a single request, while this test needs
    // two messages on the same one.
    auto self = platform::ipc::Peer::self();
    const std::uint64_t unique = platform::ipc::uniqueProcessIdOf(self->pidfd());
    ASSERT_TRUE(platform::ipc::recordJobEntitlements(unique, {{"com.tamsor.private.flitcart.move", Value(true)}}));
    auto connection = platform::ipc::Connection::toService("com.tamsor.flitcart");
    connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
    connection.activate();
    // Carries only the check-in key, and nothing comes back for it, so the test needs the next
    // request to know when it has been handled.
    connection.send(Value(common::Dictionary{{std::string(hostlink::kStartCheckinInfoKey), "xpc"}}));
    // No placed file has the extension "none", so this request moves nothing itself. If a.ips were
    // gone afterwards, the first message would have moved it.
    auto answered = connection.sendWithReplySync(Value(common::Dictionary{{"Extensions", common::Array{Value("none")}}}));
    connection.cancel();
    platform::ipc::removeJobEntitlements(unique);
    // Checked only after the clean-up, because a fatal failure leaves the test at once and would
    // leave the entitlement recorded.
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->body(), Value(common::Dictionary{{"Success", true}}));
    EXPECT_TRUE(at("/Library/Logs/CrashReporter/a.ips"));
}

// A lock that cannot be had is said and the move goes on without it.
TEST_F(CrashLogMoverTest, AFolderThatCannotBeLockedIsMovedAnyway) {
    // The path exists, so the mover tries to lock it, but it can't be opened as a folder. Its name
    // has no extension, so the "ips" filter leaves it in place and the sources that follow meet it
    // too.
    place(kBasebandLockPath, "not a folder");
    place("/var/wireless/Library/Logs/CrashReporter/w.ips");
    EXPECT_EQ(ask({{"Extensions", common::Array{Value("ips")}}}), Value(common::Dictionary{{"Success", true}}));
    EXPECT_TRUE(at(destination("w.ips")));
    // Only the end of the message is matched, since the reason before it depends on the error.
    EXPECT_TRUE(device_.device().waitForLogLine(device_.device().jobLog("com.tamsor.flitcart"), ". Proceeding with copy anyway."));
}

// A host gets the logs gathered, the power logs with them, and "ping" with its NUL.
TEST_F(CrashLogMoverTest, HostSideMovesEverythingAndPings) {
    place("/var/wireless/tlmd/metriclogs/m.metric");
    // Lies outside the mover's own sources, so it can arrive only through the power-log move.
    place(std::string(platform::telemetry::kPowerLogArchiveDirectory) + "/battery.plsql");
    auto host = device_.startService("com.tamsor.crashreportmover");
    ASSERT_TRUE(host) << host.error().description();
    std::uint8_t ping[5] = {};
    ASSERT_TRUE(host->receiveBytes(ping));
    // Five bytes, the last being the NUL: giving the length keeps the literal's terminator in the
    // string, where "ping" alone would compare only four.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ping), 5), std::string("ping", 5));
    std::uint8_t more;
    // One more byte must not come, so the ping is the whole answer.
    EXPECT_FALSE(host->receiveBytes(std::span(&more, 1))) << "disconnected after";
    // Looked for at once, since the ping follows the move of the sources.
    EXPECT_TRUE(at(destination("m.metric")));
    // Waited for, because the power logs move on their own queue. No wait is configured here, so
    // the run may end, and the ping arrive, before they do.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return at(destination("powerlogs/battery.plsql")); }));
}

}  // namespace
}  // namespace flitcart
