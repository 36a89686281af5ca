// tiklomediaremoted as the phone, its clients and the wrist's media stack meet it: a booted
// device with the paired-device link, the daemon started by a client or by the phone's
// traffic, the phone scripted on the second root, the media stack through the media
// remote-control stand-in's test API, and the device's clocks moved for every time-out.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/tiklomediaremoted/YMRDaemonServer.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Group.h"
#include "platform/keybag/KeyBag.h"
#include "platform/medialibrary/MediaLibrary.h"
#include "platform/mediaremote/Digest.h"
#include "platform/mediaremote/MediaRemoteConstants.h"
#include "platform/mediaremote/MediaRemoteMessages.msg.h"
#include "platform/mediaremote/RemoteControlTesting.h"
#include "platform/notify/Notify.h"
#include "platform/privacy/Privacy.h"
#include "platform/shell/SnapshotService.h"
#include "platform/simfeed/Feed.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/DeviceClock.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace tiklomediaremoted {
namespace {

namespace companion = platform::companion;
namespace mrt = platform::mediaremote::testing;
using namespace std::chrono_literals;
using companion::IncomingMessage;

// Exercises the media remote daemon inside a booted test device from three sides: test clients of
// its service, a scripted phone on the companion link, and the media framework, whose calls are
// recorded and whose failures can be scripted. The fixture boots the device and connects the
// phone; a client or a phone message then brings the daemon up, usually through startDaemon
// followed by listOrigins. A test makes a step, waits for a log line, phone message or recorded
// call that shows the daemon got there, and then checks contents, counts or absences. The log and
// the call records grow throughout a test, so several checks compare with a count taken before the
// step.
constexpr auto kWait = std::chrono::seconds(20);
constexpr const char* kJob = "com.tamsor.tiklomediaremoted";
// The default application in sendState. It is not one of the media apps, so playing it does not
// make the daemon ask for a wrist media app.
constexpr const char* kPlayer = "com.example.player";

// Responses are excluded, so a reply that carries the same type number is not taken for a request.
bool isRequestOfType(const IncomingMessage& message, std::uint16_t type) {
    return message.kind == companion::MessageKind::Protobuf && !message.isResponse && message.type == type;
}

// A missing option and one that is not a string both give an empty string, so comparing with ""
// checks that a message carries no identifier.
std::string queueOne(const IncomingMessage& message) {
    auto id = message.options.find(std::string(companion::kSendMessageOptionQueueOneIdentifierKey));
    return id != message.options.end() && id->second.string() ? *id->second.string() : std::string();
}

// A missing key reads as false, just like a stored false.
bool option(const IncomingMessage& message, std::string_view key) {
    return common::Value(message.options).boolAt(key).value_or(false);
}

// Stays empty when the option is absent, so comparing it with an expected time-out also checks
// that the option was sent.
std::optional<double> timeout(const IncomingMessage& message) {
    return common::Value(message.options).doubleAt(companion::kSendMessageOptionTimeoutKey);
}

// The description is a property list with the single key "name". The tests read that name back
// from the DeviceInfo of the recorded framework calls.
common::Bytes deviceInfo(const std::string& name) {
    return *common::plist::writeBinary(common::Value(common::Dictionary{{"name", name}}));
}

// All listed origins share one device description, so changing only `device` changes the
// description and leaves ids and names alone. An empty vector makes a list without origins, with
// which the phone withdraws everything it listed.
common::Bytes originList(const std::vector<std::pair<std::int32_t, std::string>>& origins, const std::string& device = "Phone") {
    mr::YMRPBOriginInfoList list;
    for (const auto& [id, name] : origins) {
        auto info = std::make_shared<mr::YMRPBOriginInfo>();
        info->setUniqueIdentifier(id);
        info->setDisplayName(name);
        info->setDeviceInfoData(deviceInfo(device));
        list.addOrigins(info);
    }
    return list.data();
}

// The defaults describe an ordinary song outside the music app. The two optionals let a test leave
// out the item identifier or the artwork digest altogether, which the daemon treats differently
// from having one.
struct NowPlaying {
    std::string title = "Song";
    bool isMusicApp = false;
    std::optional<std::int64_t> item = std::nullopt;
    std::optional<common::Bytes> artworkDigest = std::nullopt;
    bool radio = false;
    double elapsed = 0;
};

common::Bytes nowPlayingData(const NowPlaying& np) {
    mr::YMRPBNowPlayingInfo info;
    info.setTitle(np.title);
    info.setAlbum("Album");
    info.setArtist("Artist");
    info.setIsMusicApp(np.isMusicApp);
    // Without an item the field stays unset, which is not the same as sending identifier 0.
    if (np.item) info.setUniqueIdentifier(*np.item);
    info.setArtworkDataDigest(np.artworkDigest);
    info.setIsPlayingRadio(np.radio);
    info.setElapsedTime(np.elapsed);
    return info.data();
}

common::Bytes applicationInfoData(const std::string& bundle) {
    mr::YMRPBApplicationInfo info;
    info.setCompanionBundleIdentifier(bundle);
    info.setLocalizedDisplayName("Player");
    info.setPlaybackState(1);
    // The same number is expected again as ProcessID when the daemon removes this client.
    info.setProcessID(42);
    return info.data();
}

common::Bytes supportedCommandsData() {
    mr::YMRPBSupportedCommands commands;
    // The first state test expects exactly these three codes, in this order, in the recorded
    // setSupportedCommands call.
    for (std::uint32_t code : {0u, 1u, 4u}) {
        auto command = std::make_shared<mr::YMRPBCommandInfo>();
        command->setCommand(code);
        command->setEnabled(true);
        commands.addCommands(command);
    }
    return commands.data();
}

// The queue holds one item, so a pushed queue whose ContentItems has size 1 shows that this part
// of the state has been handled.
common::Bytes queueData() {
    mr::YMRPBPlaybackQueue queue;
    auto item = std::make_shared<mr::YMRPBContentItem>();
    item->setIdentifier("item-1");
    item->setTitle("Song");
    queue.addContentItems(item);
    return queue.data();
}

std::vector<common::Value> callsFor(const std::string& call, std::int32_t origin) {
    std::vector<common::Value> matching;
    // A record without an Origin compares unequal to any number and is left out. Such calls have
    // to be looked up with callsNamed instead.
    for (auto& record : mrt::callsNamed(call))
        if (record.int64At("Origin") == origin) matching.push_back(std::move(record));
    return matching;
}

// Snapshot-service calls named `call` for `bundle`.
std::size_t snapshotCalls(const std::string& call, const std::string& bundle) {
    std::size_t n = 0;
    // If the feed cannot be read the count is 0, so a caller that waits for a call goes on waiting
    // instead of failing here.
    if (auto records = platform::simfeed::records(platform::shell::kSnapshotCallsFeed))
        for (const auto& record : *records)
            if (*record.stringAt("Call") == call && *record.stringAt("BundleID") == bundle) ++n;
    return n;
}

std::size_t occurrences(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Each test gets its own fixture object, and with it its own device, phone and clients. Helpers
// that use ASSERT only return from themselves on failure; the failure is recorded but the test
// body goes on.
class MediaRemoteEndToEndTest : public ::testing::Test {
protected:
    // Static because device_ is initialised from it while the fixture is still being constructed.
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"tiklomediaremoted"};
        options.companion = true;
        options.linkComponents = true;
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        // The phone's side of the link may not accept a connection as soon as boot() returns, so
        // connecting is tried until it succeeds or the wait runs out.
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto phone = peers::phone::PhonePeer::connect(common::fs::platformStateDir() / "companion-phone", std::string(mr::kChannel));
            if (phone) phone_ = std::move(*phone);
            return phone_ != nullptr;
        }));
    }
    void TearDown() override {
        // Printed before the shutdown, while the device that holds the log is still up.
        if (HasFailure()) std::cerr << "tiklomediaremoted:\n" << log() << "\n";
        // The clients and the phone go first, since both are connected to the device that is shut
        // down last.
        clients_.clear();
        phone_.reset();
        device_.shutdown();
    }

    // A client of the daemon's service with `entitlement` as its client entitlement (none: without it).
    platform::testkit::LineProcess& client(std::optional<common::Value> entitlement = common::Value(true)) {
        common::Dictionary entitlements;
        // Without a value the key is left out entirely. This differs from a stored false, and the
        // refusal test uses both.
        if (entitlement) entitlements[std::string(mr::kClientEntitlement)] = *entitlement;
        // The vector holds pointers, so the returned reference stays valid when later clients are
        // added. The process lives until TearDown.
        clients_.push_back(platform::testkit::LineProcess::spawn({MEDIAREMOTED_TEST_CLIENT}, entitlements));
        return *clients_.back();
    }
    // Fits commands that are answered with one line straight away. When the answer depends on the
    // phone, send and readLine are used apart, with the phone's reply in between.
    std::optional<std::string> ask(platform::testkit::LineProcess& process, const std::string& line) {
        process.send(line);
        return process.readLine();
    }
    // With a wait of 0ms this looks only at what has already arrived. An absence check made that
    // way means something only after a step which shows that the daemon had its chance to send.
    std::optional<IncomingMessage> phoneReceives(std::uint16_t type, std::chrono::milliseconds wait = kWait) {
        return phone_->awaitMessage([type](const IncomingMessage& m) { return isRequestOfType(m, type); }, wait);
    }
    // Starts the daemon through a client and takes its initial requests.
    void startDaemon() {
        // The client's question is what starts the daemon. The answer is "none" because the phone
        // has not sent any availability yet.
        EXPECT_EQ(ask(client(), "cloud"), "cloud: none");
        // Both initial requests are taken here, so that a later wait for the same type does not
        // meet the ones from the start.
        ASSERT_TRUE(phoneReceives(mr::kGetCloudAvailability));
        ASSERT_TRUE(phoneReceives(mr::kGetProxiedOrigins));
    }
    void phoneSends(std::uint16_t type, const common::Bytes& data) { ASSERT_TRUE(phone_->sendProtobuf(data, type)); }
    // Origins listed by the phone, each registered and asked for its state.
    void listOrigins(const std::vector<std::pair<std::int32_t, std::string>>& origins) {
        // Meant for origins the daemon does not hold yet: one that is already registered gets no
        // new state request, and the loop would wait for it in vain.
        phoneSends(mr::kSetProxiedOrigins, originList(origins));
        for (const auto& [id, name] : origins) {
            auto getState = phoneReceives(mr::kGetState);
            ASSERT_TRUE(getState);
            // The requests are expected in list order, and the identifier ends in the origin's id,
            // such as "MediaRemoteGetState-2" for origin 2.
            EXPECT_EQ(queueOne(*getState), "MediaRemoteGetState-" + std::to_string(id));
            // The command handler is set once registration has succeeded, so on return the origin
            // is ready for pushes. The capture id = id copies the structured binding into the
            // lambda.
            ASSERT_TRUE(platform::testkit::waitUntil([&, id = id] { return !callsFor("setCommandHandler", id).empty(); }));
        }
    }
    void sendState(std::int32_t origin, std::optional<common::Bytes> nowPlaying, std::optional<std::string> bundle = kPlayer,
                   bool commands = true, bool queue = true) {
        // A part that is left out is simply absent from the message and does not clear what the
        // daemon holds. To clear the application, the tests send an application info without a
        // bundle identifier.
        mr::YMRPBSetState state;
        state.setOriginIdentifier(origin);
        state.setNowPlayingInfoData(std::move(nowPlaying));
        if (commands) state.setSupportedCommandsData(supportedCommandsData());
        if (bundle) state.setApplicationInfoData(applicationInfoData(*bundle));
        if (queue) state.setPlaybackQueueData(queueData());
        phoneSends(mr::kSetState, state.data());
    }
    // A refresh's get-state request reaches the phone once each controller's queue has run what it
    // held (the request reads the controller's digests there). The client's request and the phone's
    // messages come by different ways: only what the daemon has already taken in is covered.
    std::optional<IncomingMessage> refresh() {
        // Each call starts another client. The get-state request it causes is taken here, so that
        // a later absence check does not find it.
        EXPECT_EQ(ask(client(), "refresh"), "sent");
        return phoneReceives(mr::kGetState);
    }
    // What the daemon has taken in is handled to its end, also what the controllers handed back to the
    // server's queue (an artwork request): the second refresh's request is sent after it.
    bool settle() { return refresh() && refresh(); }
    // Waits until the daemon has taken in `count` messages from the phone for `origin`.
    bool received(std::int32_t origin, std::size_t count) {
        // The spelling has to match the daemon's log text. The colon at the end keeps origin 1
        // from also matching origin 12.
        const std::string line = "[YMRD] Receieved message for origin " + std::to_string(origin) + ":";
        // The count runs from the start of the log and not from this call, so callers add to a
        // number they took earlier.
        return platform::testkit::waitUntil([&] { return occurrences(log(), line) >= count; });
    }
    bool logged(std::string_view text, std::chrono::milliseconds wait = kWait) {
        return device_.waitForLogLine(device_.jobLog(kJob), text, wait);
    }
    std::string log() { return platform::testkit::readText(device_.jobLog(kJob)); }
    // Moves the device's clocks instead of sleeping, so time-outs and retry delays pass without
    // real waiting.
    void advance(double seconds) { ASSERT_TRUE(device_.simulator().advanceClocks(seconds)); }

    // Declared first and therefore destroyed last, after the phone and the clients that depend on
    // it.
    platform::testkit::Device device_{options()};
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::vector<std::unique_ptr<platform::testkit::LineProcess>> clients_;
};

