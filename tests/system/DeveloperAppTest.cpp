// A developer's own app on the device ./run boots, made and installed by the README's commands
// as written there: laid out around the build's platform-signed stub, signed by the developer,
// streamed through the host link's archive conduit, which installs it, listed by the
// installation proxy, held by the app registry the home screen reads, then uninstalled.


#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"

namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::testkit::readText;
using platform::testkit::ToolResult;

constexpr const char* kSection = "## Installing an app of your own";
constexpr const char* kIdentifier = "com.example.hello";
constexpr const char* kListed = "<string>com.example.hello</string>";

// The commands of the README's section, in order: its indented lines that are not comments.
std::vector<std::string> readmeCommands() {
    const char* source = std::getenv("WRIST_SOURCE_DIR");
    std::ifstream readme(stdfs::path(source ? source : ".") / "README.md");
    std::vector<std::string> commands;
    bool inSection = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("## ", 0) == 0) inSection = line == kSection;
        if (!inSection || line.rfind("    ", 0) != 0) continue;
        const std::string command = line.substr(line.find_first_not_of(' '));
        if (!command.empty() && command[0] != '#') commands.push_back(command);
    }
    return commands;
}

bool names(const std::string& command, const char* words) { return command.find(words) != std::string::npos; }

bool registryHolds(const char* identifier) {
    return platform::appregistry::ApplicationWorkspace::defaultWorkspace()
        .applicationProxyForIdentifier(identifier, platform::appregistry::Placeholders::Exclude)
        .has_value();
}

class DeveloperAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A checkout as the README sees it: its build folder and the booted device's root.
        const char* build = std::getenv("WRIST_BUILD_DIR");
        ASSERT_TRUE(build) << "WRIST_BUILD_DIR is not set";
        checkout_ = device_.root().parent_path() / (device_.root().filename().string() + "-checkout");
        stdfs::create_directories(checkout_);
        stdfs::create_directory_symlink(build, checkout_ / "build");
        stdfs::create_directory_symlink(device_.root(), checkout_ / "device");
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "device log:\n" << readText(device_.launcherLog());
        std::error_code ec;
        stdfs::remove_all(checkout_, ec);
    }

    // The command as a developer types it at the checkout, to its end.
    ToolResult run(const std::string& command) {
        return platform::testkit::runTool({"/bin/bash", "-c", "cd '" + checkout_.string() + "' && " + command}, checkout_ / "command.out",
                                          std::chrono::seconds(60));
    }

    // What the README says to do when the device asks the wearer to trust the host: answer the
    // prompt wrist-alert lists with its alternate button (Trust).
    void trustTheHost() {
        ToolResult pending = run("device/usr/local/bin/wrist-alert list");
        ASSERT_EQ(pending.status, 0) << pending.output;
        const std::string id = pending.output.substr(0, pending.output.find('\t'));
        ASSERT_FALSE(id.empty()) << pending.output;
        ToolResult answered = run("device/usr/local/bin/wrist-alert answer " + id + " alternate");
        ASSERT_EQ(answered.status, 0) << answered.output;
    }

    platform::testkit::Device device_{{.wholeInstall = true}};
    stdfs::path checkout_;
};

// The image trusts the build's platform root, whose key stays in the build folder.
TEST_F(DeveloperAppTest, TheDeviceTrustsTheBuildsPlatformRootAndHoldsNoCopyOfItsKey) {
    ASSERT_THAT(device_.prepare(), platform::testkit::Succeeded());
    const stdfs::path authority = checkout_ / "build/sdk/authority";
    EXPECT_EQ(readText(device_.host("/System/Library/Security/CodeSigning/Anchors/Platform/BuildPlatform.pem")),
              readText(authority / "platform.pem"));
    const std::string key = readText(authority / "platform.key");
    ASSERT_THAT(key, HasSubstr("PRIVATE KEY"));
    std::error_code ec;
    for (const auto& entry : stdfs::recursive_directory_iterator(device_.root(), ec)) {
        if (!entry.is_regular_file(ec) || entry.file_size(ec) != key.size()) continue;
        EXPECT_NE(readText(entry.path()), key) << entry.path();
    }
}

TEST_F(DeveloperAppTest, TheReadmesCommandsInstallListAndUninstallAnAppOfYourOwn) {
    const std::vector<std::string> commands = readmeCommands();
    ASSERT_FALSE(commands.empty()) << "no commands under \"" << kSection << "\" in README.md";
    ASSERT_THAT(device_.boot(), platform::testkit::Succeeded());

    bool installed = false, uninstalled = false, listedAfterUninstall = false;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        ToolResult result = run(command);
        if (names(command, " pair ") && result.output.find("PairingDialogResponsePending") != std::string::npos) {
            ASSERT_NO_FATAL_FAILURE(trustTheHost());
            result = run(command);
        }
        ASSERT_EQ(result.status, 0) << result.output;
        if (names(command, " apps ") && names(command, " install ")) {
            EXPECT_THAT(result.output, HasSubstr("<string>DataComplete</string>"));
            EXPECT_TRUE(registryHolds(kIdentifier)) << "the app registry does not hold the app";
            installed = true;
        } else if (names(command, " apps ") && names(command, " uninstall ")) {
            EXPECT_FALSE(registryHolds(kIdentifier)) << "the app registry still holds the app";
            uninstalled = true;
        } else if (names(command, " apps ") && (names(command, " lookup ") || names(command, " browse"))) {
            if (uninstalled) {
                EXPECT_THAT(result.output, Not(HasSubstr(kListed)));
                listedAfterUninstall = true;
            } else if (installed) {
                EXPECT_THAT(result.output, HasSubstr(kListed));
            }
        }
    }
    EXPECT_TRUE(installed) << "the README installs no app";
    EXPECT_TRUE(uninstalled) << "the README uninstalls no app";
    EXPECT_TRUE(listedAfterUninstall) << "the README lists the apps after the uninstall";
}

}  // namespace
