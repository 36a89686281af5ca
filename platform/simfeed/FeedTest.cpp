#include "platform/simfeed/Feed.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"

namespace platform::simfeed {
namespace {

// What a watcher heard, with a wait for a count.
struct Heard {
    void add(const common::Value& record) {
        std::lock_guard lock(mutex);
        records.push_back(record);
        changed.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return records.size() >= count; });
    }
    std::vector<common::Value> snapshot() {
        std::lock_guard lock(mutex);
        return records;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<common::Value> records;
};

class FeedTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
    Queue queue_ = Queue::serial("test.feed");
};

TEST_F(FeedTest, WatchersHearLaterRecordsInOrderAndEarlierOnesStayReadable) {
    ASSERT_TRUE(append("shell", common::Value(common::Dictionary{{"n", 0}, {"at", common::Date{5}}})));
    auto heard = std::make_shared<Heard>();
    auto watcher = FeedWatcher::watch("shell", queue_, [heard](const common::Value& record) { heard->add(record); });
    ASSERT_TRUE(watcher) << watcher.error().description();
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(append("shell", common::Value(common::Dictionary{{"n", n}})));
    ASSERT_TRUE(heard->waitFor(3));
    auto got = heard->snapshot();
    ASSERT_EQ(got.size(), 3u);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(got[n - 1].int64At("n"), n);

    auto all = records("shell");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    EXPECT_TRUE(all->front().find("at")->isDate());
    EXPECT_TRUE(records("other").value().empty());
}

TEST_F(FeedTest, GarbledLinesAreSkippedAPartialLineWaitsForItsEndAndCancelStopsDelivery) {
    auto heard = std::make_shared<Heard>();
    auto watcher = FeedWatcher::watch("layout", queue_, [heard](const common::Value& record) { heard->add(record); });
    ASSERT_TRUE(watcher);
    auto bytes = common::plist::writeBinary(common::Value("split"));
    std::string line = common::plist::base64Encode(*bytes) + "\n";
    int fd = ::open((common::fs::sharedPlatformStateDir() / "simfeed/layout.feed").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "not a record\n", 13), 13);
    ASSERT_EQ(::write(fd, line.data(), 3), 3);
    queue_.sync([] {});  // gives the watcher a chance to read the half line
    ASSERT_EQ(::write(fd, line.data() + 3, line.size() - 3), static_cast<ssize_t>(line.size() - 3));
    ::close(fd);
    ASSERT_TRUE(append("layout", common::Value("whole")));
    ASSERT_TRUE(heard->waitFor(2));
    EXPECT_EQ(heard->snapshot(), (std::vector<common::Value>{common::Value("split"), common::Value("whole")}));

    watcher->cancel();
    ASSERT_TRUE(append("layout", common::Value("after")));
    queue_.sync([] {});
    EXPECT_EQ(heard->snapshot().size(), 2u);
}

TEST_F(FeedTest, NamesThatWouldLeaveTheFeedFolderAreRefused) {
    for (const char* name : {"", "../escape", "a/b", ".hidden"}) EXPECT_FALSE(append(name, common::Value(1))) << name;
}

}  // namespace
}  // namespace platform::simfeed
