// The plug-in as the phone meets it: a booted device with the paired-device link, the bundle
// loaded by the registry-observer host, fake apps installed in the device's registry, and the
// phone's side of the app-registry channel receiving the sessions.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/appregistry/AppRegistryControl.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/companionsync/SyncService.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/RegistryObserverHost.h"
#include "platform/testkit/Watched.h"
#include "tests/peers/phone/PhonePeer.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSYStoreSerializer.h"
#include "plugins/appregistryobserver/TikloAppRegistryObserver/YARSyncCoordinator.h"
#include "platform/testkit/PhoneSyncService.h"

namespace yar {
namespace {

namespace sync = platform::companionsync;
namespace appregistry = platform::appregistry;
using platform::testkit::RegistryObserverHost;
using namespace std::chrono_literals;

// Path on the booted device. Every host start in the tests loads the plug-in from here.
constexpr const char* kBundle = "/System/Library/AppRegistryObservers/TikloAppRegistryObserver.bundle";
// Upper bound for session waits and for host log lines. The waits are on a condition, so a passing
// test seldom spends it. The retry test uses its own short wait where it expects nothing to
// happen.
constexpr auto kSessionWait = std::chrono::seconds(60);

// One session as the phone received it.
struct Received {
    // Copied, like the metadata and the sender's options, when the session starts. The changes,
    // the declined ids and the ending are filled in by later callbacks.
    bool reset = false;
    common::Dictionary metadata;
    common::Dictionary senderOptions;  // the link options the wrist's session sends with
    std::vector<std::shared_ptr<sync::SyncChange>> changes;
    std::vector<std::string> declined;  // the records the phone declined, by sync id
    // Two levels on purpose: outer empty means still running, outer set with inner empty means
    // success, and both set means an error such as 2011. Read the inner value only after ended()
    // has returned the session.
    std::optional<std::optional<std::int64_t>> ending;  // set once it ended: its error code, none for success
    // Joins the app records' ids in arrival order, each followed by a space, so one install reads
    // "com.example.a ". Deletion markers and the closing metadata record fail the cast and are
    // left out, which lets a test compare ids and order in one string.
    std::string wrapperIds() const {
        std::string ids;
        for (const auto& change : changes)
            if (auto app = std::dynamic_pointer_cast<YARApplicationWrapperChange>(change)) ids += app->syncId() + " ";
        return ids;
    }
};

// How the phone answers the next session's first batch.
// Decline: the batch is not applied (both sides end with 2011); Fail: the phone fails the session
// with 2011 itself; DeclineRecord: the phone declines the first record once (not now) and takes
// it when it comes again.
enum class Answer { Accept, Decline, Fail, Cancel, Hold, DeclineRecord };

// Shared between the phone's callbacks and the test thread, so it is touched only through the
// Watched wrapper around it.
struct PhoneState {
    std::vector<Received> sessions;
    std::vector<Answer> answers;  // one per session, in order; Accept once they run out
};

// Plays both delegate roles: as service delegate it opens a Received entry for each session, and
// as session delegate it fills that entry. Callbacks write to the last entry, which relies on one
// session running at a time. It must be owned by a shared_ptr, because weak_from_this() gives an
// empty pointer otherwise.
class ObserverPhone final : public sync::SyncServiceDelegate, public sync::SyncSessionDelegate,
                            public std::enable_shared_from_this<ObserverPhone> {
public:
    platform::testkit::Watched<PhoneState> state;

    bool startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>&) override {
        // The session gets only a weak reference; the fixture's phone_ member keeps this object
        // alive for the whole test.
        session.delegate = weak_from_this();
        session.serializer = serializer_;
        state.update([&](PhoneState& s) {
            // The trailing nullopt leaves the outer level of the ending empty, so ended() keeps
            // waiting until sessionEnded fills it.
            s.sessions.push_back({session.isResetSync(), session.sessionMetadata(), session.peerOptions(), {}, {}, std::nullopt});
            // The size is read after the push, so it is the session's number counted from 1. With
            // one answer, session 1 passes 1 <= 1 and reads answers[0]; session 2 fails 2 <= 1 and
            // declines nothing.
            session.declinesChanges = s.sessions.size() <= s.answers.size() && s.answers[s.sessions.size() - 1] == Answer::DeclineRecord;
        });
        return true;
    }
    // Declines exactly one record per session: the first offer finds both lists empty, notes the
    // id and returns false. When the record is offered again the declined list is no longer empty,
    // so it is taken, as is everything after it.
    bool acceptChange(sync::SyncSession&, const sync::SyncChange& change) override {
        return state.update([&](PhoneState& s) {
            Received& received = s.sessions.back();
            if (!received.changes.empty() || !received.declined.empty()) return true;
            received.declined.push_back(change.objectIdentifier());
            return false;
        });
    }
    void sessionEnded(sync::SyncService&, sync::SyncSession&, const std::optional<common::Error>& error) override {
        state.update([&](PhoneState& s) {
            // The conditional's type is the inner optional, so the assignment always sets the
            // outer level, even on success. Assigning a bare nullopt instead would clear the outer
            // level, and ended() would wait until it timed out.
            s.sessions.back().ending = error ? std::optional<std::int64_t>(error->code()) : std::nullopt;
        });
    }
    // Stores the batch first, whatever the answer, so a test can see what arrived even in a
    // session that then fails. The scripted answer is used for the session's first batch; later
    // batches are accepted.
    void applyChanges(sync::SyncSession& session, std::vector<std::shared_ptr<sync::SyncChange>> changes, ApplyCompletion done) override {
        const Answer answer = state.update([&](PhoneState& s) {
            Received& received = s.sessions.back();
            // Has to be worked out before the insert below, which makes the list non-empty. The
            // flag covers a first batch that carried no changes, which would leave the list empty
            // for the second one too.
            const bool first = received.changes.empty() && !firstHandled_;
            received.changes.insert(received.changes.end(), changes.begin(), changes.end());
            Answer a = Answer::Accept;
            if (first && s.sessions.size() <= s.answers.size()) a = s.answers[s.sessions.size() - 1];
            firstHandled_ = true;
            return a;
        });
        switch (answer) {
            case Answer::Accept:
            // The refusal of a single record happened earlier, in acceptChange, so a batch that
            // gets this far is taken as usual.
            case Answer::DeclineRecord: return std::move(done)(true, std::nullopt);
            case Answer::Decline: return std::move(done)(false, std::nullopt);
            case Answer::Fail:
                // The session is failed before the completion reports true, so the error comes
                // from the phone's own call and not from a refused batch. Decline takes the other
                // route to the same code.
                session.fail(sync::syncError(sync::SyncError::ApplyFailed, "the phone could not store the record"));
                return std::move(done)(true, std::nullopt);
            case Answer::Cancel:
                session.cancel();
                return std::move(done)(true, std::nullopt);
            // Returning without calling the completion leaves the session open until release()
            // runs, which gives a test time to change the registry in the middle of a session.
            case Answer::Hold: held_ = std::move(done); return;
        }
    }
    // The phone never sends on this channel.
    sync::EnqueueResult enqueueChanges(sync::SyncSession&, const Enqueue&, std::optional<common::Error>&) override {
        return sync::EnqueueResult::Finished;
    }
    // Clears the flag at the start of a reset, as didEnd does at the end of any session, so the
    // next batch counts as a first one and its scripted answer is used.
    bool resetDataStore(sync::SyncSession&, std::optional<common::Error>&) override {
        firstHandled_ = false;
        return true;
    }
    void didEnd(sync::SyncSession&, const std::optional<common::Error>&) override { firstHandled_ = false; }
    // On the phone's queue.
    void release() {
        // The completion is moved out and used once. Clearing the member afterwards makes a
        // further release() do nothing.
        if (held_) std::move(held_)(true, std::nullopt);
        held_ = {};
    }

private:
    std::shared_ptr<YARSYStoreSerializer> serializer_ = std::make_shared<YARSYStoreSerializer>();
    bool firstHandled_ = false;
    ApplyCompletion held_;
};

// The name equals the identifier, so each app's record can be told apart by content as well.
// CFBundleExecutable and UIDeviceFamily are not among the synced keys, so every fake app also
// checks that the filter drops what it should.
appregistry::FakeBundle fakeApp(const std::string& identifier, const char* type = appregistry::kUserApplicationType) {
    appregistry::FakeBundle bundle;
    bundle.proxy.bundleIdentifier = identifier;
    bundle.proxy.applicationType = type;
    bundle.info = common::Dictionary{{"CFBundleName", identifier}, {"CFBundleVersion", "3"}, {"CFBundleShortVersionString", "1.0"},
                                     {"CFBundleExecutable", "App"}, {"UIDeviceFamily", common::Array{4}}};
    return bundle;
}

// Boots the device and starts the phone's service but not the host. Each test first installs its
// apps or scripts its answers and then calls startHost(), because the host's first session may
// begin as soon as it runs.
class ObserverEndToEndTest : public ::testing::Test {
protected:
    // Static because device_ is built from it in a member initializer, before the fixture's
    // constructor body runs.
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"TikloAppRegistryObserver"};
        options.companion = true;
        options.linkComponents = true;
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        // Started before any host, so the plug-in's first session finds a phone to answer it.
        phoneService_ = platform::testkit::startPhoneSyncService(std::string(kAppRegistrySyncService), false, phone_, phoneQueue_);
        ASSERT_TRUE(phoneService_);
    }
    // The log is printed first, since its path comes from the host object that the next line
    // destroys. Then the host goes before the phone service and the device it talks to.
    void TearDown() override {
        if (HasFailure() && host_) std::cerr << "host log:\n" << hostLog() << "\n";
        host_.reset();
        phoneService_.reset();
        device_.shutdown();
    }
    // Returns void because the ASSERT macros need that. Calling it again after host_.reset() gives
    // a new process whose only memory of the phone's position is what the old one persisted.
    void startHost() {
        auto host = RegistryObserverHost::start(kBundle);
        ASSERT_TRUE(host) << host.error().description();
        host_ = std::move(*host);
    }
    std::string hostLog() const {
        std::ifstream in(host_->logPath());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool hostLogged(std::string_view text, std::chrono::milliseconds wait = kSessionWait) {
        return device_.waitForLogLine(host_->logPath(), text, wait);
    }
    // The `n`th session (from 1), once it ended.
    std::optional<Received> ended(std::size_t n) {
        if (!phone_->state.waitUntil([n](const PhoneState& s) { return s.sessions.size() >= n && s.sessions[n - 1].ending; }, kSessionWait))
            return std::nullopt;
        return phone_->state.snapshot().sessions[n - 1];
    }
    // Counts started sessions, including one that is still running, so it also reveals a session
    // that should not have begun.
    std::size_t sessionCount() { return phone_->state.snapshot().sessions.size(); }
    // Once the host persisted the anchor the `n`th session brought the phone to (the phone's
    // side may end a moment before the host's).
    bool persisted(std::size_t n) {
        auto session = ended(n);
        if (!session || session->changes.empty()) return false;
        auto closing = std::dynamic_pointer_cast<YARWorkspaceMetadataChange>(session->changes.back());
        if (!closing) return false;
        return platform::testkit::waitUntil([&] {
            // Read afresh on each poll, because another process writes these values. Identifier
            // and sequence number must both match, so a half-updated pair does not count.
            auto preferences = RegistryObserverHost::preferences();
            if (!preferences) return false;
            auto uuid = preferences->copyValue(kPersistedUUIDKey);
            auto sequence = preferences->copyValue(kPersistedSequenceNumberKey);
            return uuid && sequence && uuid->string() && *uuid->string() == closing->metadata()->UUID() &&
                   sequence->asUInt64() == closing->metadata()->sequenceNumber();
        });
    }
    // Replaces the whole script. Positions count from the test's first session: {Accept, Hold}
    // accepts session 1 and holds session 2. Set it before the host can start the session it is
    // meant for.
    void answer(std::vector<Answer> answers) {
        phone_->state.update([&](PhoneState& s) { s.answers = std::move(answers); });
    }
    // The registry's position at the moment of the call. It equals a session's closing position
    // only while nothing has been installed or removed since.
    static std::optional<appregistry::KnowledgePosition> registryPosition() {
        return appregistry::ApplicationWorkspace::defaultWorkspace().getKnowledgeUUID();
    }

    // Members are destroyed in reverse order, so the device outlives the host, the service and the
    // queue, and the queue and the phone outlive the service that was given them.
    platform::testkit::Device device_{options()};
    std::shared_ptr<ObserverPhone> phone_ = std::make_shared<ObserverPhone>();
    platform::Queue phoneQueue_ = platform::Queue::serial("test.phone");
    std::unique_ptr<sync::SyncService> phoneService_;
    std::unique_ptr<RegistryObserverHost> host_;
};

