// quarrishd as the phone meets it: the real launcher in a temporary device root with the
// paired-device link's daemon; a connection request on the install channel starts the daemon,
// and the phone streams apps over the record socket; kestord, its helper and the container
// manager install. The registry and purgeable stand-ins are scripted and read back from this
// process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "daemons/quarrishd/QuarrishReceiver/QFYReceiverMessages.h"
#include "daemons/quarrishd/Shared/QFYDirectories.h"
#include "daemons/quarrishd/Shared/QFYErrors.h"
#include "daemons/quarrishd/Shared/QFYRecordReader.h"
#include "daemons/quarrishd/Shared/QFYWYNSocketManager.h"
#include "daemons/quarrishd/test/KestordInstalls.h"
#include "daemons/quarrishd/test/PhoneInstallLink.h"
#include "libs/codefixtures/RidarApps.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistry/InstallOptions.h"
#include "platform/device/Device.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/purgeable/Purgeable.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace quarrishd {
namespace {

using common::Dictionary;
using common::Value;
using codefixtures::RidarApp;
using platform::appregistry::ApplicationWorkspace;
using platform::zipextract::testing::ZipItem;
using testing::PhoneInstallLink;
using testing::resultCodeOf;

constexpr const char* kLabel = "com.tamsor.quarrishd";
constexpr const char* kApp = "com.example.wristapp";
constexpr const char* kGroup = "group.com.example.wristapp";
// Archives are cut into data records of 512 KiB, 524288 bytes. The test of a record too large
// announces 600 KiB, so this has to stay below what the daemon accepts.
constexpr std::size_t kRecord = 512 * 1024;

// A file that cannot be opened reads as empty text, so a log that does not exist yet can be
// searched or printed like any other.
std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A complete hello. The refusal cases start from it and drop or replace one key or more, so every
// key the receiver insists on has to be present here. The size is that of the extracted files, not
// of the zip.
Dictionary hello(std::uint64_t size, const std::string& app = kApp, bool placeholder = false) {
    return {{kQFYMessageTypeKey, Value::uint8(kQFYMessageHello)},
            {kQFYAppSizeKey, Value::uint64(size)},
            {kQFYBundleIdentifierKey, app},
            {kQFYPlaceholderKey, placeholder},
            {kQFYUserInitiatedKey, true}};
}

// The type is written last and so wins over a "T" already in the keys.
Dictionary typed(std::uint8_t type, Dictionary keys = {}) {
    keys[kQFYMessageTypeKey] = Value::uint8(type);
    return keys;
}

// The wrist app the phone sends: a signed ridar app whose extension has the group kGroup.
RidarApp wristApp() {
    RidarApp app;
    app.identifier = kApp;
    app.entitlements = {{"application-identifier", "TEAM.com.example.wristapp"}};
    app.extensionEntitlements = {{"com.tamsor.security.application-groups", Value(common::Array{Value(kGroup)})}};
    return app;
}

// The zip as it is streamed and the sum of its entries' uncompressed sizes, which is what the
// hello announces.
struct Archive {
    common::Bytes zip;
    std::uint64_t extractedSize = 0;
};

enum class Package { Customer, Placeholder };

// The app signed with "Resources.bin" of that many bytes (enough for the archive to span
// records), zipped as the phone sends it: under "Payload/", or the bundle itself for a placeholder.
Archive archiveOf(RidarApp app, Package package, std::size_t resourceBytes, platform::testkit::CodeSigningAuthorities& authorities) {
    // Only the bytes of the sample's first entry are taken; the sample's own name does not reach
    // the app.
    const auto resource = platform::zipextract::testing::sampleApp("unused", 1, resourceBytes).front().data;
    app.resources.insert_or_assign("Resources.bin", Value(std::string(resource.begin(), resource.end())));
    const std::string folder = "/private/var/tmp/phone-side/" + app.identifier;
    auto made = codefixtures::makeSignedRidarApp(common::fs::hostPath(folder).string(), app, authorities);
    // The function returns a value, so a fatal ASSERT cannot be used in it. The expectation
    // records the failure and the return below keeps the failed result from being dereferenced;
    // the caller gets an empty archive.
    EXPECT_TRUE(made) << made.error().description();
    if (!made) return {};
    auto entries = platform::zipextract::testing::entriesOfFolder(*made);
    // An entry "Info.plist" becomes "Payload/Ridar.app/Info.plist"; a placeholder's entries keep
    // their paths relative to the bundle.
    if (package == Package::Customer)
        for (auto& entry : entries) entry.path = "Payload/Ridar.app/" + entry.path;
    Archive archive;
    for (const auto& entry : entries) archive.extractedSize += entry.data.size();
    archive.zip = platform::zipextract::testing::buildZip(entries);
    return archive;
}

// Boots a whole device for each test and plays the phone against it. The answers on the link show
// what the daemon says; the registry, the simulator, the logs and the file system show what it
// did. Cleanup may still be running when an answer arrives, so the tests poll nothingHeld()
// instead of checking it once.
class QuarrishdEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves device_ and phone_ null and the test body does not run, but TearDown
        // still does, which is why it checks device_.
        if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
        platform::testkit::DeviceOptions options;
        // "base" holds the system's extension-point definitions.
        options.components = {"quarrishd", "base", "holletd", "KestorHelperService", "kestord"};
        options.companion = true;
        options.linkComponents = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        // The phone's own installs (the placeholders it makes) go through the registry from here.
        ASSERT_NO_FATAL_FAILURE(testing::prepareKestordInstalls(authorities_));
        const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
        // The companion side may not accept connections at once after boot. A failed attempt
        // leaves phone_ null, and the wait tries again until one succeeds or its time is up.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(phoneRoot, kQFYInstallChannel);
            if (connected) phone_ = std::move(*connected);
            return phone_ != nullptr;
        }));
    }
    void TearDown() override {
        // The logs are printed only for a failed test, and before the device is released below,
        // while its paths can still be asked for.
        if (HasFailure() && device_)
            std::cerr << "launcher:\n" << readText(device_->launcherLog()) << "\nquarrishd:\n"
                      << readText(device_->jobLog(kLabel)) << "\nQuarrish.log:\n" << log() << "\nkestord:\n"
                      << readText(device_->jobLog("com.tamsor.mobile.kestord")) << "\n";
        // The phone's connection goes before the device it is connected to.
        phone_.reset();
        device_.reset();
    }

    PhoneInstallLink link(std::string uuid = {}) {
        auto opened = PhoneInstallLink::open(*phone_, std::move(uuid));
        EXPECT_TRUE(opened) << opened.error().description();
        return std::move(*opened);
    }
    std::filesystem::path logFile() const { return common::fs::hostPath(std::string(kQFYLogDirectory) + "/Quarrish.log"); }
    std::string log() const { return readText(logFile()); }
    std::vector<std::string> assertionNames() {
        std::vector<std::string> names;
        if (auto held = device_->simulator().assertions())
            for (const auto& assertion : *held) names.push_back(assertion.name);
        return names;
    }
    // The text of the idle state, which begins with a line "Transactions", a tab and the count.
    // Tests match that beginning and print the whole text when they fail.
    std::string transactions() { return device_->zidevectl({"idle-state", kLabel}).output; }
    // Nothing of an app is held: no assertion, no transaction, no staging directory.
    bool nothingHeld() {
        std::error_code ec;
        // The staging directory may be missing altogether, which counts as empty. The rfind with
        // position 0 is a prefix test, and the newline in it makes the count exactly 0.
        const auto staging = common::fs::hostPath(kQFYStagingDirectory);
        const bool stagingEmpty = !std::filesystem::exists(staging, ec) || std::filesystem::is_empty(staging, ec);
        return assertionNames().empty() && transactions().rfind("Transactions\t0\n", 0) == 0 && stagingEmpty;
    }
    // Sends the archive in records; the first answer the daemon gave (none while it waits for more).
    common::Result<Value> stream(PhoneInstallLink& link, const common::Bytes& zip) {
        // A zip of 1300000 bytes goes out as records of 524288, 524288 and 251424 bytes; the min
        // keeps the last slice inside the buffer. A send that fails ends the function with its
        // error.
        for (std::size_t at = 0; at < zip.size(); at += kRecord)
            TRY(link.sendData(common::Bytes(zip.begin() + static_cast<std::ptrdiff_t>(at),
                                            zip.begin() + static_cast<std::ptrdiff_t>(std::min(zip.size(), at + kRecord)))));
        return link.expect(kQFYMessageTransferResult);
    }

    Archive archiveOf(const RidarApp& app, Package package, std::size_t resourceBytes) {
        // The qualified name is needed: inside the class the plain one finds this member, which
        // hides the free function.
        return quarrishd::archiveOf(app, package, resourceBytes, authorities_);
    }
    // The phone's placeholder of the app, installed through the registry.
    common::Result<void> installPlaceholder(const RidarApp& app) {
        // A path on the device. The bundle is written through hostPath, which maps it into the
        // device root, while the registry gets the device path itself.
        const std::string folder = "/private/var/tmp/phone-placeholder";
        auto made = codefixtures::makeSignedRidarApp(common::fs::hostPath(folder).string(), app, authorities_);
        if (!made) return common::fail(made.error());
        TRY(ApplicationWorkspace::defaultWorkspace().installApplication(
            folder + "/Ridar.app", {{std::string(platform::appregistry::kPackageTypeKey), std::string(platform::appregistry::kPackageTypePlaceholder)}}));
        return {};
    }

    // One set of authorities signs the streamed apps and the placeholders, and SetUp passes the
    // same set to the preparation of kestord's installs.
    platform::testkit::CodeSigningAuthorities authorities_;
    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
};