TEST_F(MediaRemoteEndToEndTest, LockedSinceBootTheInitialStateWaitsForTheFirstUnlock) {
    ASSERT_TRUE(device_.simulator().setPasscode("1234"));
    // With a passcode set, ending the device service brings the device back as if after a boot:
    // locked and not yet unlocked. The wait below polls until its state says so.
    ASSERT_EQ(device_.zidevectl({"kill", "com.tamsor.platform.device", "9"}).status, 0);
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        auto state = device_.simulator().lockState();
        return state && state->locked && !state->unlockedSinceBoot;
    }));
    // A client that asks before the phone sent any availability gets none.
    EXPECT_EQ(ask(client(), "cloud"), "cloud: none");
    ASSERT_TRUE(logged("[YMRD] Device locked, deferring request for initial state"));
    // A lock-status notice while the device stays locked keeps the daemon waiting.
    ASSERT_TRUE(platform::notify::post(platform::keybag::kLockStatusNotification));
    // The first deferral comes from the daemon's start and the second from the notice, so two
    // lines show that the notice was handled and changed nothing.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return occurrences(log(), "Device locked, deferring request for initial state") >= 2; }));
    EXPECT_GE(occurrences(log(), "[YMRD] Received lock status notification"), 1u);
    // No filter is given, so this is about messages of every type. It comes after the second
    // deferral, when the daemon has twice had reason to ask.
    EXPECT_FALSE(phone_->awaitMessage({}, 0ms));

    ASSERT_TRUE(device_.simulator().unlock(std::string("1234")));
    // Only the kind is filtered here, not the type. Waiting for a particular type could hide that
    // the two initial requests came in the wrong order.
    auto first = phone_->awaitMessage([](const IncomingMessage& m) { return m.kind == companion::MessageKind::Protobuf; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, mr::kGetCloudAvailability);
    EXPECT_EQ(queueOne(*first), "GetCloudAvailability");
    EXPECT_EQ(first->priority, 3);
    EXPECT_TRUE(first->data.empty());
    auto second = phone_->awaitMessage([](const IncomingMessage& m) { return m.kind == companion::MessageKind::Protobuf; });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->type, mr::kGetProxiedOrigins);
    EXPECT_EQ(queueOne(*second), "MediaRemoteGetProxiedOrigins");
    EXPECT_DOUBLE_EQ(timeout(*second).value_or(0), mr::kMediaRemoteStateMessageTimeout);
    EXPECT_TRUE(logged("[YMRD] Device unlocked, requesting state and unregistering for lock status notifications"));
}

