// tikloprefsyncd as the phone and local clients meet it: the real launcher in a temporary
// device root with the paired-device link and the device simulator; settings bundles and apps
// from fixtures; the phone scripted on the preferences sync channel; the tracking database,
// the timestamp cache and the preference files read back here.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>

#include "common/archive/ArchivedURL.h"
#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "daemons/tikloprefsyncd/YPSServer.h"
#include "libs/messages/prefsync/PreferencesSync.msg.h"
#include "libs/pairedmessaging/KeyedArchiverUtil.h"
#include "libs/prefsync/PreferencesSync.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/PairedDeviceRegistry.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"
#include "platform/profiles/SettingsFeatures.h"
#include "platform/sqlite/Database.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/DeviceClock.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace tikloprefsyncd {
namespace {

namespace companion = platform::companion;
using common::Dictionary;
using common::Value;
using platform::testkit::Succeeded;

constexpr const char* kLabel = "com.tamsor.tikloprefsyncd";
constexpr common::Log kTestLog{"com.tamsor.prefsynctest", "test"};
// The bundle lists this domain four times, with one-way, two-way, whitelisted and prefixed keys,
// so most tests need no other.
constexpr const char* kDomain = "com.example.d";
constexpr const char* kApp = "com.example.app";
// The data container that writeBundles() registers for kApp; tests read and write contained
// preferences here directly.
constexpr const char* kAppContainer = "/private/var/mobile/Containers/Data/Application/App";
constexpr const char* kDatabase = "/var/mobile/Library/TikloPreferencesSync/database.db";
// The one directory the bundle lists for file backup; paths beneath it are allowed, its siblings
// are not.
constexpr const char* kBackedFolder = "/private/var/mobile/Library/Backed";

// A folder of the mobile user, as the wearer's data folders are (tests run as root).
void makeMobileFolders(std::string_view devicePath) {
    // A failed ASSERT leaves this helper and not the calling test, which then goes on with the
    // failure recorded.
    ASSERT_TRUE(common::fs::makeDirectories(common::fs::hostPath(devicePath)));
    // Walks up from the leaf and stops at the mobile home, by length. For
    // "/private/var/mobile/Library/Backed" it changes Backed and then Library; the next parent is
    // as long as the home itself and ends the loop. The path must therefore lie beneath that home.
    for (std::string path(devicePath); path.size() > std::string_view("/private/var/mobile").size(); path = path.substr(0, path.rfind('/')))
        ASSERT_TRUE(common::fs::setOwnerOfItem(path, 501, 501));
}

common::Result<void> writePlist(const std::filesystem::path& host, const Value& value) {
    std::filesystem::create_directories(host.parent_path());
    TRY_ASSIGN(auto bytes, common::plist::write(value, common::plist::Format::Xml));
    return common::fs::writeFileAtomically(host, bytes, 0644);
}

// Builds one element of a bundle's YPSDomains list. Keys in more are written last and replace a
// standard one of the same name.
Dictionary entry(std::string domain, common::Array keys, std::string action, Dictionary more = {}) {
    Dictionary out{{"YPSDefaultsDomain", std::move(domain)}, {"YPSDefaultsKeys", std::move(keys)}, {"YPSAction", std::move(action)}};
    for (auto& [key, value] : more) out[key] = value;
    return out;
}

// The pointer leads into message.options and is valid no longer than the message.
const Value* optionOf(const companion::IncomingMessage& message, std::string_view key) {
    auto found = message.options.find(std::string(key));
    return found == message.options.end() ? nullptr : &found->second;
}
// An absent option and one that is not a boolean both read as false, so EXPECT_FALSE(flag(...))
// does not tell "absent" from "set to false".
bool flag(const companion::IncomingMessage& message, std::string_view key) {
    const Value* value = optionOf(message, key);
    return value && value->asBool().value_or(false);
}

struct SyncRow {
    std::string domain, key;
    // Empty while the key is pending, with no message under way for it; otherwise the message that
    // carries it.
    std::optional<std::string> messageID;
    friend bool operator==(const SyncRow&, const SyncRow&) = default;
};

class PrefSyncEndToEndTest : public ::testing::Test {
protected:
    // The order matters: the device object provides the root that the bundles are written into,
    // and bundles, app and prepare() come before boot, so the daemon finds them whenever it
    // starts.
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = components();
        options.companion = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        writeBundles();
        prepare();
        ASSERT_THAT(device_->boot(), Succeeded());
        const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
        // The phone's end may not accept a connection straight after boot, so connecting is tried
        // again until it succeeds.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(phoneRoot, std::string(kPreferencesSyncChannel));
            if (connected) phone_ = std::move(*connected);
            return phone_ != nullptr;
        }));
    }
    void TearDown() override {
        // The log is read before shutdown, while the device and its files are still there.
        if (HasFailure())
            std::cerr << "tikloprefsyncd:\n" << platform::testkit::readText(device_->jobLog(kLabel)) << "\n";
        // Client and phone are let go before the device they are connected to is shut down.
        client_.reset();
        phone_.reset();
        device_->shutdown();
    }
    // A hook for subclasses that runs after the bundles are written and before boot.
    virtual void prepare() {}
    virtual std::vector<std::string> components() const { return {"tikloprefsyncd", "tavrind"}; }

    void writeBundles() {
        // What the tests lean on: "a" is sent one way and accepted back through the whitelist, "b"
        // is two-way, "c" is accepted but not sent, and "p." stands for whichever keys begin with
        // it. "z" is in no entry, so it must be dropped. The backup and contained domains are tied
        // to kApp.
        const Dictionary info{
            {"YPSDomains",
             common::Array{
                 entry(kDomain, {"a"}, "OneWaySync"),
                 entry(kDomain, {"b"}, "TwoWaySync", {{"YPSChangeNotificationName", "com.example.d.b-changed"}}),
                 entry(kDomain, {"a", "c"}, "Whitelist", {{"YPSChangeNotificationName", "com.example.d.changed"}}),
                 entry(kDomain, {}, "OneWaySync", {{"YPSDefaultsKeyPrefixes", common::Array{"p."}}}),
                 entry("com.example.cloud", {"c1"}, "OneWaySync", {{"YPSCloudEnabled", true}}),
                 entry("com.example.backup", {"a"}, "Backup",
                       {{"YPSContainer", kApp}, {"YPSChangeNotificationName", "com.example.backup.restored"}}),
                 entry("com.example.contained", {"k"}, "OneWaySync", {{"YPSContainer", kApp}}),
                 entry("com.example.contained", {"k"}, "Whitelist", {{"YPSContainer", kApp}}),
             }},
            {"YPSFileBackup", Dictionary{{"YPSDirectoryPaths", common::Array{kBackedFolder}},
                                         {"YPSFilePaths", "/private/var/mobile/Library/single.txt"}}},
        };
        ASSERT_TRUE(writePlist(device_->host("/System/Library/PreferencesSyncBundles/Test.bundle/Info.plist"), Value(info)));
        // YPSDomains is a dictionary here instead of an array. This bundle is present in each
        // test, so the good one has to work beside it.
        ASSERT_TRUE(writePlist(device_->host("/System/Library/PreferencesSyncBundles/Malformed.bundle/Info.plist"),
                               Value(Dictionary{{"YPSDomains", Dictionary{{"x", 1}}}})));
        platform::appregistry::ApplicationProxy app;
        app.bundleIdentifier = kApp;
        app.applicationType = "User";
        app.dataContainerURL = kAppContainer;
        // Lets the daemon resolve the container name kApp to kAppContainer.
        ASSERT_TRUE(platform::appregistry::AppRegistrySimulator::install({app}));
    }

    static void setValue(std::string_view domain, std::string_view key, Value value) {
        auto preferences = common::prefs::Preferences::forDomain(domain);
        ASSERT_TRUE(preferences);
        ASSERT_TRUE(preferences->setValue(key, std::move(value)));
    }
    // Gives nothing both for a missing key and for preferences that cannot be opened. With a
    // container the app's copy of the domain is read, not the user's.
    static std::optional<Value> valueOf(std::string_view domain, std::string_view key, const char* container = nullptr) {
        auto preferences = container ? common::prefs::Preferences::forDomainInContainer(domain, container)
                                     : common::prefs::Preferences::forDomain(domain);
        if (!preferences) return std::nullopt;
        (void)preferences->synchronize();
        return preferences->copyValue(key);
    }

    std::string log() const { return platform::testkit::readText(device_->jobLog(kLabel)); }
    // Counts over the whole job log, which carries on across restarts of the daemon: after a kill
    // and a new start the launch line counts 2.
    std::size_t count(std::string_view text) const {
        const std::string all = log();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    bool waitForLog(std::string_view text) { return device_->waitForLogLine(device_->jobLog(kLabel), text); }

    // Starts the daemon (a message on its channel) and lets its start-up re-send pass.
    void startDaemon() {
        ASSERT_TRUE(phone_->sendProtobuf({}, 7));
        ASSERT_TRUE(waitForLog("tikloprefsyncd launched"));
    }

    // An empty dictionary starts a client without the entitlement. A second call replaces the
    // earlier client.
    void startClient(Dictionary entitlements = {{std::string(prefsync::kYPSClientEntitlement), true}}) {
        client_ = platform::testkit::LineProcess::spawn({PREFSYNC_TEST_CLIENT}, entitlements);
        ASSERT_TRUE(client_);
        // The client waits for this line, and the "ready" that follows shows it can take commands.
        client_->send("go");
        ASSERT_TRUE(client_->expect("ready"));
    }
    void call(const std::string& line, const std::string& answer = "sent") {
        client_->send(line);
        // Waits for the first word of the answer and then compares the whole line. For "answer
        // YES" it waits for "answer", so a client that says "answer NO" fails the comparison
        // rather than running into a timeout.
        EXPECT_EQ(client_->expect(answer.substr(0, answer.find(' '))), answer);
    }

    // Messages of other types are passed over; tests call this repeatedly to take messages one
    // after another.
    std::optional<companion::IncomingMessage> awaitType(std::uint16_t type) {
        return phone_->awaitMessage([type](const companion::IncomingMessage& m) { return m.type == type; });
    }

    // The database is the daemon's: the test reads a copy of its files, so that it never makes
    // or takes over one of them (it runs as another user).
    std::optional<std::string> databaseCopy() const {
        // The daemon has not created its database yet.
        if (!std::filesystem::exists(device_->host(kDatabase))) return std::nullopt;
        const std::string copy = "/private/var/tmp/prefsync-test/database.db";
        std::filesystem::create_directories(device_->host(copy).parent_path());
        // The write-ahead log is copied too, as recent commits may still be there and not in the
        // main file. The old copy is removed first, so a log that has since gone does not linger
        // beside a newer database. Errors are ignored because the log need not exist.
        for (const char* suffix : {"", "-wal"}) {
            std::error_code ec;
            std::filesystem::remove(device_->host(copy + suffix), ec);
            std::filesystem::copy_file(device_->host(std::string(kDatabase) + suffix), device_->host(copy + suffix), ec);
        }
        std::error_code ec;
        // The shared-memory file is SQLite's index of the write-ahead log. One left from an
        // earlier copy would not match the new log, and SQLite builds it again.
        std::filesystem::remove(device_->host(copy + "-shm"), ec);
        return copy;
    }
    // A missing database or a failed query also gives no rows, so an empty result proves delivery
    // only where rows were seen before.
    std::vector<SyncRow> syncRows() {
        std::vector<SyncRow> rows;
        auto copy = databaseCopy();
        if (!copy) return rows;
        platform::sqlite::Database db(*copy, {});
        // The order lets tests rely on rows[0] being key "a" and rows[1] key "b".
        auto statement = db.prepare("SELECT domain, key, messageID FROM sync_msgs ORDER BY domain, key");
        if (!statement) return rows;
        // An error while stepping ends the loop like the last row does.
        while (statement->step().value_or(false))
            rows.push_back({statement->text(0).value_or(""), statement->text(1).value_or(""), statement->optionalText(2).value_or(std::nullopt)});
        return rows;
    }
    // Nothing when the message has no row; -1 when the row is there but its type cannot be read.
    std::optional<std::int64_t> messageKind(const std::string& identifier) {
        auto copy = databaseCopy();
        if (!copy) return std::nullopt;
        platform::sqlite::Database db(*copy, {});
        auto statement = db.prepare("SELECT type FROM msgs_type WHERE messageID=?");
        if (!statement || !statement->bind(1, identifier) || !statement->step().value_or(false)) return std::nullopt;
        return statement->integer(0).value_or(-1);
    }

    // Asks the registry on each call, so after another pairing it names the new store. Empty while
    // no device is active.
    std::string pairingStore() {
        auto device = companion::PairedDeviceRegistry::shared().activePairedDevice();
        if (!device || !*device) return {};
        return std::string(companion::kPairingDataStoresFolder) + "/" + (*device)->pairingId.string();
    }

    // Declared before the phone and the client, so it is destroyed after them.
    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::unique_ptr<platform::testkit::LineProcess> client_;
};