// The whole path of one app: hello, data records, transfer result, install request, progress,
// install done. Each stage is checked on the link and again on the device, and the end state must
// hold nothing of the transfer.
TEST_F(QuarrishdEndToEndTest, AnAppStreamedFromThePhoneIsInstalledWithItsPreferences) {
    const Archive archive = archiveOf(wristApp(), Package::Customer, 1200 * 1024);
    // More than 1048576 bytes of zip take at least three records, so the extractor has to carry
    // its state across record borders.
    ASSERT_GT(archive.zip.size(), 2 * kRecord);
    PhoneInstallLink phone = link();
    // The start's own work (the first app report) ends before the hello is counted.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
    ASSERT_TRUE(phone.send(hello(archive.extractedSize)));
    auto accepted = phone.expect(kQFYMessageHelloResponse);
    ASSERT_TRUE(accepted) << accepted.error().description();
    EXPECT_EQ(resultCodeOf(*accepted), 0);
    // An accepted hello takes exactly one assertion, named after the app, and one transaction.
    // Since nothing was held before the hello, both belong to it.
    EXPECT_EQ(assertionNames(), std::vector<std::string>{"com.tamsor.quarrishd.install.com.example.wristapp"});
    EXPECT_EQ(transactions().rfind("Transactions\t1\n", 0), 0u) << transactions();
    const auto data = common::fs::hostPath(kQFYDataDirectory);  // made by the daemon's start
    EXPECT_TRUE(std::filesystem::is_directory(data));
    EXPECT_EQ(std::filesystem::status(data).permissions(), std::filesystem::perms(0755));
    EXPECT_EQ(log().find("Failed to create data directory"), std::string::npos);

    auto transferred = stream(phone, archive.zip);
    ASSERT_TRUE(transferred) << transferred.error().description();
    EXPECT_EQ(resultCodeOf(*transferred), 0);

    ASSERT_TRUE(phone.send(typed(kQFYMessageDoInstall, {{kQFYPreferencesKey, Dictionary{{"k", "v"}}}})));
    int progressMessages = 0;
    common::Result<Value> answer = phone.next();
    // The number of progress messages is not fixed. The loop passes over them and stops at the
    // first other message or at an error, which the lines after it tell apart.
    for (; answer && testing::messageType(*answer) == kQFYMessageProgress; answer = phone.next()) {
        EXPECT_TRUE(answer->find(kQFYProgressKey) && answer->find(kQFYProgressKey)->isReal());
        ++progressMessages;
    }
    ASSERT_TRUE(answer) << answer.error().description();
    EXPECT_EQ(testing::messageType(*answer), kQFYMessageInstallDone) << answer->description();
    EXPECT_EQ(resultCodeOf(*answer), 0);
    EXPECT_GE(progressMessages, 1);

    auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kApp);
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(proxy->isPlaceholder);
    ASSERT_TRUE(proxy->bundleURL);
    // The bundle has to end up in a bundle container of its own, not stay in the staging directory
    // it was extracted to.
    EXPECT_EQ(proxy->bundleURL->rfind("/private/var/containers/Bundle/Application/", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(*proxy->bundleURL + "/Resources.bin")));
    ASSERT_EQ(proxy->fennixPlugins.size(), 1u);
    ASSERT_EQ(proxy->fennixPlugins[0].groupContainerURLs.size(), 1u);
    // The preferences sent with the install request are written to the group container of the
    // app's extension, in a plist named after the group, here "group.com.example.wristapp.plist".
    const auto preferences = common::plist::readFile(common::fs::hostPath(
        proxy->fennixPlugins[0].groupContainerURLs[0].path + "/Library/Preferences/" + kGroup + ".plist"));
    ASSERT_TRUE(preferences) << preferences.error().description();
    EXPECT_EQ(*preferences->find("k"), Value("v"));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
}


