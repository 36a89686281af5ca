// The application store over the device's registry: the records it makes of apps, what each
// registry report records in the change log, and what its observers hear.

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/appregistry/AppRegistryControl.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/bundle/StandardPreferences.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARApplicationStore.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSYStoreSerializer.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSyncCoordinator.h"

namespace yar {
namespace {

namespace appregistry = platform::appregistry;
namespace sync = platform::companionsync;

// Logs each callback as a word in arrival order, so a test can check both how many reports reached
// the observer and which kind each was.
class HeardObserver final : public YARApplicationStoreObserver {
public:
    std::vector<std::string> heard;  // reports arrive on the test's thread here
    void applicationStoreDidChange(YARApplicationStore&) override { heard.push_back("change"); }
    void applicationStoreDidReset(YARApplicationStore&) override { heard.push_back("reset"); }
};

// Installs one fake bundle and returns the proxy the registry gave back, which the tests then hand
// to the store as a report. A failed install is noted as a test failure and yields an empty proxy,
// so the calling test runs on instead of stopping here.
appregistry::ApplicationProxy installed(const std::string& identifier, common::Dictionary info = {},
                                        const char* type = appregistry::kUserApplicationType) {
    appregistry::FakeBundle bundle;
    bundle.proxy.bundleIdentifier = identifier;
    bundle.proxy.applicationType = type;
    bundle.info = std::move(info);
    // emplace leaves an existing key alone, so a CFBundleName passed in by the caller wins over
    // the identifier.
    bundle.info.emplace("CFBundleName", identifier);
    auto proxy = appregistry::AppRegistryControl::installBundle(bundle);
    EXPECT_TRUE(proxy) << proxy.error().description();
    return proxy ? *proxy : appregistry::ApplicationProxy{};
}

class ApplicationStoreTest : public ::testing::Test {
protected:
    // The store is made without startObserving, and the tests call the registry's callbacks by
    // hand, so each test chooses what a report contains and when it comes.
    void SetUp() override {
        store_ = std::make_unique<YARApplicationStore>();
        store_->addObserver(observer_);
    }
    // Every change recorded since the store was made.
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        YARWorkspaceChangeLog& log = store_->changeLog();
        // A deletion marker is listed as its identifier with a leading "-", an app record as the
        // bare identifier, so one list shows both order and kind. If the log gives no changes for
        // the start anchor, the list stays empty.
        log.performClientWorkWithBlock([&] {
            auto result = log.changesSinceAnchor(log.startAnchor());
            if (result.changes)
                for (const Change& change : *result.changes)
                    out.push_back((dynamic_cast<sync::DeletedObject*>(change.get()) ? "-" : "") + change->objectIdentifier());
        });
        return out;
    }
    std::size_t entries() {
        std::size_t n = 0;
        store_->changeLog().performClientWorkWithBlock([&] { n = store_->changeLog().entryCount(); });
        return n;
    }

