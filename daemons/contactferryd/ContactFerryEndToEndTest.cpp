// contactferryd as the phone meets it: a booted device with the paired-device link, the
// phone's side of the contacts channel. The phone's reset session starts the daemon, which
// negotiates the fast encoding and saves the contacts.

#include <gtest/gtest.h>

#include <iostream>

#include "common/fs/DeviceRoot.h"
#include "daemons/contactferryd/StatusReporter.h"
#include "daemons/contactferryd/sync/SyncInterface.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "daemons/contactferryd/wire/FastSerializer.h"
#include "platform/contacts/ContactStore.h"
#include "platform/device/Device.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Processes.h"
#include "platform/testkit/Watched.h"
#include "platform/testkit/PhoneSyncService.h"

namespace contactferryd {
namespace {

constexpr std::string_view kJob = "com.tamsor.contactferryd";

struct Heard {
    std::vector<std::optional<std::int64_t>> endings;
    std::vector<common::Dictionary> replies;
};

// The phone, master of the contacts store: sends a reset session of prepared changes.
class ScriptedPhone final : public sync::SyncServiceDelegate, public sync::SyncSessionDelegate, public sync::SyncSerializer,
                            public std::enable_shared_from_this<ScriptedPhone> {
public:
    bool startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>&) override {
        session.delegate = weak_from_this();
        session.serializer = shared_from_this();
        if (session.isSending()) session.setSessionMetadata(offered);
        pending_ = toSend;
        first_ = true;
        return true;
    }
    void sessionEnded(sync::SyncService&, sync::SyncSession&, const std::optional<common::Error>& error) override {
        heard.update([&](Heard& h) { h.endings.push_back(error ? std::optional(error->code()) : std::nullopt); });
    }
    sync::EnqueueResult enqueueChanges(sync::SyncSession& session, const Enqueue& enqueue, std::optional<common::Error>&) override {
        if (first_) heard.update([&](Heard& h) { h.replies.push_back(session.sessionMetadata()); });
        first_ = false;
        if (pending_.empty()) return sync::EnqueueResult::Finished;
        if (enqueue(sync::UndecodedChange(pending_.front(), sync::ChangeType::Add))) pending_.erase(pending_.begin());
        return sync::EnqueueResult::MoreChanges;
    }
    void applyChanges(sync::SyncSession&, std::vector<std::shared_ptr<sync::SyncChange>>, ApplyCompletion done) override {
        std::move(done)(true, std::nullopt);
    }
    bool resetDataStore(sync::SyncSession&, std::optional<common::Error>&) override { return true; }
    std::optional<common::Bytes> dataFromChange(const sync::SyncChange& c) override { return static_cast<const sync::UndecodedChange&>(c).data(); }
    std::shared_ptr<sync::SyncChange> changeFromData(const common::Bytes&, sync::ChangeType) override { return nullptr; }

    platform::testkit::Watched<Heard> heard;
    std::vector<common::Bytes> toSend;
    common::Dictionary offered{{"encoding", common::Array{std::string("pbuf"), std::string("fast")}}};

private:
    std::vector<common::Bytes> pending_;
    bool first_ = true;
};

common::Bytes added(const std::string& guid, const std::string& family) {
    platform::contacts::Contact c;
    c.identifier = guid;
    c.familyName = family;
    auto object = std::make_shared<contactferry::ABSPBABSyncObject>();
    object->setGuid(guid);
    object->setLinkGuid(guid);
    object->setFastEncodingData(wire::fastSerialize(c));
    contactferry::ABSPBSyncObject envelope;
    envelope.setAbSyncObject(object);
    return envelope.data();
}

class ContactFerryEndToEndTest : public ::testing::Test {
protected:
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"contactferryd"};
        options.companion = true;
        options.linkComponents = true;
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        phoneService_ = platform::testkit::startPhoneSyncService(std::string(kContactFerryService), true, phone_, phoneQueue_);
        ASSERT_TRUE(phoneService_);
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "contactferryd:\n" << readText(device_.jobLog(kJob)) << "\n";
        phoneService_.reset();
        device_.shutdown();
    }
    std::size_t doneCount() const {
        const std::string log = readText(device_.jobLog(kJob));
        std::size_t n = 0;
        for (std::size_t at = log.find("] Done."); at != std::string::npos; at = log.find("] Done.", at + 1)) ++n;
        return n;
    }
    static std::string readText(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    platform::testkit::Device device_{options()};
    std::shared_ptr<ScriptedPhone> phone_ = std::make_shared<ScriptedPhone>();
    platform::Queue phoneQueue_ = platform::Queue::serial("test.phone");
    std::unique_ptr<sync::SyncService> phoneService_;
};

TEST_F(ContactFerryEndToEndTest, APhoneResetStartsTheDaemonWhichChoosesFastAndSavesTheContacts) {
    phone_->toSend = {added("A", "Alpha"), added("B", "Beta"), added("C", "Gamma")};
    phoneService_->setNeedsResetSync();
    ASSERT_TRUE(phone_->heard.waitUntil([](const Heard& h) { return h.endings.size() == 1; }, std::chrono::seconds(60)));
    const Heard heard = phone_->heard.snapshot();
    EXPECT_EQ(heard.endings[0], std::nullopt);
    ASSERT_EQ(heard.replies.size(), 1u);
    EXPECT_EQ(heard.replies[0], (common::Dictionary{{"encoding", std::string("fast")}}));
    platform::contacts::ContactStore store;
    auto stored = store.fetch({.unifyResults = false});
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_EQ((*stored)[1].familyName, "Beta");
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "Protected data available.", std::chrono::seconds(5)));

    // Anyone may ask the status service; no session runs now.
    auto status = platform::ipc::Connection::toService(std::string(kStatusReporterService));
    status.activate();
    auto answer = status.sendWithReplySync(common::Dictionary{{std::string(kStatusRequestKey), std::string(kIsSyncingRequest)}});
    ASSERT_TRUE(answer) << answer.error().description();
    const common::Value* syncing = answer->find(kIsSyncingKey);
    ASSERT_TRUE(syncing && syncing->asBool());
    EXPECT_FALSE(*syncing->asBool());
    status.cancel();
}

}  // namespace
}  // namespace contactferryd