TEST_F(MediaRemoteEndToEndTest, TheListedOriginsAreRegisteredAddedAndRemovedAsThePhoneListsThem) {
    startDaemon();
    listOrigins({{1, "Music"}, {2, "Podcasts"}});
    auto registered = mrt::callsNamed("registerCustomOrigin");
    // Exactly two: one registration for each listed origin, with no retries. The first record
    // belongs to the first origin in the list.
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(*registered[0].stringAt("DisplayName"), "Music");
    EXPECT_EQ(*registered[0].find("DeviceInfo")->stringAt("name"), "Phone");

    // {1, 3}: 3 added, 2 unregistered, 1 untouched (its new name is not taken).
    phoneSends(mr::kSetProxiedOrigins, originList({{1, "Renamed"}, {3, "Radio"}}));
    auto getState = phoneReceives(mr::kGetState);
    ASSERT_TRUE(getState);
    // Only the new origin is asked for its state; origin 1 is already known and gets no request.
    EXPECT_EQ(queueOne(*getState), "MediaRemoteGetState-3");
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !callsFor("removeCustomOrigin", 2).empty(); }));
    // Still the single registration from the first list: a changed display name alone does not
    // register an origin again.
    EXPECT_EQ(callsFor("registerCustomOrigin", 1).size(), 1u);
    EXPECT_TRUE(callsFor("removeCustomOrigin", 1).empty());
    EXPECT_FALSE(phoneReceives(mr::kGetState, 0ms));

    // An update of a live origin changes its device description; one of an unknown origin is ignored.
    phoneSends(mr::kUpdateProxiedOrigins, originList({{1, "Music"}, {9, "Unknown"}}, "Phone 2"));
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !callsFor("updateDeviceInfo", 1).empty(); }));
    // Only the device name differs in this message, so the recorded "Phone 2" must come from the
    // update.
    EXPECT_EQ(*callsFor("updateDeviceInfo", 1)[0].find("DeviceInfo")->stringAt("name"), "Phone 2");
    EXPECT_TRUE(callsFor("updateDeviceInfo", 9).empty());

    // The link drops; 1's removal fails, so it is still pending when the phone lists it again.
    ASSERT_TRUE(mrt::failNextRemovals(1));
    ASSERT_TRUE(phone_->setLinkUp(false));
    ASSERT_TRUE(logged("[YMRD] Connectivity state changed to disconnected; clearing media remote state."));
    // A removal that fails is recorded too, so this one record is the failed attempt.
    ASSERT_TRUE(platform::testkit::waitUntil([] { return callsFor("removeCustomOrigin", 1).size() == 1; }));
    ASSERT_TRUE(phone_->setLinkUp(true));
    // The daemon asks for the list by itself when the link returns; no client is involved.
    ASSERT_TRUE(phoneReceives(mr::kGetProxiedOrigins));
    phoneSends(mr::kSetProxiedOrigins, originList({{1, "Music"}}));
    ASSERT_TRUE(logged("[YMRD] Pending removal origin 1 came back. Re-registering the orgin."));
    // Its recovery finds the origin wanted and still there: nothing is removed or registered again.
    advance(1.5);
    // The clocks moved 1.5 s, past the first retry delay of 1 s, so the recovery is due before
    // this refresh is answered.
    EXPECT_TRUE(refresh());
    // The one record is still the failed attempt from the link drop; a retry of the removal would
    // make it two.
    EXPECT_EQ(callsFor("removeCustomOrigin", 1).size(), 1u);
    EXPECT_EQ(callsFor("registerCustomOrigin", 1).size(), 1u);
    EXPECT_FALSE(phoneReceives(mr::kGetState, 0ms));
}

// The link drops and 1's removal is still under way when the phone lists 1 again: it comes back
// without a state request; once the removal has succeeded it is registered anew, and a later list
// naming it again leaves it alone.
TEST_F(MediaRemoteEndToEndTest, AnOriginListedAgainWhileItsRemovalIsUnderWayIsRegisteredAnewOnceTheRemovalEnds) {
    startDaemon();
    listOrigins({{1, "Music"}});
    // Held, not failed: the removal stays open until releaseHeldRemovals. Meanwhile it is recorded
    // as removeCustomOriginHeld, and as removeCustomOrigin only once it has ended.
    ASSERT_TRUE(mrt::holdNextRemovals(1));
    ASSERT_TRUE(phone_->setLinkUp(false));
    ASSERT_TRUE(platform::testkit::waitUntil([] { return callsFor("removeCustomOriginHeld", 1).size() == 1; }));
    ASSERT_TRUE(phone_->setLinkUp(true));
    ASSERT_TRUE(phoneReceives(mr::kGetProxiedOrigins));
    phoneSends(mr::kSetProxiedOrigins, originList({{1, "Music"}}));
    ASSERT_TRUE(logged("[YMRD] Pending removal origin 1 came back. Re-registering the orgin."));
    // While the old removal is open the origin is not registered a second time, although the log
    // already speaks of it.
    EXPECT_EQ(callsFor("registerCustomOrigin", 1).size(), 1u);

    ASSERT_TRUE(mrt::releaseHeldRemovals());
    // One command handler belongs to the first registration and the second to the new one, so a
    // count of 2 shows that the new registration has succeeded.
    ASSERT_TRUE(platform::testkit::waitUntil([] { return callsFor("setCommandHandler", 1).size() == 2; }));
    ASSERT_EQ(callsFor("removeCustomOrigin", 1).size(), 1u);
    EXPECT_EQ(*callsFor("removeCustomOrigin", 1)[0].find("Success"), common::Value(true));
    ASSERT_EQ(callsFor("registerCustomOrigin", 1).size(), 2u);
    EXPECT_EQ(*callsFor("registerCustomOrigin", 1)[1].find("Success"), common::Value(true));
    // 1 comes before the new 2 in the list: a state request for 1 would reach the phone first.
    phoneSends(mr::kSetProxiedOrigins, originList({{1, "Music"}, {2, "Podcasts"}}));
    auto getState = phoneReceives(mr::kGetState);
    ASSERT_TRUE(getState);
    EXPECT_EQ(queueOne(*getState), "MediaRemoteGetState-2");
    EXPECT_FALSE(phoneReceives(mr::kGetState, 0ms));
    // Two in all, the original and the one after the removal. The later list that names origin 1
    // again adds none.
    EXPECT_EQ(callsFor("registerCustomOrigin", 1).size(), 2u);
}

TEST_F(MediaRemoteEndToEndTest, AFailedRegistrationIsRetriedWithADoublingDelayUntilItSucceeds) {
    startDaemon();
    // Three failures mean four attempts in all: the first one and a retry after each of the delays
    // 1, 2 and 4 s.
    ASSERT_TRUE(mrt::failNextRegistrations(3));
    phoneSends(mr::kSetProxiedOrigins, originList({{5, "Music"}}));
    auto attempts = [] { return callsFor("registerCustomOrigin", 5).size(); };
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return attempts() == 1; }));
    // Delays of 1, 2 and 4 s, each attempt brought by moving the clocks past its delay.
    std::size_t expected = 1;
    // The delays are strings because the same text is looked for in the log and then converted to
    // the seconds by which the clocks move.
    for (const char* delay : {"1.00", "2.00", "4.00"}) {
        ASSERT_TRUE(logged(std::string("again in ") + delay + "s.")) << delay;
        advance(std::stod(delay));
        ++expected;
        // Waiting for each attempt before the next delay matters: the next timer is set only after
        // this attempt has failed.
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return attempts() == expected; })) << delay;
    }
    EXPECT_EQ(occurrences(log(), "Attempting to fix registration"), 3u);
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !callsFor("setCommandHandler", 5).empty(); }));
    // The last of the four records must be the one that succeeded.
    EXPECT_EQ(*callsFor("registerCustomOrigin", 5).back().find("Success"), common::Value(true));
}

TEST_F(MediaRemoteEndToEndTest, AFailureAfterASuccessfulRegistrationWaitsTheShortestDelayAgain) {
    startDaemon();
    // Two failures use up the delays of 1 and 2 s. If a success did not reset the back-off, the
    // next failure would wait 4 s.
    ASSERT_TRUE(mrt::failNextRegistrations(2));
    phoneSends(mr::kSetProxiedOrigins, originList({{5, "Music"}}));
    ASSERT_TRUE(logged("again in 1.00s."));
    advance(1);
    ASSERT_TRUE(logged("again in 2.00s."));
    advance(2);
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !callsFor("setCommandHandler", 5).empty(); }));
    // The phone drops the origin and its removal fails: the back-off starts over.
    ASSERT_TRUE(mrt::failNextRemovals(1));
    phoneSends(mr::kSetProxiedOrigins, originList({}));
    // The same text was already logged for the first registration failure, so the test has to wait
    // for its second occurrence.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return occurrences(log(), "again in 1.00s.") == 2; }));
    EXPECT_EQ(occurrences(log(), "again in 4.00s."), 0u);
    advance(1);
    // The first removal record is the failed attempt and the second is the retry after 1 s.
    ASSERT_TRUE(platform::testkit::waitUntil([] { return callsFor("removeCustomOrigin", 5).size() == 2; }));
    EXPECT_EQ(*callsFor("removeCustomOrigin", 5).back().find("Success"), common::Value(true));
}