// The apps are installed before the host starts, so they have to arrive through the full listing
// and not as reported changes. The three types cover a user app, an internal app that must be left
// out and a system app that must be kept.
TEST_F(ObserverEndToEndTest, TheFirstSyncIsAResetOfEverySyncableAppClosedByTheRegistryPosition) {
    appregistry::FakeBundle weather = fakeApp("com.example.weather");
    weather.proxy.vendorName = "Example Weather Co";
    weather.proxy.itemName = "Weather";
    weather.info.emplace("HQAppTags", common::Array{"hidden", "glance"});
    weather.info.emplace("GUICHeadlessApplication", true);
    // Holds two synced keys and one that is not, so French must yield exactly two pairs. The
    // German table below has no synced key and must yield no localization entry at all.
    weather.localizedInfo["fr"] = common::Dictionary{{"CFBundleName", "Météo"}, {"CFBundleDisplayName", "Météo"}, {"Other", "x"}};
    weather.localizedInfo["de"] = common::Dictionary{{"Other", "nur das"}};
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(weather));
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.internal", appregistry::kInternalApplicationType)));
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.clock", appregistry::kSystemApplicationType)));

    startHost();
    auto session = ended(1);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->reset);
    EXPECT_EQ(*session->ending, std::nullopt);

    // Every installed app but the internal one, then the metadata record, counted.
    auto installed = appregistry::ApplicationWorkspace::defaultWorkspace().allInstalledApplications();
    ASSERT_TRUE(installed);
    std::string expected;
    for (const auto& app : *installed)
        if (app.applicationType != appregistry::kInternalApplicationType) expected += app.bundleIdentifier + " ";
    EXPECT_EQ(session->wrapperIds(), expected);
    EXPECT_EQ(session->wrapperIds().find("com.example.internal"), std::string::npos);
    ASSERT_FALSE(session->changes.empty());
    auto closing = std::dynamic_pointer_cast<YARWorkspaceMetadataChange>(session->changes.back());
    ASSERT_TRUE(closing);
    const auto position = registryPosition();
    ASSERT_TRUE(position);
    EXPECT_EQ(closing->metadata()->UUID(), position->uuid.string());
    EXPECT_EQ(closing->metadata()->sequenceNumber(), position->sequenceNumber);
    // The count includes the closing metadata record: two app records would give a changeCount of
    // 3.
    EXPECT_EQ(session->metadata, (common::Dictionary{{"UUIDString", position->uuid.string()},
                                                     {"sequenceNumber", common::Value::uint32(position->sequenceNumber)},
                                                     {"changeCount", common::Value::uint64(session->changes.size())}}));

    // Every record: the six synced keys its Info.plist has and no other, its localizations and tags.
    const std::set<std::string> synced{"CFBundleIdentifier", "CFBundleName",    "CFBundleVersion",
                                       "CFBundleDisplayName", "CFBundleURLTypes", "CFBundleShortVersionString"};
    // Counted so that the check after the loop can prove that the metadata record is the one
    // change that is not an app record.
    std::size_t wrappers = 0;
    for (const auto& change : session->changes) {
        auto app = std::dynamic_pointer_cast<YARApplicationWrapperChange>(change);
        if (!app) continue;
        ++wrappers;
        const std::string id = app->syncId();
        auto proxy = std::find_if(installed->begin(), installed->end(), [&](const auto& p) { return p.bundleIdentifier == id; });
        ASSERT_NE(proxy, installed->end()) << id;
        ASSERT_TRUE(proxy->bundleURL) << id;
        // Reads the installed file itself, so the expectation is independent of the plug-in's own
        // reading and a synced key that an app lacks is not demanded of its record.
        auto info = common::plist::readFile(device_.host(*proxy->bundleURL + "/Info.plist"));
        ASSERT_TRUE(info && info->dictionary()) << id;
        common::Dictionary expectedKeys;
        for (const auto& [key, value] : *info->dictionary())
            if (synced.contains(key)) expectedKeys.emplace(key, value);
        ASSERT_TRUE(app->wrapper()->sparsePlistData()) << id;
        EXPECT_EQ(common::plist::read(*app->wrapper()->sparsePlistData()), common::Value(expectedKeys)) << id;
        // A record with no tags may have no list at all; value_or makes that compare equal to the
        // proxy's empty list.
        EXPECT_EQ(app->wrapper()->appTags().value_or(std::vector<std::string>{}), proxy->appTags) << id;
        EXPECT_EQ(app->wrapper()->dozuraDuvivivoBundleType(), proxy->applicationType) << id;
        if (id != "com.example.weather") {
            EXPECT_EQ(app->wrapper()->infoPlistLocalizationsCount(), 0u) << id;
        }
    }
    EXPECT_EQ(wrappers + 1, session->changes.size());

    // The weather app's record in full: its localized values, store names, tags.
    std::shared_ptr<YARPBApplicationWrapper> record;
    for (const auto& change : session->changes)
        if (auto app = std::dynamic_pointer_cast<YARApplicationWrapperChange>(change); app && app->syncId() == "com.example.weather")
            record = app->wrapper();
    ASSERT_TRUE(record);
    auto sparse = common::plist::read(*record->sparsePlistData());
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*sparse, common::Value(common::Dictionary{{"CFBundleIdentifier", "com.example.weather"},
                                                        {"CFBundleName", "com.example.weather"},
                                                        {"CFBundleShortVersionString", "1.0"},
                                                        {"CFBundleVersion", "3"}}));
    ASSERT_EQ(record->infoPlistLocalizationsCount(), 1u);
    const auto& french = record->infoPlistLocalizationsAtIndex(0);
    EXPECT_EQ(french->localization(), "fr");
    // Pairs in the strings table's order: keys and values parallel.
    ASSERT_TRUE(french->keys() && french->localizedValues());
    // Equal lengths are required before the loop below uses one index for both lists.
    ASSERT_EQ(french->keysCount(), french->localizedValuesCount());
    // Collected into a map because the order of the strings table is not part of the contract;
    // only the pairing of key and value is.
    std::map<std::string, std::string> pairs;
    for (std::size_t i = 0; i < french->keysCount(); ++i) pairs[french->keyAtIndex(i)] = french->localizedValueAtIndex(i);
    EXPECT_EQ(pairs, (std::map<std::string, std::string>{{"CFBundleName", "Météo"}, {"CFBundleDisplayName", "Météo"}}));
    // The two lists match by index: "artistName" is first and goes with "Example Weather Co",
    // "itemName" is second and goes with "Weather".
    EXPECT_EQ(record->melodraPlistKeys(), (std::vector<std::string>{"artistName", "itemName"}));
    EXPECT_EQ(record->melodraPlistValues(), (std::vector<std::string>{"Example Weather Co", "Weather"}));
    EXPECT_EQ(record->appTags(), (std::vector<std::string>{"hidden", "glance"}));
    // The app was installed with its headless flag set to true, and the record stores the
    // opposite.
    EXPECT_FALSE(record->supportsForegroundApplication());
    EXPECT_EQ(record->dozuraDuvivivoBundleType(), appregistry::kUserApplicationType);
    ASSERT_TRUE(record->appState());
    EXPECT_FALSE(record->appState()->isRestricted());

    // The anchor the phone holds is in the host's preferences.
    ASSERT_TRUE(persisted(1));
    auto preferences = RegistryObserverHost::preferences();
    EXPECT_EQ(preferences->copyValue(kPersistedUUIDKey), common::Value(position->uuid.string()));
    EXPECT_EQ(preferences->copyValue(kPersistedSequenceNumberKey)->asUInt64(), position->sequenceNumber);
}

}  // namespace
}  // namespace yar

