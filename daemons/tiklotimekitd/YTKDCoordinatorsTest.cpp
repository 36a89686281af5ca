// The two store coordinators in-process: one store per key however many ask, curation before
// anyone gets it, and lifecycle observers that hear of every store once, before the handler of
// the request that made it. The coordinators live for the process, so each run names its
// collections afresh and looks only at those.

#include <gtest/gtest.h>

#include <algorithm>

#include "daemons/tiklotimekitd/YTKDCollectionCoordinator.h"
#include "daemons/tiklotimekitd/YTKDComplicationStoreCoordinator.h"
#include "daemons/tiklotimekitd/test/TimeKitTestSupport.h"

namespace tiklotimekitd::testing {
namespace {

using Events = std::vector<std::string>;

// Everything below runs on a coordinator's callout queue (serial), which alone touches `events`;
// `snapshot` hands a copy to the test from there.
struct CalloutLog {
    // Collections of this run are named prefix + name and logged by name.
    std::string prefix = "Coordinated-" + common::Uuid::random().string() + "-";
    Events events;
    std::optional<std::string> nameOf(const std::string& identifier) const {
        if (!identifier.starts_with(prefix)) return std::nullopt;
        return identifier.substr(prefix.size());
    }
    void snapshot(const platform::testkit::Future<Events>& into) const { into.set(events); }
};

class CollectionObserver final : public YTKDCollectionLifecycleObserver {
public:
    explicit CollectionObserver(std::shared_ptr<CalloutLog> log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}
    void collectionStoreHasBeenCreated(std::shared_ptr<YTKDCollectionStore> store) override {
        if (auto name = log_->nameOf(store->collectionIdentifier())) log_->events.push_back(name_ + " created " + *name);
    }
    void collectionStoreWillBePurged(std::shared_ptr<YTKDCollectionStore>) override { log_->events.push_back(name_ + " purged"); }

private:
    std::shared_ptr<CalloutLog> log_;
    std::string name_;
};

class ComplicationObserver final : public YTKDComplicationCollectionLifecycleObserver {
public:
    explicit ComplicationObserver(std::shared_ptr<CalloutLog> log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}
    void complicationCollectionStoreHasBeenCreated(std::shared_ptr<YTKDComplicationStore> store) override {
        if (auto name = log_->nameOf(store->collectionIdentifier())) log_->events.push_back(name_ + " created " + *name);
    }
    void complicationCollectionStoreWillBePurged(std::shared_ptr<YTKDComplicationStore>) override { log_->events.push_back(name_ + " purged"); }

private:
    std::shared_ptr<CalloutLog> log_;
    std::string name_;
};

// Curates by handing its completion to the test, which decides when curation ends.
class HeldCurator final : public YTKDCollectionCurator {
public:
    explicit HeldCurator(std::shared_ptr<CalloutLog> log) : log_(std::move(log)) {}
    platform::testkit::Future<std::shared_ptr<common::OnceCallback<void()>>> curating;

    void curateCollectionStore(std::shared_ptr<YTKDCollectionStore> store, common::OnceCallback<void()> completion) override {
        log_->events.push_back("curate " + log_->nameOf(store->collectionIdentifier()).value_or("?"));
        curating.set(std::make_shared<common::OnceCallback<void()>>(std::move(completion)));
    }

private:
    std::shared_ptr<CalloutLog> log_;
};

class CoordinatorsTest : public TimeKitFixture {};

TEST_F(CoordinatorsTest, CollectionStoresAreCuratedOnceAndHandedOutInOrderAfterTheObserversHeard) {
    auto& coordinator = YTKDCollectionCoordinator::sharedInstance();
    auto log = std::make_shared<CalloutLog>();
    auto early = std::make_shared<CollectionObserver>(log, "early");
    auto curator = std::make_shared<HeldCurator>(log);
    coordinator.addCollectionLifecycleObserver(early);
    coordinator.registerCurator(curator, log->prefix + "Curated");

    std::vector<std::shared_ptr<YTKDCollectionStore>> handed(2);
    for (int i = 0; i < 2; ++i)
        coordinator.checkoutStoreForCollectionIdentifier(log->prefix + "Curated", std::nullopt, [log, &handed, i](std::shared_ptr<YTKDCollectionStore> store) {
            log->events.push_back("handler " + std::to_string(i));
            handed[i] = std::move(store);
        });
    auto completion = curator->curating.get();
    ASSERT_TRUE(completion);
    std::move(**completion)();

    // Without a curator a store is marked set up and handed out at once.
    platform::testkit::Future<Events> uncurated;
    coordinator.checkoutStoreForCollectionIdentifier(log->prefix + "Plain", std::nullopt, [log, uncurated](std::shared_ptr<YTKDCollectionStore> store) {
        log->events.push_back(std::string("handler plain, set up ") + (store && store->isInitialSetupComplete() ? "yes" : "no"));
        log->snapshot(uncurated);
    });
    auto first = uncurated.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Events{"curate Curated", "early created Curated", "handler 0", "handler 1",
                              "early created Plain", "handler plain, set up yes"}));
    ASSERT_TRUE(handed[0]);
    EXPECT_EQ(handed[0], handed[1]);