TEST_F(MediaRemoteEndToEndTest, ThePhonesStateIsPushedOnceAndArtworkIsAskedOnlyWhenNotAtHand) {
    startDaemon();
    listOrigins({{1, "Music"}});
    const common::Bytes artwork{0xff, 0xd8, 0xff, 0xe0, 1, 2};
    // The state carries only this digest. The image itself has to be asked for, which is what the
    // daemon's next message does.
    const auto digest = *platform::mediaremote::createDigestForData(artwork);
    const common::Bytes payload = nowPlayingData({.title = "Song", .artworkDigest = digest});
    sendState(1, payload);

    auto getArtwork = phoneReceives(mr::kGetArtwork);
    ASSERT_TRUE(getArtwork);
    EXPECT_EQ(queueOne(*getArtwork), "MediaRemoteGetArtwork-1");
    EXPECT_EQ(getArtwork->priority, 3);
    // Empty: the queue-one identifier names the origin.
    EXPECT_TRUE(getArtwork->data.empty());
    // This part of the test reads only the latest record of each call, because one state message
    // can cause several pushes.
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !callsFor("setPlaybackQueue", 1).empty(); }));
    EXPECT_EQ(*callsFor("setSupportedCommands", 1).back().find("Commands"),
              common::Value(common::Array{common::Value(common::Dictionary{{"Command", common::Value::uint32(0)}, {"Enabled", true}}),
                                          common::Value(common::Dictionary{{"Command", common::Value::uint32(1)}, {"Enabled", true}}),
                                          common::Value(common::Dictionary{{"Command", common::Value::uint32(4)}, {"Enabled", true}})}));
    EXPECT_EQ(*callsFor("setDisplayName", 1).back().stringAt("DisplayName"), "Player");
    EXPECT_EQ(*callsFor("setNowPlayingClient", 1).back().stringAt("BundleID"), kPlayer);
    const common::Value first = *callsFor("setPlaybackQueue", 1).back().find("Queue");
    const common::Value* info = first.find("NowPlayingInfo");
    EXPECT_EQ(*info->stringAt(mr::kNowPlayingInfoTitle), "Song");
    // The phone has not sent the image yet, so the item is pushed without artwork and not held
    // back for it.
    EXPECT_EQ(info->find(mr::kNowPlayingInfoArtworkData), nullptr);
    // This item is not from the music app and names no identifier, so there is nothing to look up
    // or pass on.
    EXPECT_EQ(info->find(mr::kNowPlayingInfoUniqueIdentifier), nullptr);
    // The queue came last in the message: its change pushes the queue again, with its item.
    EXPECT_TRUE(platform::testkit::waitUntil([] { return callsFor("setPlaybackQueue", 1).back().find("Queue")->arrayAt("ContentItems")->size() == 1; }));

    // The phone's artwork is pushed with the item; the same payload again pushes nothing.
    mr::YMRPBSetArtwork setArtwork;
    setArtwork.setOriginIdentifier(1);
    setArtwork.setJpegArtwork(artwork);
    // The same digest as in the now playing data, so the image belongs to the item that is already
    // showing.
    setArtwork.setOriginalDigest(digest);
    phoneSends(mr::kSetArtwork, setArtwork.data());
    ASSERT_TRUE(platform::testkit::waitUntil([] {
        auto pushes = callsFor("setPlaybackQueue", 1);
        return pushes.back().find("Queue")->find("NowPlayingInfo")->find(mr::kNowPlayingInfoArtworkData) != nullptr;
    }));
    // Both counts are taken once the push with artwork has been seen, so whatever is added later
    // comes from the repeated state.
    const std::size_t pushes = callsFor("setPlaybackQueue", 1).size();
    const std::size_t messages = occurrences(log(), "[YMRD] Receieved message for origin 1:");
    sendState(1, payload, kPlayer, true, false);
    // The log shows that the repeated message was taken in. Without this, the refreshes could run
    // ahead of it and the unchanged count would prove nothing.
    ASSERT_TRUE(received(1, messages + 1));
    // Two refreshes do the work of settle(), written out because the first request is needed for
    // its digests.
    auto getState = refresh();
    ASSERT_TRUE(getState);
    ASSERT_TRUE(refresh());
    EXPECT_EQ(callsFor("setPlaybackQueue", 1).size(), pushes);
    EXPECT_FALSE(phoneReceives(mr::kGetArtwork, 0ms));
    auto digests = mr::YMRPBGetState::fromData(getState->data);
    ASSERT_TRUE(digests);
    // The digest covers the now playing bytes exactly as the phone sent them, so it can be
    // compared with a digest of the payload itself.
    EXPECT_EQ(digests->nowPlayingInfoDigest(), platform::mediaremote::createDigestForData(payload));
    EXPECT_EQ(digests->originIdentifier(), 1);
}

TEST_F(MediaRemoteEndToEndTest, AMusicAppItemWithALocalTrackCarriesTheLocalIdentifiersAndArtwork) {
    const common::Bytes localArtwork{0xff, 0xd8, 9, 9, 9};
    // The phone's item identifier is matched against SyncID, and the wrist's own PersistentID is
    // what gets pushed: 777 from the phone becomes 9001 on the wrist.
    common::Array tracks{common::Value(common::Dictionary{
        {"SyncID", common::Value(777LL)}, {"PersistentID", common::Value(9001LL)}, {"AlbumPersistentID", common::Value(9100LL)},
        {"ArtworkToken", "ab/cd"}, {"IsLocal", true}})};
    const auto database = common::fs::hostPath(platform::medialibrary::kDatabaseFile);
    ASSERT_TRUE(common::fs::makeDirectories(database.parent_path()));
    ASSERT_TRUE(common::fs::writeFileAtomically(database, *common::plist::writeBinary(common::Value(common::Dictionary{{"Tracks", common::Value(tracks)}})), 0644));
    // The track's token is "ab/cd" but the file is "ab_cd": the slash is replaced, so the token
    // names one file and not a folder with a file in it.
    const auto art = common::fs::hostPath(std::string(platform::medialibrary::kOriginalArtworkDirectory) + "/ab_cd");
    ASSERT_TRUE(common::fs::makeDirectories(art.parent_path()));
    ASSERT_TRUE(common::fs::writeFileAtomically(art, localArtwork, 0644));
    // Access is granted before the daemon starts, so the lookups below can reach the library.
    ASSERT_TRUE(platform::privacy::setAccess(platform::privacy::kServiceMediaLibrary, true));

    startDaemon();
    EXPECT_EQ(ask(client(), "track 9001"), "track: 2");
    EXPECT_EQ(ask(client(), "track 1"), "track: 0");
    listOrigins({{1, "Music"}});
    // The digest does not match the local image and does not need to: a track found on the wrist
    // brings its own artwork.
    sendState(1, nowPlayingData({.title = "Local", .isMusicApp = true, .item = 777, .artworkDigest = common::Bytes{1, 2, 3}}));
    ASSERT_TRUE(platform::testkit::waitUntil([] {
        auto pushed = callsFor("setPlaybackQueue", 1);
        // There may be no push yet, and calling back() on an empty vector is undefined, so the
        // empty case is handled first.
        const std::string* title = pushed.empty() ? nullptr : pushed.back().find("Queue")->find("NowPlayingInfo")->stringAt(mr::kNowPlayingInfoTitle);
        return title && *title == "Local";
    }));
    common::Value info = *callsFor("setPlaybackQueue", 1).back().find("Queue")->find("NowPlayingInfo");
    // Both identifiers travel with the item: the wrist's 9001 as its main identifier and the
    // phone's 777 as the companion's.
    EXPECT_EQ(info.int64At(mr::kNowPlayingInfoUniqueIdentifier), 9001);
    EXPECT_EQ(info.int64At(mr::kAugmentedNowPlayingInfoAlbumPersistentID), 9100);
    EXPECT_EQ(info.int64At(mr::kAugmentedNowPlayingInfoCompanionItemPersistentID), 777);
    ASSERT_TRUE(info.dataAt(mr::kNowPlayingInfoArtworkData));
    EXPECT_EQ(*info.dataAt(mr::kNowPlayingInfoArtworkData), localArtwork);
    // An artwork request passes through the server's queue after the item was handled, so settle()
    // is needed before its absence can be checked.
    ASSERT_TRUE(settle());
    EXPECT_FALSE(phoneReceives(mr::kGetArtwork, 0ms));

    // Without media-library access the item has no local counterpart and its artwork is asked for.
    ASSERT_TRUE(platform::privacy::setAccess(platform::privacy::kServiceMediaLibrary, false));
    sendState(1, nowPlayingData({.title = "Other", .isMusicApp = true, .item = 778, .artworkDigest = common::Bytes{4, 5}}));
    ASSERT_TRUE(phoneReceives(mr::kGetArtwork));
    info = *callsFor("setPlaybackQueue", 1).back().find("Queue")->find("NowPlayingInfo");
    // Only the phone's identifier 778 is left; no wrist identifier is made up for an item without
    // a local counterpart.
    EXPECT_EQ(info.find(mr::kNowPlayingInfoUniqueIdentifier), nullptr);
    EXPECT_EQ(info.int64At(mr::kAugmentedNowPlayingInfoCompanionItemPersistentID), 778);
    EXPECT_EQ(info.find(mr::kNowPlayingInfoArtworkData), nullptr);
}