namespace yar {
namespace {

// Null for a session without changes, so the cast that follows gives null and the test's assertion
// fails cleanly instead of reading an empty vector.
std::shared_ptr<sync::SyncChange> first(const Received& session) {
    return session.changes.empty() ? nullptr : session.changes.front();
}

// One long history whose session numbers are fixed: 1 start, 2 install, 3 removal, 4 notice, 5
// rebuild, 6 install after a restart, 7 start with an old anchor, 8 the phone's request. Each step
// waits for its session to end before the next begins, since changes that overlap would share a
// session and shift the numbers.
TEST_F(ObserverEndToEndTest, InstallsAndRemovalsGoAsDeltasAndRebuildsRestartsAndTheFullSyncNoticeAsResets) {
    startHost();
    ASSERT_TRUE(ended(1) && ended(1)->reset);

    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.a")));
    auto installed = ended(2);
    ASSERT_TRUE(installed);
    EXPECT_FALSE(installed->reset);
    EXPECT_EQ(*installed->ending, std::nullopt);
    EXPECT_EQ(installed->wrapperIds(), "com.example.a ");
    // A delta carries the one app record and the closing metadata, not the other installed apps.
    ASSERT_EQ(installed->changes.size(), 2u);
    auto closing = std::dynamic_pointer_cast<YARWorkspaceMetadataChange>(installed->changes.back());
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->metadata()->sequenceNumber(), registryPosition()->sequenceNumber);