// On undecodable data the failure is recorded and an empty message returned, so callers need no
// null check but must check keysCount() before using keyAtIndex().
std::shared_ptr<prefsync::YPSUserDefaultsMsg> decodeDefaults(const companion::IncomingMessage& message) {
    auto decoded = prefsync::YPSUserDefaultsMsg::fromData(message.data);
    EXPECT_TRUE(decoded);
    return decoded ? decoded : std::make_shared<prefsync::YPSUserDefaultsMsg>();
}

common::Bytes plistBytes(const Value& value) { return *common::plist::writeBinary(value); }

TEST_F(PrefSyncEndToEndTest, AnEntitledClientsSyncIsOneTrackedMessageUntilItIsDelivered) {
    setValue(kDomain, "a", 1);
    setValue(kDomain, "b", "x");
    startClient();
    // With the link down the message stays undelivered, which gives the test time to see the rows;
    // otherwise the delivery report could remove them first.
    ASSERT_TRUE(phone_->setLinkUp(false));
    call(std::string("sync ") + kDomain + " a,b");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return syncRows().size() == 2; }));
    auto rows = syncRows();
    ASSERT_TRUE(rows[0].messageID);
    // Two keys and one identifier: both travel in the same message.
    EXPECT_EQ(rows[0].messageID, rows[1].messageID);
    EXPECT_EQ(messageKind(*rows[0].messageID), 0);

    ASSERT_TRUE(phone_->setLinkUp(true));
    auto message = awaitType(kUserDefaultsMsg);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->priority, companion::kPriorityDefault);
    EXPECT_TRUE(flag(*message, companion::kSendMessageOptionNonWakingKey));
    EXPECT_TRUE(flag(*message, companion::kSendMessageOptionBypassTandrelKey));
    EXPECT_FALSE(flag(*message, companion::kSendMessageOptionEnforceRemoteTimeoutsKey));
    // The identifier joins the domain and its keys, here "UserDefaults/com.example.d|a|b", so a
    // sync of other keys gets a different one.
    EXPECT_EQ(optionOf(*message, companion::kSendMessageOptionQueueOneIdentifierKey)->stringOr(""), std::string("UserDefaults/") + kDomain + "|a|b");
    auto decoded = decodeDefaults(*message);
    ASSERT_EQ(decoded->keysCount(), 2u);
    // The message carries one timestamp for all its keys; it is there on account of the two-way
    // key "b", as a message with "a" alone has none.
    EXPECT_TRUE(decoded->hasTimestamp());
    EXPECT_EQ(decoded->keyAtIndex(0)->key(), "a");
    EXPECT_FALSE(decoded->keyAtIndex(0)->hasTwoWaySync());
    EXPECT_TRUE(decoded->keyAtIndex(1)->twoWaySync());
    EXPECT_EQ(common::plist::read(*decoded->keyAtIndex(0)->value()).value(), Value(1));

    EXPECT_TRUE(platform::testkit::waitUntil([&] { return syncRows().empty(); })) << "the delivery report untracks the keys";
    auto cache = common::plist::readFile(device_->host(pairingStore() + "/TikloPreferencesSync/Cache/" + kDomain));
    ASSERT_TRUE(cache);
    // The cache must hold the very number that was sent, since later changes to "b" are judged
    // against it.
    EXPECT_EQ(cache->find("b")->find("timestamp")->asDouble(), decoded->timestamp());
    // Class None keeps the cache readable while the device is locked.
    EXPECT_EQ(common::fs::protectionClass(device_->host(pairingStore() + "/TikloPreferencesSync/Cache")).value(),
              common::fs::ProtectionClass::None);
}

