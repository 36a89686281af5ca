/*
 * Tests the socket calls on a connected pair of local sockets, so both ends live in one process
 * and need no address or port. Each test makes its own pair, since shutdown, timeouts and flags
 * change the sockets for good.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <vector>

#include "common/core/Errno.h"
#include "platform/sockets/StreamSocket.h"

namespace platform::sockets {
namespace {

// If socketpair fails both ends stay unset, and the test's first call on them reports it.
struct Pair {
    Pair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            a.reset(ends[0]);
            b.reset(ends[1]);
        }
    }
    common::UniqueFd a, b;
};

TEST(StreamSocketTest, SendsReceivesAndReportsNothingWaitingAndTheClose) {
    Pair pair;
    const std::uint8_t hello[] = {'h', 'i'};
    EXPECT_EQ(send(pair.a.borrow(), hello), 2u);
    std::uint8_t buffer[8];
    EXPECT_EQ(receive(pair.b.borrow(), buffer, Wait::DontWait), 2u);
    auto nothing = receive(pair.b.borrow(), buffer, Wait::DontWait);
    ASSERT_FALSE(nothing);
    EXPECT_TRUE(nothing.error().is(common::kPosixErrorDomain, common::device_errno::kAgain));
    ASSERT_TRUE(shutdownBoth(pair.a.borrow()));
    // What was sent has been read already, so the shutdown shows up as end of stream, a count of
    // 0.
    EXPECT_EQ(receive(pair.b.borrow(), buffer, Wait::Block), 0u);
    EXPECT_FALSE(send(pair.a.borrow(), hello));  // no SIGPIPE: the test goes on
}

TEST(StreamSocketTest, ASendThatCannotFinishInTimeFailsInsteadOfBlocking) {
    Pair pair;
    ASSERT_TRUE(setSendTimeout(pair.a.borrow(), std::chrono::milliseconds(50)));
    const std::vector<std::uint8_t> block(1 << 20, 0);
    // Starts as a success so that the loop is entered. A send that times out after taking some
    // bytes still returns their count; the error comes from the first one that can place none.
    common::Result<std::size_t> sent = 0u;
    while (sent) sent = send(pair.a.borrow(), block);  // nobody reads: the buffer fills
    EXPECT_TRUE(sent.error().is(common::kPosixErrorDomain, common::device_errno::kAgain));
}

TEST(StreamSocketTest, TheBlockingFlagIsRead) {
    Pair pair;
    auto flags = statusFlags(pair.a.borrow());
    ASSERT_TRUE(flags);
    // Adding the bit to the flags just read keeps the others as they were.
    ASSERT_TRUE(setStatusFlags(pair.a.borrow(), *flags | O_NONBLOCK));
    EXPECT_TRUE(isNonBlockingFlag(*statusFlags(pair.a.borrow())));
    ASSERT_TRUE(setStatusFlags(pair.a.borrow(), withoutNonBlocking(*statusFlags(pair.a.borrow()))));
    EXPECT_FALSE(isNonBlockingFlag(*statusFlags(pair.a.borrow())));
    EXPECT_FALSE(statusFlags(common::BorrowedFd(-1)));
}

}  // namespace
}  // namespace platform::sockets