// Every case sends one hello over the same socket and checks the code, the mismatched
// capabilities, the log and that nothing stays held. A refusal must leave the socket usable, since
// the next case and the closing hello depend on it.
TEST_F(QuarrishdEndToEndTest, RefusedHellosHoldNothingAndTheStreamTakesANewHello) {
    using platform::purgeable::PurgeableForTesting;
    // Both helpers take the message by value, so the hello they are given is left as it was and
    // cases cannot affect one another.
    auto without = [](Dictionary message, const char* key) {
        message.erase(key);
        return message;
    };
    auto with = [](Dictionary message, const char* key, Value value) {
        message[key] = std::move(value);
        return message;
    };
    const std::uint64_t size = 1000;
    // One hello and the answer it must get. With mismatched empty, the response must not carry
    // that key at all.
    struct Case {
        const char* what;
        std::function<void()> setUp;
        Dictionary hello;
        std::int64_t code;
        std::optional<Value> mismatched;
        const char* logged;
    };
    // The order matters. One case unloads kestord and no later one loads it again, so the cases
    // after it must be refused with 15 before any capability check; a check that got no answer
    // would give 30 instead. The space limit is tested on both sides: for 1000 bytes needed, 999
    // free is refused with 12 and 1000 is accepted.
    const Case cases[] = {
        {"one byte short", [] { ASSERT_TRUE(PurgeableForTesting::setFreeBytes(999)); }, hello(size), 12, std::nullopt,
         "Need 1000 bytes to install com.example.wristapp but only have 999"},
        {"exactly enough", [] { ASSERT_TRUE(PurgeableForTesting::setFreeBytes(1000)); }, hello(size), 0, std::nullopt, ""},
        {"space service unavailable", [] { ASSERT_TRUE(PurgeableForTesting::setUnavailable(true)); }, hello(size), 13,
         std::nullopt, "App installation unavailable."},
        {"an absent capability", [] {}, with(hello(size), kQFYRequiredCapabilitiesKey, common::Array{"arm64", "telephony"}), 29,
         Value(Dictionary{{"telephony", false}}), "failed with mismatched capabilities"},
        // kestord's own block list.
        {"block-listed", [] {}, with(hello(size, "com.tamsor.Ulvo6Updater"), kQFYRequiredCapabilitiesKey, common::Array{"arm64"}), 31,
         std::nullopt, "on Kestor's blacklist"},
        {"requirements that are no list", [] {}, with(hello(size), kQFYRequiredCapabilitiesKey, 5), 29,
         Value(Dictionary{{"Bogus Capabilities Key", "Double-check Info.plist format"}}), "failed with mismatched capabilities"},
        {"the check answers none", [&] { ASSERT_EQ(device_->zidevectl({"unload", "com.tamsor.mobile.kestord"}).status, 0); },
         with(hello(size), kQFYRequiredCapabilitiesKey, common::Array{"arm64"}), 30, std::nullopt, "Failed to check capabilities"},
        {"no size", [] {}, without(hello(size), kQFYAppSizeKey), 15, std::nullopt, "did not have app size key set"},
        {"no placeholder flag", [] {}, without(hello(size), kQFYPlaceholderKey), 15, std::nullopt,
         "did not have isPlaceholder key set"},
        // No bundle identifier to check: the check that would answer none is not run.
        {"no bundle identifier", [] {}, with(without(hello(size), kQFYBundleIdentifierKey), kQFYRequiredCapabilitiesKey, 5),
         15, std::nullopt, "did not have bundle ID key set"},
        {"a path for a bundle identifier", [] {}, with(hello(size, "../x"), kQFYRequiredCapabilitiesKey, 5), 15, std::nullopt,
         "invalid bundle ID"},
    };
    PhoneInstallLink phone = link();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The scripted space service keeps its settings between cases, so both are put back before
        // the case applies its own.
        ASSERT_TRUE(PurgeableForTesting::setUnavailable(false));
        ASSERT_TRUE(PurgeableForTesting::setFreeBytes(std::nullopt));
        c.setUp();
        ASSERT_TRUE(phone.send(c.hello));
        auto response = phone.expect(kQFYMessageHelloResponse);
        ASSERT_TRUE(response) << response.error().description();
        EXPECT_EQ(resultCodeOf(*response), c.code);
        const Value* mismatched = response->find(kQFYMismatchedCapabilitiesKey);
        // A missing key becomes nullopt, so one comparison covers both a wrong value and a key
        // that should not be there.
        EXPECT_EQ(mismatched ? std::optional<Value>(*mismatched) : std::nullopt, c.mismatched);
        EXPECT_NE(log().find(c.logged), std::string::npos);
        // The accepted hello leaves an app pending, and another hello on top of it would be out of
        // turn. The phone's reset brings the receiver back to idle for the next case.
        if (c.code == 0) {
            ASSERT_TRUE(phone.send(typed(kQFYMessageReset)));
        }
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
    }
    ASSERT_TRUE(PurgeableForTesting::setUnavailable(false));
    // This hello requires no capabilities, so it is accepted although kestord is still unloaded.
    ASSERT_TRUE(phone.send(hello(size)));
    auto accepted = phone.expect(kQFYMessageHelloResponse);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(resultCodeOf(*accepted), 0);
}