    ASSERT_TRUE(appregistry::AppRegistryControl::removeBundle("com.example.a"));
    auto removed = ended(3);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->reset);
    ASSERT_EQ(removed->changes.size(), 2u);
    // A removal travels as a marker that holds only the identifier, because the app's bundle is
    // gone by then.
    auto marker = std::dynamic_pointer_cast<sync::DeletedObject>(first(*removed));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->objectIdentifier(), "com.example.a");
    EXPECT_TRUE(std::dynamic_pointer_cast<YARWorkspaceMetadataChange>(removed->changes.back()));

    ASSERT_TRUE(platform::notify::post(kFullSyncNotification));
    ASSERT_TRUE(ended(4));
    EXPECT_TRUE(ended(4)->reset);
    EXPECT_TRUE(hostLogged("Forcing full sync"));

    ASSERT_TRUE(appregistry::AppRegistryControl::rebuild());
    ASSERT_TRUE(ended(5));
    EXPECT_TRUE(ended(5)->reset);

    // Restarted where the phone is: nothing to send until the next change, which is a delta.
    ASSERT_TRUE(persisted(5));
    ASSERT_TRUE(host_->restart());
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.b")));
    ASSERT_TRUE(ended(6));
    EXPECT_FALSE(ended(6)->reset);
    EXPECT_EQ(ended(6)->wrapperIds(), "com.example.b ");

    // Restarted after the registry moved on: the log cannot answer from the phone's anchor.
    ASSERT_TRUE(persisted(6));
    // The host is stopped while com.example.c is installed. Its new log starts after that install,
    // while the persisted anchor still stands at com.example.b, so the gap can be closed only by
    // sending everything.
    host_.reset();
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.c")));
    startHost();
    ASSERT_TRUE(ended(7));
    EXPECT_TRUE(ended(7)->reset);
    EXPECT_TRUE(hostLogged("Resetting because changelog is truncated from persistedAnchor"));
    // Proves that no step sent an extra session, the quiet first restart included.
    EXPECT_EQ(sessionCount(), 7u);

    // The phone asks for a reset itself.
    phoneService_->setNeedsResetSync();
    ASSERT_TRUE(ended(8));
    EXPECT_TRUE(ended(8)->reset);
    EXPECT_EQ(*ended(8)->ending, std::nullopt);
}

