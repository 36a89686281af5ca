#include "platform/ipc/Transaction.h"

#include <gtest/gtest.h>

namespace platform::ipc {
namespace {

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        setCleanExitActionForTesting([this] { ++exits_; });
    }
    void TearDown() override {
        setCleanExitActionForTesting([] { std::exit(EXIT_SUCCESS); });
    }
    int exits_ = 0;
};

TEST_F(TransactionTest, ExitWhenCleanWaitsForTheLastTransaction) {
    ASSERT_EQ(transactionCount(), 0);
    {
        ScopedTransaction outer;
        beginTransaction();
        exitWhenClean();
        EXPECT_EQ(exits_, 0);
        endTransaction();
        EXPECT_EQ(exits_, 0);
        EXPECT_EQ(transactionCount(), 1);
    }
    EXPECT_EQ(exits_, 1);
    // Once clean, a new request to exit acts at once; new transactions alone do not exit.
    beginTransaction();
    endTransaction();
    EXPECT_EQ(exits_, 1);
    exitWhenClean();
    EXPECT_EQ(exits_, 2);
}

}  // namespace
}  // namespace platform::ipc