TEST_F(PrefSyncEndToEndTest, FailedDeliveriesArePendingUntilThePurgeTimerAndCodesTwentyThreeAndFourActAtOnce) {
    auto accessor = prefsync::YPSDomainAccessor::initWithDomain(prefsync::kTikloPreferencesSyncDomain);
    // Shortens the retry delay before the client first calls the daemon, so that moving the clock
    // by 2 seconds is enough to pass it.
    ASSERT_TRUE(accessor && accessor->setObject(1, "PurgeRetryDelay"));
    setValue(kDomain, "a", 1);
    setValue(kDomain, "b", "x");
    startClient();

    // Fails exactly one send on this channel; the sends after it go through.
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::Timeout, 1, std::string(kPreferencesSyncChannel)));
    call(std::string("sync ") + kDomain + " a,b");
    ASSERT_TRUE(waitForLog("failed to be delivered"));
    // After the failure both rows stay but lose their messageID, which is how a key is marked as
    // waiting for another try.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto rows = syncRows();
        return rows.size() == 2 && !rows[0].messageID && !rows[1].messageID;
    }));
    auto cache = common::plist::readFile(device_->host(pairingStore() + "/TikloPreferencesSync/Cache/" + kDomain));
    ASSERT_TRUE(cache);
    // The timestamp was cached although the delivery failed. It is kept here to show that the
    // later attempt reuses it.
    const double cached = *cache->find("b")->find("timestamp")->asDouble();

    // The purge timer re-sends by the domain road: a alone without a timestamp, b alone with it.
    ASSERT_TRUE(device_->simulator().advanceClocks(2));
    ASSERT_TRUE(waitForLog("Purge Timer fired!"));
    // Keyed by preference key, as the two messages may arrive in either order.
    std::map<std::string, std::shared_ptr<prefsync::YPSUserDefaultsMsg>> resent;
    for (int i = 0; i < 2; ++i) {
        auto message = awaitType(kUserDefaultsMsg);
        ASSERT_TRUE(message);
        auto decoded = decodeDefaults(*message);
        ASSERT_EQ(decoded->keysCount(), 1u);
        resent[*decoded->keyAtIndex(0)->key()] = decoded;
    }
    // operator[] adds a null for a missing key, so two messages for the same key fail here too.
    ASSERT_TRUE(resent["a"] && resent["b"]);
    EXPECT_FALSE(resent["a"]->hasTimestamp());
    // The moment of the change is sent, not that of the retry; a fresh timestamp would make an old
    // value look newer than it is.
    EXPECT_EQ(resent["b"]->timestamp(), cached);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return syncRows().empty(); }));

    // 23: sent again at once; 24: counted as delivered.
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::Resend, 1, std::string(kPreferencesSyncChannel)));
    call(std::string("sync ") + kDomain + " a");
    // The first send failed with Resend and the clocks were not moved, so this message did not
    // wait for the purge timer.
    auto again = awaitType(kUserDefaultsMsg);
    ASSERT_TRUE(again);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return syncRows().empty(); }));
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::AlreadyDelivered, 1, std::string(kPreferencesSyncChannel)));
    call(std::string("sync ") + kDomain + " a");
    // Merely waits until the report has been handled, by either sign of it. The next line is the
    // one that demands an empty table.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return count("failed to be delivered") == 2; }) ||
                platform::testkit::waitUntil([&] { return syncRows().empty(); }));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return syncRows().empty(); }));
    // Still the one firing from the first part: neither code left work for the timer.
    EXPECT_EQ(count("Purge Timer fired!"), 1u);
}