namespace contactferryd {
namespace {

TEST_F(ContactFerryEndToEndTest, LockedSinceBootTheDaemonWaitsForTheFirstUnlockBeforeItSyncs) {
    // A passcode, and the simulated device restarted: it boots locked.
    ASSERT_TRUE(device_.simulator().setPasscode("1234"));
    ASSERT_EQ(device_.zidevectl({"kill", "com.tamsor.platform.device", "9"}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto state = device_.simulator().lockState();
        return state && state->locked && !state->unlockedSinceBoot;
    }));
    phone_->toSend = {added("A", "Alpha")};
    phoneService_->setNeedsResetSync();
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "Entered.", std::chrono::seconds(30)));
    EXPECT_EQ(readText(device_.jobLog(kJob)).find("Protected data available."), std::string::npos);
    EXPECT_TRUE(phone_->heard.snapshot().endings.empty());

    ASSERT_TRUE(device_.simulator().unlock(std::string("1234")));
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "Protected data available.", std::chrono::seconds(30)));
    // The phone's request waited in the link; asked again, the session runs now. The waiting
    // request may run first: a reset session after it empties the store before it fills it
    // again, so the test waits for an ended session that left the contact in place.
    phoneService_->setNeedsResetSync();
    platform::contacts::ContactStore store;
    ASSERT_TRUE(phone_->heard.waitUntil(
        [&](const Heard& h) { return !h.endings.empty() && !h.endings.back() && store.contactCount().value_or(0) == 1u; },
        std::chrono::seconds(60)));
    EXPECT_EQ(store.contactCount().value_or(0), 1u);
}

}  // namespace
}  // namespace contactferryd

namespace contactferryd {
namespace {

TEST_F(ContactFerryEndToEndTest, AFullSyncNoticeStartsTheDaemonWhichAsksThePhoneForAReset) {
    phone_->toSend = {added("A", "Alpha")};
    ASSERT_TRUE(platform::notify::post("com.tamsor.contactferry.fullsync"));
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "received com.tamsor.contactferry.fullsync", std::chrono::seconds(30)));
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "Requesting full sync because: received XPC message: com.tamsor.contactferry.fullsync"));
    // The phone, master of the store, answers with its reset session.
    ASSERT_TRUE(phone_->heard.waitUntil([](const Heard& h) { return h.endings.size() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(phone_->heard.snapshot().endings[0], std::nullopt);
    platform::contacts::ContactStore store;
    EXPECT_EQ(store.contactCount().value_or(0), 1u);
}

}  // namespace
}  // namespace contactferryd

namespace contactferryd {
namespace {

TEST_F(ContactFerryEndToEndTest, TheDaemonTakesFastOverProtobufOverVCardFromWhatThePhoneOffers) {
    struct Case {
        const char* what;
        std::optional<common::Array> offered;
        const char* chosen;
    } cases[] = {
        {"protobuf and fast", common::Array{std::string("pbuf"), std::string("fast")}, "fast"},
        {"protobuf", common::Array{std::string("pbuf")}, "pbuf"},
        {"vCard", common::Array{std::string("vCard")}, "vCard"},
        {"nothing", std::nullopt, "vCard"},
    };
    std::size_t sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        phone_->offered = c.offered ? common::Dictionary{{"encoding", *c.offered}} : common::Dictionary{};
        phoneService_->setNeedsResetSync();
        ++sessions;
        ASSERT_TRUE(phone_->heard.waitUntil([&](const Heard& h) { return h.endings.size() == sessions; }, std::chrono::seconds(60)));
        const Heard heard = phone_->heard.snapshot();
        EXPECT_EQ(heard.endings.back(), std::nullopt);
        EXPECT_EQ(heard.replies.back(), (common::Dictionary{{"encoding", std::string(c.chosen)}}));
        // A sender with nothing to send is done at once; the daemon's side ends once its store
        // is reset. The next session starts after that.
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return doneCount() == sessions; }, std::chrono::seconds(30)));
    }
}

TEST_F(ContactFerryEndToEndTest, APhoneResetEmptiesTheStoreAndTheFavouritesBeforeItsChangesLand) {
    platform::contacts::ContactStore store;
    platform::contacts::SaveRequest existing;
    for (int i = 0; i < 300; ++i) {
        platform::contacts::Contact c;
        c.identifier = "OLD" + std::to_string(i);
        existing.addContact(c);
    }
    ASSERT_TRUE(store.execute(existing));
    std::filesystem::create_directories(device_.host("/var/mobile/Library/Preferences"));
    std::ofstream(device_.host("/var/mobile/Library/Preferences/com.tamsor.revizidarav.speeddial.plist")) << "<plist><array/></plist>";
    phone_->toSend = {added("NEW", "New")};
    phoneService_->setNeedsResetSync();
    ASSERT_TRUE(phone_->heard.waitUntil([](const Heard& h) { return h.endings.size() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(phone_->heard.snapshot().endings[0], std::nullopt);
    auto left = store.fetch({.unifyResults = false});
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].identifier, "NEW");
    EXPECT_FALSE(std::filesystem::exists(device_.host("/var/mobile/Library/Preferences/com.tamsor.revizidarav.speeddial.plist")));
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "...delete complete."));
}

}  // namespace
}  // namespace contactferryd
