// tiklofindlocallyd as the phone, its local clients and the system notifications meet it: a
// booted device with the paired-device link and the framework's find sound and find-me tool,
// the daemon started by the phone's traffic, a client or a notification, and the phone
// scripted on the second root.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "daemons/tiklofindlocallyd/YZVFindLocallyProtocol.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/notify/Notify.h"
#include "platform/device/Device.h"
#include "platform/separation/AudioPlayback.h"
#include "platform/separation/FindLocallyMessages.msg.h"
#include "platform/separation/PlinkettFramework.h"
#include "platform/separation/SeparationRecord.h"
#include "platform/telephony/CallCenter.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/DeviceClock.h"
#include "platform/testkit/LineProcess.h"
#include "platform/testkit/Processes.h"
#include "tests/peers/phone/PhonePeer.h"

namespace tiklofindlocallyd {
namespace {

namespace companion = platform::companion;
namespace separation = platform::separation;
using companion::IncomingMessage;
using namespace std::chrono_literals;

constexpr const char* kRefusal = "########### Warning: Missing entitlement to play sounds on Companion.";
constexpr const char* kSoundPath = "/System/Library/PrivateFrameworks/TikloPlinkett.framework/ping.aiff";

std::vector<common::Dictionary> recordsOf(std::string_view event) { return separation::recordsOf(event); }

std::string field(const common::Dictionary& entry, const char* key) {
    auto found = entry.find(key);
    return found == entry.end() ? std::string() : std::string(found->second.stringOr(""));
}

class FindLocallyEndToEndTest : public ::testing::Test {
protected:
    static platform::testkit::DeviceOptions options() {
        platform::testkit::DeviceOptions options;
        options.components = {"tiklofindlocallyd", "plinkett_findme"};
        options.companion = true;
        options.linkComponents = true;
        return options;
    }
    void SetUp() override {
        ASSERT_TRUE(device_.boot());
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto phone = peers::phone::PhonePeer::connect(common::fs::platformStateDir() / "companion-phone", std::string(kChannel));
            if (phone) phone_ = std::move(*phone);
            return phone_ != nullptr;
        }));
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "tiklofindlocallyd:\n" << log() << "\n";
        (void)separation::Controls{}.apply();
        clients_.clear();
        phone_.reset();
        device_.shutdown();
    }

    std::string log() { return platform::testkit::readText(device_.jobLog(kJobLabel)); }
    bool logged(std::string_view text) { return device_.waitForLogLine(device_.jobLog(kJobLabel), text); }
    // How often `text` is in the log so far.
    std::size_t loggedCount(std::string_view text) {
        const std::string all = log();
        std::size_t count = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
        return count;
    }
    // The device-clock times of the log lines holding `text`, in order.
    std::vector<double> loggedTimes(std::string_view text) {
        std::vector<double> times;
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(text) == std::string::npos) continue;
            std::tm utc{};
            double seconds = 0;
            if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%lf", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour, &utc.tm_min,
                            &seconds) != 6)
                continue;
            utc.tm_year -= 1900;
            utc.tm_mon -= 1;
            times.push_back(static_cast<double>(::timegm(&utc)) + seconds);
        }
        return times;
    }
    bool recorded(std::string_view event, std::size_t count = 1) {
        return platform::testkit::waitUntil([&] { return recordsOf(event).size() >= count; }, 20s);
    }

    // The phone asks for the sound (type 1) or the sound and flash (type 2), stamped `age`
    // seconds ago, and gets the answer: whether it played, and the answer's priority.
    std::pair<std::optional<bool>, std::int64_t> phoneAsks(std::uint16_t type, double age) {
        common::Bytes data;
        if (type == kPlaySoundType) {
            findlocally::YZVProtoPlaySoundRequest request;
            request.setTimeStamp(common::nowUnix() - age);
            data = request.data();
        } else {
            findlocally::YZVProtoPlaySoundAndFlashLEDRequest request;
            request.setTimeStamp(common::nowUnix() - age);
            data = request.data();
        }
        EXPECT_TRUE(phone_->sendProtobuf(data, type, {}, companion::kPriorityUrgent));
        auto answer = awaitAnswer(type);
        if (!answer) return {std::nullopt, 0};
        return {didPlay(*answer), answer->priority};
    }
    std::optional<IncomingMessage> awaitAnswer(std::uint16_t type, std::chrono::milliseconds wait = 20s) {
        return phone_->awaitMessage([type](const IncomingMessage& m) { return m.isResponse && m.type == type; }, wait);
    }
    static std::optional<bool> didPlay(const IncomingMessage& answer) {
        findlocally::YZVProtoDidPlaySoundResponse response;  // the same field in both answers
        platform::pb::DataReader reader(answer.data);
        if (!response.readFrom(reader) || !response.hasDidPlay()) return std::nullopt;
        return response.didPlay();
    }
    std::optional<IncomingMessage> wristAsks(std::uint16_t type, std::chrono::milliseconds wait = 20s) {
        return phone_->awaitMessage([type](const IncomingMessage& m) { return !m.isResponse && m.type == type; }, wait);
    }
    void phoneAnswers(std::uint16_t type, bool played) {
        findlocally::YZVProtoDidPlaySoundResponse response;
        response.setDidPlay(played);
        ASSERT_TRUE(phone_->sendResponse(response.data(), type, ""));
    }

    // A local client named `identifier`, with `entitlement` as its value of the client
    // entitlement (none: without it), connected once it says the daemon asked its identifier.
    platform::testkit::LineProcess& client(const std::string& identifier, std::optional<common::Value> entitlement = common::Value(true)) {
        common::Dictionary entitlements;
        if (entitlement) entitlements[std::string(separation::kFindLocalDeviceEntitlementName)] = *entitlement;
        clients_.push_back(platform::testkit::LineProcess::spawn({FINDLOCALLY_TEST_CLIENT, identifier}, entitlements));
        return *clients_.back();
    }
    platform::testkit::LineProcess& connectedClient(const std::string& identifier) {
        auto& connected = client(identifier);
        EXPECT_TRUE(connected.expect("identifier asked"));
        EXPECT_TRUE(logged("########### Added application: " + identifier + " with process ID: " + std::to_string(connected.pid())));
        return connected;
    }

    platform::testkit::Device device_{options()};
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::vector<std::unique_ptr<platform::testkit::LineProcess>> clients_;
};