TEST_F(PrefSyncEndToEndTest, IncomingKeysAreWhitelistedWrittenAndAnnouncedOnce) {
    startDaemon();
    // Subscribed before the message goes out, so the posting cannot be missed.
    auto changed = device_->notification("com.example.d.changed");
    prefsync::YPSUserDefaultsMsg message;
    message.setDomain(kDomain);
    // "a" and "c" are whitelisted for the domain, "z" is not; one refused key must not cost the
    // others.
    for (auto [key, value] : {std::pair{"a", 5}, std::pair{"c", 6}, std::pair{"z", 7}}) {
        auto element = std::make_shared<prefsync::YPSUserDefaultsMsgKey>();
        element->setKey(key);
        element->setValue(plistBytes(Value(value)));
        message.addKey(element);
    }
    ASSERT_TRUE(phone_->sendProtobuf(message.data(), kUserDefaultsMsg));
    ASSERT_TRUE(waitForLog(std::string("Key (z) in domain (") + kDomain + ") not whitelisted; dropping incoming message"));
    EXPECT_TRUE(changed.get()) << "posted once the values are written";
    EXPECT_EQ(valueOf(kDomain, "a"), Value(5));
    EXPECT_EQ(valueOf(kDomain, "c"), Value(6));
    EXPECT_FALSE(valueOf(kDomain, "z"));
    // Two values changed, and both belong to the entry with this notification name, yet it is
    // posted once for the message.
    EXPECT_EQ(count("Posting (com.example.d.changed)"), 1u);

    // The same message again: the stored values already match, so nothing is written and the count
    // of postings stays at 1.
    ASSERT_TRUE(phone_->sendProtobuf(message.data(), kUserDefaultsMsg));
    ASSERT_TRUE(waitForLog("Skipping key (c) since incoming value is un-changed"));
    EXPECT_EQ(count("Posting (com.example.d.changed)"), 1u);

    // A domain that no bundle lists is refused as a whole, before its keys matter.
    prefsync::YPSUserDefaultsMsg foreign;
    foreign.setDomain("com.example.unknown");
    ASSERT_TRUE(phone_->sendProtobuf(foreign.data(), kUserDefaultsMsg));
    EXPECT_TRUE(waitForLog("Domain (com.example.unknown) not whitelisted; dropping incoming message"));

    // No domain at all: dropped, nothing bound anywhere.
    ASSERT_TRUE(phone_->sendProtobuf(common::Bytes{0x1A, 0x03, 0x0A, 0x01, 0x61}, kUserDefaultsMsg));
    EXPECT_TRUE(waitForLog("Domain ((null)) not whitelisted"));
}

TEST_F(PrefSyncEndToEndTest, TwoWayKeysApplyOnlyNewerChanges) {
    startDaemon();
    // Sends "b" as a two-way key changed at the given time; each step below varies the time
    // against the cached one.
    auto send = [&](double timestamp, const char* value) {
        prefsync::YPSUserDefaultsMsg message;
        message.setDomain(kDomain);
        message.setTimestamp(timestamp);
        auto element = std::make_shared<prefsync::YPSUserDefaultsMsgKey>();
        element->setKey("b");
        element->setTwoWaySync(true);
        element->setValue(plistBytes(Value(value)));
        message.addKey(element);
        ASSERT_TRUE(phone_->sendProtobuf(message.data(), kUserDefaultsMsg));
    };
    const std::string cacheFile = pairingStore() + "/TikloPreferencesSync/Cache/" + kDomain;
    // Reads the file anew each time and gives nothing until it has an entry for "b", so the waits
    // below also cover its creation.
    auto cachedTime = [&] {
        auto cache = common::plist::readFile(device_->host(cacheFile));
        return cache && cache->find("b") ? cache->find("b")->find("timestamp")->asDouble() : std::nullopt;
    };
    send(50, "first");  // the daemon makes the pairing's cache directory (as its own user)
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return cachedTime() == 50.0; }));
    // Puts 100 where the daemon itself had stored 50. The next message is then refused, which
    // shows that the daemon goes by the file and not by a number it remembers.
    ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(cacheFile),
                                                plistBytes(Value(Dictionary{{"b", Dictionary{{"timestamp", 100.0}}}})), 0644));
    // Equal to the cached 100 and so not newer: a tie keeps the local value.
    send(100, "old");
    ASSERT_TRUE(waitForLog(std::string("Discarding incoming setting for <") + kDomain + ", b>, local value is more recent"));
    EXPECT_EQ(valueOf(kDomain, "b"), Value("first"));
    // Half a second newer is enough; times are compared as fractions, not whole seconds.
    send(100.5, "new");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return valueOf(kDomain, "b") == Value("new"); }));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return cachedTime() == 100.5; }));

    // Ahead of the device's clock, which the daemon judges the cache by.
    const double future = platform::testkit::deviceNow().seconds + 100000;
    ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(cacheFile),
                                                plistBytes(Value(Dictionary{{"b", Dictionary{{"timestamp", future}}}})), 0644));
    // 200 is far below the cached time, but that time lies in the future and is discarded, so the
    // value is applied and 200 becomes the cached time.
    send(200, "older than the cache");
    ASSERT_TRUE(waitForLog("Discarding cached timestamp for <"));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return cachedTime() == 200.0; }));
    EXPECT_EQ(valueOf(kDomain, "b"), Value("older than the cache"));
}