// Sends messages the receiver's state does not allow, one after another on a single socket. That
// each gets its own expected answer shows that the one before it had brought the receiver back to
// idle.
TEST_F(QuarrishdEndToEndTest, MessagesOutOfTurnAreAnsweredWithAResetAndEndInState0) {
    PhoneInstallLink phone = link();
    // An ASSERT returns only from the lambda it stands in, which must therefore return void.
    auto expectReset = [&](std::int64_t code) {
        auto reset = phone.expect(kQFYMessageReset);
        ASSERT_TRUE(reset) << reset.error().description();
        EXPECT_EQ(resultCodeOf(*reset), code);
    };
    // No hello has been accepted yet, so there is no extractor to take the data: code 14, for a
    // message out of turn.
    ASSERT_TRUE(phone.sendData(common::Bytes(100, 'z')));
    expectReset(14);
    EXPECT_NE(log().find("Received data message of length 100 but not expecting zip stream."), std::string::npos);
    // A dictionary without "T" is malformed rather than out of turn, hence 15 and not 14.
    ASSERT_TRUE(phone.send({{"SZ", 1}}));
    expectReset(15);
    // A type only the wrist sends resets without a word: the next answer is the hello's.
    ASSERT_TRUE(phone.send(typed(kQFYMessageInstallDone)));
    // The receiver is idle here, and a cancel is still answered, with code 6.
    ASSERT_TRUE(phone.send(typed(kQFYMessageCancel)));
    auto cancelled = phone.expect(kQFYMessageCancelled);
    ASSERT_TRUE(cancelled) << cancelled.error().description();
    EXPECT_EQ(resultCodeOf(*cancelled), 6);

    ASSERT_TRUE(phone.send(hello(1000)));
    ASSERT_TRUE(phone.expect(kQFYMessageHelloResponse));
    // The second hello arrives while the first app is being received. It does not replace that
    // app: the answer is a reset with 14, and the first app's assertion, transaction and staging
    // directory have to go as well.
    ASSERT_TRUE(phone.send(hello(1000)));
    expectReset(14);
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
    // The reset asked kestord to remove the app's placeholder (its options are not logged).
    const std::string installer = readText(device_->jobLog("com.tamsor.mobile.kestord"));
    EXPECT_NE(installer.find("for identifier com.example.wristapp with options"), std::string::npos) << installer;
}