// Adds to the base fixture a running daemon with origin 1 registered and kPlayer as its now
// playing client, so that a command has both an origin and an application to go to.
class MediaRemoteCommandTest : public MediaRemoteEndToEndTest {
protected:
    void SetUp() override {
        MediaRemoteEndToEndTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the set-up would go on with no phone.
        if (HasFatalFailure()) return;
        // Read before any test moves the clocks, so counters recorded on this day or a later one
        // are found.
        firstDay_ = platform::testkit::deviceDay();
        startDaemon();
        listOrigins({{1, "Music"}});
        sendState(1, nowPlayingData({}));
        // Commands are sent with the application the phone last named for the origin, so the tests
        // start only when that part of the state has been handled.
        ASSERT_TRUE(platform::testkit::waitUntil([] { return !callsFor("setNowPlayingClient", 1).empty(); }));
    }
    // Several commands can complete within one test; the token given to sendCommand tells their
    // records apart.
    std::vector<common::Value> completions(const std::string& token) {
        std::vector<common::Value> found;
        for (auto& record : mrt::callsNamed("commandCompleted"))
            if (*record.stringAt("Token") == token) found.push_back(std::move(record));
        return found;
    }
    // Recorded under the device's day, from the one the test began on: the clocks the test
    // moves may pass the device's midnight.
    std::optional<std::int64_t> counter(std::string_view key) {
        auto value = platform::telemetry::scalarValueSince(key, firstDay_);
        // Empty when nothing was recorded for the key. Callers that expect no event use
        // value_or(0), so a missing counter and a zero both pass.
        return value ? *value : std::nullopt;
    }
    void reply(const IncomingMessage& command, std::uint32_t errorCode, std::vector<std::int32_t> statuses) {
        mr::YMRPBSendCommandResult result;
        result.setErrorCode(errorCode);
        for (auto status : statuses) result.addHandlerReturnStatuses(status);
        // The identifier from the command's context ties the reply to that one command. Calling
        // this twice with the same message produces a second reply to a command that is already
        // answered.
        ASSERT_TRUE(phone_->sendResponse(result.data(), mr::kCommandResult, command.context.outgoingResponseIdentifier));
    }

    std::int64_t firstDay_ = 0;
};

TEST_F(MediaRemoteCommandTest, ACommandFromTheMediaStackGetsThePhonesStatusesOnceAndTheLaterTimeOutIsSilent) {
    ASSERT_TRUE(mrt::sendCommand(1, 4, {{"rate", 1.5}}, "t1"));
    auto command = phoneReceives(mr::kSendCommand);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->priority, 1);
    EXPECT_TRUE(option(*command, companion::kSendMessageOptionBypassTandrelKey));
    EXPECT_TRUE(option(*command, companion::kSendMessageOptionSkipStorageKey));
    // Commands are answered, unlike the prewarm and discover requests, which do not expect a
    // response.
    EXPECT_TRUE(command->context.expectsPeerResponse);
    EXPECT_EQ(queueOne(*command), "");
    auto sent = mr::YMRPBSendCommand::fromData(command->data);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->command(), 4u);
    // The media stack named no application, so this one comes from the state that SetUp sent.
    EXPECT_EQ(sent->bundleID(), kPlayer);
    EXPECT_EQ(sent->originIdentifier(), 1);
    // The options travel as a binary property list inside the message, and the rate must come out
    // unchanged.
    EXPECT_EQ(common::plist::readBinary(*sent->options())->doubleAt("rate"), 1.5);

    reply(*command, 0, {0, 7});
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !completions("t1").empty(); }));
    // Both statuses are handed on in the phone's order, also the one that is not zero.
    EXPECT_EQ(*completions("t1")[0].find("Statuses"), common::Value(common::Array{common::Value::int32(0), common::Value::int32(7)}));
    // A second reply is logged; the time-out later finds nothing and says nothing.
    reply(*command, 0, {0});
    ASSERT_TRUE(logged("[YMRD] Failed to find a pending command reply handler to invoke for WYN message reply"));
    // One second past the limit, so a time-out that was still pending for t1 would fire now.
    advance(YMRDaemonServer::kCommandReplyTimeoutFactor * mr::kMediaRemoteCommandMessageTimeout + 1);
    // The refresh makes the daemon do something after the clocks moved, so the checks below do not
    // run ahead of it.
    ASSERT_TRUE(refresh());
    EXPECT_EQ(completions("t1").size(), 1u);
    // The one line comes from the second reply. A time-out that looked for the removed handler and
    // logged it would make it two.
    EXPECT_EQ(occurrences(log(), "Failed to find a pending command reply handler"), 1u);
    EXPECT_EQ(log().find("failed to receive a command response WYN message in time"), std::string::npos);
    EXPECT_EQ(counter(mr::kCommandRanOutOfTimeCounter).value_or(0), 0);
}

TEST_F(MediaRemoteCommandTest, ACommandWithoutAReplyOrThatCannotBeDeliveredFailsWithStatusTwo) {
    ASSERT_TRUE(mrt::sendCommand(1, 0, {}, "silent"));
    ASSERT_TRUE(phoneReceives(mr::kSendCommand));
    // Half a second short of the limit, and the later step of 1 s ends half a second past it. The
    // two checks therefore enclose the moment at which the command gives up.
    advance(YMRDaemonServer::kCommandReplyTimeoutFactor * mr::kMediaRemoteCommandMessageTimeout - 0.5);
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(completions("silent").empty());
    advance(1);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !completions("silent").empty(); }));
    // The media stack gets a completion with status 2 and is not left waiting for the phone.
    EXPECT_EQ(*completions("silent")[0].find("Statuses"), common::Value(common::Array{common::Value::int32(2)}));
    EXPECT_TRUE(logged("; failed to receive a command response WYN message in time"));
    EXPECT_EQ(counter(mr::kCommandRanOutOfTimeCounter), 1);

    // One send fails, on this daemon's channel only, so the next command is refused by the link
    // and never reaches the phone.
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::NotConnected, 1, std::string(mr::kChannel)));
    ASSERT_TRUE(mrt::sendCommand(1, 1, {}, "unreachable"));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !completions("unreachable").empty(); }));
    // To the media stack a failed send looks just like a missing reply; only the log line and the
    // counter tell them apart.
    EXPECT_EQ(*completions("unreachable")[0].find("Statuses"), common::Value(common::Array{common::Value::int32(2)}));
    EXPECT_TRUE(logged("; failed to send the command WYN message"));
    EXPECT_EQ(counter(mr::kCommandFailedToSendCounter), 1);
    // Still 1 from the silent command: a command that could not be sent is not also counted as
    // timed out.
    EXPECT_EQ(counter(mr::kCommandRanOutOfTimeCounter), 1);
}