// A fresh request plays the find sound as "LocatePhone" at priority 10 (9 during a video call)
// and is answered true at urgent priority.
TEST_F(FindLocallyEndToEndTest, APhoneRequestInTimePlaysTheSoundAndAnswersTrue) {
    auto [played, priority] = phoneAsks(kPlaySoundType, 5);
    EXPECT_EQ(played, true);
    EXPECT_EQ(priority, companion::kPriorityUrgent);
    EXPECT_TRUE(logged("########### Play Sound"));
    ASSERT_TRUE(recorded(separation::kEventPlay));
    auto play = recordsOf(separation::kEventPlay).at(0);
    EXPECT_EQ(field(play, "File"), kSoundPath);
    EXPECT_EQ(field(play, "ClientName"), "LocatePhone");
    EXPECT_EQ(play["ClientPriority"].asInt64(), 10);
    EXPECT_EQ(field(play, "Category"), separation::kAudioSessionCategoryZolvarPhone);

    ASSERT_TRUE(platform::telephony::setVideoCallCount(1));
    EXPECT_EQ(phoneAsks(kPlaySoundType, 0).first, true);
    EXPECT_TRUE(logged("User is in a Vizzo Video Call."));
    ASSERT_TRUE(recorded(separation::kEventPlay, 2));
    EXPECT_EQ(recordsOf(separation::kEventPlay).at(1)["ClientPriority"].asInt64(), 9);
}

