// tiklomessagesd as the phone meets it: a booted device with the paired-device link, the daemon
// started by the phone's first message on one of its channels, and the phone on both channels.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklomessagesd/PXDeviceSaltItem.h"
#include "daemons/tiklomessagesd/PXTikloCryptographer.h"
#include "daemons/tiklomessagesd/PXWYNService.h"
#include "libs/messages/tiklomessages/TikloMessagesProto.msg.h"
#include "platform/messagingclient/AlwaysLog.h"
#include "platform/messagingclient/Diagnostics.h"
#include "platform/security/Keychain.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"
#include "platform/zipextract/testing/ZipBuilder.h"
#include "tests/peers/phone/PhonePeer.h"

namespace tiklomessagesd {
namespace {

namespace zt = platform::zipextract::testing;
namespace security = platform::security;

// The job's name, used to find its process and its log.
constexpr std::string_view kJob = "com.tamsor.tiklomessagesd";

common::Bytes textBytes(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

class MessagesEndToEndTest : public ::testing::Test {
protected:
    // Static because device_ is initialised with it, while the fixture's members are still being
    // built.
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"tiklomessagesd"};
        options.companion = true;
        options.linkComponents = true;
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        // Each pair carries a pointer to the fixture's own member, so the loop fills classA_ and
        // messages_ in place. Connecting is tried again until it succeeds, since the phone's side
        // of the link may not be ready the moment boot() returns.
        for (auto [channel, peer] : {std::pair{kClassAChannel, &classA_}, std::pair{kMessagesChannel, &messages_}}) {
            ASSERT_TRUE(platform::testkit::waitUntil([&, channel = channel, peer = peer] {
                auto phone = peers::phone::PhonePeer::connect(common::fs::platformStateDir() / "companion-phone", std::string(channel));
                if (phone) *peer = std::move(*phone);
                return *peer != nullptr;
            }));
        }
    }
    // The job's log is printed only for a failed test, and is read while the device is still up.
    // The phone's connections are dropped before the device they lead to is shut down.
    void TearDown() override {
        if (HasFailure()) std::cerr << "tiklomessagesd:\n" << platform::testkit::readText(device_.jobLog(kJob)) << "\n";
        classA_.reset();
        messages_.reset();
        device_.shutdown();
    }
    // The daemon's lines so far (its diagnostics event records, and its start-up line).
    std::vector<std::string> lines() {
        std::vector<std::string> texts;
        for (const common::Value& record : platform::messagingclient::diagnosticRecords())
            if (const std::string* text = record.stringAt("text")) texts.push_back(*text);
        // Holds the text of line records and event records alike, so an ordinary line shows up
        // twice.
        return texts;
    }
    std::size_t countOf(const std::string& text) {
        auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), text));
    }
    // Waits for at least `times` writings of an ordinary line: times = 2 needs four records. It
    // does not suit the start-up line, which leaves a single record and would never reach two.
    bool logged(const std::string& text, std::size_t times = 1) {
        return platform::testkit::waitUntil([&] { return countOf(text) >= 2 * times; });  // a line and an event each
    }
    void sendSalt(const common::Bytes& salt) {
        tiklomessages::TikloMessagesProtoSyncDeviceSalt message;
        message.setDeviceSalt(salt);
        ASSERT_TRUE(classA_->sendProtobuf(message.data(), kSyncDeviceSaltType));
    }
    std::filesystem::path model() const { return device_.host("/var/mobile/Library/Vennaro"); }
    // Writes the archive into the device's root under `name`, then sends it as a resource with
    // empty metadata. The names differ from call to call, so no archive overwrites one sent
    // earlier in the test.
    void sendZip(peers::phone::PhonePeer& phone, const std::vector<zt::ZipItem>& entries, const std::string& name) {
        const auto file = std::filesystem::path(device_.root()) / name;
        ASSERT_TRUE(common::fs::writeFileAtomically(file, zt::buildZip(entries), 0644));
        ASSERT_TRUE(phone.sendResource(file, common::Value(common::Dictionary{})));
    }

    platform::testkit::Device device_{options()};
    std::unique_ptr<peers::phone::PhonePeer> classA_, messages_;
};