// Session 2 is kept open with com.example.d in it while com.example.e is installed. The second app
// must neither slip into the open session nor get lost when that session closes.
TEST_F(ObserverEndToEndTest, ChangesMadeDuringASessionGoOutInTheNextDelta) {
    answer({Answer::Accept, Answer::Hold});
    startHost();
    ASSERT_TRUE(ended(1));
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.d")));
    // A second session with changes means that its first batch has reached the phone and is being
    // held.
    ASSERT_TRUE(phone_->state.waitUntil([](const PhoneState& s) { return s.sessions.size() == 2 && !s.sessions[1].changes.empty(); },
                                        kSessionWait));
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.e")));
    // Waits until the host has picked up the second install. Releasing earlier could let session 2
    // end first, and the test would then show two separate deltas with no overlap.
    ASSERT_TRUE(hostLogged(R"(Syncing applications with identifiers: ["com.example.e"])"));
    // The batch becomes visible to the wait above slightly before its completion is stored. Going
    // through the serial queue makes release() run after the applyChanges call that stores it.
    phoneQueue_.sync([&] { phone_->release(); });
    auto during = ended(2);
    ASSERT_TRUE(during);
    EXPECT_EQ(*during->ending, std::nullopt);
    EXPECT_EQ(during->wrapperIds(), "com.example.d ");
    auto next = ended(3);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->reset);
    EXPECT_EQ(next->wrapperIds(), "com.example.e ");
}

