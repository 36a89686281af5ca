// quarrishd as the phone meets it: the real launcher in a temporary device root with the
// paired-device link's daemon; a connection request on the install channel starts the daemon,
// and the phone streams apps over the record socket. The registry, installer and purgeable
// stand-ins are scripted and read back from this process.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/quarrishd/QuarrishReceiver/QFYReceiverMessages.h"
#include "daemons/quarrishd/Shared/QFYDirectories.h"
#include "daemons/quarrishd/Shared/QFYRecordReader.h"
#include "daemons/quarrishd/Shared/QFYWYNSocketManager.h"
#include "daemons/quarrishd/test/PhoneInstallLink.h"
#include "platform/appinstall/AppInstallation.h"
#include "platform/appinstall/testing/AppFixture.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/device/Device.h"
#include "platform/purgeable/Purgeable.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace quarrishd {
namespace {

using common::Dictionary;
using common::Value;
using platform::appinstall::testing::AppFixture;
using platform::appinstall::testing::Package;
using platform::appregistry::ApplicationWorkspace;
using platform::zipextract::testing::ZipEntrySpec;
using testing::PhoneInstallLink;
using testing::resultCodeOf;

constexpr const char* kLabel = "com.tamsor.quarrishd";
constexpr const char* kApp = "com.example.wristapp";
constexpr const char* kExtension = "com.example.wristapp.watchkitextension";
constexpr const char* kGroup = "group.com.example.wristapp";
constexpr std::size_t kRecord = 512 * 1024;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Dictionary hello(std::uint64_t size, const std::string& app = kApp, bool placeholder = false) {
    return {{kQFYMessageTypeKey, Value::uint8(kQFYMessageHello)},
            {kQFYAppSizeKey, Value::uint64(size)},
            {kQFYBundleIdentifierKey, app},
            {kQFYPlaceholderKey, placeholder},
            {kQFYUserInitiatedKey, true}};
}

Dictionary typed(std::uint8_t type, Dictionary keys = {}) {
    keys[kQFYMessageTypeKey] = Value::uint8(type);
    return keys;
}

// The wrist app the phone sends: a bundle with a wrist-app extension whose group is kGroup,
// and enough resources for the archive to span records.
AppFixture wristApp() {
    AppFixture app(kApp);
    app.name("WristApp").executable(common::Bytes{'w', 'r', 'i', 's', 't'}).plugin({.bundleIdentifier = kExtension, .groups = {kGroup}});
    return app;
}

struct Archive {
    common::Bytes zip;
    std::uint64_t extractedSize = 0;
};

Archive archiveOf(const AppFixture& app, Package package, std::size_t resourceBytes) {
    const std::string folder = "/private/var/tmp/phone-side/" + app.bundleIdentifier();
    std::filesystem::remove_all(common::fs::hostPath(folder));
    const std::string bundle = package == Package::Placeholder ? folder : folder + "/Payload/" + app.bundleName();
    EXPECT_TRUE(app.writeBundle(bundle));
    auto entries = platform::zipextract::testing::entriesOfFolder(common::fs::hostPath(folder));
    for (const auto& resource : platform::zipextract::testing::sampleApp("unused", 1, resourceBytes)) {
        ZipEntrySpec spec = resource;
        spec.path = (package == Package::Placeholder ? std::string() : "Payload/" + app.bundleName() + "/") + "Resources.bin";
        entries.push_back(std::move(spec));
    }
    Archive archive;
    for (const auto& entry : entries) archive.extractedSize += entry.data.size();
    archive.zip = platform::zipextract::testing::buildZip(entries);
    return archive;
}

class QuarrishdEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::testkit::DeviceOptions options;
        options.components = {"quarrishd"};
        options.companion = true;
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(phoneRoot, kQFYInstallChannel);
            if (connected) phone_ = std::move(*connected);
            return phone_ != nullptr;
        }));
    }
    void TearDown() override {
        if (HasFailure())
            std::cerr << "launcher:\n" << readText(device_->launcherLog()) << "\nquarrishd:\n"
                      << readText(device_->jobLog(kLabel)) << "\nQuarrish.log:\n" << log() << "\n";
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
    std::string transactions() { return device_->zidevectl({"idle-state", kLabel}).output; }
    // Nothing of an app is held: no assertion, no transaction, no staging directory.
    bool nothingHeld() {
        std::error_code ec;
        const auto staging = common::fs::hostPath(kQFYStagingDirectory);
        const bool stagingEmpty = !std::filesystem::exists(staging, ec) || std::filesystem::is_empty(staging, ec);
        return assertionNames().empty() && transactions().rfind("Transactions\t0\n", 0) == 0 && stagingEmpty;
    }
    // Sends the archive in records; the first answer the daemon gave (none while it waits for more).
    common::Result<Value> stream(PhoneInstallLink& link, const common::Bytes& zip) {
        for (std::size_t at = 0; at < zip.size(); at += kRecord)
            TRY(link.sendData(common::Bytes(zip.begin() + static_cast<std::ptrdiff_t>(at),
                                            zip.begin() + static_cast<std::ptrdiff_t>(std::min(zip.size(), at + kRecord)))));
        return link.expect(kQFYMessageTransferResult);
    }

    std::unique_ptr<platform::testkit::Device> device_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
};

TEST_F(QuarrishdEndToEndTest, AnAppStreamedFromThePhoneIsInstalledWithItsPreferences) {
    const AppFixture app = wristApp();
    ASSERT_TRUE(app.prepareGroups());
    const Archive archive = archiveOf(app, Package::Customer, 1200 * 1024);
    ASSERT_GT(archive.zip.size(), 2 * kRecord);
    PhoneInstallLink phone = link();
    ASSERT_TRUE(phone.send(hello(archive.extractedSize)));
    auto accepted = phone.expect(kQFYMessageHelloResponse);
    ASSERT_TRUE(accepted) << accepted.error().description();
    EXPECT_EQ(resultCodeOf(*accepted), 0);
    EXPECT_EQ(assertionNames(), std::vector<std::string>{"com.tamsor.quarrishd.install.com.example.wristapp"});
    EXPECT_EQ(transactions().rfind("Transactions\t1\n", 0), 0u) << transactions();

    auto transferred = stream(phone, archive.zip);
    ASSERT_TRUE(transferred) << transferred.error().description();
    EXPECT_EQ(resultCodeOf(*transferred), 0);

    ASSERT_TRUE(phone.send(typed(kQFYMessageDoInstall, {{kQFYPreferencesKey, Dictionary{{"k", "v"}}}})));
    int progressMessages = 0;
    common::Result<Value> answer = phone.next();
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
    EXPECT_EQ(proxy->bundleURL->rfind(platform::appinstall::kBundleContainerRoot, 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(*proxy->bundleURL + "/Resources.bin")));
    ASSERT_EQ(proxy->fennixPlugins.size(), 1u);
    ASSERT_EQ(proxy->fennixPlugins[0].groupContainerURLs.size(), 1u);
    const auto preferences = common::plist::readFile(common::fs::hostPath(
        proxy->fennixPlugins[0].groupContainerURLs[0].path + "/Library/Preferences/" + kGroup + ".plist"));
    ASSERT_TRUE(preferences) << preferences.error().description();
    EXPECT_EQ(*preferences->find("k"), Value("v"));
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return nothingHeld(); })) << transactions();
}

}  // namespace
}  // namespace quarrishd