// 30 s old or older, or more than 30 s ahead, or no stamp at all: dropped and answered false.
TEST_F(FindLocallyEndToEndTest, AStaleRequestIsDroppedAndAnsweredFalse) {
    const struct {
        std::uint16_t type;
        double age;
        const char* line;
    } cases[] = {
        {kPlaySoundType, 30.0, "########### Dropped (Sound); too old."},
        {kPlaySoundType, -31, "########### Dropped (Sound); too old."},
        {kPlaySoundAndFlashType, 45, "########### Dropped (Sound+Flash); too old."},
    };
    for (const auto& c : cases) {
        auto [played, priority] = phoneAsks(c.type, c.age);
        EXPECT_EQ(played, false) << c.age;
        EXPECT_EQ(priority, companion::kPriorityUrgent);
        EXPECT_TRUE(logged(c.line)) << c.age;
    }
    ASSERT_TRUE(phone_->sendProtobuf({}, kPlaySoundType, {}, companion::kPriorityUrgent));
    auto answer = awaitAnswer(kPlaySoundType);
    ASSERT_TRUE(answer);
    EXPECT_EQ(didPlay(*answer), false);
    EXPECT_EQ(recordsOf(separation::kEventPlay).size(), 0u);
    EXPECT_EQ(recordsOf(separation::kEventFindMe).size(), 0u);
}

// When nothing can play (a refused audio category, or no sound in the framework) the answer is
// false.
TEST_F(FindLocallyEndToEndTest, ASoundThatCannotPlayIsAnsweredFalse) {
    separation::Controls refusing;
    refusing.audioSessionCategoryFails = true;
    ASSERT_TRUE(refusing.apply());
    EXPECT_EQ(phoneAsks(kPlaySoundType, 1).first, false);
    EXPECT_TRUE(logged("Unable to Category AVAudioSessionCategoryZolvarPhone"));
    ASSERT_TRUE(separation::Controls{}.apply());
    std::filesystem::remove(device_.host(kSoundPath));
    EXPECT_EQ(phoneAsks(kPlaySoundType, 1).first, false);
    EXPECT_EQ(recordsOf(separation::kEventPlay).size(), 0u);
}

// The sound-and-flash request plays the sound, runs the find-me tool once and answers once the
// tool has ended; meanwhile the daemon goes on answering. No flash touches the torch.
TEST_F(FindLocallyEndToEndTest, SoundAndFlashRunsTheFindMeToolWithoutBlocking) {
    separation::Controls holding;
    holding.holdFindMe = true;
    ASSERT_TRUE(holding.apply());
    findlocally::YZVProtoPlaySoundAndFlashLEDRequest request;
    request.setTimeStamp(common::nowUnix() - 2);
    ASSERT_TRUE(phone_->sendProtobuf(request.data(), kPlaySoundAndFlashType, {}, companion::kPriorityUrgent));
    ASSERT_TRUE(recorded(separation::kEventFindMe));
    EXPECT_TRUE(logged("########### Played Sound"));
    // The tool is still running: a sound request is answered all the same, the flash one not yet.
    EXPECT_EQ(phoneAsks(kPlaySoundType, 1).first, true);
    EXPECT_FALSE(awaitAnswer(kPlaySoundAndFlashType, 200ms));
    ASSERT_TRUE(separation::Controls{}.apply());
    auto answer = awaitAnswer(kPlaySoundAndFlashType);
    ASSERT_TRUE(answer);
    EXPECT_EQ(didPlay(*answer), true);
    EXPECT_TRUE(logged("########### Sending Response"));
    auto runs = recordsOf(separation::kEventFindMe);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(field(runs[0], "Phase"), "Started");
    EXPECT_EQ(field(runs[1], "Phase"), "Ended");
    EXPECT_EQ(recordsOf(separation::kEventPlay).size(), 2u);
    EXPECT_EQ(recordsOf(separation::kEventTorchMode).size(), 0u);
    EXPECT_EQ(recordsOf(separation::kEventTorchAbsent).size(), 0u);
}

// A sound ends with its item, and a second play replaces the first at once.
TEST_F(FindLocallyEndToEndTest, ASecondPlayReplacesTheFirstAndASoundEndsWithItsItem) {
    EXPECT_EQ(phoneAsks(kPlaySoundType, 1).first, true);
    EXPECT_EQ(phoneAsks(kPlaySoundType, 1).first, true);
    ASSERT_TRUE(recorded(separation::kEventPause));
    ASSERT_TRUE(device_.simulator().advanceClocks(1));
    EXPECT_TRUE(logged("Playback state changed: com.tamsor.media.queue-player.did-play-to-end"));
    auto ended = recordsOf(separation::kEventPlayerEnded);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(field(ended[0], "Reason"), "End");

    // An interruption pauses and drops the player.
    EXPECT_EQ(phoneAsks(kPlaySoundType, 1).first, true);
    ASSERT_TRUE(separation::interruptPlayers());
    EXPECT_TRUE(logged("Playback state changed: com.tamsor.media.queue-player.interrupted"));
    ASSERT_TRUE(recorded(separation::kEventPause, 2));
}