    // A later observer hears of both stores, once each; a second check-out makes no store.
    auto late = std::make_shared<CollectionObserver>(log, "late");
    coordinator.addCollectionLifecycleObserver(late);
    platform::testkit::Future<Events> after;
    coordinator.checkoutStoreForCollectionIdentifier(log->prefix + "Curated", std::nullopt, [log, after, store = handed[0]](std::shared_ptr<YTKDCollectionStore> again) {
        log->events.push_back(again == store ? "same store" : "another store");
        log->snapshot(after);
    });
    auto second = after.get();
    ASSERT_TRUE(second);
    Events heardLater(second->begin() + static_cast<std::ptrdiff_t>(first->size()), second->end());
    std::sort(heardLater.begin(), heardLater.end() - 1);
    EXPECT_EQ(heardLater, (Events{"late created Curated", "late created Plain", "same store"}));
    coordinator.removeCollectionLifecycleObserver(early);
    coordinator.removeCollectionLifecycleObserver(late);
}

TEST_F(CoordinatorsTest, ComplicationStoresAreMadeOnceAndEveryObserverHearsOfEach) {
    auto& coordinator = YTKDComplicationStoreCoordinator::sharedInstance();
    auto log = std::make_shared<CalloutLog>();
    auto early = std::make_shared<ComplicationObserver>(log, "early");
    coordinator.addComplicationCollectionLifecycleObserver(early);
    const common::Uuid device = common::Uuid::random();
    std::vector<std::shared_ptr<YTKDComplicationStore>> handed;
    auto checkout = [&](const std::string& identifier, std::optional<common::Uuid> forDevice) {
        // ".." stays as it is: no store may be named by it.
        const std::string named = identifier == ".." ? identifier : log->prefix + identifier;
        coordinator.checkoutStoreForComplicationCollectionIdentifier(named, forDevice, [log, &handed, identifier](std::shared_ptr<YTKDComplicationStore> store) {
            log->events.push_back("handler " + identifier + (store ? "" : " refused"));
            if (store) handed.push_back(std::move(store));
        });
    };
    checkout("One", device);
    checkout("One", device);
    checkout("Two", std::nullopt);
    checkout("Three", device);
    checkout("..", device);
    platform::testkit::Future<Events> made;
    coordinator.checkoutStoreForComplicationCollectionIdentifier(log->prefix + "One", std::nullopt, [log, made](std::shared_ptr<YTKDComplicationStore>) {
        log->snapshot(made);
    });
    auto first = made.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Events{"early created One", "handler One", "handler One",
                              "early created Two", "handler Two", "early created Three",
                              "handler Three", "handler .. refused", "early created One"}));
    ASSERT_EQ(handed.size(), 4u);
    EXPECT_EQ(handed[0], handed[1]);
    EXPECT_NE(handed[0], handed[2]);

    // Four stores exist (one of them without a device): a late observer hears of each once.
    auto late = std::make_shared<ComplicationObserver>(log, "late");
    coordinator.addComplicationCollectionLifecycleObserver(late);
    platform::testkit::Future<Events> after;
    coordinator.checkoutStoreForComplicationCollectionIdentifier(log->prefix + "Two", std::nullopt, [log, after](std::shared_ptr<YTKDComplicationStore>) {
        log->snapshot(after);
    });
    auto second = after.get();
    ASSERT_TRUE(second);
    Events heardLater(second->begin() + static_cast<std::ptrdiff_t>(first->size()), second->end());
    std::sort(heardLater.begin(), heardLater.end());
    EXPECT_EQ(heardLater, (Events{"late created One", "late created One", "late created Three",
                                  "late created Two"}));
    coordinator.removeComplicationCollectionLifecycleObserver(early);
    coordinator.removeComplicationCollectionLifecycleObserver(late);
}

}  // namespace
}  // namespace tiklotimekitd::testing