// Two ways a socket can end. A bad header is an error and is logged as one; a shutdown record is
// an orderly goodbye, which drops the pending app but must not log an error.
TEST_F(QuarrishdEndToEndTest, ARecordTooLargeEndsTheSocketAndAShutdownRecordResetsQuietly) {
    {
        PhoneInstallLink phone = link();
        // Only the header is sent, announcing 614400 bytes that never follow. The daemon has to
        // refuse on the announced length alone, without waiting for the payload.
        const auto header = QFYRecordHeader(kQFYRecordData, 600 * 1024);
        ASSERT_TRUE(phone.sendRaw(common::Bytes(header.begin(), header.end())));
        auto ended = phone.next();
        ASSERT_FALSE(ended);
        EXPECT_TRUE(ended.error().is(QFYErrorDomain, kQFYErrorSocketClosed)) << ended.error().description();
        EXPECT_TRUE(device_->waitForLogLine(logFile(), "Socket closed with error: QFYErrorDomain 15"));
    }
    PhoneInstallLink phone = link();
    ASSERT_TRUE(phone.send(hello(1000)));
    ASSERT_TRUE(phone.expect(kQFYMessageHelloResponse));
    // The first half of the test has already logged an error. Taking the log's length here limits
    // the checks below to what the shutdown record caused.
    const std::string before = log();
    // A shutdown record is a header with length 0 and no payload.
    const auto shutdown = QFYRecordHeader(kQFYRecordShutdown, 0);
    ASSERT_TRUE(phone.sendRaw(common::Bytes(shutdown.begin(), shutdown.end())));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
    const std::string after = log().substr(before.size());
    EXPECT_NE(after.find("Resetting state"), std::string::npos) << after;
    EXPECT_EQ(after.find("<Error>"), std::string::npos) << after;
}