// A client's request goes to the phone stamped now at urgent priority, once more 0.25 s after a
// failed send (and no more), and the phone's answer comes back to the client that asked.
TEST_F(FindLocallyEndToEndTest, AClientsRequestReachesThePhoneAndTheAnswerComesBack) {
    auto& first = connectedClient("com.example.first");
    auto& second = connectedClient("com.example.second");
    second.send("sound");
    auto request = wristAsks(kPlaySoundType);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->priority, companion::kPriorityUrgent);
    findlocally::YZVProtoPlaySoundRequest decoded;
    platform::pb::DataReader reader(request->data);
    ASSERT_TRUE(decoded.readFrom(reader));
    // Stamped on the device's clock.
    EXPECT_LT(std::fabs(common::unixFromDate(platform::testkit::deviceNow()) - decoded.timeStamp()), 10);
    EXPECT_TRUE(logged("########### playSoundRemotely"));
    phoneAnswers(kPlaySoundType, true);
    EXPECT_EQ(second.expect("playedSound:"), "playedSound: 1");

    first.send("flash");
    ASSERT_TRUE(wristAsks(kPlaySoundAndFlashType));
    phoneAnswers(kPlaySoundAndFlashType, false);
    EXPECT_EQ(first.expect("playedSoundAndLED:"), "playedSoundAndLED: 0");

    // One failed send is tried again; when the retry fails too, nothing more goes out (the
    // retry's own failure is the last report, and no log line of the delegate's).
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::Timeout, 1, std::string(kChannel)));
    first.send("sound");
    ASSERT_TRUE(wristAsks(kPlaySoundType));
    EXPECT_EQ(loggedCount("failed to send"), 1u);
    ASSERT_TRUE(phone_->failNextWristSends(companion::LinkError::Timeout, 2, std::string(kChannel)));
    first.send("sound");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return loggedCount("failed to send") == 2; }, 20s));
    ASSERT_TRUE(device_.simulator().advanceClocks(1));
    EXPECT_FALSE(wristAsks(kPlaySoundType, 500ms));
}

// A send the link refuses outright is tried once more 0.25 s later on the device's clock, and
// no more.
TEST_F(FindLocallyEndToEndTest, ASendTheLinkRefusesIsTriedOnceMoreAQuarterSecondLater) {
    constexpr const char* kRefused = "Failed to send protobuf of type 1";
    auto& app = connectedClient("com.example.app");
    ASSERT_TRUE(phone_->refuseNextWristSends(companion::LinkError::Timeout, 1, std::string(kChannel)));
    app.send("sound");
    ASSERT_TRUE(logged(kRefused));
    ASSERT_TRUE(device_.simulator().advanceClocks(0.25));
    ASSERT_TRUE(wristAsks(kPlaySoundType));

    ASSERT_TRUE(phone_->refuseNextWristSends(companion::LinkError::Timeout, 2, std::string(kChannel)));
    app.send("sound");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return loggedCount(kRefused) >= 2; }, 20s));
    ASSERT_TRUE(device_.simulator().advanceClocks(0.25));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return loggedCount(kRefused) == 3; }, 20s));
    const auto times = loggedTimes(kRefused);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_GE(times[2] - times[1], 0.25);
    ASSERT_TRUE(device_.simulator().advanceClocks(1));
    EXPECT_FALSE(wristAsks(kPlaySoundType, 500ms));
    EXPECT_EQ(loggedCount(kRefused), 3u);
}