TEST_F(PrefSyncEndToEndTest, AChangedPhoneBuildSyncsEveryDomainOnceTheInitialSyncIsDone) {
    setValue(kDomain, "a", 1);
    setValue(kDomain, "p.one", 2);
    setValue("com.example.cloud", "c1", 3);
    startDaemon();
    // The first build arrives before the initial sync is done, so the check is skipped and no
    // settings go out for it.
    ASSERT_TRUE(phone_->setProperties({{"SystemBuildVersion", "P1"}}));
    ASSERT_TRUE(waitForLog("Skipping Paired Device Version change check. Has not performed initial sync yet."));

    // Opens the way for the check; the build then changes from P1 to P2, which sets off the sync.
    ASSERT_TRUE(prefsync::completeInitialSync());
    ASSERT_TRUE(phone_->setProperties({{"SystemBuildVersion", "P2"}}));
    std::map<std::string, companion::IncomingMessage> byDomain;
    // One call per (cloud flag, container) group: the cloud domain, the contained one, and the
    // device's own keys of the test domain (its two-way key going alone).
    for (int i = 0; i < 4; ++i) {
        auto message = awaitType(kUserDefaultsMsg);
        ASSERT_TRUE(message);
        auto decoded = decodeDefaults(*message);
        // Tells the two messages of the test domain apart: the one with "b" alone is filed as
        // "com.example.d/b", the other under the plain domain name.
        byDomain[*decoded->domain() + (decoded->keysCount() == 1 && decoded->keyAtIndex(0)->key() == "b" ? "/b" : "")] = *message;
    }
    ASSERT_TRUE(byDomain.contains("com.example.cloud"));
    // The entry with YPSCloudEnabled carries the cloud option, while the test domain's message
    // must not.
    EXPECT_TRUE(flag(byDomain["com.example.cloud"], companion::kSendMessageOptionAllowCloudDeliveryKey));
    ASSERT_TRUE(byDomain.contains(kDomain));
    EXPECT_FALSE(flag(byDomain[kDomain], companion::kSendMessageOptionAllowCloudDeliveryKey));
    auto domain = decodeDefaults(byDomain[kDomain]);
    // A set, because the order of keys in the message is not part of the check.
    std::set<std::string> keys;
    for (std::size_t k = 0; k < domain->keysCount(); ++k) keys.insert(*domain->keyAtIndex(k)->key());
    EXPECT_EQ(keys, (std::set<std::string>{"a", "p.one"})) << "the prefix expanded; b went alone as a two-way key";
    // This test sets no value for "b" or for the contained "k", and still a message is expected
    // for each.
    EXPECT_TRUE(byDomain.contains(std::string(kDomain) + "/b"));
    EXPECT_TRUE(byDomain.contains("com.example.contained"));
    // Waited for, as the daemon stores the new build in its own time; the accessor is made and
    // synchronized anew on each try to see that write.
    EXPECT_TRUE(platform::testkit::waitUntil([] {
        auto accessor = prefsync::YPSDomainAccessor::initWithDomain(prefsync::kTikloPreferencesSyncDomain);
        return accessor && accessor->synchronize() && accessor->stringForKey("paired-device-build-version") == "P2";
    }));
}

TEST_F(PrefSyncEndToEndTest, MirroredRestrictionsReachTheProfileFrameworkFiltered) {
    startDaemon();
    namespace profiles = platform::profiles;
    // Each feature is a dictionary with its setting under "value"; here the setting is off.
    const Value off(Dictionary{{"value", false}});
    const Dictionary restrictions{{std::string(profiles::kRestrictedBoolKey),
                                   Dictionary{{"TGFeatureCameraAllowed", off}, {"TGFeatureForeignAllowed", off}}}};
    // Holds nothing the whitelist lets through: one unknown kind, and one unlisted feature of a
    // known kind.
    const Dictionary settings{{"unknownKind", Dictionary{{"x", 1}}},
                              {std::string(profiles::kRestrictedBoolKey), Dictionary{{"TGFeatureForeignAllowed", off}}}};
    prefsync::YPSTavrinMsg message;
    // The order counts: user settings come first in the array and restrictions second.
    message.setUserSettingsAndRestrictions(plistBytes(Value(common::Array{settings, restrictions})));
    ASSERT_TRUE(phone_->sendProtobuf(message.data(), kTavrinMsg));
    ASSERT_TRUE(waitForLog("TG Feature (restrictedBool, TGFeatureForeignAllowed) not whitelisted; Skipping."));
    // The profile daemon holds the filtered truth under the sync client's type and UUID.
    auto storedTruth = [&]() -> std::optional<Value> {
        auto stored = common::plist::readFile(device_->host(profiles::kSystemClientRestrictionsFilePath));
        const Value* truth = stored ? stored->find(prefsync::YPSTavrinClientID) : nullptr;
        return truth ? std::optional<Value>(*truth) : std::nullopt;
    };
    // On failure the logs of both daemons are printed, since the data passes from one to the
    // other.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return storedTruth().has_value(); })) << log() << platform::testkit::readText(device_->jobLog("com.tamsor.tavrind"));
    const Value truth = *storedTruth();
    EXPECT_EQ(*truth.stringAt(profiles::kClientRestrictionsType), "TikloPreferencesSync");
    // The first find() is not checked, so this relies on the stored entry having a truth
    // dictionary.
    const Value* restrictedBool = truth.find(profiles::kClientRestrictionsTruth)->find(profiles::kRestrictedBoolKey);
    ASSERT_TRUE(restrictedBool);
    EXPECT_TRUE(restrictedBool->find("TGFeatureCameraAllowed"));
    EXPECT_FALSE(restrictedBool->find("TGFeatureForeignAllowed")) << "a feature outside the whitelist is dropped";
    // The effective settings are written after the truth.
    EXPECT_TRUE(platform::testkit::waitUntil([] {
        return profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting("TGFeatureCameraAllowed") ==
               profiles::RestrictionManager::kNo;
    }));
    // Settings of a kind or feature outside the whitelist never reach the user's settings.
    auto userSettings = common::plist::readFile(device_->host(profiles::kSystemUserSettingsFilePath));
    // Written to pass as well when no user settings file exists, which is a valid outcome once
    // everything has been filtered out.
    EXPECT_FALSE(userSettings && userSettings->find("unknownKind"));
    const Value* userBools = userSettings ? userSettings->find(profiles::kRestrictedBoolKey) : nullptr;
    EXPECT_FALSE(userBools && userBools->find("TGFeatureForeignAllowed"));

    // The bare restrictions dictionary, not wrapped in an array, must be refused by its shape.
    message.setUserSettingsAndRestrictions(plistBytes(Value(restrictions)));
    ASSERT_TRUE(phone_->sendProtobuf(message.data(), kTavrinMsg));
    EXPECT_TRUE(waitForLog("Incoming userSettingsAndRestrictions is not an array!"));
}

