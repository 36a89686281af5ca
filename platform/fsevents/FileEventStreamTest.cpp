#include "platform/fsevents/FileEventStream.h"

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::fsevents {
namespace {

namespace fs = std::filesystem;

class FileEventStreamTest : public ::testing::Test {
protected:
    // Starts a stream over `path` (on the test queue) that records each batch.
    void watch(const fs::path& path) {
        queue_.sync([&] {
            auto stream = FileEventStream::create({path}, std::chrono::milliseconds(20), queue_, [this](std::vector<fs::path> batch) {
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
    watch(target);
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
    watch(target);
    std::ofstream(target, std::ios::app) << "y";
    ASSERT_TRUE(heard());
    { std::lock_guard lock(mutex_); seen_.clear(); }
    std::ofstream(dir_ / "staged") << "z";
    fs::rename(dir_ / "staged", target);
    EXPECT_TRUE(heard());
}

TEST_F(FileEventStreamTest, ChangesBesideThePathAreNotReported) {
    fs::create_directories(dir_);
    watch(dir_ / "file");
    std::ofstream(dir_ / "other") << "x";
    EXPECT_FALSE(heard(std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace platform::fsevents