TEST_F(MediaRemoteCommandTest, AnEntitledClientGetsCodesAndErrorAndOthersAreRefused) {
    auto& entitled = client();
    // Sent without reading an answer, because the client prints its line only after the phone's
    // reply further down.
    entitled.send("command 3 12 com.example.destination");
    auto command = phoneReceives(mr::kSendCommand);
    ASSERT_TRUE(command);
    auto sent = mr::YMRPBSendCommand::fromData(command->data);
    ASSERT_TRUE(sent);
    // An origin the wrist never saw is still asked; the destination comes from the options.
    EXPECT_EQ(sent->originIdentifier(), 12);
    EXPECT_EQ(sent->bundleID(), "com.example.destination");
    reply(*command, 5, {1});
    // The client receives both the handler statuses and the phone's error code; an error does not
    // hide the statuses.
    EXPECT_EQ(entitled.readLine(), "codes: 1 error: 5");

    // Three ways of not being entitled: no key at all, a string in place of a true value, and an
    // explicit false.
    for (const auto& entitlement : {std::optional<common::Value>(), std::optional<common::Value>(common::Value("YES")),
                                    std::optional<common::Value>(common::Value(false))}) {
        auto answer = ask(client(entitlement), "command 3 1");
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with("error:")) << *answer;
    }
    // A refused command must stop in the daemon. All three clients have their error by now, so a
    // forwarded command would have gone out before.
    EXPECT_FALSE(phoneReceives(mr::kSendCommand, 0ms));
}

TEST_F(MediaRemoteEndToEndTest, ATimedOutProxiedOriginsRequestIsSentAgainAfterTheBackOff) {
    // Both initial requests run out of time on the link.
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::Timeout, 2, std::string(mr::kChannel)));
    // startDaemon cannot be used here: it waits for both initial requests at the phone, and
    // neither gets there.
    EXPECT_EQ(ask(client(), "cloud"), "cloud: none");
    ASSERT_TRUE(logged("[YMRD] Retrying proxied origins request because previous message ("));
    ASSERT_TRUE(logged("[YMRD] Asking for the proxied origins again in 1.00s."));
    // Exactly the announced delay, which is enough to make the repeated request due.
    advance(1);
    EXPECT_TRUE(phoneReceives(mr::kGetProxiedOrigins));
    // The cloud-availability request is not asked again.
    EXPECT_FALSE(phoneReceives(mr::kGetCloudAvailability, 0ms));
    // A single retry line shows that the second request got through and that the other failed
    // request caused none.
    EXPECT_EQ(occurrences(log(), "Retrying proxied origins request"), 1u);
}

TEST_F(MediaRemoteEndToEndTest, ThePhonesCloudAvailabilityStartsTheDaemonIsKeptWholeAndTheOneWayRequestsGoOut) {
    // The phone's message starts the daemon, which then asks for the initial state.
    auto changed = device_.notification(mr::kCompanionCloudAvailabilityDidChangeNotification);
    // The observer for the notification was set up on the line before, so the notice cannot pass
    // before anyone listens.
    phoneSends(mr::kSetCloudAvailability, common::Bytes{0x08, 0x01, 0x10, 0x00});
    EXPECT_TRUE(changed.get());
    // No client has been started yet, so these requests show that the phone's message alone was
    // enough to start the daemon.
    ASSERT_TRUE(phoneReceives(mr::kGetCloudAvailability));
    ASSERT_TRUE(phoneReceives(mr::kGetProxiedOrigins));
    // The client prints the kept bytes in hexadecimal: 0x08 0x01 0x10 0x00 becomes 08011000,
    // including the zero at the end.
    EXPECT_EQ(ask(client(), "cloud"), "cloud: 08011000");

    EXPECT_EQ(ask(client(), "prewarm"), "sent");
    auto prewarm = phoneReceives(mr::kPrewarmSystemMusicApp);
    ASSERT_TRUE(prewarm);
    EXPECT_EQ(queueOne(*prewarm), "PrewarmSystemMusicApp");
    EXPECT_EQ(prewarm->priority, 3);
    EXPECT_EQ(timeout(*prewarm), mr::kPrewarmSystemMusicAppMessageTimeout);
    EXPECT_TRUE(option(*prewarm, companion::kSendMessageOptionSkipStorageKey));
    EXPECT_FALSE(option(*prewarm, companion::kSendMessageOptionBypassTandrelKey));
    // One-way: the client was told "sent" without waiting for the phone, and no response is
    // expected on the link either.
    EXPECT_FALSE(prewarm->context.expectsPeerResponse);
    EXPECT_EQ(ask(client(), "discover"), "sent");
    auto discover = phoneReceives(mr::kDiscoverAndConnectEndpoints);
    ASSERT_TRUE(discover);
    EXPECT_EQ(queueOne(*discover), "DiscoverAndConnectEndpoints");
    // Discovery goes out at priority 2, while the prewarm request before it used 3.
    EXPECT_EQ(discover->priority, 2);
    EXPECT_EQ(timeout(*discover), mr::kMediaRemoteCommandMessageTimeout);
    EXPECT_TRUE(option(*discover, companion::kSendMessageOptionSkipStorageKey));
    EXPECT_FALSE(option(*discover, companion::kSendMessageOptionBypassTandrelKey));
    EXPECT_FALSE(discover->context.expectsPeerResponse);
}

// The snapshot service's privileged-client registrations so far: "bundle priority leeway".
std::vector<std::string> privilegedClientRegistrations() {
    std::vector<std::string> registered;
    // A number missing from a record is written as -1, so an incomplete registration does not
    // match an expected line. The order of the feed is kept, because the tests compare the whole
    // list.
    if (auto records = platform::simfeed::records(platform::shell::kSnapshotCallsFeed))
        for (const auto& record : *records)
            if (*record.stringAt("Call") == "registerPrivilegedBackgroundClient")
                registered.push_back(*record.stringAt("BundleID") + " " + std::to_string(record.int64At("Priority").value_or(-1)) + " " +
                                     std::to_string(static_cast<int>(record.doubleAt("Leeway").value_or(-1))));
    return registered;
}

TEST_F(MediaRemoteEndToEndTest, SnapshotsFollowWhatPlaysAndTheMediaAppsAreRegisteredInOrder) {
    startDaemon();
    // Checked right after startDaemon and before any origin is listed: the registrations belong to
    // the daemon's start and do not wait for something to play.
    EXPECT_EQ(privilegedClientRegistrations(),
              (std::vector<std::string>{"com.tamsor.TikloNowPlaying 1 60", "com.tamsor.TikloMusic 1 60"}));

    listOrigins({{1, "Music"}});
    sendState(1, nowPlayingData({.title = "Song"}));
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !callsFor("setPlaybackQueue", 1).empty(); }));
    // What plays on the wrist itself is told after what was pushed before (a push's notice is queued
    // before the push is seen): once it is handled, so is that.
    ASSERT_TRUE(mrt::setLocalNowPlaying({"Tune", "", "", "com.example.local", false}));
    // Origin 0 stands for the wrist itself in this log line, as opposed to the ids the phone
    // lists.
    ASSERT_TRUE(logged("[YMRD] Requesting snapshot because now playing info updated.  origin: 0"));
    // Only a lower bound is checked, since one state message can lead to more than one update.
    // What matters later is that the number does not grow.
    const std::size_t requested = occurrences(log(), "now playing info updated.  origin: 1");
    EXPECT_GE(requested, 1u);
    // The same title, album and artist again (another position) asks for no new snapshot.
    sendState(1, nowPlayingData({.title = "Song", .elapsed = 30}), kPlayer, false, false);
    // The new position is still pushed to the media stack, so the test can wait for the 30 s to
    // appear although no snapshot follows.
    ASSERT_TRUE(platform::testkit::waitUntil([] {
        auto pushed = callsFor("setPlaybackQueue", 1);
        return !pushed.empty() && pushed.back().find("Queue")->find("NowPlayingInfo")->doubleAt(mr::kNowPlayingInfoElapsedTime) == 30;
    }));
    // This local change has two uses: its application is one for which no snapshot is taken, and
    // its log line comes after anything the repeated song could have caused.
    ASSERT_TRUE(mrt::setLocalNowPlaying({"Page", "", "", "com.tamsor.Brevane.WebContent", false}));
    ASSERT_TRUE(logged("[YMRD] Not requesting snapshot for bundle identifier com.tamsor.Brevane.WebContent"));
    // Compared only after the later local change was logged, so a snapshot request for the
    // repeated song would already be counted.
    EXPECT_EQ(occurrences(log(), "now playing info updated.  origin: 1"), requested);

    // Radio in the phone's music app, its origin active: the wrist's radio app is asked for.
    sendState(1, nowPlayingData({.title = "Station", .radio = true}), "com.tamsor.Music");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return snapshotCalls("setSnapshotContext", "com.tamsor.TikloRadio") == 1; }));
    EXPECT_GE(snapshotCalls("setSnapshotContext", "com.tamsor.TikloNowPlaying"), 1u);
    EXPECT_EQ(snapshotCalls("setSnapshotContext", "com.tamsor.Brevane.WebContent"), 0u);
    EXPECT_FALSE(mrt::callsNamed("setActiveOrigin").empty());
    // The last activation is the one that counts, since each call replaces the active origin.
    EXPECT_EQ(mrt::callsNamed("setActiveOrigin").back().int64At("Origin"), 1);
}

