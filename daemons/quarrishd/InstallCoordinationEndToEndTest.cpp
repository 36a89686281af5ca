// The install coordination's installs as kestord makes them: the real launcher in a temporary
// device root with kestord, its helper and the container manager; a fulfilled coordinator hands
// the streamed asset to kestord as a removable system app, and kestord's refusal cancels it on
// the coordination service's behalf.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <csignal>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "daemons/quarrishd/test/KestordInstalls.h"
#include "libs/codefixtures/SystemApps.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/install/KestorInstallerProtocol.h"
#include "platform/installcoordination/InstallCoordination.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Peer.h"
#include "platform/security/Digest.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace quarrishd {
namespace {

namespace coordination = platform::installcoordination;
using platform::appregistry::ApplicationWorkspace;

constexpr std::uint64_t kClient = 4;
constexpr const char* kApp = "com.tamsor.TikloMusic";
constexpr const char* kInstallerLabel = "com.tamsor.mobile.kestord";

// What the observer heard: "completed" or "canceled <client> <code>".
class RecordingObserver final : public coordination::CoordinatorObserver {
public:
    void coordinatorDidCompleteSuccessfully(const std::shared_ptr<coordination::Coordinator>&) override { add("completed"); }
    void coordinatorCanceledWithReason(const std::shared_ptr<coordination::Coordinator>&, const common::Error& reason,
                                       std::uint64_t client) override {
        {
            std::lock_guard lock(mutex_);
            reason_ = reason;
        }
        add("canceled " + std::to_string(client) + " " + std::to_string(reason.code()));
    }
    std::optional<std::string> next() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !heard_.empty(); })) return std::nullopt;
        std::string first = heard_.front();
        heard_.erase(heard_.begin());
        return first;
    }
    std::optional<common::Error> reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        heard_.push_back(std::move(line));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> heard_;
    std::optional<common::Error> reason_;
};

class InstallCoordinationEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "kestord runs as _kestord and its helper switches user ids: root only";
        platform::testkit::DeviceOptions options;
        // "base" holds the system's extension-point definitions.
        options.components = {"base", "holletd", "KestorHelperService", "kestord"};
        device_ = std::make_unique<platform::testkit::Device>(std::move(options));
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
        ASSERT_NO_FATAL_FAILURE(testing::prepareKestordInstalls(authorities_));
    }
    void TearDown() override {
        if (HasFailure() && device_) {
            std::ifstream in(device_->jobLog(kInstallerLabel));
            std::stringstream text;
            text << in.rdbuf();
            std::cerr << "kestord:\n" << text.str() << "\n";
        }
        device_.reset();
    }

    std::shared_ptr<coordination::Coordinator> coordinator() {
        auto made = coordination::Coordinator::coordinatorForAppWithBundleID(kApp, kClient, true);
        EXPECT_TRUE(made) << made.error().description();
        made->first->setObserver(observer_);
        return made->first;
    }
    // The removable system app's archive as the asset server holds it.
    common::Bytes archive(const codefixtures::SystemApp& app) {
        auto made = codefixtures::makeSignedRemovableSystemApp(common::fs::hostPath("/private/var/tmp/asset").string(),
                                                               common::fs::hostPath("/").string(), app, authorities_);
        EXPECT_TRUE(made) << made.error().description();
        if (!made) return {};
        // kestord reads the system's placeholders once: a new one reads this one.
        if (const pid_t pid = device_->listedPid(kInstallerLabel); pid > 0) {
            EXPECT_EQ(::kill(pid, SIGKILL), 0);
            EXPECT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kInstallerLabel) != pid; }));
        }
        auto entries = platform::zipextract::testing::entriesOfFolder(*made);
        for (auto& entry : entries) entry.path = "Payload/" + app.bundleName() + ".app/" + entry.path;
        return platform::zipextract::testing::buildZip(entries);
    }
    std::shared_ptr<coordination::PromisedFlumexTransfer> transfer(const common::Bytes& zip) {
        namespace zipextract = platform::zipextract;
        auto made = coordination::PromisedFlumexTransfer::initWithName(
            kApp, kClient,
            {{std::string(zipextract::kOptionsHashType), std::string(zipextract::kHashTypeSHA256)},
             {std::string(zipextract::kOptionsHashesArray),
              common::Array{hex(platform::security::digest(platform::security::DigestAlgorithm::Sha256, zip))}},
             {std::string(zipextract::kOptionsHashedChunkSize), common::Value::uint64(zip.size())},
             {std::string(zipextract::kOptionsDenyInvalidSymlinks), true}},
            zip.size(), 1 << 20);
        EXPECT_TRUE(made) << made.error().description();
        return *made;
    }
    static std::string hex(const common::Bytes& bytes) {
        std::string out;
        for (std::uint8_t b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
        return out;
    }
    static common::Result<void> stream(coordination::PromisedFlumexTransfer& into, const common::Bytes& zip) {
        std::promise<common::Result<bool>> supplied;
        into.supplyBytes(zip, [&](common::Result<bool> complete) { supplied.set_value(std::move(complete)); });
        TRY(supplied.get_future().get());
        std::promise<common::Result<void>> finished;
        into.finishStream([&](common::Result<void> done) { finished.set_value(std::move(done)); });
        return finished.get_future().get();
    }
    void promiseAllButTheAsset(coordination::Coordinator& made) {
        ASSERT_TRUE(made.setPlaceholderPromise(
            coordination::Placeholder::placeholderForRemovableSystemAppWithBundleID(kApp, kClient, 1).value()));
        ASSERT_TRUE(made.setInitialODRAssetPromises({}));
        ASSERT_TRUE(made.setInstallOptions({1, 1, true}));
    }

    platform::testkit::CodeSigningAuthorities authorities_;
    std::unique_ptr<platform::testkit::Device> device_;
    std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

TEST_F(InstallCoordinationEndToEndTest, AFulfilledCoordinatorInstallsTheRemovableSystemApp) {
    codefixtures::SystemApp app;
    app.identifier = kApp;
    const common::Bytes zip = archive(app);
    auto made = coordinator();
    auto again = coordination::Coordinator::coordinatorForAppWithBundleID(kApp, 9, true);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->second);
    EXPECT_EQ(again->first->uuid(), made->uuid());
    EXPECT_EQ(again->first->creatorIdentifier(), kClient);
    EXPECT_TRUE(made->isInitiating());

    promiseAllButTheAsset(*made);
    auto placeholder = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kApp);
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isPlaceholder);
    EXPECT_TRUE(made->hasPlaceholderPromise() && made->hasInstallOptions() && made->hasInitialODRAssetPromises());
    EXPECT_FALSE(made->hasAppAssetPromise());

    auto asset = transfer(zip);
    ASSERT_TRUE(made->setAppAssetPromise(asset));
    EXPECT_FALSE(made->appAssetPromise().value()->isComplete());
    ASSERT_TRUE(stream(*asset, zip));
    EXPECT_EQ(observer_->next(), "completed") << (observer_->reason() ? observer_->reason()->description() : "");
    auto installed = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kApp);
    ASSERT_TRUE(installed);
    EXPECT_FALSE(installed->isPlaceholder);
    EXPECT_EQ(installed->applicationType, platform::appregistry::kSystemApplicationType);
    ASSERT_TRUE(installed->bundleURL);
    EXPECT_EQ(installed->bundleURL->rfind("/private/var/containers/Bundle/Application/", 0), 0u) << *installed->bundleURL;
    EXPECT_TRUE(made->isComplete());
    EXPECT_FALSE(made->error());
    std::size_t left = 0;
    ASSERT_TRUE(coordination::Coordinator::enumerateCoordinators([&](const auto&, bool&) { ++left; }));
    EXPECT_EQ(left, 0u);
}

// kestord refuses an app of a system app's identifier without the system-application
// entitlement: the coordinator is cancelled by the coordination service, its placeholder gone.
TEST_F(InstallCoordinationEndToEndTest, AFailedInstallCancelsOnTheServicesBehalf) {
    codefixtures::SystemApp app;
    app.identifier = kApp;
    app.entitlements = {{"com.tamsor.private.security.container-required", true}};
    const common::Bytes zip = archive(app);
    auto made = coordinator();
    promiseAllButTheAsset(*made);
    auto asset = transfer(zip);
    ASSERT_TRUE(made->setAppAssetPromise(asset));
    ASSERT_TRUE(stream(*asset, zip));
    EXPECT_EQ(observer_->next(), "canceled 0 " + std::to_string(static_cast<int>(coordination::CoordinationError::InstallFailed)));
    auto reason = observer_->reason();
    ASSERT_TRUE(reason);
    ASSERT_TRUE(reason->underlying());
    EXPECT_EQ(reason->underlying()->code(), 81) << reason->description();
    EXPECT_EQ(reason->underlying()->localizedDescription(),
              "Identifier com.tamsor.TikloMusic is a System App, so we can't install System App with that same identifier.");
    EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationIsInstalled(kApp));
}

}  // namespace
}  // namespace quarrishd