TEST_F(PrefSyncEndToEndTest, BackupsCarryOnlyListedKeysAndRestoreIntoTheContainer) {
    // The folders must belong to the mobile user, because the restore below has the daemon write
    // into them.
    makeMobileFolders(std::string(kAppContainer) + "/Library/Preferences");
    auto preferences = common::prefs::Preferences::forDomainInContainer("com.example.backup", kAppContainer);
    ASSERT_TRUE(preferences && preferences->setValue("a", 9));
    startClient();
    // Asks for a listed key and an unlisted one; the message must go out with "a" alone.
    call(std::string("backup com.example.backup a,x ") + kApp);
    auto backup = awaitType(kUserDefaultsBackupMsg);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->priority, companion::kPrioritySync);
    EXPECT_FALSE(flag(*backup, companion::kSendMessageOptionNonWakingKey));
    // Ordinary syncs set both of these options and go at default priority; backups set neither and
    // go at sync priority.
    EXPECT_FALSE(flag(*backup, companion::kSendMessageOptionBypassTandrelKey));
    // Names "a" and not "x": the keys are filtered before the identifier is put together.
    EXPECT_EQ(optionOf(*backup, companion::kSendMessageOptionQueueOneIdentifierKey)->stringOr(""),
              std::string("UserDefaultsBackup/") + kApp + "|com.example.backup|a");
    prefsync::YPSUserDefaultsBackupMsg decoded;
    platform::pb::DataReader reader(backup->data);
    ASSERT_TRUE(decoded.readFrom(reader));
    ASSERT_EQ(decoded.keysCount(), 1u);
    EXPECT_EQ(decoded.keyAtIndex(0)->key(), "a");
    EXPECT_TRUE(waitForLog("<com.example.backup, x> is not backup-able"));

    // Sent back: written into the container and announced.
    ASSERT_TRUE(preferences->removeValue("a"));
    auto restored = device_->notification("com.example.backup.restored");
    ASSERT_TRUE(phone_->sendProtobuf(backup->data, kUserDefaultsBackupMsg));
    EXPECT_TRUE(restored.get());
    EXPECT_EQ(valueOf("com.example.backup", "a", kAppContainer), Value(9));

    // The same domain and key with another container: the entry has to match on the container too.
    decoded.setContainer("com.example.other");
    ASSERT_TRUE(phone_->sendProtobuf(decoded.data(), kUserDefaultsBackupMsg));
    EXPECT_TRUE(waitForLog("Domain (com.example.backup) in container (com.example.other) not restore-able"));
}