    // Declared first so that the temporary device root exists before the store is made and is
    // still there when the store is destroyed, members being destroyed in reverse order.
    common::testing::TempDeviceRoot root_;
    std::unique_ptr<YARApplicationStore> store_;
    std::shared_ptr<HeardObserver> observer_ = std::make_shared<HeardObserver>();
};

TEST_F(ApplicationStoreTest, AnAppsRecordCarriesItsSyncedKeysLocalizationsStoreNamesStateAndTags) {
    appregistry::FakeBundle bundle;
    bundle.proxy.bundleIdentifier = "com.example.maps";
    bundle.proxy.applicationType = appregistry::kSystemApplicationType;
    bundle.proxy.vendorName = "Example";
    bundle.proxy.isRestricted = true;
    bundle.proxy.isRemovedSystemApp = true;
    // No CFBundleIdentifier is given, yet the record below is expected to carry one: installing
    // the bundle adds it to the Info.plist. NotSynced is there to be filtered out, and HQAppTags
    // to come back as the record's tags.
    bundle.info = common::Dictionary{{"CFBundleName", "Maps"}, {"CFBundleDisplayName", "Maps"}, {"CFBundleURLTypes", common::Array{}},
                                     {"NotSynced", 1}, {"HQAppTags", common::Array{"b", "a"}}};
    bundle.localizedInfo["en"] = common::Dictionary{{"NotSynced", "x"}};
    bundle.localizedInfo["ja"] = common::Dictionary{{"CFBundleShortVersionString", "1"}};
    auto proxy = appregistry::AppRegistryControl::installBundle(bundle);
    ASSERT_TRUE(proxy);

    auto wrapper = YARPBApplicationWrapperForLSApplicationProxy(*proxy);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->syncId(), "com.example.maps");
    // The plist is parsed before it is compared, so the check rests on its contents and not on its
    // byte encoding. NotSynced and HQAppTags are missing from it, while the empty CFBundleURLTypes
    // array stays: a synced key is sent even when its value is empty.
    EXPECT_EQ(*common::plist::read(*wrapper->sparsePlistData()),
              common::Value(common::Dictionary{{"CFBundleDisplayName", "Maps"}, {"CFBundleIdentifier", "com.example.maps"},
                                               {"CFBundleName", "Maps"}, {"CFBundleURLTypes", common::Array{}}}));
    // "en" has no synced localized value: only "ja" is sent.
    ASSERT_EQ(wrapper->infoPlistLocalizationsCount(), 1u);
    EXPECT_EQ(wrapper->infoPlistLocalizationsAtIndex(0)->localization(), "ja");
    EXPECT_EQ(wrapper->infoPlistLocalizationsAtIndex(0)->keys(), std::vector<std::string>{"CFBundleShortVersionString"});
    // A vendor without an item name: one pair.
    EXPECT_EQ(wrapper->melodraPlistKeys(), std::vector<std::string>{"artistName"});
    // Keys and values are parallel lists, so the missing item name has to be left out of both or
    // later pairs would no longer line up.
    EXPECT_EQ(wrapper->melodraPlistValues(), std::vector<std::string>{"Example"});
    // The Info.plist has no GUICHeadlessApplication key, and an app without it counts as having a
    // foreground interface.
    EXPECT_TRUE(wrapper->supportsForegroundApplication());
    EXPECT_EQ(wrapper->sequenceNumber(), proxy->sequenceNumber);
    EXPECT_EQ(wrapper->dozuraDuvivivoBundleType(), appregistry::kSystemApplicationType);
    EXPECT_TRUE(wrapper->appState()->isRestricted());
    EXPECT_TRUE(wrapper->appState()->isRemovedSystemApp());
    // The tags keep the order they have in HQAppTags; sorting them would put "a" before "b" and
    // fail here.
    EXPECT_EQ(wrapper->appTags(), (std::vector<std::string>{"b", "a"}));
    EXPECT_FALSE(wrapper->hasVersion());
}

// The internal app is refused for its type, the other two because no record can be made of them.
// Both the direct list and the full snapshot have to apply the two filters.
TEST_F(ApplicationStoreTest, AppsWithoutABundleOrAnIdentifierOrOfTheInternalTypeAreLeftOut) {
    const auto kept = installed("com.example.kept");
    const auto internal = installed("com.example.internal", {}, appregistry::kInternalApplicationType);
    auto nameless = installed("com.example.nameless");
    // Its Info.plist loses its identifier.
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(*nameless.bundleURL + "/Info.plist"),
                                                *common::plist::writeXml(common::Value(common::Dictionary{{"CFBundleName", "x"}})), 0644));
    // A copy of a real proxy pointed at a path with no bundle stands for an app whose files have
    // gone; it was never installed under this identifier.
    auto gone = kept;
    gone.bundleIdentifier = "com.example.gone";
    gone.bundleURL = "/Applications/none.app";
    EXPECT_FALSE(YARPBApplicationWrapperForLSApplicationProxy(nameless));
    EXPECT_FALSE(YARPBApplicationWrapperForLSApplicationProxy(gone));
    EXPECT_FALSE(store_->canSyncApplicationProxy(internal));
    // The internal app comes first in the list, so finding the kept one shows that a rejected app
    // is skipped and does not end the pass.
    Changes wrappers = store_->wrappersForApplicationProxies({internal, kept, nameless, gone});
    ASSERT_EQ(wrappers.size(), 1u);
    EXPECT_EQ(wrappers[0]->objectIdentifier(), "com.example.kept");

    // The full snapshot: the same choice, at the registry's position, sub-sequence 0.
    const YARWorkspaceChangeLogResult all = store_->allItems();
    EXPECT_FALSE(all.isTruncated());
    ASSERT_TRUE(all.changes);
    // Of the three installed apps, internal and nameless are filtered out. The "gone" proxy plays
    // no part here, since the snapshot takes its apps from the registry and not from the test.
    ASSERT_EQ(all.changes->size(), 1u);
    EXPECT_EQ(all.changes->front()->objectIdentifier(), "com.example.kept");
    // Nothing is installed between the snapshot and this read, so the registry's position is still
    // the one the snapshot was stamped with.
    const auto position = appregistry::ApplicationWorkspace::defaultWorkspace().getKnowledgeUUID();
    EXPECT_EQ(all.anchor, YARWorkspaceChangeLogAnchor(position->uuid, position->sequenceNumber, 0));
    EXPECT_EQ(store_->wrappersForApplicationProxies({}).size(), 0u);
}

