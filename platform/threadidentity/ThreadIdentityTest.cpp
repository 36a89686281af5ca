#include "platform/threadidentity/ThreadIdentity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "common/testing/TempDeviceRoot.h"

namespace platform::threadidentity {
namespace {

class ThreadIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "per-thread credentials need root";
        ::chmod(root_.path().c_str(), 0777);
    }
    struct stat created(const std::string& name) {
        const std::string path = (root_.path() / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << name;
        if (fd >= 0) ::close(fd);
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st;
    }
    common::testing::TempDeviceRoot root_;
};

TEST_F(ThreadIdentityTest, OnlyTheSwitchedThreadWorksAsTheUserAndItReturnsToRoot) {
    std::promise<void> switched, othersDone;
    std::future<void> othersFinished = othersDone.get_future();
    std::thread mobile([&] {
        ASSERT_TRUE(assume(501, 501).has_value());
        EXPECT_EQ(effectiveUserId(), 501u);
        const struct stat st = created("mobile");
        EXPECT_EQ(st.st_uid, 501u);
        EXPECT_EQ(st.st_gid, 501u);
        // A root-only place is closed to the thread now.
        EXPECT_LT(::open("/proc/1/environ", O_RDONLY | O_CLOEXEC), 0);
        switched.set_value();
        othersFinished.wait();
        ASSERT_TRUE(restore().has_value());
        EXPECT_EQ(effectiveUserId(), 0u);
        EXPECT_EQ(created("mobile-after").st_uid, 0u);
    });
    switched.get_future().wait();
    EXPECT_EQ(effectiveUserId(), 0u);  // this thread never changed
    EXPECT_EQ(created("root").st_uid, 0u);
    othersDone.set_value();
    mobile.join();
}

TEST_F(ThreadIdentityTest, AFailedRestoreIsReportedAndLeavesTheThreadSwitched) {
    std::thread t([] {
        ASSERT_TRUE(assume(501, 501).has_value());
        failNextRestoreForTesting();
        auto failed = restore();
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().deviceErrno, 1);
        EXPECT_EQ(effectiveUserId(), 501u);
        EXPECT_TRUE(restore().has_value());
        EXPECT_EQ(effectiveUserId(), 0u);
    });
    t.join();
}

}  // namespace
}  // namespace platform::threadidentity
