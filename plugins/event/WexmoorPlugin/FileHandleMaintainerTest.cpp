#include "FileHandleMaintainer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "platform/ipc/FileDescriptor.h"

namespace wexmoor {
namespace {

common::Value pipeReadEnd(common::UniqueFd* writeEnd = nullptr) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    if (writeEnd) *writeEnd = common::UniqueFd(fds[1]);
    else ::close(fds[1]);
    return platform::ipc::FileDescriptor::value(common::UniqueFd(fds[0]));
}

TEST(FileHandleMaintainerTest, KeepsTheHandlesOfADescriptorAndGivesThemBack) {
    platform::Queue queue = platform::Queue::serial("wexmoor.maintainer.test");
    FileHandleMaintainer maintainer(queue);
    const common::Value registration = pipeReadEnd(), plain = pipeReadEnd();
    common::Array entries{
        common::Dictionary{{"Handle", registration}, {"LaunchOwnerWhenReadable", true}, {"Kind", "NetworkAgentRegistration"}},
        common::Dictionary{{"Handle", "not a descriptor"}, {"LaunchOwnerWhenReadable", true}},
        common::Dictionary{{"LaunchOwnerWhenReadable", true}},
        common::Dictionary{{"Handle", plain}},
    };
    queue.sync([&] {
        maintainer.resetFileHandlesFromEvent(common::Value(common::Dictionary{{"FileHandles", entries}}));
        EXPECT_EQ(maintainer.createEvent(),
                  common::Value(common::Dictionary{{"FileHandles", common::Array{entries[0], common::Dictionary{
                                                                                               {"Handle", plain},
                                                                                               {"LaunchOwnerWhenReadable", false}}}}}));
        maintainer.resetFileHandlesFromEvent(common::Value(common::Dictionary{}));
        EXPECT_EQ(maintainer.createEvent(), common::Value(common::Dictionary{{"FileHandles", common::Array{}}}));
    });
}

TEST(FileHandleMaintainerTest, AReadabilityHandlerRunsUntilCleared) {
    platform::Queue queue = platform::Queue::serial("wexmoor.maintainer.test");
    FileHandleMaintainer maintainer(queue);
    common::UniqueFd writer;
    const common::Value handle = pipeReadEnd(&writer);
    std::atomic<int> runs = 0;
    std::promise<void> ran;
    queue.sync([&] {
        maintainer.resetFileHandlesFromEvent(
            common::Value(common::Dictionary{{"FileHandles", common::Array{common::Dictionary{{"Handle", handle}}}}}));
        maintainer.iterateFileHandles([&](MaintainedFileHandle& kept) {
            kept.setReadabilityHandler(queue, [&runs, &ran, &kept] {
                if (++runs == 1) ran.set_value();
                kept.clearReadabilityHandler();
            });
        });
    });
    ASSERT_EQ(::write(writer.get(), "x", 1), 1);
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    queue.sync([] {});
    EXPECT_EQ(runs, 1) << "still readable, but cleared after the first run";
}

}  // namespace
}  // namespace wexmoor
