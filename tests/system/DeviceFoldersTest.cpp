// What the booted device has on disk: the standard folders of its data volume with their owners
// and modes, as its daemons and a host use them, and the platform's state, which daemons of
// every user keep as their own users.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "libs/codefixtures/RidarApps.h"
#include "platform/contacts/ContactsConstants.h"
#include "platform/contacts/LegacyAddressBook.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
#include "platform/zipextract/testing/ZipBuilder.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace {

namespace stdfs = std::filesystem;
using common::Value;
using peers::host::testing::dict;
using platform::testkit::readText;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr const char* kMedicJob = "com.tamsor.ContactDbMedic";
constexpr std::chrono::seconds kPassWait{20};  // the doctor's start and pass on a loaded machine
// kestord (_kestord) keeps a one-time flag in root's preferences domain, which the preference
// store gives no other user a way to write: the one refusal the logs may show.
constexpr std::string_view kKnownRefusal = "setHaveUpdatedPluginContainersWithParentID: Failed to write preference";

class DeviceFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the device's daemons run as their own users: root only";
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "launcher:\n" << readText(device_.device().launcherLog()) << "\n";
    }

    // Every job's own log ("--job-logs") and the launcher's, by file name.
    std::vector<std::pair<std::string, std::string>> logs() {
        std::vector<std::pair<std::string, std::string>> found{{"launcher.log", readText(device_.device().launcherLog())}};
        std::error_code ec;
        for (const auto& entry : stdfs::directory_iterator(device_.device().jobLogFolder(), ec))
            found.emplace_back(entry.path().filename().string(), readText(entry.path()));
        return found;
    }

    // The first reply to `setup` and `bytes` sent to the archive conduit.
    Value transfer(const Value& setup, const common::Bytes& bytes) {
        auto host = device_.startService("com.tamsor.flumex_conduit");
        EXPECT_TRUE(host) << host.error().description();
        if (!host) return Value();
        EXPECT_TRUE(host->sendMessage(setup, common::plist::Format::Binary));
        EXPECT_TRUE(host->sendBytes(bytes));
        auto reply = host->receiveMessage();
        EXPECT_TRUE(reply) << reply.error().description();
        return reply ? *reply : Value();
    }

    peers::host::testing::HostLinkDevice device_{{.wholeInstall = true}};
};

