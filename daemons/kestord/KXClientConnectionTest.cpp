// What a client connection does once its connection is gone, and the disk-image event handler.

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "daemons/kestord/KXClientConnection.h"
#include "daemons/kestord/KXInstallerOperations.h"
#include "daemons/kestord/KestordDaemon.h"
#include "libs/kestorinstall/KXErrors.h"
#include "platform/events/LaunchEvents.h"

namespace kestor {
namespace {

using common::Value;

TEST(KXClientConnectionTest, AGoneConnectionDropsProgressRunsRepliesAtOnceAndFailsEveryEntitlementCheck) {
    platform::ipc::ProxyConnection proxy(platform::ipc::Connection::toService("com.example.never"));
    KXClientConnection client(proxy, std::nullopt);
    client.setXpcConnection(std::nullopt);
    common::log::Capture capture;
    client.sendProgressWithStatus("TakingInstallLock", 60);
    client.sendProgressWithStatus("GeneratingApplicationMap", 40);
    EXPECT_EQ(client.percentComplete(), 60u) << "the percentage never goes back";
    EXPECT_EQ(capture.count({.text = "Failed to send progress; the connection has gone invalid."}), 2u) << capture.dump();
    bool ran = false;
    client._callBlockAfterDelegateMessagesSend([&] { ran = true; });
    EXPECT_TRUE(ran);
    client.sendDelegateMessagesComplete();
    EXPECT_EQ(client.clientName(), "Unknown client");
    auto refused = _ValidateEntitlement(client, "InstallForAppRegistry");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(KXIsInstallerError(*refused, 2));
    EXPECT_EQ(refused->localizedDescription(), "XPCConnection object was nil so failing entitlement check");
}

// The helper stages as the ids in "KestorClientCredentials": only kestord may name them.
TEST(KXClientConnectionTest, TheHelperGetsThePeersIdsNeverTheClientsOwn) {
    const common::Dictionary named{{"UID", Value::int64(12345)}, {"GID", Value::int64(12345)}};
    auto self = platform::ipc::Peer::self();
    ASSERT_TRUE(self);
    struct Case {
        const char* name;
        std::optional<platform::ipc::Peer> peer;
        std::optional<Value> expected;  // none: no key at all
    };
    const std::vector<Case> cases{
        {"peer unknown", std::nullopt, std::nullopt},
        {"peer known", *self,
         Value(common::Dictionary{{"UID", Value::int64(self->uid())}, {"GID", Value::int64(self->gid())}})},
    };
    for (const Case& c : cases) {
        platform::ipc::ProxyConnection proxy(platform::ipc::Connection::toService("com.example.never"));
        KXClientConnection client(proxy, c.peer);
        const common::Dictionary options =
            KXOptionsForHelper(client, {{"KestorClientCredentials", Value(named)}, {"PackageType", Value("Developer")}});
        const auto it = options.find("KestorClientCredentials");
        EXPECT_EQ(it != options.end(), c.expected.has_value()) << c.name;
        if (it != options.end() && c.expected) {
            EXPECT_EQ(it->second, *c.expected) << c.name;
        }
        EXPECT_EQ(options.count("PackageType"), 1u) << c.name << ": other options pass unchanged";
    }
}

TEST(KestordEventTest, OnlyAMountedDiskImageWithUserInfoReachesTheTracker) {
    struct Case {
        const char* name;
        Value event;
        const char* line;  // the last line written, none: only the event's
        std::size_t lines;
    };
    const std::string key(platform::events::kEventNameKey);
    const std::vector<Case> cases{
        {"not a dictionary", Value("mounted"), "event is not a dictionary", 2},
        {"no name", Value(common::Dictionary{{"UserInfo", common::Dictionary{}}}), "event has no name", 2},
        {"another name", Value(common::Dictionary{{key, "com.example.other"}}), nullptr, 1},
        {"no user info", Value(common::Dictionary{{key, "com.tamsor.mobile.disk_image_mounted"}}), "userInfo is not a dictionary", 3},
        {"user info of another kind", Value(common::Dictionary{{key, "com.tamsor.mobile.disk_image_mounted"}, {"UserInfo", "x"}}),
         "userInfo is not a dictionary", 3},
        // The tracker follows only a path the mounted-image list names.
        {"a mount of an unlisted path", Value(common::Dictionary{{key, "com.tamsor.mobile.disk_image_mounted"},
                                                                {"UserInfo", common::Dictionary{{"DiskImageMountPath", "/Developer"}}}}),
         "ignoring a mount path the mounted images do not list: /Developer", 3},
        {"a debug mount", Value(common::Dictionary{{key, "com.tamsor.mobile.disk_image_mounted"},
                                                  {"UserInfo", common::Dictionary{{"DiskImageMountPath", "/private/var/debug_mount/x"}}}}),
         "ignoring debug image at: /private/var/debug_mount/x", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        common::log::Capture capture;
        KestordDaemon::handleEvent(c.event);
        EXPECT_EQ(capture.count({.text = "event: "}), 1u) << capture.dump();
        EXPECT_EQ(capture.count({}), c.lines) << capture.dump();
        if (c.line) {
            EXPECT_TRUE(capture.contains(c.line)) << capture.dump();
        }
    }
}

}  // namespace
}  // namespace kestor
