#include "platform/notecenter/NoteCenter.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::notecenter {
namespace {

class NoteCenterTest : public ::testing::Test {
protected:
    NoteCenter center_{"notecenter.test"};
    std::mutex mutex_;
    std::vector<std::string> heard_;

    NoteCenter::Handler recorder(std::string tag) {
        return [this, tag](const Note& note) {
            std::lock_guard lock(mutex_);
            heard_.push_back(tag + ":" + note.name);
        };
    }
    std::vector<std::string> heard() {
        center_.flush();
        std::lock_guard lock(mutex_);
        return heard_;
    }
};

TEST_F(NoteCenterTest, MatchesByNameAndOptionalObject) {
    int any = 0, sim1 = 0;
    center_.addObserver(&any, "Changed", std::nullopt, recorder("any"));
    center_.addObserver(&sim1, "Changed", common::Value("sim1"), recorder("sim1"));
    center_.post({"Changed", std::nullopt, std::nullopt});
    center_.post({"Changed", common::Value("sim2"), std::nullopt});
    center_.post({"Changed", common::Value("sim1"), std::nullopt});
    center_.post({"Other", common::Value("sim1"), std::nullopt});
    EXPECT_EQ(heard(), (std::vector<std::string>{"any:Changed", "any:Changed", "any:Changed", "sim1:Changed"}));
}

TEST_F(NoteCenterTest, RemovedObserverHearsNoQueuedNote) {
    int observer = 0, other = 0;
    center_.addObserver(&observer, "A", std::nullopt, recorder("removed"));
    center_.addObserver(&observer, "B", std::nullopt, recorder("removed"));
    center_.addObserver(&other, "A", std::nullopt, recorder("kept"));
    std::promise<void> entered, release;
    center_.addObserver(&other, "Block", std::nullopt, [&](const Note&) {
        entered.set_value();
        release.get_future().wait();
    });
    center_.post({"Block", std::nullopt, std::nullopt});
    entered.get_future().wait();
    center_.post({"A", std::nullopt, std::nullopt});
    center_.post({"B", std::nullopt, std::nullopt});
    center_.removeEveryObserver(&observer);
    release.set_value();
    EXPECT_EQ(heard(), std::vector<std::string>{"kept:A"});
    EXPECT_EQ(center_.observationCount(), 2u);
}

TEST_F(NoteCenterTest, RemovalWaitsForARunningHandler) {
    int observer = 0;
    std::promise<void> entered;
    std::atomic<bool> finished{false};
    center_.addObserver(&observer, "Slow", std::nullopt, [&](const Note&) {
        entered.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    });
    center_.post({"Slow", std::nullopt, std::nullopt});
    entered.get_future().wait();
    center_.removeEveryObserver(&observer);
    EXPECT_TRUE(finished);
}

TEST_F(NoteCenterTest, AHandlerMayRemoveItsOwnObserver) {
    int observer = 0;
    int runs = 0;
    center_.addObserver(&observer, "Once", std::nullopt, [&](const Note&) {
        ++runs;
        center_.removeEveryObserver(&observer);
    });
    center_.post({"Once", std::nullopt, std::nullopt});
    center_.post({"Once", std::nullopt, std::nullopt});
    center_.flush();
    EXPECT_EQ(runs, 1);
}

// What another process of the device root posts reaches the centre through the feed's file.
class OtherProcessesTest : public NoteCenterTest {
protected:
    common::testing::TempDeviceRoot root_;
    NoteCenter hearing_{"notecenter.hearing", "test-center"};
};

TEST_F(OtherProcessesTest, NotesFromOtherProcessesArriveWholeAndInOrderFromWhenHearingStarts) {
    ASSERT_TRUE(postToDevice("test-center", {"Before", std::nullopt, std::nullopt}));
    std::vector<Note> heard;
    std::mutex mutex;
    std::condition_variable changed;
    int observer = 0;
    for (const char* name : {"Before", "First", "Second"})
        hearing_.addObserver(&observer, name, std::nullopt, [&](const Note& note) {
            std::lock_guard lock(mutex);
            heard.push_back(note);
            changed.notify_all();
        });
    ASSERT_TRUE(hearing_.hearOtherProcesses());
    ASSERT_TRUE(hearing_.hearOtherProcesses());  // a second call changes nothing
    ASSERT_TRUE(postToDevice("test-center", {"First", common::Value("sim1"), common::Dictionary{{"Slot", 1}}}));
    ASSERT_TRUE(postToDevice("other-center", {"First", std::nullopt, std::nullopt}));
    ASSERT_TRUE(postToDevice("test-center", {"Second", std::nullopt, std::nullopt}));

    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return heard.size() >= 2; }));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].name, "First");
    EXPECT_EQ(heard[0].object, common::Value("sim1"));
    EXPECT_EQ(heard[0].userInfo, (common::Dictionary{{"Slot", 1}}));
    EXPECT_EQ(heard[1].name, "Second");
    EXPECT_FALSE(heard[1].object);
}

TEST_F(OtherProcessesTest, ACentreWithoutADeviceNameCannotHearOthers) {
    EXPECT_FALSE(center_.hearOtherProcesses());
}

}  // namespace
}  // namespace platform::notecenter
