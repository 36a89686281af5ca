// flumex_conduit as a host meets it: started through brockeld's StartService for a paired host,
// a setup message, then the archive's (or the file's) bytes raw on the same connection.

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "libs/codefixtures/RidarApps.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/shell/ShellControl.h"
#include "platform/shell/ShellStatus.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
#include "platform/zipextract/testing/ZipBuilder.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace flumex {
namespace {

namespace stdfs = std::filesystem;
using common::Value;
using peers::host::HostLinkConnection;
using peers::host::testing::dict;
using peers::host::testing::errorOf;
using platform::zipextract::testing::ZipItem;

constexpr const char* kService = "com.tamsor.flumex_conduit";
constexpr const char* kMediaFolder = "/private/var/mobile/Media";

common::Bytes bytesOf(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

std::string contentsOf(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ArchiveConduitTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto booted = device_.boot();
        ASSERT_TRUE(booted) << booted.error().description();
        media_ = device_.host(kMediaFolder);
        stdfs::create_directories(media_ / "Uploads");
        for (const auto& entry : stdfs::recursive_directory_iterator(media_)) (void)::lchown(entry.path().c_str(), 501, 501);
        (void)::lchown(media_.c_str(), 501, 501);
        authorities_.installAnchors();
    }
    // Sends the setup and `bytes` (then closes the host's sending side when told); the first
    // reply other than install progress.
    Value transfer(const Value& setup, const common::Bytes& bytes, bool closeAfter = false, std::vector<Value>* progress = nullptr) {
        auto host = device_.startService(kService);
        EXPECT_TRUE(host) << host.error().description();
        if (!host) return Value();
        EXPECT_TRUE(host->sendMessage(setup, common::plist::Format::Binary));
        if (!bytes.empty()) {
            EXPECT_TRUE(host->sendBytes(bytes));
        }
        if (closeAfter) ::shutdown(host->socket().get(), SHUT_WR);
        for (;;) {
            auto reply = host->receiveMessage();
            EXPECT_TRUE(reply) << reply.error().description();
            if (!reply) return Value();
            if (const Value* step = reply->find("InstallProgressDict")) {
                if (progress) progress->push_back(*step);
                continue;
            }
            last_ = std::move(*host);
            return *reply;
        }
    }

    // kestord with its helper and the container manager installs what the conduit hands over;
    // "base" holds the system's extension-point definitions.
    // The signed app zipped as a host sends it (none when it could not be made).
    std::optional<common::Bytes> signedZip(const codefixtures::RidarApp& app, const std::string& name) {
        const stdfs::path build = device_.host("/private/var/tmp/build-" + name);
        auto made = codefixtures::makeSignedRidarApp(build.string(), app, authorities_);
        EXPECT_TRUE(made) << made.error().description();
        if (!made || !codefixtures::zipRidarApp(*made, (build / "app.zip").string())) return std::nullopt;
        auto zip = common::fs::readFile(build / "app.zip");
        return zip ? std::optional<common::Bytes>(std::move(*zip)) : std::nullopt;
    }

    peers::host::testing::HostLinkDevice device_{
        {.components = {"flumex_conduit", "wrist-shelld", "base", "holletd", "KestorHelperService", "kestord"}}};
    platform::testkit::CodeSigningAuthorities authorities_;
    stdfs::path media_;
    std::optional<HostLinkConnection> last_;
};

TEST_F(ArchiveConduitTest, ZipStreamIsExtractedBelowMediaReplacingWhatWasThere) {
    stdfs::create_directories(media_ / "Uploads/pkg");
    std::ofstream(media_ / "Uploads/pkg/old.txt") << "old";
    for (const char* made : {"Uploads/pkg", "Uploads/pkg/old.txt"}) (void)::lchown((media_ / made).c_str(), 501, 501);
    const auto zip = platform::zipextract::testing::buildZip({ZipItem::folder("docs/"), ZipItem::file("docs/a.txt", bytesOf("alpha")),
                                                              ZipItem::zeros("big.bin", 3 << 20)});
    Value reply = transfer(dict({{"MediaSubdir", "Uploads/pkg"}}), zip);
    EXPECT_EQ(reply, dict({{"Status", "DataComplete"}}));
    EXPECT_EQ(contentsOf(media_ / "Uploads/pkg/docs/a.txt"), "alpha");
    EXPECT_EQ(stdfs::file_size(media_ / "Uploads/pkg/big.bin"), 3u << 20);
    EXPECT_FALSE(stdfs::exists(media_ / "Uploads/pkg/old.txt")) << "the destination is emptied first";
}

TEST_F(ArchiveConduitTest, DestinationsOutsideMediaAreRefused) {
    stdfs::create_symlink("/private/var/mobile", media_ / "out");
    struct Case {
        const char* what;
        Value setup;
        const char* error;
    } cases[] = {
        {"no destination", dict({{"UserInitiatedTransfer", true}}), "MalformedSetupMessage"},
        {"destination not a string", dict({{"MediaSubdir", Value(4)}}), "MalformedSetupMessage"},
        {"climbing out", dict({{"MediaSubdir", "../Library"}}), "InvalidPath"},
        {"climbing out deeper", dict({{"MediaSubdir", "Uploads/../../Library"}}), "InvalidPath"},
        {"the Media folder itself", dict({{"MediaSubdir", "Uploads/.."}}), "InvalidPath"},
        {"through a link that leads out", dict({{"MediaSubdir", "out/Library"}}), "InvalidPath"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(transfer(c.setup, {})), c.error) << c.what;
    EXPECT_TRUE(stdfs::exists(device_.host("/private/var/mobile/Library"))) << "nothing outside was removed";
}

TEST_F(ArchiveConduitTest, ArchivesThatWouldLeaveTheirFolderFail) {
    const std::vector<std::vector<ZipItem>> archives = {
        {ZipItem::file("../escaped.txt", bytesOf("x"))},
        {ZipItem::file("/tmp/absolute.txt", bytesOf("x"))},
        {ZipItem::link("sneaky", "../../../Library"), ZipItem::file("inside.txt", bytesOf("x"))},
    };
    for (const auto& entries : archives) {
        Value reply = transfer(dict({{"MediaSubdir", "Uploads/bad"}}), platform::zipextract::testing::buildZip(entries));
        EXPECT_EQ(errorOf(reply), "ExtractionFailed") << entries.front().path;
        EXPECT_FALSE(last_->receiveMessage()) << "no DataComplete after the error";
    }
    EXPECT_FALSE(stdfs::exists(media_ / "Uploads/escaped.txt"));
    EXPECT_FALSE(stdfs::exists(device_.host("/tmp/absolute.txt")));
}

TEST_F(ArchiveConduitTest, PassThroughWritesOneFileOfTheAnnouncedLength) {
    const common::Bytes song = bytesOf("a song of exactly thirty bytes");
    Value reply = transfer(dict({{"MediaSubdir", "Uploads/song.bin"}, {"PassThroughFileWithLength", Value(30)}}), song);
    EXPECT_EQ(reply, dict({{"Status", "DataComplete"}}));
    EXPECT_EQ(contentsOf(media_ / "Uploads/song.bin"), "a song of exactly thirty bytes");

    struct Case {
        const char* what;
        std::int64_t length;
        common::Bytes bytes;
    } cases[] = {
        {"a byte where none was announced", 0, bytesOf("x")},
        {"more than announced", 4, bytesOf("12345")},
        {"the host closed early", 10, bytesOf("12345")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(transfer(dict({{"MediaSubdir", "Uploads/short.bin"}, {"PassThroughFileWithLength", Value(c.length)}}), c.bytes, true)),
                  "ExtractionFailed")
            << c.what;
}

// The icon layout reaches the home screen before the app is installed; the app is installed by
// kestord through the registry, its bundle where the registry's record says.
TEST_F(ArchiveConduitTest, ExtractedAppIsInstalledWithProgressAfterItsIconLayout) {
    if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
    codefixtures::RidarApp demo;
    demo.identifier = "com.example.demo";
    demo.entitlements = {{"application-identifier", "TEAM.com.example.demo"}};
    const auto zip = signedZip(demo, "demo");
    ASSERT_TRUE(zip);

    std::vector<Value> progress;
    const common::Bytes layout = bytesOf("<icon layout>");
    ASSERT_TRUE(platform::testkit::waitUntil([] { return platform::shell::isShellRunning(); }));
    Value reply = transfer(dict({{"MediaSubdir", "PublicStaging/demo"},
                                 {"InstallTransferredDirectory", true},
                                 {"HomletIconLayoutData", Value(layout)}}),
                           *zip, false, &progress);
    EXPECT_EQ(reply, dict({{"Status", "DataComplete"}})) << platform::testkit::readText(device_.device().jobLog("com.tamsor.mobile.kestord"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().find("Status") ? progress.front().find("Status")->stringOr("") : "", "CreatingStagingDirectory");
    auto proxy = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier("com.example.demo");
    ASSERT_TRUE(proxy && proxy->bundleURL);
    EXPECT_TRUE(stdfs::exists(device_.host(*proxy->bundleURL + "/Ridar")));
    auto shell = platform::shell::ShellControl::list();
    ASSERT_TRUE(shell) << shell.error().description();
    EXPECT_EQ(shell->find("IconState") ? *shell->find("IconState") : Value(), Value(layout));
}

// An app kestord refuses fails the session with the install's error, and its upload is removed.
TEST_F(ArchiveConduitTest, AnAppTheInstallerRefusesFailsTheTransfer) {
    if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
    codefixtures::RidarApp unentitled;
    unentitled.identifier = "com.example.demo";  // no application-identifier
    const auto zip = signedZip(unentitled, "refused");
    ASSERT_TRUE(zip);

    std::vector<Value> progress;
    Value reply = transfer(dict({{"MediaSubdir", "PublicStaging/refused"}, {"InstallTransferredDirectory", true}}), *zip, false, &progress);
    EXPECT_EQ(errorOf(reply), "InstallationFailed");
    // kestord's own refusal reached the host as the install's last progress report.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(errorOf(progress.back()), "ApplicationVerificationFailed") << progress.back().description();
    EXPECT_EQ(progress.back().int64At("ErrorDetail"), 63);
    EXPECT_FALSE(platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationIsInstalled("com.example.demo"));
    EXPECT_FALSE(stdfs::exists(media_ / "PublicStaging/refused"));
}

}  // namespace
}  // namespace flumex
