// The sync controller as the phone meets it through the real launcher: a delta application
// ended halfway (the daemon's test-only build, at a test point) resumes with the next message
// at the next start; complication messages from the phone reach the store and its clients
// without going back; and a daemon ended while a session was wanted is brought back by its
// deferred activity to send it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "daemons/tiklotimekitd/YTKDSyncController.h"
#include "daemons/tiklotimekitd/test/PhoneSyncDevice.h"
#include "daemons/tiklotimekitd/test/SyncMessages.h"
#include "platform/clockface/Complications.h"
#include "platform/testhooks/TestHooks.h"

namespace tiklotimekitd::testing {
namespace {

namespace clockface = platform::clockface;
using Type = YTKDSyncMessageType;

common::Bytes templateMessage(const std::string& client, std::int64_t family, const std::string& text) {
    auto sample = YTKDArchiveDataForSampleTemplate(clockface::ComplicationTemplate(common::Dictionary{{"text", text}}));
    return archived(withPayload(YTKDSyncMessage::messageOfType(static_cast<std::int64_t>(Type::ComplicationSampleTemplate), client, family), sample));
}
common::Bytes removeComplicationMessage(const std::string& client) {
    return archived(YTKDSyncMessage::messageOfType(static_cast<std::int64_t>(Type::RemoveComplication), client, std::nullopt));
}

class PhoneSyncTest : public PhoneSyncDevice {
protected:
    // The library's defaults.
    void curatedLibrary() {
        completeInitialSync();
        auto [library, load] = libraryClient();
        EXPECT_EQ(uuidsOf(load).size(), 3u);
    }
    static std::string textAt(const common::Value& event, std::string_view key) {
        const std::string* text = event.stringAt(key);
        return text ? *text : std::string();
    }
    std::size_t logCount(const std::string& text) {
        const std::string log = jobLog();
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_F(PhoneSyncTest, ADeltaApplicationEndedAfterItsThirdMessageGoesOnWithTheFourthAtTheNextStart) {
    // The daemon's test-only build, which ends at once after the third applied message.
    constexpr const char* kPointFile = "/private/var/tmp/tiklotimekitd-test-point";
    const std::string job = std::string(platform::testkit::kZideveDaemons) + "/" + std::string(kJob) + ".plist";
    ASSERT_EQ(device_.zidevectl({"unload", std::string(kJob)}).status, 0);
    ASSERT_THAT(device_.runTestBuild(job, {{platform::testhooks::kTestPointVariable, kPointFile}}), platform::testkit::Succeeded());
    ASSERT_EQ(device_.zidevectl({"load", job}).status, 0);
    const std::string point = std::string(kAppliedIncomingMessageTestPoint) + " exit 3\n";
    ASSERT_TRUE(common::fs::writeFileAtomically(device_.host(kPointFile), point, 0644));
    // The daemon runs as mobile, and the folder is sticky.
    ASSERT_EQ(::lchown(device_.host(kPointFile).c_str(), common::fs::kMobileUid, common::fs::kMobileUid), 0);
    curatedLibrary();
    // Additions of different faces: none makes another obsolete.
    std::vector<common::Uuid> added;
    for (std::int32_t style : {1, 2, 1, 2}) {
        added.push_back(common::Uuid::random());
        phone_->toSend.push_back(addFaceMessage(added.back(), faceOfStyle(style)));
    }
    phoneService_->setHasChangesAvailable();
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(device_.host(kPointFile)) && daemonPid() == 0; }))
        << jobLog();
    EXPECT_EQ(logCount("applying incoming message:"), 3u);
    // A client's connection starts the daemon again, which applies what is left.
    auto starter = client("collections");
    starter->send("register LibraryFaces - -");
    // The fourth is logged before it is applied: the library shows it once stored.
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        auto [library, load] = libraryClient();
        const common::Dictionary* faces = load.dictionaryAt("faces");
        return faces && std::all_of(added.begin(), added.end(), [&](const common::Uuid& uuid) { return faces->contains(uuid.string()); });
    })) << jobLog();
    // Three before the end, one after: nothing applied twice.
    EXPECT_EQ(logCount("applying incoming message:"), 4u);
}

TEST_F(PhoneSyncTest, ComplicationsFromThePhoneReachTheStoreAndItsClientsAndNothingGoesBack) {
    curatedLibrary();
    const std::size_t sentBefore = phone_->state.snapshot().received.size();
    auto watcher = client("complications");
    watcher->send("register RemoteComplications - -");
    ASSERT_TRUE(awaitEvent(*watcher, "load").isDictionary()) << jobLog();
    const auto store = home("ComplicationCollectionStores/GlobalStores/RemoteComplications");
    writeText(home("ComplicationCollectionStores/x"), "keep");

    phone_->toSend = {templateMessage("com.example.provider", 3, "hello"), templateMessage("../../x", 3, "bad")};
    phoneService_->setHasChangesAvailable();
    auto update = awaitEvent(*watcher, "update", {"com.example.provider"});
    EXPECT_EQ(textAt(update, "text"), "hello") << jobLog();
    EXPECT_TRUE(std::filesystem::exists(store / "Complications/com.example.provider"));

    phone_->toSend = {removeComplicationMessage("com.example.provider")};
    phoneService_->setHasChangesAvailable();
    ASSERT_TRUE(awaitEvent(*watcher, "remove", {"com.example.provider"}).isDictionary()) << jobLog();
    EXPECT_FALSE(std::filesystem::exists(store / "Complications/com.example.provider"));
    EXPECT_NE(readText(store / "deleted.plist").find("com.example.provider"), std::string::npos);
    EXPECT_TRUE(logged("refusing complication client \"../../x\""));
    EXPECT_EQ(readText(home("ComplicationCollectionStores/x")), "keep");
    EXPECT_EQ(count(*watcher, "\"text\":\"bad\""), 0u);
    // What came from the phone is not sent back.
    EXPECT_EQ(phone_->state.snapshot().received.size(), sentBefore);
}

TEST_F(PhoneSyncTest, ADaemonEndedWhileASessionIsWantedIsBroughtBackByItsDeferredActivityAndSends) {
    phone_->state.update([](PhoneState& s) { s.refuse = true; });
    completeInitialSync();
    {
        auto [library, load] = libraryClient();
        library->send("add " + common::Uuid::random().string() + " 2");
        ASSERT_TRUE(logged("begin activity 'outgoing-sync-session-activity'"));
    }
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return !s.endings.empty(); }));
    // Asleep, the uptime stands still, so the back-off cannot run out before the end.
    auto slept = device_.simulator().sleep();
    ASSERT_TRUE(slept && slept->slept);
    killDaemon();
    phone_->state.update([](PhoneState& s) { s.refuse = false; });
    ASSERT_TRUE(device_.simulator().wake());
    ASSERT_EQ(device_.zidevectl({"advance-clock", "301"}).status, 0);
    EXPECT_TRUE(logged("checkin complete with state = run")) << jobLog();
    EXPECT_TRUE(phone_->state.waitUntil([](const PhoneState& s) {
        return std::find(s.endings.begin(), s.endings.end(), std::nullopt) != s.endings.end() && !s.received.empty();
    })) << jobLog();
}

}  // namespace
}  // namespace tiklotimekitd::testing