TEST_F(QuarrishdEndToEndTest, HostileArchivesFailTheTransferWithNothingWrittenOutside) {
    // Extraction is bounded by the larger of the announced size and the free space. With 4096
    // bytes announced and 4194304 free, the bound is 4 MiB, and the entry of zeros, 1 GiB, is 256
    // times that.
    ASSERT_TRUE(platform::purgeable::PurgeableForTesting::setFreeBytes(4u << 20));  // bounds what a bomb may write
    using E = ZipItem;
    struct Case {
        const char* what;
        std::vector<ZipItem> entries;
    };
    // The first four cases try to leave the staging directory by name or through a link; the last
    // one tries to fill the disk. In the first case a valid entry comes before the bad one, so
    // there are extracted files to remove when the transfer fails.
    const Case cases[] = {
        {"a parent component", {E::file("Payload/ok", {'k'}), E::file("../x", {'x'})}},
        {"an absolute path", {E::file("/abs", {'x'})}},
        {"a link to the root", {E::link("Payload/root", "/")}},
        {"a link out with a file through it", {E::link("out", "../.."), E::file("out/x", {'x'})}},
        {"a gigabyte of zeros", {E::zeros("Payload/bomb", std::uint64_t(1) << 30)}},
    };
    PhoneInstallLink phone = link();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Installed again in each round, because the reset after the failed transfer removes it.
        ASSERT_TRUE(installPlaceholder(wristApp()));  // the phone made one: its progress ends
        ASSERT_TRUE(phone.send(hello(4096)));
        auto accepted = phone.expect(kQFYMessageHelloResponse);
        ASSERT_TRUE(accepted);
        ASSERT_EQ(resultCodeOf(*accepted), 0);
        auto transferred = stream(phone, platform::zipextract::testing::buildZip(c.entries));
        ASSERT_TRUE(transferred) << transferred.error().description();
        EXPECT_EQ(resultCodeOf(*transferred), 9);
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
        auto history = platform::appregistry::AppRegistrySimulator::installProgressHistory(kApp, 0);
        ASSERT_TRUE(history && !history->empty());
        // A failed transfer has to close the app's progress. If the last entry were not ended and
        // finished, the app would go on looking as if it were still installing.
        EXPECT_EQ(history->back().at("installState"), Value::int64(platform::appregistry::kInstallStateEnded));
        EXPECT_EQ(history->back().at("phaseFinished"), Value(true));
        EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationIsInstalled(kApp));  // the placeholder went with the reset
        // Places where "/abs", "../x" and "out/x" could land if they were followed, at several
        // directory levels. hostPath looks for each inside the device root.
        for (const char* outside : {"/private/var/mobile/Library/Caches/x", "/abs", "/private/var/mobile/Library/x",
                                    "/private/var/mobile/x"})
            EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(outside))) << outside;
    }
}