// A second connection of one process takes its place; the end of the first leaves it there, so
// the phone's answer reaches the process on the second. With no client at all an answer is
// dropped and the daemon goes on.
TEST_F(FindLocallyEndToEndTest, AProcesssNewerConnectionKeepsItsPlace) {
    phoneAnswers(kPlaySoundType, true);
    EXPECT_EQ(phoneAsks(kPlaySoundType, 1).first, true);
    auto& app = connectedClient("com.example.app");
    app.send("reconnect");
    ASSERT_TRUE(app.expect("identifier asked"));
    app.send("drop");
    ASSERT_TRUE(logged("########### Invalidate process ID: " + std::to_string(app.pid())));
    phoneAnswers(kPlaySoundType, true);
    EXPECT_EQ(app.expect("playedSound:"), "playedSound: 1");
}

// An answer of a type no connected client asked for goes to the client that connected first:
// the older process at first, the newer one once the older has replaced its connection.
TEST_F(FindLocallyEndToEndTest, AnAnswerNoClientAskedForGoesToTheFirstConnectedClient) {
    auto& older = connectedClient("com.example.older");
    auto& newer = connectedClient("com.example.newer");
    phoneAnswers(kPlaySoundType, true);
    EXPECT_EQ(older.expect("playedSound:"), "playedSound: 1");
    older.send("reconnect");
    ASSERT_TRUE(older.expect("identifier asked"));
    phoneAnswers(kPlaySoundAndFlashType, false);
    EXPECT_EQ(newer.expect("playedSoundAndLED:"), "playedSoundAndLED: 0");
}

// The client entitlement must be a true boolean or a number other than zero.
TEST_F(FindLocallyEndToEndTest, AClientWithoutTheEntitlementIsRefused) {
    const struct {
        const char* name;
        std::optional<common::Value> value;
    } refused[] = {{"none", std::nullopt}, {"the string YES", common::Value("YES")}, {"false", common::Value(false)},
                   {"zero", common::Value(0)}};
    const std::size_t before = loggedCount(kRefusal);
    std::size_t refusals = 0;
    for (const auto& c : refused) {
        client("com.example.refused", c.value);
        ++refusals;
        EXPECT_TRUE(platform::testkit::waitUntil([&] { return loggedCount(kRefusal) == before + refusals; }, 20s)) << c.name;
    }
    auto& numbered = client("com.example.numbered", common::Value(1));
    EXPECT_TRUE(numbered.expect("identifier asked"));
    EXPECT_EQ(loggedCount(kRefusal), before + refusals);
}

// "3780-…" stops the sound and switches the torch off (only logged without a torch);
// "1def-…" plays the sound, starting the daemon if it is not running, and tells the phone
// nothing; "7e6e-…" plays it and runs the find-me tool. Each post acts once.
TEST_F(FindLocallyEndToEndTest, TheSystemNotificationsStopAndPlayTheSound) {
    ASSERT_TRUE(platform::notify::post(kPlaySoundNotification));
    ASSERT_TRUE(recorded(separation::kEventPlay));
    ASSERT_TRUE(platform::notify::post(kCancelAllAlertsNotification));
    ASSERT_TRUE(recorded(separation::kEventTorchMode));
    EXPECT_EQ(recordsOf(separation::kEventTorchMode).at(0)["On"], common::Value(false));
    EXPECT_EQ(recordsOf(separation::kEventPause).size(), 1u);

    separation::Controls noTorch;
    noTorch.torchAbsent = true;
    ASSERT_TRUE(noTorch.apply());
    ASSERT_TRUE(platform::notify::post(kCancelAllAlertsNotification));
    EXPECT_TRUE(logged("########### No Torch!"));
    ASSERT_TRUE(platform::notify::post(kPlaySoundAndFlashNotification));
    ASSERT_TRUE(recorded(separation::kEventFindMe, 2));
    ASSERT_TRUE(platform::notify::post(kPlaySoundNotification));
    ASSERT_TRUE(recorded(separation::kEventPlay, 3));
    ASSERT_TRUE(platform::notify::post(kCancelAllAlertsNotification));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return loggedCount("########### No Torch!") == 2; }, 20s));
    EXPECT_EQ(recordsOf(separation::kEventPlay).size(), 3u);
    EXPECT_FALSE(phone_->awaitMessage({}, 200ms));
}

}  // namespace
}  // namespace tiklofindlocallyd
