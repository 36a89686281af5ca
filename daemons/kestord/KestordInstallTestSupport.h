#pragma once
// The install tests' device: kestord with its helper, holletd and the system's extension-point
// definitions, an installing client, signed ridar-app fixtures and the packages made of them,
// and the calls that install them and read what came back.

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/StateFile.h"
#include "common/prefs/Preferences.h"
#include "daemons/kestord/KestordTestSupport.h"
#include "libs/codefixtures/AppBundles.h"
#include "libs/codefixtures/RidarApps.h"
#include "libs/codefixtures/Signatures.h"
#include "libs/kestorinstall/KXContainer.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/install/TransactionLog.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/parallelpatch/testing/ParallelPatchBuilder.h"
#include "platform/shell/TerminationAssertion.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/DeviceClock.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace kestor::testing {

namespace cs = platform::codesigning;
using platform::testkit::SigningAuthority;

inline constexpr const char* kPackages = "/private/var/tmp/packages";

class KestordInstallTest : public KestordDeviceTest {
protected:
    void SetUp() override {
        KestordDeviceTest::SetUp();
        if (IsSkipped()) return;
        boot(components());
        common::fs::setDeviceRootForProcess(device_->root());
        authorities_.installAnchors();
        stdfs::create_directories(host(kPackages));
        ASSERT_EQ(::chown(host(kPackages).c_str(), 33, 33), 0);
        installer_ = probeAllowed(Value(common::Array{Value("InstallForAppRegistry"), Value("UninstallForAppRegistry")}));
        firstDay_ = platform::testkit::deviceDay();
    }

    // "base" holds the system's extension-point definitions.
    virtual std::vector<std::string> components() const { return {"base", "holletd", "KestorHelperService", "kestord"}; }

    // A generation-2 ridar app (codefixtures::RidarApp) built in "<packages>/build-<identifier>".
    using Variant = codefixtures::RidarApp;
    std::string ridarApp(const std::string& identifier, common::Dictionary entitlements, common::Dictionary extraInfo = {},
                         const std::string& version = "1") {
        Variant v;
        v.extraInfo = std::move(extraInfo);
        v.version = version;
        return ridarApp(identifier, std::move(entitlements), v);
    }
    std::string ridarApp(const std::string& identifier, common::Dictionary entitlements, Variant variant) {
        variant.identifier = identifier;
        variant.entitlements = std::move(entitlements);
        const std::string folder = std::string(kPackages) + "/build-" + identifier;
        auto made = codefixtures::makeSignedRidarApp(host(folder).string(), variant, authorities_);
        EXPECT_TRUE(made) << made.error().description();
        return folder + "/Ridar.app";
    }

    // The app packed as "<name>.zip" with "Payload/", owned by kestord's user.
    std::string zip(const std::string& app, const std::string& name) {
        const std::string path = std::string(kPackages) + "/" + name + ".zip";
        auto packed = codefixtures::zipRidarApp(host(app).string(), host(path).string());
        EXPECT_TRUE(packed) << packed.error().description();
        EXPECT_EQ(::chown(host(path).c_str(), 33, 33), 0);
        return path;
    }

    // Bundles (device paths) side by side in one zip's "Payload/", owned by kestord's user.
    std::string payload(const std::vector<std::string>& bundles, const std::string& name) {
        const std::string path = std::string(kPackages) + "/" + name + ".zip";
        std::vector<std::string> hostBundles;
        for (const std::string& b : bundles) hostBundles.push_back(host(b).string());
        auto packed = codefixtures::zipPayload(hostBundles, host(path).string());
        EXPECT_TRUE(packed) << packed.error().description();
        EXPECT_EQ(::chown(host(path).c_str(), 33, 33), 0);
        return path;
    }