common::Bytes bytesOf(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

// The folders the daemons and a host expect, made with the root; owners from its own users.
TEST_F(DeviceFoldersTest, TheDataVolumeHasItsStandardFoldersAndAHostTransfersIntoPublicStaging) {
    struct Folder {
        const char* path;
        const char* owner;
        mode_t mode;
    } folders[] = {
        {"/private/var/mobile", "mobile", 0711},
        {"/private/var/mobile/Library", "mobile", 0711},
        {"/private/var/mobile/Library/Preferences", "mobile", 0755},
        {"/private/var/mobile/Library/Caches", "mobile", 0700},
        {"/private/var/mobile/Library/Logs/CrashReporter", "mobile", 0775},
        {"/private/var/mobile/Media", "mobile", 0750},
        {"/private/var/mobile/Media/PublicStaging", "mobile", 0755},
        {"/private/var/mobile/Media/DCIM", "mobile", 0750},
        {"/private/var/root/Library/Preferences", "root", 0755},
        {"/private/var/tmp", "root", 01777},
        {"/private/var/kestord", "_kestord", 0755},
        {"/private/var/wireless/Library/Preferences", "_wireless", 0755},
    };
    for (const Folder& folder : folders) {
        SCOPED_TRACE(folder.path);
        const auto owner = common::fs::userNamed(folder.owner);
        ASSERT_TRUE(owner);
        struct stat st {};
        ASSERT_EQ(::lstat(device_.host(folder.path).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, owner->uid);
        EXPECT_EQ(st.st_gid, owner->gid);
        EXPECT_EQ(st.st_mode & 07777, folder.mode) << std::oct << (st.st_mode & 07777);
    }

    const auto zip = platform::zipextract::testing::buildZip(
        {platform::zipextract::testing::ZipItem::folder("docs/"), platform::zipextract::testing::ZipItem::file("docs/a.txt", bytesOf("alpha"))});
    EXPECT_EQ(transfer(dict({{"MediaSubdir", "PublicStaging/x"}}), zip), dict({{"Status", "DataComplete"}}));
    const stdfs::path extracted = device_.host("/private/var/mobile/Media/PublicStaging/x/docs/a.txt");
    EXPECT_EQ(readText(extracted), "alpha");
    struct stat st {};
    ASSERT_EQ(::lstat(extracted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, common::fs::kMobileUid) << "the conduit writes as the wearer";
}

// A host installs an app (the file service, the installation proxy, kestord and its helper) and
// the contacts doctor runs a pass: each keeps its state, the platform's included, as its own
// user, and no job meets a folder it may not write.
TEST_F(DeviceFoldersTest, DaemonsKeepTheirStateAsTheirOwnUsers) {
    platform::testkit::CodeSigningAuthorities authorities;
    authorities.installAnchors();
    codefixtures::RidarApp app;
    app.identifier = "com.example.demo";
    app.entitlements = {{"application-identifier", "TEAM.com.example.demo"}};
    const stdfs::path build = device_.host("/private/var/tmp/build-demo");
    const stdfs::path package = device_.host("/private/var/tmp/package-demo");
    auto made = codefixtures::makeSignedRidarApp(build.string(), app, authorities);
    ASSERT_TRUE(made) << made.error().description();
    stdfs::create_directories(package);
    ASSERT_TRUE(codefixtures::zipRidarApp(*made, (package / "demo.zip").string()));
    auto uploaded = device_.uploadToMedia(package, "PublicStaging");
    ASSERT_TRUE(uploaded) << uploaded.error().description();
    auto proxy = device_.startService("com.tamsor.kestor_proxy");
    ASSERT_TRUE(proxy) << proxy.error().description();
    auto installed = peers::host::testing::exchangeUntilDone(*proxy, dict({{"Command", "Install"}, {"PackagePath", "PublicStaging/demo.zip"}}));
    ASSERT_TRUE(installed) << installed.error().description();
    ASSERT_EQ(installed->back(), dict({{"Status", "Complete"}})) << installed->back().description();

    // The doctor's pass switches its CPU monitor off and back on as mobile; it ends once its
    // wait after the pass has passed on the device's clock.
    auto requester = platform::testkit::LineProcess::spawn({CONTACTDBMEDIC_TEST_CLIENT}, {{"com.tamsor.ContactDbMedic.client", true}},
                                                          std::pair<uid_t, gid_t>{common::fs::kMobileUid, common::fs::kMobileUid});
    ASSERT_TRUE(requester);
    requester->send("send");
    ASSERT_EQ(requester->expect("sent"), std::optional<std::string>("sent 0"));
    ASSERT_TRUE(platform::testkit::waitUntil([] {
        const auto calls = platform::contacts::legacy::AddressBook::callLog(platform::contacts::kAddressBookFolder);
        return std::find(calls.begin(), calls.end(), "close") != calls.end();
    }, kPassWait));
    ASSERT_EQ(device_.device().deviceTool({"advance-clocks", "11"}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.device().listedPid(kMedicJob) == 0; }, kPassWait));
    EXPECT_EQ(device_.device().listedExitStatus(kMedicJob), std::optional<std::string>("0"));

    const auto written = logs();
    ASSERT_THAT(written, Contains(Pair("com.tamsor.mobile.kestord.log", HasSubstr("Install"))));
    std::vector<std::string> refused;
    for (const auto& [name, text] : written) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if ((line.find("Permission denied") != std::string::npos && line.find(kKnownRefusal) == std::string::npos) ||
                line.find("CPU usage monitor") != std::string::npos)
                refused.push_back(name + ": " + line);
    }
    EXPECT_THAT(refused, IsEmpty());
}

}  // namespace