TEST_F(ApplicationStoreTest, ReportsRecordRecordsAndMarkersAndTellTheObservers) {
    const auto app = installed("com.example.a");
    const auto headless = installed("com.example.headless", {{"GUICHeadlessApplication", true}});
    // Only the identifier is changed, to one that was never installed, so looking this app up
    // again finds nothing.
    auto unknown = app;
    unknown.bundleIdentifier = "com.example.unknown";

    store_->applicationsDidInstall({app, unknown, headless});
    EXPECT_EQ(recorded(), (std::vector<std::string>{"com.example.a", "com.example.headless"}));
    // An app the registry no longer knows: an empty batch, and the observers still hear it.
    store_->applicationsDidInstall({unknown});
    EXPECT_EQ(entries(), 2u);

    // The invalid state is written to the registry as well as to the reported copy, because the
    // store looks reported apps up again and judges what it finds. The state report then keeps
    // only the headless app, which appears a second time in the log: a new record does not replace
    // the earlier one.
    auto invalid = app;
    invalid.appStateIsValid = false;
    ASSERT_TRUE(appregistry::AppRegistryControl::changeApplication(invalid));
    store_->applicationStateDidChange({invalid, headless});
    EXPECT_EQ(recorded(), (std::vector<std::string>{"com.example.a", "com.example.headless", "com.example.headless"}));

    // Removals are recorded from the report itself, without the lookup that installs go through:
    // the unknown app gets a marker too, and so does the first app, although the registry still
    // has it installed.
    store_->applicationsDidUninstall({app, unknown});
    EXPECT_EQ(recorded(), (std::vector<std::string>{"com.example.a", "com.example.headless", "com.example.headless", "-com.example.a",
                                                    "-com.example.unknown"}));
    // Four reports give four calls. An observer is told once per report, however many apps it
    // names, and even when no app in it could be recorded.
    EXPECT_EQ(observer_->heard, (std::vector<std::string>{"change", "change", "change", "change"}));

    // A report handled after the registry's history was rebuilt.
    ASSERT_TRUE(appregistry::AppRegistrySimulator::rebuildDatabase());
    store_->applicationsDidInstall({app});
    EXPECT_EQ(observer_->heard.back(), "reset");
    // The count goes from 4 to 5, so the reset is sent in place of the change call and not in
    // addition to it.
    EXPECT_EQ(observer_->heard.size(), 5u);

    auto wrapper = YARPBApplicationWrapperForLSApplicationProxy(headless);
    ASSERT_TRUE(wrapper);
    // The flag is carried inverted: GUICHeadlessApplication true becomes foreground support false.
    EXPECT_FALSE(wrapper->supportsForegroundApplication());

    // An observer that went away drops out by itself.
    observer_.reset();
    // The fixture held the only lasting strong reference, and the store keeps a weak one, so by
    // now the pointer has expired. The report must complete without calling the destroyed
    // observer.
    store_->applicationsDidInstall({app});
}