// A device whose model is not on the list (here it reports none) registers at priority 2 with 2 s leeway.
TEST_F(MediaRemoteEndToEndTest, OffTheListOfModelsTheMediaAppsAreRegisteredAtTheLowerPriority) {
    // Set before the daemon starts, because it registers the media apps during its start with the
    // model it finds then.
    ASSERT_TRUE(platform::device::Device::shared().setProperties({{"ProductType", common::Value()}}));
    startDaemon();
    EXPECT_EQ(privilegedClientRegistrations(),
              (std::vector<std::string>{"com.tamsor.TikloNowPlaying 2 2", "com.tamsor.TikloMusic 2 2"}));
}

TEST_F(MediaRemoteEndToEndTest, AStateRefreshEmitsTheGetStateTracePointsInOrder) {
    startDaemon();
    listOrigins({{1, "Music"}});
    // Trace points are read per process, so the daemon has to be running before its pid is looked
    // up.
    const pid_t pid = device_.listedPid(kJob);
    auto codes = [pid] {
        std::vector<std::uint32_t> read;
        // If the trace cannot be read the list stays empty, and the waits below simply try again.
        if (auto points = platform::telemetry::tracePoints(pid))
            for (const auto& point : *points) read.push_back(point.code);
        return read;
    };
    // The listing's own get-state leaves its points just after the phone has it: counted first.
    const std::vector<std::uint32_t> sent{mr::kTraceGetStateSent1, mr::kTraceGetStateSent2, mr::kTraceGetStateSent3};
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return codes().size() >= sent.size(); }));
    ASSERT_EQ(codes(), sent);
    // The listing left three codes, so the refresh adds positions 3 to 5, and only those are
    // compared in the end.
    const std::size_t before = codes().size();
    ASSERT_TRUE(refresh());
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return codes().size() >= before + 3; }));
    const auto after = codes();
    // Copies what came after the first `before` codes. The exact comparison catches a wrong order
    // as well as a missing or extra point.
    EXPECT_EQ(std::vector<std::uint32_t>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()), sent);
}

TEST_F(MediaRemoteEndToEndTest, StateForAnUnlistedOriginIsDroppedAndStateBeforeRegistrationIsPushedOnceItSucceeds) {
    startDaemon();
    ASSERT_TRUE(mrt::failNextRegistrations(1));
    phoneSends(mr::kSetProxiedOrigins, originList({{1, "Music"}}));
    // The state is asked for although the registration has just failed, which is how state can
    // arrive before the origin exists.
    ASSERT_TRUE(phoneReceives(mr::kGetState));
    ASSERT_TRUE(logged("again in 1.00s."));
    // All four parts while the origin is missing: each push logs its skip.
    sendState(1, nowPlayingData({.title = "Early"}));
    // The phone never listed origin 7, so its state must lead to no push at any time, also after
    // origin 1 has been registered.
    sendState(7, nowPlayingData({.title = "Nobody"}));
    // A new device description waits for the origin too.
    phoneSends(mr::kUpdateProxiedOrigins, originList({{1, "Music"}}, "Phone 3"));
    ASSERT_TRUE(logged("Attempted to set now playing info without a RemoteDevice origin; deferring until custom origin is registered."));
    ASSERT_TRUE(logged("Attempted to set deviceInfo without a RemoteDevice origin; deferring until custom origin is registered."));
    // Nothing may be pushed yet: the log lines above show that the state was handled and set
    // aside.
    EXPECT_TRUE(callsFor("setPlaybackQueue", 1).empty());

    advance(1);
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !callsFor("setPlaybackQueue", 1).empty(); }));
    // In order: the origin, its command handler, the held description, then the state.
    std::vector<std::string> order;
    // Takes every recorded call in the order it was made, because the order across different calls
    // is what is being checked here.
    auto calls = mrt::calls();
    ASSERT_TRUE(calls);
    for (const auto& record : *calls)
        if (record.int64At("Origin") == 1) order.push_back(*record.stringAt("Call"));
    // Gives the position of the first such call. One that was never made gets order.size(), beyond
    // all real positions, so it fails whenever it should come before another.
    auto at = [&](const std::string& call) { return std::find(order.begin(), order.end(), call) - order.begin(); };
    EXPECT_LT(at("setCommandHandler"), at("updateDeviceInfo"));
    EXPECT_LT(at("updateDeviceInfo"), at("setSupportedCommands"));
    EXPECT_LT(at("setSupportedCommands"), at("setNowPlayingClient"));
    EXPECT_LT(at("setNowPlayingClient"), at("setPlaybackQueue"));
    EXPECT_LT(at("setPlaybackQueue"), at("setPlaybackQueueRequestCallback"));
    EXPECT_EQ(*callsFor("updateDeviceInfo", 1)[0].find("DeviceInfo")->stringAt("name"), "Phone 3");
    EXPECT_EQ(*callsFor("setPlaybackQueue", 1).back().find("Queue")->find("NowPlayingInfo")->stringAt(mr::kNowPlayingInfoTitle), "Early");
    // The failed first attempt and the one after the delay; the second success path needs no
    // further registration.
    EXPECT_TRUE(mrt::callsNamed("registerCustomOrigin").size() == 2u);
    EXPECT_TRUE(callsFor("setPlaybackQueue", 7).empty());

    // The media stack's playback-queue request is answered from the phone's queue.
    ASSERT_TRUE(mrt::requestPlaybackQueue(1, 0, 10, true, "q1"));
    // The request completes asynchronously, so the test waits for its record before reading the
    // queue from it.
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !mrt::callsNamed("playbackQueueRequestCompleted").empty(); }));
    const common::Value queue = *mrt::callsNamed("playbackQueueRequestCompleted")[0].find("Queue");
    ASSERT_EQ(queue.arrayAt("ContentItems")->size(), 1u);
    // "Song" is the title of the item in queueData; the now playing title in this test is "Early",
    // so the answer comes from the phone's queue.
    EXPECT_EQ(*(*queue.arrayAt("ContentItems"))[0].stringAt("Title"), "Song");
}

TEST_F(MediaRemoteEndToEndTest, ClearedApplicationInfoRemovesTheNowPlayingClientAndAGoneActiveOriginIsNotMadeActive) {
    startDaemon();
    listOrigins({{1, "Music"}});
    sendState(1, nowPlayingData({.title = "Song"}));
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !mrt::callsNamed("setActiveOrigin").empty(); }));
    // The state's playback queue is pushed after its now playing info, on the origin's own queue:
    // count the pushes once the queue's item has gone out.
    ASSERT_TRUE(platform::testkit::waitUntil([] {
        auto pushed = callsFor("setPlaybackQueue", 1);
        // No push may have happened yet, and back() must not be called on an empty vector.
        if (pushed.empty()) return false;
        const common::Value* queue = pushed.back().find("Queue");
        auto items = queue ? queue->arrayAt("ContentItems") : nullptr;
        return items && items->size() == 1;
    }));
    // Counted after the queue's push, which is the last one this state causes. Counting earlier
    // could let that push look like a result of the clearing.
    const std::size_t pushes = callsFor("setPlaybackQueue", 1).size();
    // Application info without a bundle identifier: the previous client goes, nothing else is pushed.
    mr::YMRPBSetState cleared;
    cleared.setOriginIdentifier(1);
    // The field is present in the message but names no application. That is what clears the
    // client; leaving the field out would change nothing.
    cleared.setApplicationInfoData(mr::YMRPBApplicationInfo().data());
    phoneSends(mr::kSetState, cleared.data());
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !callsFor("removeClient", 1).empty(); }));
    EXPECT_EQ(*callsFor("removeClient", 1)[0].stringAt("BundleID"), kPlayer);
    EXPECT_TRUE(refresh());
    // The refresh before this shows that the clearing was handled, so an unwanted push would be in
    // the count.
    EXPECT_EQ(callsFor("setPlaybackQueue", 1).size(), pushes);

    // The phone stops listing the active origin: with no origin behind it, none is made active.
    const std::size_t activations = mrt::callsNamed("setActiveOrigin").size();
    phoneSends(mr::kSetProxiedOrigins, originList({}));
    ASSERT_TRUE(logged("[YMRD] Failed to set nil active origin"));
    EXPECT_EQ(mrt::callsNamed("setActiveOrigin").size(), activations);
}

