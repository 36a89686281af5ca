/*
 * Runs a coordinator through promises, options and a cancel inside a temporary device root, then
 * checks what its observer heard and what state remains. The fixture makes coordinators for one
 * app and client and attaches one shared observer, which turns callbacks into strings that a test
 * takes out in order with a bounded wait. The second test lists a coordinator added for another
 * client, then feeds a byte to transfers whose hash types cannot be computed.
 */
#include "platform/installcoordination/InstallCoordination.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "common/testing/TempDeviceRoot.h"
#include "platform/appregistry/ApplicationWorkspace.h"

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
    // Takes the oldest unheard line. It gives none after ten seconds, so a callback that never
    // comes fails the comparison in the test instead of hanging it.
    std::optional<std::string> next() {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping and after each wakeup, so a callback that
        // arrived before this call is not missed and a spurious wakeup does not reach front() on
        // an empty list.
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !heard_.empty(); })) return std::nullopt;
        std::string first = heard_.front();
        heard_.erase(heard_.begin());
        return first;
    }

private:
    void add(std::string line) {
        // Callbacks may come on another thread than the one waiting in next(), so both sides touch
        // heard_ only under the mutex.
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
    // Leaves only the asset unpromised, so a cancel meets a coordinator that already has its
    // placeholder and options.
    void promiseAllButTheAsset(Coordinator& made) {
        ASSERT_TRUE(made.setPlaceholderPromise(Placeholder::placeholderForRemovableSystemAppWithBundleID(kApp, kClient, 1).value()));
        ASSERT_TRUE(made.setInitialODRAssetPromises({}));
        ASSERT_TRUE(made.setInstallOptions({1, 1, true}));
    }

    // Each test gets a new fixture and with it a new root. Declared first, the root is built
    // before the observer and destroyed after it.
    common::testing::TempDeviceRoot root_;
    std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
};

TEST_F(InstallCoordinationTest, ACancelEndsTheCoordinatorWithItsReasonAndTakesThePlaceholder) {
    auto made = coordinator();
    promiseAllButTheAsset(*made);
    const common::Error reason("QFYErrorDomain", 1, "Failed to find asset");
    ASSERT_TRUE(made->cancelForReason(reason, kClient));
    // The line carries both arguments of the callback: 4 is kClient, the canceling client, and 1
    // is the code of the reason.
    EXPECT_EQ(observer_->next(), "canceled 4 1");
    EXPECT_FALSE(ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kApp));
    ASSERT_TRUE(made->error());
    EXPECT_TRUE(made->error()->is("QFYErrorDomain", 1));
    EXPECT_FALSE(made->setInstallOptions({}));  // it has ended
    EXPECT_FALSE(made->cancelForReason(reason, kClient));
    EXPECT_TRUE(Coordinator::coordinatorForAppWithBundleID(kApp, kClient, true)->second);  // a new one
}

TEST_F(InstallCoordinationTest, OtherClientsCoordinatorsAreListedWithTheirCreatorsAndBadHashesRefused) {
    ASSERT_TRUE(CoordinationForTesting::addCoordinator("com.tamsor.TikloRadio", 7));
    std::vector<std::pair<std::string, std::uint64_t>> listed;
    ASSERT_TRUE(Coordinator::enumerateCoordinators(
        [&](const std::shared_ptr<Coordinator>& c, bool&) { listed.emplace_back(c->bundleID(), c->creatorIdentifier()); }));
    // The whole list is compared, so a coordinator left over from another test would fail here as
    // well as a wrong creator.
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
        // A promise can be set only once, so each hash type gets its own. The callback captures it
        // by reference, and waiting on the future below keeps it in scope until the answer has
        // come.
        std::promise<common::Result<bool>> supplied;
        (*refused)->supplyBytes({1}, [&](common::Result<bool> r) { supplied.set_value(std::move(r)); });
        auto answer = supplied.get_future().get();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().localizedDescription(), "Invalid hash type");
    }
}

}  // namespace
}  // namespace platform::installcoordination
