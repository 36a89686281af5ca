// The framework stand-ins as the daemons use them: the find sound's duration and the player's
// three ends, the torch's scripted answers, the separation manager's record, the find-me tool's
// run, and the four messages' wire form.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/separation/AudioPlayback.h"
#include "platform/separation/FindLocallyMessages.msg.h"
#include "platform/separation/FindMeTool.h"
#include "platform/separation/PlinkettFramework.h"
#include "platform/separation/SeparationManager.h"
#include "platform/separation/SeparationRecord.h"
#include "platform/separation/Torch.h"
#include "platform/separation/WYNServiceDelegate.h"

namespace platform::separation {
namespace {

using namespace std::chrono_literals;

std::filesystem::path sourceFile(const char* name) {
    return std::filesystem::path(std::getenv("WRIST_SOURCE_DIR")) / "platform/separation" / name;
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> eventNames(const std::vector<common::Dictionary>& entries, const char* key = "Event") {
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        auto found = entry.find(key);
        names.push_back(found == entry.end() ? "" : std::string(found->second.stringOr("")));
    }
    return names;
}

class SeparationTest : public ::testing::Test {
protected:
    // The framework's find sound, laid in the root as the install does.
    void installFindSound() {
        const auto target = common::fs::hostPath(std::string(kFrameworkPath) + "/ping.aiff");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(sourceFile("ping.aiff"), target);
    }
    // Plays `file` to whichever end comes first; the notifications observed, in order.
    std::vector<std::string> play(const std::string& file, const std::function<void(QueuePlayer&)>& meanwhile = {}) {
        std::vector<std::string> heard;
        auto observe = [&](const char* name) {
            return NotificationCenter::defaultCenter().addObserver(name, nullptr, std::nullopt,
                                                                   [&heard](const Notification& n) { heard.push_back(n.name); });
        };
        auto a = observe(kPlayerItemDidPlayToEndTime), b = observe(kPlayerItemFailedToPlayToEndTime),
             c = observe(kPlayerPlaybackWasInterrupted);
        auto player = QueuePlayer::withURL(file);
        player->setClientName("LocatePhone");
        player->setClientPriority(10);
        player->play();
        if (meanwhile) meanwhile(*player);
        time_.advance(5s);
        time_.runUntilIdle();
        return heard;
    }

    common::testing::TempDeviceRoot root_;
    VirtualTime time_;
};

// The find sound lasts what its frames at its rate last; anything that is not an AIFF file with
// a usable rate has no duration.
TEST_F(SeparationTest, AiffDurationComesFromTheCommonChunk) {
    EXPECT_NEAR(aiffDuration(sourceFile("ping.aiff")).value_or(-1), 0.8, 1e-9);
    const std::string real = [] {
        std::ifstream in(sourceFile("ping.aiff"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::string zeroRate = real;
    const auto comm = zeroRate.find("COMM");
    for (std::size_t i = comm + 16; i < comm + 26; ++i) zeroRate[i] = 0;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"a WAVE file", "RIFF\x10\0\0\0WAVEfmt "},
        {"cut inside the common chunk", real.substr(0, comm + 12)},
        {"a sample rate of zero", zeroRate},
    };
    for (const auto& c : cases) {
        const auto path = root_.path() / "sound.aiff";
        writeBytes(path, c.bytes);
        EXPECT_FALSE(aiffDuration(path)) << c.name;
    }
}

// A started player ends with its item after the file's duration and records what it played
// with; a file it cannot read, or the scripted failure, ends it as failed; a pause ends it
// without a notification.
TEST_F(SeparationTest, QueuePlayerEndsOnceByDurationFailureOrPause) {
    installFindSound();
    const std::string sound = std::string(kFrameworkPath) + "/ping.aiff";
    EXPECT_EQ(play(sound), std::vector<std::string>{kPlayerItemDidPlayToEndTime});
    auto played = recordsOf(kEventPlay);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0]["File"], common::Value(sound));
    EXPECT_EQ(played[0]["ClientName"], common::Value("LocatePhone"));
    EXPECT_EQ(played[0]["ClientPriority"].asInt64(), 10);