    struct Installed {
        std::vector<Value> progress;
        Value reply;
        bool deliveryBeforeReply = false;
    };
    Installed install(const std::string& path, common::Dictionary options = {}) {
        Installed out;
        bool delivered = false;
        for (const Value& line : run(installer_, {{pi::kInstallURL, {Value(path), Value(std::move(options))}}})) {
            if (const Value* p = line.find("Progress")) out.progress.push_back(*p);
            if (line.find("DeliveryComplete")) delivered = true;
            if (const Value* r = line.find("Reply")) {
                out.reply = *r;
                out.deliveryBeforeReply = delivered;
            }
        }
        return out;
    }
    // The receipt's entries of a successful install.
    static const common::Array& entries(const Installed& installed) {
        return *installed.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array();
    }
    static std::string legacy(const Value& reply) {
        const Value* error = reply.find(pi::kReplyErrorKey);
        auto e = error ? common::Error::fromValue(*error) : std::nullopt;
        if (!e) return "";
        const auto it = e->details().find("LegacyErrorString");
        return it == e->details().end() ? "" : std::string(it->second.stringOr(""));
    }
    // `bytes` as "<packages>/<name>.zip", owned by kestord's user.
    std::string writePackage(const common::Bytes& bytes, const std::string& name) {
        const std::string path = std::string(kPackages) + "/" + name + ".zip";
        std::ofstream(host(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(::chown(host(path).c_str(), 33, 33), 0);
        return path;
    }
    // The files of the host folder `expected` whose contents (or link targets) differ in the
    // installed bundle `installed` (a device path).
    std::vector<std::string> differencesFrom(const std::string& installed, const std::string& expected) const {
        std::vector<std::string> differences;
        for (const auto& item : platform::zipextract::testing::entriesOfFolder(host(expected))) {
            const stdfs::path a = host(installed) / item.path, b = host(expected) / item.path;
            if (item.directory) continue;
            if (!item.linkTarget.empty() ? stdfs::read_symlink(a) != stdfs::read_symlink(b)
                                         : platform::testkit::readText(a) != platform::testkit::readText(b))
                differences.push_back(item.path);
        }
        return differences;
    }
    // One call made by `client` in a process of its own, its output in "<root>/<name>.out".
    pid_t spawnCall(const std::string& client, std::string_view selector, const common::Array& arguments, const std::string& name) {
        return spawnCalls(client, "call", {{selector, arguments}}, name);
    }
    // Calls on one connection, "call" (each awaited in turn) or "pipeline" (all sent at once).
    pid_t spawnCalls(const std::string& client, const char* mode, const std::vector<Call>& calls, const std::string& name) {
        std::vector<std::string> arguments{host(client).string(), "--as", "33", mode};
        for (const Call& c : calls) {
            arguments.emplace_back(c.selector);
            arguments.push_back(argumentText(Value(c.arguments)));
        }
        return platform::testkit::spawn(arguments, {.output = device_->root() / (name + ".out")});
    }
    // The lines a spawned client printed, once it exited (killed when it does not).
    std::vector<Value> finished(pid_t client, const std::string& name) {
        const int status = platform::testkit::waitForExit(client, std::chrono::seconds(120));
        if (status == -1) ::kill(client, SIGKILL);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
        std::vector<Value> lines;
        std::istringstream text(platform::testkit::readText(device_->root() / (name + ".out")));
        for (std::string line; std::getline(text, line);)
            if (auto v = common::plist::readJson(line)) lines.push_back(*v);
        return lines;
    }
    // kestord's preferences: at most `count` install workers at a time.
    void setSimultaneousInstalls(std::int64_t count) {
        auto prefs = common::prefs::domainPath("com.tamsor.kestor", common::prefs::User::Root);
        ASSERT_TRUE(prefs);
        stdfs::create_directories(host(*prefs).parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(
            host(*prefs), *common::plist::write(Value(common::Dictionary{{"SimultaneousInstallsNumber", Value::int64(count)}}), common::plist::Format::Binary),
            0644));
    }
    // The install workers started and the most that ran at once (each start reports the count).
    struct WorkerCounts {
        std::size_t starts = 0, most = 0;
    };
    WorkerCounts installWorkers() const {
        WorkerCounts counts;
        std::istringstream log(daemonLog());
        for (std::string line; std::getline(log, line);) {
            const auto at = line.find("Install workers running: ");
            if (at == std::string::npos) continue;
            ++counts.starts;
            counts.most = std::max<std::size_t>(counts.most, std::stoul(line.substr(at + 25)));
        }
        return counts;
    }
    static std::int64_t replyCode(const std::vector<Value>& lines) {
        std::int64_t code = -1;
        for (const Value& line : lines)
            if (const Value* r = line.find("Reply")) code = errorCode(*r);
        return code;
    }
    std::string deltaPackage(const std::string& from, const std::string& to, const std::string& identifier, const std::string& sourceLine,
                             const std::string& name);
    std::string parallelPackage(const std::string& from, const std::string& to, const std::string& identifier, const std::string& name);
    bool stagingEmpty() const {
        if (!stdfs::exists(host(kStagingRoot))) return true;
        return stdfs::directory_iterator(host(kStagingRoot)) == stdfs::directory_iterator();
    }

    platform::testkit::CodeSigningAuthorities authorities_;
    std::string installer_;
    // The device's day when the test began: statistics are read from it on, so that one
    // recorded after the device's midnight counts too.
    std::int64_t firstDay_ = 0;
};

}  // namespace kestor::testing
