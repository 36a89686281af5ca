#include "platform/installcoordination/InstallCoordination.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/appinstall/AppInstallation.h"
#include "platform/appinstall/testing/AppFixture.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/security/Digest.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace platform::installcoordination {
namespace {

using appregistry::ApplicationWorkspace;

constexpr std::uint64_t kClient = 4;
constexpr const char* kApp = "com.tamsor.TikloMusic";

// What the observer heard: "completed" or "canceled <client> <code>".
class RecordingObserver final : public CoordinatorObserver {
public:
    void coordinatorDidCompleteSuccessfully(const std::shared_ptr<Coordinator>&) override { add("completed"); }
    void coordinatorCanceledWithReason(const std::shared_ptr<Coordinator>&, const common::Error& reason,
                                       std::uint64_t client) override {
        add("canceled " + std::to_string(client) + " " + std::to_string(reason.code()));
    }
    std::optional<std::string> next() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !heard_.empty(); })) return std::nullopt;
        std::string first = heard_.front();
        heard_.erase(heard_.begin());
        return first;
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
};

class InstallCoordinationTest : public ::testing::Test {
protected:
    std::shared_ptr<Coordinator> coordinator() {
        auto made = Coordinator::coordinatorForAppWithBundleID(kApp, kClient, true);
        EXPECT_TRUE(made) << made.error().description();
        made->first->setObserver(observer_);
        return made->first;
    }
    // The app's archive as the asset server holds it, hashed whole.
    common::Bytes archive() {
        const std::string folder = "/private/var/tmp/asset";
        EXPECT_TRUE(appinstall::testing::AppFixture(kApp).name("Music").writePackage(folder));
        return zipextract::testing::buildZip(zipextract::testing::entriesOfFolder(common::fs::hostPath(folder)));
    }
    std::shared_ptr<PromisedFlumexTransfer> transfer(const common::Bytes& zip) {
        auto made = PromisedFlumexTransfer::initWithName(
            kApp, kClient,
            {{std::string(zipextract::kOptionsHashType), std::string(zipextract::kHashTypeSHA256)},
             {std::string(zipextract::kOptionsHashesArray),
              common::Array{hex(security::digest(security::DigestAlgorithm::Sha256, zip))}},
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
    static common::Result<void> stream(PromisedFlumexTransfer& into, const common::Bytes& zip) {
        std::promise<common::Result<bool>> supplied;
        into.supplyBytes(zip, [&](common::Result<bool> complete) { supplied.set_value(std::move(complete)); });
        TRY(supplied.get_future().get());
        std::promise<common::Result<void>> finished;
        into.finishStream([&](common::Result<void> done) { finished.set_value(std::move(done)); });
        return finished.get_future().get();
    }
    void promiseAllButTheAsset(Coordinator& made) {
        ASSERT_TRUE(made.setPlaceholderPromise(Placeholder::placeholderForRemovableSystemAppWithBundleID(kApp, kClient, 1).value()));
        ASSERT_TRUE(made.setInitialODRAssetPromises({}));
        ASSERT_TRUE(made.setInstallOptions({1, 1, true}));
    }

    common::testing::TempDeviceRoot root_;
    std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

TEST_F(InstallCoordinationTest, AFulfilledCoordinatorInstallsTheRemovableSystemApp) {
    auto made = coordinator();
    auto again = Coordinator::coordinatorForAppWithBundleID(kApp, 9, true);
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

    const common::Bytes zip = archive();
    auto asset = transfer(zip);
    ASSERT_TRUE(made->setAppAssetPromise(asset));
    EXPECT_FALSE(made->appAssetPromise().value()->isComplete());
    ASSERT_TRUE(stream(*asset, zip));
    EXPECT_EQ(observer_->next(), "completed");
    auto installed = ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kApp);
    ASSERT_TRUE(installed);
    EXPECT_FALSE(installed->isPlaceholder);
    EXPECT_EQ(installed->applicationType, appregistry::kSystemApplicationType);
    EXPECT_TRUE(made->isComplete());
    EXPECT_FALSE(made->error());
    std::size_t left = 0;
    ASSERT_TRUE(Coordinator::enumerateCoordinators([&](const auto&, bool&) { ++left; }));
    EXPECT_EQ(left, 0u);
}

TEST_F(InstallCoordinationTest, ACancelEndsTheCoordinatorWithItsReasonAndTakesThePlaceholder) {
    auto made = coordinator();
    promiseAllButTheAsset(*made);
    const common::Error reason("QFYErrorDomain", 1, "Failed to find asset");
    ASSERT_TRUE(made->cancelForReason(reason, kClient));
    EXPECT_EQ(observer_->next(), "canceled 4 1");
    EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kApp));
    ASSERT_TRUE(made->error());
    EXPECT_TRUE(made->error()->is("QFYErrorDomain", 1));
    EXPECT_FALSE(made->setInstallOptions({}));  // it has ended
    EXPECT_FALSE(made->cancelForReason(reason, kClient));
    EXPECT_TRUE(Coordinator::coordinatorForAppWithBundleID(kApp, kClient, true)->second);  // a new one
}

TEST_F(InstallCoordinationTest, AFailedInstallCancelsOnTheServicesBehalf) {
    auto made = coordinator();
    promiseAllButTheAsset(*made);
    ASSERT_TRUE(appinstall::AppInstallationForTesting::failInstalls(kApp, "BadBundle"));
    const common::Bytes zip = archive();
    auto asset = transfer(zip);
    ASSERT_TRUE(made->setAppAssetPromise(asset));
    ASSERT_TRUE(stream(*asset, zip));
    EXPECT_EQ(observer_->next(), "canceled 0 " + std::to_string(static_cast<int>(CoordinationError::InstallFailed)));
    EXPECT_FALSE(appinstall::applicationIsInstalled(kApp));
}

TEST_F(InstallCoordinationTest, OtherClientsCoordinatorsAreListedWithTheirCreatorsAndBadHashesRefused) {
    ASSERT_TRUE(CoordinationForTesting::addCoordinator("com.tamsor.TikloRadio", 7));
    std::vector<std::pair<std::string, std::uint64_t>> listed;
    ASSERT_TRUE(Coordinator::enumerateCoordinators(
        [&](const std::shared_ptr<Coordinator>& c, bool&) { listed.emplace_back(c->bundleID(), c->creatorIdentifier()); }));
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::uint64_t>>{{"com.tamsor.TikloRadio", 7}}));
    for (auto type : {zipextract::kHashTypeMD2, zipextract::kHashTypeMD4}) {
        auto refused = PromisedFlumexTransfer::initWithName(
            kApp, kClient,
            {{std::string(zipextract::kOptionsHashType), std::string(type)},
             {std::string(zipextract::kOptionsHashesArray), common::Array{"00"}},
             {std::string(zipextract::kOptionsHashedChunkSize), common::Value::uint64(1)}},
            1, 1);
        // Known names whose digests this system lacks: the first bytes fail, nothing unverified is written.
        ASSERT_TRUE(refused);
        std::promise<common::Result<bool>> supplied;
        (*refused)->supplyBytes({1}, [&](common::Result<bool> r) { supplied.set_value(std::move(r)); });
        auto answer = supplied.get_future().get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), "Invalid hash type");
    }
}

}  // namespace
}  // namespace platform::installcoordination