// Cleared before the origin was registered, the previous client is still handed over for removal,
// and the framework's refusal is logged.
TEST_F(MediaRemoteEndToEndTest, ClearedApplicationInfoBeforeRegistrationStillAsksToRemoveThePreviousClient) {
    startDaemon();
    ASSERT_TRUE(mrt::failNextRegistrations(1));
    phoneSends(mr::kSetProxiedOrigins, originList({{1, "Music"}}));
    // The origin is known to the daemon but not registered, and the clocks are not moved in this
    // test, so it stays that way.
    ASSERT_TRUE(logged("again in 1.00s."));
    sendState(1, nowPlayingData({.title = "Early"}));
    mr::YMRPBSetState cleared;
    cleared.setOriginIdentifier(1);
    cleared.setApplicationInfoData(mr::YMRPBApplicationInfo().data());
    phoneSends(mr::kSetState, cleared.data());
    // "Music" in the message is the display name the phone gave the origin, and the application is
    // the one from the state sent just before.
    ASSERT_TRUE(logged("[YMRD] (Music) Failed to remove now playing client (com.example.player) with error:"));
    const auto removals = mrt::callsNamed("removeClient");
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(*removals[0].stringAt("BundleID"), kPlayer);
    // The process number from applicationInfoData: the removal describes the earlier client in
    // full, not only by its bundle identifier.
    EXPECT_EQ(removals[0].int64At("ProcessID"), 42);
    // There is no registered origin to name, so the record has none. This is also why it was
    // looked up with callsNamed: callsFor would skip it.
    EXPECT_EQ(removals[0].int64At("Origin"), std::nullopt);
}

TEST_F(MediaRemoteEndToEndTest, TheWristsMediaAppIsAskedOnlyForTheActiveOriginPlayingOneOfTheMediaApps) {
    constexpr std::string_view kWristMedia = "for tiklo media now playing controller";
    // Counts how often an origin was made active. The count tells a second activation of the same
    // origin from the first.
    auto activations = [](std::int32_t origin) { return callsFor("setActiveOrigin", origin).size(); };
    // Once the phone's messages are handled and a later step was taken by the framework, so is
    // every change the framework told its observers about before.
    auto settled = [&](const std::string& token) {
        ASSERT_TRUE(refresh());
        // Origin 99 is never listed, so this command has no effect on the daemon's origins. It
        // serves only as the later step, and the token keeps the steps apart.
        ASSERT_TRUE(mrt::sendCommand(99, 0, {}, token));
    };
    startDaemon();
    listOrigins({{1, "Music"}, {2, "Podcasts"}});
    // Another app of the phone, its origin active: no wrist app is asked for.
    sendState(1, nowPlayingData({.title = "Other"}));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return activations(1) == 1; }));
    settled("first");
    // Origin 1 is active here, but kPlayer is not one of the media apps, so being active is not
    // enough by itself.
    EXPECT_EQ(occurrences(log(), kWristMedia), 0u);

    // The phone's music app in 2, then in 1 (made active last): each asks for the wrist's music app.
    sendState(2, nowPlayingData({.title = "A"}), "com.tamsor.Music");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return activations(2) == 1; }));
    sendState(1, nowPlayingData({.title = "B"}), "com.tamsor.Music");
    // The first activation came with kPlayer and the second comes with the music app, after origin
    // 2 was active in between.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return activations(1) == 2; }));
    settled("second");
    // Both numbers are taken once everything so far has settled, so any growth after this would
    // come from the change in origin 2.
    const std::size_t asked = snapshotCalls("setSnapshotContext", "com.tamsor.TikloMusic");
    const std::size_t told = occurrences(log(), kWristMedia);
    EXPECT_GE(asked, 2u);
    // A change in 2, no longer active, asks for nothing.
    const std::size_t pushes = callsFor("setPlaybackQueue", 2).size();
    // Only now playing info is sent, with no application, commands or queue, so the change is
    // limited to the title.
    sendState(2, nowPlayingData({.title = "C"}), std::nullopt, false, false);
    // The push itself still happens for an inactive origin, and waiting for it shows that the
    // change was handled before the counts are compared.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return callsFor("setPlaybackQueue", 2).size() > pushes; }));
    settled("third");
    EXPECT_EQ(snapshotCalls("setSnapshotContext", "com.tamsor.TikloMusic"), asked);
    EXPECT_EQ(occurrences(log(), kWristMedia), told);
}

TEST_F(MediaRemoteEndToEndTest, StepsScriptedBeforeTheDaemonRunsAreTakenWhenItStartsAndNeverByALaterRun) {
    // Each step waits for the daemon's framework, so both are made off the test's thread.
    platform::Group group;
    // Shared with the tasks, so that a failed ASSERT which leaves the test early does not leave
    // them writing to variables that are gone.
    auto failed = std::make_shared<common::Result<void>>();
    auto sent = std::make_shared<common::Result<void>>();
    // The queue must be concurrent: each step blocks until the daemon takes it, so on a serial
    // queue the second would not be scripted before the daemon runs.
    const auto queue = platform::Queue::concurrent("media remote scripts");
    group.async(queue, [failed] { *failed = mrt::failNextRegistrations(1); });
    group.async(queue, [sent] { *sent = mrt::sendCommand(99, 0, {}, "early"); });
    // Both steps must be recorded before the daemon starts; otherwise the test would not show that
    // it picks up earlier ones.
    ASSERT_TRUE(platform::testkit::waitUntil([] {
        auto steps = platform::simfeed::records(platform::mediaremote::kControlFeed);
        return steps && steps->size() == 2;
    }));
    startDaemon();
    // The tasks return once their steps have been taken, and only after that is it right to read
    // the two results.
    ASSERT_TRUE(group.waitFor(kWait));
    EXPECT_TRUE(*failed);
    EXPECT_TRUE(*sent);
    // The command reached no handler; the failure met the first registration.
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !mrt::callsNamed("commandCompleted").empty(); }));
    // Nobody registered origin 99, so the framework completes the command itself with the status
    // for missing content.
    EXPECT_EQ(*mrt::callsNamed("commandCompleted")[0].find("Statuses"),
              common::Value(common::Array{common::Value::int32(mr::kHandlerStatusNoSuchContent)}));
    phoneSends(mr::kSetProxiedOrigins, originList({{5, "Music"}}));
    ASSERT_TRUE(logged("again in 1.00s."));

    // A later run of the daemon takes neither again.
    const pid_t first = device_.listedPid(kJob);
    ASSERT_EQ(device_.zidevectl({"kill", kJob, "9"}).status, 0);
    // Waits until the old pid is no longer listed, so that startDaemon reaches a new run and not
    // the one that is ending.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.listedPid(kJob) != first; }));
    startDaemon();
    ASSERT_TRUE(mrt::sendCommand(99, 0, {}, "late"));
    phoneSends(mr::kSetProxiedOrigins, originList({{6, "Radio"}}));
    ASSERT_TRUE(platform::testkit::waitUntil([] { return !callsFor("setCommandHandler", 6).empty(); }));
    // A single attempt, and a successful one: the scripted failure was used up by the first run
    // and does not meet this registration.
    ASSERT_EQ(callsFor("registerCustomOrigin", 6).size(), 1u);
    EXPECT_EQ(*callsFor("registerCustomOrigin", 6)[0].find("Success"), common::Value(true));
    // The records outlive the daemon's run, so "early" from the first run is still counted. If the
    // second run had taken that step again, there would be three.
    ASSERT_TRUE(platform::testkit::waitUntil([] { return mrt::callsNamed("commandCompleted").size() == 2; }));
    EXPECT_EQ(*mrt::callsNamed("commandCompleted")[1].stringAt("Token"), "late");
}

}  // namespace
}  // namespace tiklomediaremoted