// Mixes both ways of refusing a batch, since each must lead to the same error and the same
// doubling delay. The device's clock is advanced by hand, so 210 seconds of delay cost little real
// time.
TEST_F(ObserverEndToEndTest, AFailedApplyRetriesTheResetAfter30Then60Then120Seconds) {
    answer({Answer::Fail, Answer::Decline, Answer::Fail, Answer::Accept});
    startHost();
    const std::vector<std::pair<const char*, int>> steps{
        {"Retry scheduled with timeout: 30.000000", 30},
        {"Retry scheduled with timeout: 60.000000", 60},
        {"Retry scheduled with timeout: 120.000000", 120},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].first);
        auto failed = ended(i + 1);
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->reset);
        EXPECT_EQ(*failed->ending, static_cast<std::int64_t>(sync::SyncError::ApplyFailed));
        // The clock may move only after the retry is scheduled; an advance made before that would
        // not count towards its delay.
        ASSERT_TRUE(hostLogged(steps[i].first));
        EXPECT_EQ(sessionCount(), i + 1);
        // A second short of its time the retry has not started; at its time it does.
        ASSERT_EQ(device_.deviceTool({"advance-clocks", std::to_string(steps[i].second - 1)}).status, 0);
        // Expected to time out, so its full length is spent in every round; that is why it is
        // short. In round one the clock has moved 29 of 30 seconds here, and the next advance
        // completes them.
        EXPECT_FALSE(phone_->state.waitUntil([&](const PhoneState& s) { return s.sessions.size() > i + 1; }, 1500ms));
        ASSERT_EQ(device_.deviceTool({"advance-clocks", "1"}).status, 0);
        ASSERT_TRUE(phone_->state.waitUntil([&](const PhoneState& s) { return s.sessions.size() > i + 1; }, kSessionWait));
    }
    auto retried = ended(4);
    ASSERT_TRUE(retried);
    EXPECT_TRUE(retried->reset);
    EXPECT_EQ(*retried->ending, std::nullopt);
}