TEST(SyncCoordinatorRulesTest, OnlyTransientFrameworkErrorsAreRetried) {
    // Each row pairs an error with the expected policy, 1 for a retry and 0 for none. A cancelled
    // session and a collision get 0 although they are sync errors too, and the last two rows get 0
    // under other error domains.
    const std::vector<std::pair<common::Error, int>> cases{
        {sync::syncError(sync::SyncError::ApplyFailed, ""), 1},     {sync::syncError(sync::SyncError::NotPaired, ""), 1},
        {sync::syncError(sync::SyncError::LinkUnavailable, ""), 1}, {sync::syncError(sync::SyncError::MalformedMessage, ""), 1},
        {sync::syncError(sync::SyncError::NotResumed, ""), 1},      {sync::syncError(sync::SyncError::SessionRefused, ""), 1},
        {sync::syncError(sync::SyncError::SessionTimedOut, ""), 1}, {sync::syncError(sync::SyncError::MessageTimedOut, ""), 1},
        {sync::syncError(sync::SyncError::ChangesUnavailable, ""), 1},
        {sync::syncError(sync::SyncError::SessionCancelled, ""), 0}, {sync::syncError(sync::SyncError::Collision, ""), 0},
        {common::Error(std::string(YARSyncErrorDomain), 3, "truncated"), 0}, {common::Error("OtherDomain", 2011, "x"), 0},
    };
    // The description is printed on a mismatch, since the line number alone would not tell which
    // row failed.
    for (const auto& [error, policy] : cases) EXPECT_EQ(YARSyncCoordinator::retryPolicyForError(error), policy) << error.description();
}

TEST(SyncCoordinatorRulesTest, TheAnchorIsPersistedWithoutItsSubSequenceAndReadBackOnlyWhenWhole) {
    common::testing::TempDeviceRoot root;
    // The anchor is kept in the standard preferences, so their domain is named before the first
    // read. With nothing stored yet, there is no anchor.
    platform::bundle::setStandardPreferencesDomain("com.example.observerhost");
    EXPECT_FALSE(YARSyncCoordinator::persistedAnchor());
    const common::Uuid uuid = common::Uuid::random();
    YARSyncCoordinator::persistSyncAnchor(YARWorkspaceChangeLogAnchor(uuid, 42, 7));
    // The sub-sequence 7 is not stored, so an anchor saved at (42, 7) comes back as (42, 0).
    EXPECT_EQ(YARSyncCoordinator::persistedAnchor(), YARWorkspaceChangeLogAnchor(uuid, 42, 0));
    auto preferences = platform::bundle::standardPreferences();
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->copyValue(kPersistedUUIDKey), common::Value(uuid.string()));
    // The sequence number is still in place, so the unreadable UUID alone must be enough to give
    // no anchor.
    ASSERT_TRUE(preferences->setValue(kPersistedUUIDKey, "not a uuid"));
    EXPECT_FALSE(YARSyncCoordinator::persistedAnchor());
    // The UUID is made good again first, so that the missing sequence number is the only cause
    // left. It must not be read as 0, which would pass for a real position.
    ASSERT_TRUE(preferences->setValue(kPersistedUUIDKey, uuid.string()));
    ASSERT_TRUE(preferences->removeValue(kPersistedSequenceNumberKey));
    EXPECT_FALSE(YARSyncCoordinator::persistedAnchor());
}

TEST(SyncCoordinatorRulesTest, ADeclinedRecordStaysFirstAndTheAnswerSaysMoreRemain) {
    std::deque<Change> queue{std::make_shared<sync::DeletedObject>("a"), std::make_shared<sync::DeletedObject>("b")};
    std::vector<std::string> taken;
    bool accept = false;
    // Plays the part of the receiver's enqueue callback: false refuses the record, and only
    // accepted ones are noted in taken.
    auto enqueue = [&](const sync::SyncChange& change) {
        if (accept) taken.push_back(change.objectIdentifier());
        return accept;
    };
    // Refusing "a" ends this offer. It stays at the front with "b" behind it, so no record is lost
    // and their order holds for the next attempt.
    EXPECT_EQ(YARSyncSession::offerChanges(queue, enqueue), sync::EnqueueResult::MoreChanges);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.front()->objectIdentifier(), "a");
    accept = true;
    // The second offer starts again from "a" and drains the queue, which is what Finished stands
    // for.
    EXPECT_EQ(YARSyncSession::offerChanges(queue, enqueue), sync::EnqueueResult::Finished);
    EXPECT_EQ(taken, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace yar
