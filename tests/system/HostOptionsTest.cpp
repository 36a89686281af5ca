// Options a host sends as numbers where a flag is meant: the platform's number type carries
// booleans and integers alike, and hosts send either. Met through the booted whole system: a
// paired host streams an app through the archive conduit, which hands it to the installer.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/StateFile.h"
#include "libs/codefixtures/RidarApps.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
#include "tests/peers/host/testing/HostLinkDevice.h"

namespace {

namespace stdfs = std::filesystem;
using common::Value;
using peers::host::HostLinkConnection;
using peers::host::testing::dict;
using peers::host::testing::errorOf;
using platform::testkit::Succeeded;

constexpr const char* kArchiveConduit = "com.tamsor.flumex_conduit";
constexpr const char* kMediaFolder = "/private/var/mobile/Media";

class HostOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
        ASSERT_THAT(device_.boot(), Succeeded());
        authorities_.installAnchors();
        // The boot's build of the app registry comes first: it would replace what an install
        // recorded meanwhile.
        ASSERT_TRUE(device_.device().waitForLogLine(device_.device().jobLog("com.tamsor.platform.appregistry.build"),
                                                    "Built the app registry's database", std::chrono::seconds(60)));
    }

    // The app signed and zipped as a host sends it.
    common::Bytes signedZip(const codefixtures::RidarApp& app) {
        const stdfs::path build = device_.host("/private/var/tmp/build-" + app.identifier);
        auto made = codefixtures::makeSignedRidarApp(build.string(), app, authorities_);
        EXPECT_THAT(made, Succeeded());
        if (!made || !codefixtures::zipRidarApp(*made, (build / "app.zip").string())) return {};
        auto zip = common::fs::readFile(build / "app.zip");
        return zip ? std::move(*zip) : common::Bytes{};
    }

    // Streams `zip` after `setup`; the conduit's first reply other than install progress, and
    // the connection it came on.
    std::pair<Value, std::optional<HostLinkConnection>> transfer(const Value& setup, const common::Bytes& zip) {
        auto host = device_.startService(kArchiveConduit);
        EXPECT_THAT(host, Succeeded());
        if (!host || !host->sendMessage(setup, common::plist::Format::Binary) || !host->sendBytes(zip)) return {};
        for (;;) {
            auto reply = host->receiveMessage();
            EXPECT_THAT(reply, Succeeded());
            if (!reply) return {};
            if (!reply->contains("InstallProgressDict")) return {std::move(*reply), std::move(*host)};
        }
    }

    peers::host::testing::HostLinkDevice device_{{.wholeInstall = true}};
    platform::testkit::CodeSigningAuthorities authorities_;
};

TEST_F(HostOptionsTest, TheArchiveConduitInstallsWhenTheHostAsksWithANumber) {
    struct Case {
        const char* what;
        const char* identifier;
        bool entitled;  // without an application-identifier the installer refuses the app
        Value install;
        const char* error;  // none: "DataComplete"
        bool installed;
        std::optional<bool> leftInMedia;  // the extracted app, where the host put it
    } cases[] = {
        {"1 installs", "com.example.one", true, Value::int64(1), nullptr, true, std::nullopt},
        {"0 only extracts", "com.example.zero", true, Value::int64(0), nullptr, false, true},
        {"1 with an app the installer refuses", "com.example.refused", false, Value::int64(1), "InstallationFailed", false, false},
    };
    const auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        codefixtures::RidarApp app;
        app.identifier = c.identifier;
        if (c.entitled) app.entitlements = {{"application-identifier", Value("TEAM." + app.identifier)}};
        const std::string folder = std::string("PublicStaging/") + c.identifier;
        auto [reply, connection] = transfer(dict({{"MediaSubdir", Value(folder)}, {"InstallTransferredDirectory", c.install}}), signedZip(app));
        ASSERT_TRUE(connection);
        if (c.error) {
            EXPECT_EQ(errorOf(reply), c.error) << reply.description();
            EXPECT_FALSE(connection->receiveMessage()) << "no success follows a failed install";
        } else {
            EXPECT_EQ(reply, dict({{"Status", "DataComplete"}}));
        }
        EXPECT_EQ(workspace.applicationIsInstalled(c.identifier), c.installed);
        if (c.leftInMedia) {
            EXPECT_EQ(stdfs::exists(device_.host(std::string(kMediaFolder) + "/" + folder + "/Payload/Ridar.app")), *c.leftInMedia);
        }
    }
}

}  // namespace
