#include "platform/fsevents/FileEventStream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::fsevents {
namespace {

namespace fs = std::filesystem;

class FileEventStreamTest : public ::testing::Test {
protected:
    // Starts a stream over `paths` (on the test queue) that records each batch.
    void watch(std::vector<fs::path> paths) {
        queue_.sync([&] {
            auto stream = FileEventStream::create(std::move(paths), std::chrono::milliseconds(20), queue_, [this](std::vector<fs::path> batch) {
                std::lock_guard lock(mutex_);
                for (auto& p : batch) seen_.push_back(std::move(p));
                changed_.notify_all();
            });
            ASSERT_TRUE(stream) << stream.error().description();
            stream_ = std::move(*stream);
        });
    }
    bool heard(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !seen_.empty(); });
    }
    bool heardOf(const fs::path& path) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return std::ranges::count(seen_, path) > 0; });
    }
    void forgetHeard() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }
    void TearDown() override {
        queue_.sync([&] { stream_.reset(); });
    }

    common::testing::TempDeviceRoot root_;
    fs::path dir_ = root_.path() / "watched";
    Queue queue_ = Queue::serial("fsevents.test");
    std::unique_ptr<FileEventStream> stream_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<fs::path> seen_;
};

TEST_F(FileEventStreamTest, APathWhoseFoldersDoNotExistYetIsSeenWhenCreated) {
    fs::path target = dir_ / "a" / "b" / "file";
    watch({target});
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "x";
    ASSERT_TRUE(heard());
    std::lock_guard lock(mutex_);
    EXPECT_EQ(seen_.front(), target);
}

TEST_F(FileEventStreamTest, WritingAnExistingFileAndRenamingIntoPlaceAreSeen) {
    fs::create_directories(dir_);
    fs::path target = dir_ / "file";
    std::ofstream(target) << "x";
    watch({target});
    std::ofstream(target, std::ios::app) << "y";
    ASSERT_TRUE(heard());
    forgetHeard();
    std::ofstream(dir_ / "staged") << "z";
    fs::rename(dir_ / "staged", target);
    EXPECT_TRUE(heard());
}

TEST_F(FileEventStreamTest, ChangesBesideThePathAreNotReported) {
    fs::create_directories(dir_);
    watch({dir_ / "file"});
    std::ofstream(dir_ / "other") << "x";
    EXPECT_FALSE(heard(std::chrono::milliseconds(200)));
}

// Folders made in a burst race the stream's climb to the nearest one that exists: one made
// while it climbs past must still be watched, or the file's changes inside it go unseen. The
// deeper the folders, the likelier the climb meets the making.
TEST_F(FileEventStreamTest, AModeChangeRightAfterTheFileAndItsFoldersAreMadeIsSeen) {
    for (int round = 0; round < 50; ++round) {
        fs::path target = root_.path() / ("r" + std::to_string(round));
        for (int depth = 0; depth < 30; ++depth) target /= "d";
        target /= "tool";
        watch({target});
        fs::create_directories(target.parent_path());
        std::ofstream(target) << "x";
        ASSERT_TRUE(heard()) << "round " << round;
        forgetHeard();
        fs::permissions(target, fs::perms::owner_exec, fs::perm_options::add);
        ASSERT_TRUE(heardOf(target)) << "round " << round;
    }
}

// A path that keeps changing keeps the stream renewing its watches; a change of another path
// meanwhile must not fall between its old watch and its new one.
TEST_F(FileEventStreamTest, AModeChangeIsSeenWhileAnotherPathKeepsChanging) {
    fs::create_directories(dir_);
    const fs::path busy = dir_ / "busy", quiet = dir_ / "quiet";
    std::ofstream(busy) << "x";
    std::ofstream(quiet) << "x";
    watch({busy, quiet});
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) std::ofstream(busy, std::ios::trunc) << "x";
    });
    for (int round = 0; round < 100 && !HasFailure(); ++round) {
        forgetHeard();
        fs::permissions(quiet, fs::perms::owner_exec, round % 2 ? fs::perm_options::remove : fs::perm_options::add);
        EXPECT_TRUE(heardOf(quiet)) << "round " << round;
    }
    done = true;
    writer.join();
}

}  // namespace
}  // namespace platform::fsevents