// kestord's refusal reaches the phone in its words, once; the placeholder goes with it.
TEST_F(QuarrishdEndToEndTest, AnInstallFailureIsReportedOnceWithTheServicesWords) {
    struct Case {
        const char* what;
        std::function<void(RidarApp&)> spoil;
        Dictionary reported;
    };
    // The first case lists no "MED", which means that a description must be present but its words
    // are not compared. The second compares every key.
    const Case cases[] = {
        {"no application-identifier", [](RidarApp& app) { app.entitlements.clear(); },
         {{"ER", 17}, {"ME", "ApplicationVerificationFailed"}, {"MEX", 63}}},
        {"not a wrist app", [](RidarApp& app) { app.extraInfo = {{"WKWristelApp", false}}; },
         {{"ER", 17},
          {"ME", "InvalidWristelApp"},
          {"MEX", 92},
          {"MED", "Wristel app being installed is missing the WKWristelApp key set to true in its Info.plist"}}},
    };
    PhoneInstallLink phone = link();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RidarApp refused = wristApp();
        c.spoil(refused);
        const Archive archive = archiveOf(refused, Package::Customer, 1000);
        // The placeholder is made from the unspoiled app, so it installs although the streamed one
        // is refused, and its removal can be checked below.
        ASSERT_TRUE(installPlaceholder(wristApp()));
        ASSERT_TRUE(phone.send(hello(archive.extractedSize)));
        ASSERT_TRUE(phone.expect(kQFYMessageHelloResponse));
        ASSERT_TRUE(stream(phone, archive.zip));
        ASSERT_TRUE(phone.send(typed(kQFYMessageDoInstall)));
        // kestord's progress until it refused.
        common::Result<Value> done = phone.next();
        while (done && testing::messageType(*done) == kQFYMessageProgress) done = phone.next();
        ASSERT_TRUE(done) << done.error().description();
        ASSERT_EQ(testing::messageType(*done), kQFYMessageInstallDone);
        // The type is already checked. What remains must equal the table exactly, so an extra key
        // fails the case just as a missing one does.
        Dictionary keys = *done->dictionary();
        keys.erase(kQFYMessageTypeKey);
        if (!c.reported.count("MED")) {
            EXPECT_TRUE(keys.count("MED")) << "kestord describes every refusal";
            keys.erase("MED");
        }
        EXPECT_EQ(Value(keys), Value(c.reported));
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
        EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationIsInstalled(kApp));
        // Exactly one install done: the next answer is the next hello's.
        ASSERT_TRUE(phone.send(hello(archive.extractedSize, "com.example.other")));
        ASSERT_TRUE(phone.expect(kQFYMessageHelloResponse));
        // Drops the hello just accepted, so that the next case starts from idle.
        ASSERT_TRUE(phone.send(typed(kQFYMessageReset)));
    }
}

// The closed socket resets the receiver, which detaches the running operation but does not stop
// it. The app must still be installed and its preferences written, with nobody left to report to.
TEST_F(QuarrishdEndToEndTest, AnInstallRunsToItsEndWhenThePhoneGoesAway) {
    const Archive archive = archiveOf(wristApp(), Package::Customer, 4096);
    PhoneInstallLink phone = link();
    ASSERT_TRUE(phone.send(hello(archive.extractedSize)));
    ASSERT_TRUE(phone.expect(kQFYMessageHelloResponse));
    ASSERT_TRUE(stream(phone, archive.zip));
    ASSERT_TRUE(phone.send(typed(kQFYMessageDoInstall, {{kQFYPreferencesKey, Dictionary{{"k", "v"}}}})));
    // No answer to the install request is read first, so the close can reach the daemon while the
    // install is still going on.
    phone.close();
    // The extension's group container, once the app is installed.
    const auto preferences = [] () -> std::optional<std::filesystem::path> {
        auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kApp);
        // Looks for the finished app only: an absent app, a placeholder or an app whose extension
        // has no group container yet gives nullopt, and the caller keeps polling.
        if (!proxy || proxy->isPlaceholder || proxy->fennixPlugins.empty() || proxy->fennixPlugins[0].groupContainerURLs.empty())
            return std::nullopt;
        return common::fs::hostPath(proxy->fennixPlugins[0].groupContainerURLs[0].path + "/Library/Preferences/" + kGroup + ".plist");
    };
    // No install done can arrive on the closed link, so the preferences file is the sign that the
    // install and the step after it are over.
    EXPECT_TRUE(platform::testkit::waitUntil([&] {
        auto path = preferences();
        auto values = path ? common::plist::readFile(*path) : common::Result<Value>(common::fail(common::Error("test", 1, "not yet")));
        return values && values->find("k") && *values->find("k") == Value("v");
    }));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
}