TEST_F(MessagesEndToEndTest, TheFirstSaltStartsTheDaemonAndIsSavedAndALaterOneReplacesItForTheDigests) {
    // No process is listed yet, so the daemon seen below was started by the message and not by the
    // boot.
    EXPECT_LE(device_.listedPid(std::string(kJob)), 0);
    sendSalt(textBytes("first salt"));
    ASSERT_TRUE(logged("Successfully saved deviceSalt")) << platform::testkit::readText(device_.jobLog(kJob));
    // One record, not two, because the start-up line has no event record; a second start of the
    // daemon would make it two.
    EXPECT_EQ(countOf("Starting up…"), 1u);
    sendSalt(textBytes("second salt"));
    ASSERT_TRUE(logged("Successfully updated deviceSalt"));
    // A salt message without its field stores nothing and says nothing.
    ASSERT_TRUE(classA_->sendProtobuf({}, kSyncDeviceSaltType));
    // Follows the empty message on the same channel, so its outcome serves as a marker: once the
    // second update shows, whatever the empty message had logged should be there to be counted.
    sendSalt(textBytes("second salt"));
    ASSERT_TRUE(logged("Successfully updated deviceSalt", 2));
    // Two records are one save. Had the empty message or the repeated salt led to another add,
    // there would be four.
    EXPECT_EQ(countOf("Successfully saved deviceSalt"), 2u);
    // Every line is in the always-log of the daemon's tag as well, written after the records
    // waited for above: wait for the always-log's own lines.
    std::vector<std::string> always;
    // Counts in the copy last fetched by the wait below, hence the capture by reference.
    const auto times = [&](const std::string& text) { return std::count(always.begin(), always.end(), text); };
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        always = platform::messagingclient::alwaysLogLines("tiklomessagesd");
        return times("Successfully updated deviceSalt") >= 2;
    }));
    // The always-log gets one line for each writing, so these counts are plain ones: one start,
    // one save and two updates, where the diagnostics records show 1, 2 and 4.
    EXPECT_EQ(times("Starting up…"), 1);
    EXPECT_EQ(times("Successfully saved deviceSalt"), 1);
    EXPECT_EQ(times("Successfully updated deviceSalt"), 2);

    // The wearer's keychain, as the daemon (run as mobile) opened it.
    security::KeychainOptions keychainOptions;
    // Spelled out rather than taken from deviceSaltKeychainOptions(), which would choose the store
    // by the user running this test. The paths must match what that function gives for the user
    // "mobile".
    keychainOptions.storePath = "/var/mobile/Library/Keychains/keychain.db";
    keychainOptions.sealingKeyPath = common::fs::sharedPlatformStateDir() / "keychain-mobile" / "keychain.key";
    keychainOptions.accessGroups = std::vector<std::string>{std::string(kTextInputAccessGroup)};
    auto keychain = security::Keychain::open(std::move(keychainOptions));
    ASSERT_TRUE(keychain);
    std::shared_ptr<security::Keychain> shared = std::move(*keychain);
    auto items = shared->copyMatching(deviceSaltQuery());
    ASSERT_TRUE(items);
    // A single item after three salts shows that the later ones replaced the first instead of
    // being added beside it.
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().data, textBytes("second salt"));
    // Given the opened keychain, the cryptographer does not open one by the test's own user and
    // entitlements.
    PXTikloCryptographer cryptographer(shared);
    EXPECT_EQ(cryptographer.stringDigestForName("+15550100"), recipientDigest("+15550100", textBytes("second salt")));
    // The salt never reaches a log.
    EXPECT_EQ(platform::testkit::readText(device_.jobLog(kJob)).find("second salt"), std::string::npos);
}