TEST_F(ObserverEndToEndTest, ACancelledSessionIsNotRetried) {
    // Only the first session is scripted, so the one started by the notice below is accepted.
    answer({Answer::Cancel});
    startHost();
    auto cancelled = ended(1);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled->ending, static_cast<std::int64_t>(sync::SyncError::SessionCancelled));
    ASSERT_TRUE(hostLogged("service:sessionEnded:error: SYErrorDomain 2008"));
    // A retry would be scheduled within that end, long before the next session ends.
    ASSERT_TRUE(platform::notify::post(kFullSyncNotification));
    ASSERT_TRUE(ended(2));
    EXPECT_EQ(hostLog().find("Scheduling retry"), std::string::npos);
}

// Sets up an anchor older than the log in a running host. Session 1 persists the anchor,
// com.example.x is installed while the host is down, and the reset that would have caught up is
// cancelled. The install of com.example.y then asks for a delta that the new log cannot serve.
TEST_F(ObserverEndToEndTest, ADeltaFromATrimmedAnchorIsDeclinedAndAResetFollows) {
    answer({Answer::Accept, Answer::Cancel, Answer::Accept});
    startHost();
    ASSERT_TRUE(persisted(1));
    // The phone's anchor falls behind the log: the reset asked at the restart is cancelled.
    host_.reset();
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.x")));
    startHost();
    ASSERT_TRUE(ended(2));
    EXPECT_TRUE(ended(2)->reset);
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.y")));
    ASSERT_TRUE(hostLogged("Declining delta sync because changelog was truncated"));
    EXPECT_TRUE(hostLogged("YARSyncErrorDomain 3: Change log was truncated when starting a delta sync"));
    // The declined delta never appears on the phone as a session: number 3 is already the reset.
    auto reset = ended(3);
    ASSERT_TRUE(reset);
    EXPECT_TRUE(reset->reset);
    EXPECT_EQ(*reset->ending, std::nullopt);
    EXPECT_NE(reset->wrapperIds().find("com.example.y"), std::string::npos);
}