// The watchdog has to cover both waits for the phone: for data after the hello response, and for
// the install request after the archive has arrived. Each round opens a new link, because the
// watchdog ends the socket.
TEST_F(QuarrishdEndToEndTest, ThePhoneFallingSilentForFiveMinutesEndsTheSocket) {
    const Archive archive = archiveOf(wristApp(), Package::Customer, 1000);
    for (const bool afterTheArchive : {false, true}) {
        SCOPED_TRACE(afterTheArchive ? "after the last data record" : "after the hello response");
        PhoneInstallLink phone = link();
        ASSERT_TRUE(phone.send(hello(archive.extractedSize)));
        ASSERT_TRUE(phone.expect(kQFYMessageHelloResponse));
        if (afterTheArchive) {
            ASSERT_TRUE(stream(phone, archive.zip));
        }
        // The simulated clocks move by 299 seconds and then 2 more, 301 in all, which passes the
        // watchdog's 300 without any real waiting.
        ASSERT_TRUE(device_->simulator().advanceClocks(299));
        ASSERT_TRUE(device_->simulator().advanceClocks(2));
        auto ended = phone.next();
        ASSERT_FALSE(ended);
        // The phone sees an orderly shutdown record as its next input, not a reset message.
        EXPECT_EQ(ended.error().localizedDescription(), "Got shutdown packet");
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
        EXPECT_NE(log().find("Didn't get expected message from companion after 300 seconds. Resetting socket."),
                  std::string::npos);
    }
}

// A valid connection request always wins over the open socket, while messages that are no such
// request must neither open a socket nor stop later requests from working.
TEST_F(QuarrishdEndToEndTest, ANewConnectionRequestReplacesTheSocketAndOthersOpenNothing) {
    PhoneInstallLink first = link();
    ASSERT_TRUE(first.send(hello(1000)));
    ASSERT_TRUE(first.expect(kQFYMessageHelloResponse));
    PhoneInstallLink second = link();
    // The first link is closed from the wrist's side as soon as the second takes its place, though
    // the phone has done nothing on it.
    auto closed = first.next();
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().is(QFYErrorDomain, kQFYErrorSocketClosed)) << closed.error().description();
    // The first app was dropped with its socket, so the second stream takes a new hello.
    ASSERT_TRUE(second.send(hello(1000)));
    auto accepted = second.expect(kQFYMessageHelloResponse);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(resultCodeOf(*accepted), 0);

    // Neither message asks for a socket the daemon opens: one is a connection request with 2 as
    // its first argument, the other is not a property list. The third link then shows that the
    // daemon still listens.
    ASSERT_TRUE(phone_->sendData(testing::connectionRequest(2, common::Uuid::random().string())));
    ASSERT_TRUE(phone_->sendData(common::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}));
    PhoneInstallLink third = link();
    ASSERT_TRUE(third.send(hello(1000)));
    ASSERT_TRUE(third.expect(kQFYMessageHelloResponse));
    const std::string text = log();
    std::size_t requests = 0;
    // Each search starts one character after the last match, so every occurrence is counted once.
    // The three expected are those of the three link() calls; the request sent with 2 must not add
    // a fourth.
    for (std::size_t at = text.find("Got connection request"); at != std::string::npos; at = text.find("Got connection request", at + 1))
        ++requests;
    EXPECT_EQ(requests, 3u);
    EXPECT_NE(text.find("Error: unknown message!"), std::string::npos);
}

// A placeholder takes the same messages as a full app, but its zip holds the bundle's files
// without "Payload/", and the hello's flag has to say so.
TEST_F(QuarrishdEndToEndTest, APlaceholderInstallRegistersThePlaceholderAndLeavesProgressAlone) {
    const Archive archive = archiveOf(wristApp(), Package::Placeholder, 1000);
    PhoneInstallLink phone = link();
    ASSERT_TRUE(phone.send(hello(archive.extractedSize, kApp, true)));
    ASSERT_TRUE(phone.expect(kQFYMessageHelloResponse));
    auto transferred = stream(phone, archive.zip);
    ASSERT_TRUE(transferred);
    EXPECT_EQ(resultCodeOf(*transferred), 0);
    ASSERT_TRUE(phone.send(typed(kQFYMessageDoInstall)));
    common::Result<Value> done = phone.next();
    while (done && testing::messageType(*done) == kQFYMessageProgress) done = phone.next();
    ASSERT_TRUE(done) << done.error().description();
    EXPECT_EQ(testing::messageType(*done), kQFYMessageInstallDone);
    EXPECT_EQ(resultCodeOf(*done), 0);
    auto proxy = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kApp);
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(proxy->isPlaceholder);
    // The receiver leaves install progress alone for a placeholder, so the history must be empty,
    // unlike after the failed transfers of a full app, where it ends with a finished entry.
    EXPECT_EQ(platform::appregistry::AppRegistrySimulator::installProgressHistory(kApp, 0), std::vector<Dictionary>{});
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
}

}  // namespace
}  // namespace quarrishd