TEST_F(PrefSyncEndToEndTest, FileBackupsSendAllowedUnprotectedFilesAndRestoreBeneathTheirFolder) {
    const std::string file = std::string(kBackedFolder) + "/f.txt";
    makeMobileFolders(kBackedFolder);
    // Class None is the protection that file backup accepts; the locked file further down differs
    // in just this point.
    ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(file), std::string_view("backed"), 0644, common::fs::ProtectionClass::None));
    startClient();
    call("file " + file, "answer YES");
    // An existing file travels as a resource, with its contents in a file of its own, and not as a
    // plain message.
    auto resource = phone_->awaitMessage([](const companion::IncomingMessage& m) { return m.kind == companion::MessageKind::Resource; });
    ASSERT_TRUE(resource);
    EXPECT_EQ(resource->priority, companion::kPrioritySync);
    EXPECT_EQ(resource->metadata.find("type")->asInt64(), 3);
    EXPECT_EQ(optionOf(*resource, companion::kSendMessageOptionQueueOneIdentifierKey)->stringOr(""), "FileBackup/" + file);
    EXPECT_EQ(common::fs::readFile(resource->resourceHostPath).value(), common::Bytes({'b', 'a', 'c', 'k', 'e', 'd'}));

    // A listed path with no file behind it is still accepted, but goes out as a plain message,
    // there being no contents to send.
    call("file " + std::string(kBackedFolder) + "/missing.txt", "answer YES");
    auto plain = awaitType(kFileBackupMsg);
    ASSERT_TRUE(plain);
    const std::string locked = std::string(kBackedFolder) + "/locked.txt";
    // Within the listed folder and yet refused, because of its protection class.
    ASSERT_TRUE(common::fs::writeFileAtomically(device_->host(locked), std::string_view("x"), 0644,
                                                common::fs::ProtectionClass::UntilFirstUnlock));
    call("file " + locked, "answer NO");
    EXPECT_TRUE(waitForLog("has unsupported protection (NSFileProtectionCompleteUntilFirstUserAuthentication) for file backup purposes"));
    // Beside the listed folder and not the one listed single file, so it is refused by its path.
    call("file /private/var/mobile/Library/other.txt", "answer NO");

    // Restores: into a new folder (class none), never over a directory, through a link, or outside the list.
    pairedmessaging::KeyedArchiverUtil archiver(kTestLog);
    // Plays the phone's part of a restore: the target path goes as an archived URL in the metadata
    // and the bytes as the resource.
    auto restore = [&](const std::string& path, std::string_view bytes) {
        prefsync::YPSFileBackupMsg message;
        auto url = common::archive::ArchivedURL::fileURL(path);
        message.setFileURL(*archiver.archiveObject(&url));
        const auto source = device_->root() / "restore-source";
        ASSERT_TRUE(common::fs::writeFileAtomically(source, bytes, 0644));
        ASSERT_TRUE(phone_->sendResource(source, Value(Dictionary{{"type", 3}, {"content", message.data()}})));
    };
    // Neither "new" nor "inner" exists, so the daemon has to create both on the way.
    const std::string nested = std::string(kBackedFolder) + "/new/inner/r.txt";
    restore(nested, "restored");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return std::filesystem::exists(device_->host(nested)); }));
    // The created folder and the file are both checked, since a stricter class on either could
    // keep later backups from reading them.
    EXPECT_EQ(common::fs::protectionClass(device_->host(std::string(kBackedFolder) + "/new/inner")).value(),
              common::fs::ProtectionClass::None);
    EXPECT_EQ(common::fs::protectionClass(device_->host(nested)).value(), common::fs::ProtectionClass::None);

    // A directory already stands where the file should go; it must be left there and not cleared
    // away.
    std::filesystem::create_directories(device_->host(std::string(kBackedFolder) + "/dir"));
    restore(std::string(kBackedFolder) + "/dir", "x");
    ASSERT_TRUE(waitForLog("Failed to remove existing file at restore path"));
    EXPECT_TRUE(std::filesystem::is_directory(device_->host(std::string(kBackedFolder) + "/dir")));

    const auto outside = device_->host("/private/var/mobile/Library/outside");
    std::filesystem::create_directories(outside);
    // The path below starts with the listed folder but leads out of it through this link, so
    // comparing the text of the path is not enough to refuse it.
    std::filesystem::create_directory_symlink(outside, device_->host(std::string(kBackedFolder) + "/link"));
    restore(std::string(kBackedFolder) + "/link/escaped.txt", "x");
    // Sent after the restore through the link; its log line is the cue for both checks that no
    // file appeared.
    restore("/private/var/mobile/Library/notlisted.txt", "x");
    ASSERT_TRUE(waitForLog("File path (/private/var/mobile/Library/notlisted.txt) is not backup-able"));
    EXPECT_FALSE(std::filesystem::exists(outside / "escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(device_->host("/private/var/mobile/Library/notlisted.txt")));
}

TEST_F(PrefSyncEndToEndTest, MalformedBundlesUnentitledClientsAndUnpairedStarts) {
    setValue(kDomain, "a", 1);
    // An empty dictionary: the client runs without the entitlement.
    startClient({});
    // The client still reports "sent", so the refusal shows in the daemon's log and not in the
    // answer.
    call(std::string("sync ") + kDomain + " a");
    ASSERT_TRUE(waitForLog("Refusing synchronizeUserDefaultsDomain:keys:container:appGroupContainer:cloudEnabled: from pid"));
    EXPECT_TRUE(waitForLog("Malformed bundle plist for bundle: Malformed.bundle. Key YPSDomains expected to be of type NSArray."));
    EXPECT_TRUE(waitForLog("Detected first launch after pairing"));
    EXPECT_TRUE(platform::testkit::waitUntil([] {
        auto accessor = prefsync::YPSDomainAccessor::initWithDomain(prefsync::kTikloPreferencesSyncDomain);
        return accessor && accessor->synchronize() && accessor->stringForKey("local-device-build-version");
    })) << "paired: the first start stores the build";
    // The refused request must not have left a tracked key behind.
    EXPECT_TRUE(syncRows().empty());

    // Re-paired with another phone: the cache lives in the new pairing's store.
    ASSERT_TRUE(phone_->pairAnotherDevice());
    ASSERT_TRUE(waitForLog("Received notification: (com.tamsor.registry.did-pair)"));
    // Replaces the client without the entitlement by an entitled one, so the next sync is
    // accepted.
    startClient();
    setValue(kDomain, "b", "y");
    call(std::string("sync ") + kDomain + " b");
    ASSERT_TRUE(awaitType(kUserDefaultsMsg));
    // pairingStore() is worked out within the condition, so the file is looked for in the store of
    // the new pairing.
    EXPECT_TRUE(platform::testkit::waitUntil(
        [&] { return std::filesystem::exists(device_->host(pairingStore() + "/TikloPreferencesSync/Cache/" + kDomain)); }));
}

TEST_F(PrefSyncEndToEndTest, PendingRowsSurviveAKillAndGoOutFiveSecondsAfterTheNextStart) {
    setValue(kDomain, "a", 1);
    startClient();
    // One timeout leaves the key in the database without a message, the state that has to outlive
    // the process.
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::Timeout, 1, std::string(kPreferencesSyncChannel)));
    call(std::string("sync ") + kDomain + " a");
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto rows = syncRows();
        return rows.size() == 1 && !rows[0].messageID;
    }));
    const pid_t first = device_->listedPid(kLabel);
    // Needed before kill(): a pid of 0 would signal the test's own process group.
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // Waits until the old process is gone from the list, so that the next message starts a new one
    // instead of reaching the old.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kLabel) != first; }));

    ASSERT_TRUE(phone_->sendProtobuf({}, 7));
    // The second launch line in the same log belongs to the new process.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return count("tikloprefsyncd launched") == 2; }));
    // A timeout of zero looks at what has arrived so far: the start by itself must not send the
    // pending key.
    EXPECT_FALSE(phone_->awaitMessage([](const companion::IncomingMessage& m) { return m.type == kUserDefaultsMsg; },
                                      std::chrono::milliseconds(0)));
    // Six seconds take the clocks just past the five-second delay.
    ASSERT_TRUE(device_->simulator().advanceClocks(6));
    auto resent = awaitType(kUserDefaultsMsg);
    ASSERT_TRUE(resent);
    auto decoded = decodeDefaults(*resent);
    ASSERT_EQ(decoded->keysCount(), 1u);
    // The new process can know this key from the database alone, as no client has asked again.
    EXPECT_EQ(decoded->keyAtIndex(0)->key(), "a");
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return syncRows().empty(); }));
}