TEST_F(MessagesEndToEndTest, AModelPackageReplacesTheModelUnsafeOnesAreRefusedAndRemovalsComeOnlyFromTheMessagesChannel) {
    // A model the daemon installed before.
    std::filesystem::create_directories(model());
    ASSERT_TRUE(common::fs::writeFileAtomically(model() / "old.bin", textBytes("old"), 0644));
    // The test creates these files itself, so they are handed to the user the daemon runs as,
    // which must be able to move or delete them.
    for (const auto& path : {model(), model() / "old.bin"}) ASSERT_EQ(::chown(path.c_str(), common::fs::kMobileUid, common::fs::kMobileUid), 0);
    sendZip(*classA_, {zt::ZipItem::folder("Vennaro/"), zt::ZipItem::file("Vennaro/model.bin", textBytes("new model"))}, "model.zip");
    ASSERT_TRUE(logged("Vennaro model updated")) << platform::testkit::readText(device_.jobLog(kJob));
    EXPECT_EQ(platform::testkit::readText(model() / "model.bin"), "new model");
    // The old file is gone, so the package replaces the whole folder and is not merged into it.
    EXPECT_FALSE(std::filesystem::exists(model() / "old.bin"));
    // No backup folder is left behind once the swap has succeeded.
    EXPECT_FALSE(std::filesystem::exists(device_.host("/var/mobile/Library/VennaroBackup")));

    // Four ways out of the model's folder: climbing with "..", an absolute path, a link in place
    // of the folder itself, and a link inside the folder that points elsewhere.
    const std::vector<std::vector<zt::ZipItem>> unsafe{
        {zt::ZipItem::folder("Vennaro/"), zt::ZipItem::file("Vennaro/../../escaped.bin", textBytes("x"))},
        {zt::ZipItem::file("/private/var/mobile/Library/Vennaro/model.bin", textBytes("x"))},
        {zt::ZipItem::link("Vennaro", "/private/var/mobile/Library")},
        {zt::ZipItem::folder("Vennaro/"), zt::ZipItem::link("Vennaro/model.bin", "../../../Library/Preferences")},
    };
    for (std::size_t i = 0; i < unsafe.size(); ++i) {
        sendZip(*messages_, unsafe[i], "bad" + std::to_string(i) + ".zip");
        // Each case logs the same text, so the wait asks for one more writing each time: case 3
        // waits for the fourth, which is eight records. Without the growing count, case 1 would
        // pass on the line of case 0.
        ASSERT_TRUE(logged("Error while attempting to unzip up Vennaro data", i + 1)) << "case " << i;
        EXPECT_EQ(platform::testkit::readText(model() / "model.bin"), "new model") << "case " << i;
    }
    // This archive has no entry that leads outside, but no "Vennaro" folder either, so it fails at
    // the swap and not at the unzipping. Only the start of the line is compared, because the
    // reason after the dash varies.
    sendZip(*classA_, {zt::ZipItem::file("Other/model.bin", textBytes("x"))}, "noModel.zip");
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        for (const std::string& line : lines())
            if (line.starts_with("Vennaro model swap failed - ")) return true;
        return false;
    }));
    EXPECT_EQ(platform::testkit::readText(model() / "model.bin"), "new model");

    // Type 3 on the class A channel has no handler; on the messages channel it removes the model.
    ASSERT_TRUE(classA_->sendProtobuf({}, kRemoveDynamicDictionariesType));
    // An empty message of the salt's type on the channel that is not the salt's; the count of
    // saved lines further down must stay at zero.
    ASSERT_TRUE(messages_->sendProtobuf({}, kSyncDeviceSaltType));
    ASSERT_TRUE(messages_->sendProtobuf({}, kRemoveDynamicDictionariesType));
    ASSERT_TRUE(logged("Removed Vennaro data"));
    EXPECT_FALSE(std::filesystem::exists(model()));
    EXPECT_EQ(countOf("Successfully saved deviceSalt"), 0u);
    // With the model already gone, a second removal is not an error: it logs a line of its own.
    ASSERT_TRUE(messages_->sendProtobuf({}, kRemoveDynamicDictionariesType));
    ASSERT_TRUE(logged("No Vennaro data; nothing to remove."));
    // Two records are one removal. The count is taken after the second request has been answered,
    // so that request is covered too.
    EXPECT_EQ(countOf("Removed Vennaro data"), 2u);  // the class A request removed nothing
}

}  // namespace
}  // namespace tiklomessagesd