    EXPECT_EQ(play("/nowhere.aiff"), std::vector<std::string>{kPlayerItemFailedToPlayToEndTime});
    Controls failing;
    failing.playerFailsToPlayToEnd = true;
    ASSERT_TRUE(failing.apply());
    EXPECT_EQ(play(sound), std::vector<std::string>{kPlayerItemFailedToPlayToEndTime});
    ASSERT_TRUE(Controls{}.apply());
    EXPECT_EQ(play(sound, [](QueuePlayer& p) { p.pause(); }), std::vector<std::string>{});
    EXPECT_EQ(eventNames(recordsOf(kEventPlayerEnded), "Reason"), (std::vector<std::string>{"End", "Failed", "Failed"}));
}

// The audio session keeps a category it was given and refuses every one while scripted to.
TEST_F(SeparationTest, AudioSessionCategoryCanBeRefused) {
    AuxiliaryAudioSession session;
    ASSERT_TRUE(session.setCategory(std::string(kAudioSessionCategoryZolvarPhone)));
    EXPECT_EQ(session.category(), kAudioSessionCategoryZolvarPhone);
    Controls refusing;
    refusing.audioSessionCategoryFails = true;
    ASSERT_TRUE(refusing.apply());
    AuxiliaryAudioSession other;
    EXPECT_FALSE(other.setCategory(std::string(kAudioSessionCategoryZolvarPhone)));
    EXPECT_EQ(other.category(), "");
}

// The torch as scripted: present and switched (recorded), absent, or present with a lock that
// fails; a mode set without the lock changes nothing.
TEST_F(SeparationTest, TorchAnswersAsScripted) {
    const struct {
        const char* name;
        Controls controls;
        bool hasTorch, locks;
        std::vector<std::string> events;
    } cases[] = {
        {"present", {}, true, true, {"TorchMode"}},
        {"absent", {.torchAbsent = true}, false, false, {"TorchAbsent", "TorchLockFailed"}},
        {"lock fails", {.torchLockFails = true}, true, false, {"TorchLockFailed"}},
    };
    for (const auto& c : cases) {
        common::testing::TempDeviceRoot root;
        ASSERT_TRUE(c.controls.apply());
        auto device = CaptureDevice::defaultVideoDevice();
        device.setTorchMode(true);  // not locked yet
        EXPECT_EQ(device.hasTorch(), c.hasTorch) << c.name;
        EXPECT_EQ(static_cast<bool>(device.lockForConfiguration()), c.locks) << c.name;
        device.setTorchMode(false);
        device.unlockForConfiguration();
        EXPECT_EQ(eventNames(records()), c.events) << c.name;
        if (c.locks) {
            EXPECT_EQ(recordsOf(kEventTorchMode).at(0)["On"], common::Value(false));
        }
    }
}

// Every call of the separation manager is recorded in order with its values.
TEST_F(SeparationTest, SeparationManagerRecordsItsCalls) {
    auto manager = PlinkettManager::create();
    manager->setDelegate({}, std::nullopt);
    manager->setPlinkettMode(3);
    manager->setPlinkettIdentifier(std::string(kFindBraskIdentifier));
    manager->setProximityChangeHandler([](float) {});
    manager->beginMonitoringPlinkett();
    manager->stopMonitoringPlinkett();
    auto calls = recordsOf(kEventManager);
    EXPECT_EQ(eventNames(calls, "Call"), (std::vector<std::string>{"Created", "SetDelegate", "SetMode", "SetIdentifier",
                                                                   "SetProximityChangeHandler", "BeginMonitoring",
                                                                   "StopMonitoring"}));
    EXPECT_EQ(calls[2]["Mode"].asInt64(), 3);
    EXPECT_EQ(calls[3]["Identifier"], common::Value(std::string(kFindBraskIdentifier)));
    EXPECT_EQ(calls[4]["HasHandler"], common::Value(true));
}

// The find-me tool runs from the root's framework by its path; its exit status reaches the
// completion on the queue, and a missing tool is an error there, never a wait.
TEST_F(SeparationTest, FindMeToolReportsItsExitOnTheQueue) {
    auto runOnce = [] {
        Semaphore done;
        std::optional<common::Result<int>> outcome;
        runFindMeTool(Queue::global(), [&](common::Result<int> result) {
            outcome = std::move(result);
            done.signal();
        });
        EXPECT_TRUE(done.waitFor(20s));
        return outcome.value();
    };
    EXPECT_FALSE(runOnce());
    const auto tool = common::fs::hostPath(kFindMeToolPath);
    writeBytes(tool, "#!/bin/sh\nexit 3\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    auto status = runOnce();
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3);
}

// The framework's resources are found by name and type in its folder only.
TEST_F(SeparationTest, FrameworkResourcesResolveInsideTheFramework) {
    EXPECT_FALSE(pathForFrameworkResource("ping", "aiff"));
    installFindSound();
    EXPECT_EQ(pathForFrameworkResource("ping", "aiff"), std::string(kFrameworkPath) + "/ping.aiff");
    EXPECT_FALSE(pathForFrameworkResource("../TikloPlinkett.framework/ping", "aiff"));
}

// Field 1 of each message: the time stamp as a 64-bit double, the answer as a varint.
// No link runs in this root, so the link refuses every send at once: the refused send is tried
// again once its interval has passed, and no more often than the caller allows.
TEST_F(SeparationTest, ASendRefusedAtOnceIsTriedAgainAfterItsInterval) {
    auto service = companion::Service::create("com.example.separation");
    ASSERT_TRUE(service);
    const Queue queue = Queue::serial("separation delegate test");
    auto delegate = std::make_shared<WYNServiceDelegate>(queue);
    common::log::Capture capture;
    const companion::Protobuf message(common::Bytes{0x09, 0, 0, 0, 0, 0, 0, 0, 0}, 1, false);
    bool taken = true;
    queue.sync([&] { taken = delegate->sendProtoBuf(message, *service, companion::kPriorityUrgent, std::nullopt, false, 1, 0.25); });
    EXPECT_FALSE(taken);
    auto tries = [&] { return capture.count({.text = "Failed to send protobuf of type 1"}); };
    EXPECT_EQ(tries(), 1u);
    time_.advance(240ms);
    EXPECT_EQ(tries(), 1u);
    time_.advance(10ms);
    EXPECT_EQ(tries(), 2u) << capture.dump();
    time_.advance(5s);
    EXPECT_EQ(tries(), 2u);
}

TEST(SeparationMessagesTest, FieldOneCarriesTheStampOrTheAnswer) {
    findlocally::YZVProtoPlaySoundRequest request;
    request.setTimeStamp(1.5);
    EXPECT_EQ(request.data(), (common::Bytes{0x09, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}));
    findlocally::YZVProtoDidPlaySoundAndFlashLEDResponse response;
    response.setDidPlay(true);
    EXPECT_EQ(response.data(), (common::Bytes{0x08, 0x01}));
    findlocally::YZVProtoDidPlaySoundResponse decoded;
    const common::Bytes encoded{0x08, 0x00};
    platform::pb::DataReader reader(encoded);
    ASSERT_TRUE(decoded.readFrom(reader));
    EXPECT_TRUE(decoded.hasDidPlay());
    EXPECT_FALSE(decoded.didPlay());
}

}  // namespace
}  // namespace platform::separation