TEST_F(ObserverEndToEndTest, ARecordThePhoneDeclinesStaysFirstAndGoesWhenItComesAgain) {
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.first")));
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.second")));
    // Covers the first session only. Both apps are installed beforehand, so more records are
    // waiting behind the declined one and a change of order would show.
    answer({Answer::DeclineRecord});
    startHost();
    auto session = ended(1);
    ASSERT_TRUE(session);
    EXPECT_EQ(*session->ending, std::nullopt);
    // The declined record was kept first: it came again before any other, and every record
    // arrived once, the metadata last, as counted.
    ASSERT_EQ(session->declined.size(), 1u);
    ASSERT_FALSE(session->changes.empty());
    EXPECT_EQ(session->changes.front()->objectIdentifier(), session->declined[0]);
    auto installed = appregistry::ApplicationWorkspace::defaultWorkspace().allInstalledApplications();
    ASSERT_TRUE(installed);
    std::string expected;
    for (const auto& app : *installed)
        if (app.applicationType != appregistry::kInternalApplicationType) expected += app.bundleIdentifier + " ";
    EXPECT_EQ(session->wrapperIds(), expected);
    EXPECT_TRUE(std::dynamic_pointer_cast<YARWorkspaceMetadataChange>(session->changes.back()));
    // The declined record is sent twice but counted once, so the count still equals what the phone
    // finally holds.
    EXPECT_EQ(session->metadata.at("changeCount"), common::Value::uint64(session->changes.size()));
    EXPECT_TRUE(persisted(1));
}

TEST_F(ObserverEndToEndTest, EverySessionBypassesTheUsageContextAndEveryPairingResumesTheServiceAgain) {
    startHost();
    auto first = ended(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->senderOptions, (common::Dictionary{{"WYNSendMessageOptionBypassTandrelKey", true}}));

    auto controls = peers::phone::PhonePeer::connect(common::fs::platformStateDir() / "companion-phone",
                                                     std::string(kAppRegistrySyncService) + ".controls");
    ASSERT_TRUE(controls) << controls.error().description();
    // Counts the pairing callbacks in the host's log. Each search resumes one character past the
    // last hit, so no entry is counted twice.
    auto resumes = [&] {
        const std::string log = hostLog();
        std::size_t n = 0;
        for (auto at = log.find("serviceDidPairDevice:"); at != std::string::npos; at = log.find("serviceDidPairDevice:", at + 1)) ++n;
        return n;
    };
    // Waits for each pairing to show in the log before making the next, so a missing callback is
    // blamed on the right round.
    for (std::size_t pairing = 1; pairing <= 2; ++pairing) {
        ASSERT_TRUE((*controls)->pairAnotherDevice());
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return resumes() == pairing; })) << pairing;
    }
    // Resumed again, the service still syncs each change once.
    ASSERT_TRUE(appregistry::AppRegistryControl::installBundle(fakeApp("com.example.after")));
    // Being number 2, this session also shows that the pairings themselves started none.
    auto delta = ended(2);
    ASSERT_TRUE(delta);
    EXPECT_EQ(*delta->ending, std::nullopt);
    EXPECT_EQ(delta->wrapperIds(), "com.example.after ");
    EXPECT_EQ(delta->senderOptions, (common::Dictionary{{"WYNSendMessageOptionBypassTandrelKey", true}}));
    EXPECT_EQ(hostLog().find("Could not resume service"), std::string::npos);
}

}  // namespace
}  // namespace yar
