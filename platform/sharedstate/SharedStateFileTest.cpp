#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::sharedstate {
namespace {

common::Result<void> increment(const SharedStateFile& file, const std::string& key) {
    return file.update([&](common::Dictionary& state) -> common::Result<void> {
        const common::Value current = state.count(key) ? state.at(key) : common::Value(0);
        state[key] = common::Value::int64(current.asInt64().value_or(0) + 1);
        return {};
    });
}

TEST(SharedStateFileTest, ProcessesOfOtherUsersChangeTheSameRecordWithoutLosingChanges) {
    common::testing::TempDeviceRoot root;
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));  // mkdtemp made it 0700
    const SharedStateFile file("stand-in", "state.plist");
    EXPECT_EQ(file.read(), common::Dictionary{});
    ASSERT_TRUE(increment(file, "count"));  // made by root

    std::vector<pid_t> children;
    for (int child = 0; child < 4; ++child) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (child % 2 == 0 && (::setresgid(501, 501, 501) != 0 || ::setresuid(501, 501, 501) != 0)) ::_exit(2);
            for (int i = 0; i < 25; ++i)
                if (!increment(file, "count")) ::_exit(1);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto state = file.read();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->at("count").asInt64(), 101);
}

// The first users of a folder race to make it and its lock; every one of them, whatever its user,
// gets its change in, and only the record and its lock are left, open to every user.
TEST(SharedStateFileTest, FirstUsersOfAFolderRacingToMakeItAllGetTheirChangeIn) {
    common::testing::TempDeviceRoot root;
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    constexpr int kChildren = 6;
    for (int round = 0; round < 5; ++round) {
        const std::string folder = "race-" + std::to_string(round);
        const SharedStateFile file(folder, "state.plist");
        std::vector<pid_t> children;
        for (int child = 0; child < kChildren; ++child) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                if (child % 2 == 0 && (::setresgid(501, 501, 501) != 0 || ::setresuid(501, 501, 501) != 0)) ::_exit(2);
                ::_exit(increment(file, "count") ? 0 : 1);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(file.read()->at("count").asInt64(), kChildren);
        const auto path = common::fs::sharedPlatformStateDir() / folder;
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path)) names.insert(entry.path().filename());
        EXPECT_EQ(names, (std::set<std::string>{"state.plist", "state.plist.lock"}));
        EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::all);
        EXPECT_EQ(std::filesystem::status(path / "state.plist.lock").permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0666));
    }
    for (const auto& entry : std::filesystem::directory_iterator(common::fs::sharedPlatformStateDir()))
        EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos) << entry.path();
}

TEST(SharedStateFileTest, AFailedChangeWritesNothing) {
    common::testing::TempDeviceRoot root;
    const SharedStateFile file("stand-in", "state.plist");
    ASSERT_TRUE(increment(file, "kept"));
    auto failed = file.update([](common::Dictionary& state) -> common::Result<void> {
        state.clear();
        return common::fail(common::PlatformError::Invalid, "refused");
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(file.read()->at("kept").asInt64(), 1);
}

}  // namespace
}  // namespace platform::sharedstate