TEST_F(PrefSyncEndToEndTest, BeforeTheFirstUnlockContainerKeysWaitAndLandOnceAfterIt) {
    makeMobileFolders(std::string(kAppContainer) + "/Library/Preferences");
    auto contained = common::prefs::Preferences::forDomainInContainer("com.example.contained", kAppContainer);
    // The value the phone's message would replace; it must stay until the unlock.
    ASSERT_TRUE(contained && contained->setValue("k", "local"));
    startDaemon();
    // A passcode, then a new boot of the simulated device: locked, never unlocked since.
    ASSERT_TRUE(device_->simulator().setPasscode("1234"));
    ASSERT_EQ(device_->zidevectl({"kill", "com.tamsor.platform.device"}).status, 0);
    // Both conditions are awaited: locked alone would also fit a device that had been unlocked
    // once since boot.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto state = device_->simulator().lockState();
        return state && state->locked && !state->unlockedSinceBoot;
    }));
    // And a daemon started after that boot, which has not seen its first unlock.
    const pid_t before = device_->listedPid(kLabel);
    ASSERT_EQ(device_->zidevectl({"kill", kLabel}).status, 0);
    // A changed pid shows that the old daemon, which knew an unlocked device, is no longer the one
    // that answers.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kLabel) != before; }));

    prefsync::YPSUserDefaultsMsg message;
    message.setDomain("com.example.contained");
    auto element = std::make_shared<prefsync::YPSUserDefaultsMsgKey>();
    element->setKey("k");
    element->setValue(plistBytes(Value("from the phone")));
    message.addKey(element);
    ASSERT_TRUE(phone_->sendProtobuf(message.data(), kUserDefaultsMsg));
    ASSERT_TRUE(waitForLog("Received containerized user defaults  (com.example.app, com.example.contained, k) before first unlock (0)"));
    startClient();
    // The opposite direction in the same state: a local request for a contained key, which has to
    // wait as well.
    call(std::string("sync com.example.contained k ") + kApp);
    ASSERT_TRUE(waitForLog("Requested to mirror containerized settings (com.example.app, com.example.contained, {(k)}) before first unlock"));
    // The request is tracked in the database at once, although nothing can be sent yet.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return syncRows().size() == 1; }));
    // The phone's value was received but not written into the container.
    EXPECT_EQ(valueOf("com.example.contained", "k", kAppContainer), Value("local"));

    // A single unlock must set off both pieces of waiting work: the phone's value is written and
    // the local request is sent.
    ASSERT_TRUE(device_->simulator().unlock("1234"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return valueOf("com.example.contained", "k", kAppContainer) == Value("from the phone"); }));
    auto sent = awaitType(kUserDefaultsMsg);
    ASSERT_TRUE(sent);
    EXPECT_EQ(decodeDefaults(*sent)->domain(), "com.example.contained");
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return syncRows().empty(); }));
    // Both counts are taken before the extra notification, to compare against after it.
    const std::size_t resends = count("messageID: ((null))");
    const std::size_t heard = count("Received notification: com.tamsor.mobile.mosketd.first_unlock");
    ASSERT_TRUE(platform::notify::post(std::string(kFirstUnlockNotification)));
    // Waits until the daemon has logged the second notification; without this the next check could
    // pass before it was heard at all.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return count("Received notification: com.tamsor.mobile.mosketd.first_unlock") > heard; }));
    EXPECT_EQ(count("messageID: ((null))"), resends) << "the first-unlock tasks run once";
}

// The system-settings daemon as a client: its change handlers reach the phone through this one.
class SystemSettingsClientEndToEndTest : public PrefSyncEndToEndTest {
    // Starts the system-settings daemon in place of the profile one, with the sync daemon still
    // present; SetUp() reads this list before boot.
    std::vector<std::string> components() const override { return {"tikloprefsyncd", "tiklosystemsettingsd"}; }
};

TEST_F(SystemSettingsClientEndToEndTest, AnInvertedInterfaceChangeReachesThePhoneAsAUserDefaultsMessage) {
    // The value is stored before the notification is posted, so that whoever reacts to it reads
    // the new one.
    setValue("com.tamsor.tiklo", "invertUI", true);
    ASSERT_TRUE(platform::notify::post("com.tamsor.tiklo.invertUIChangedNotification"));
    auto message = awaitType(kUserDefaultsMsg);
    ASSERT_TRUE(message);
    auto decoded = decodeDefaults(*message);
    EXPECT_EQ(decoded->domain(), "com.tamsor.tiklo");
    ASSERT_EQ(decoded->keysCount(), 1u);
    EXPECT_EQ(decoded->keyAtIndex(0)->key(), "invertUI");
    EXPECT_EQ(common::plist::read(*decoded->keyAtIndex(0)->value()).value(), Value(true));
    EXPECT_EQ(count("Refusing"), 0u) << "the system-settings daemon holds the client entitlement";
}

TEST_F(PrefSyncEndToEndTest, WithoutAPairingEveryStartLogsTheFirstLaunchAndStoresNothing) {
    // Comes before startDaemon(), so the daemon's start already finds no pairing.
    ASSERT_TRUE(phone_->unpairDevice());
    startDaemon();
    ASSERT_TRUE(waitForLog("Detected first launch after pairing; Local build version:"));
    // Moves past the five seconds after start, when the delayed work is due.
    ASSERT_TRUE(device_->simulator().advanceClocks(6));
    ASSERT_TRUE(waitForLog("Skipping Paired Device Version change check. Not paired."));
    // No build is stored without a pairing, so the next start again looks like the first.
    EXPECT_FALSE(prefsync::YPSDomainAccessor::initWithDomain(prefsync::kTikloPreferencesSyncDomain)->stringForKey("local-device-build-version"));
}

TEST_F(PrefSyncEndToEndTest, BlockUntilPairedWaitsForThePairingNotice) {
    ASSERT_TRUE(phone_->unpairDevice());
    // Waits until this process's own registry shows no active device; otherwise blockUntilPaired()
    // could find the old pairing and return at once.
    ASSERT_TRUE(platform::testkit::waitUntil([] {
        auto device = companion::PairedDeviceRegistry::shared().activePairedDevice();
        return device && !*device;
    }));
    // Both objects are shared with the block by value, so they last as long as it does even if the
    // test ends early.
    auto registry = std::make_shared<YPSDeviceRegistry>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    platform::Queue::serial("com.tamsor.prefsynctest.wait").async([registry, returned] {
        registry->blockUntilPaired();
        *returned = true;
    });
    // Sampled before pairing again, because after that the block is expected to return.
    const bool returnedWhileUnpaired = *returned;
    // Paired again whatever happened above, so that the waiting block ends with the test.
    ASSERT_TRUE(phone_->pairAnotherDevice());
    EXPECT_FALSE(returnedWhileUnpaired);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return returned->load(); }));
}

}  // namespace
}  // namespace tikloprefsyncd
