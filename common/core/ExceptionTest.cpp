#include <gtest/gtest.h>

#include <stdexcept>

#include "common/core/Exception.h"

namespace common {
namespace {

TEST(GuardTest, PassesResultsThrough) {
    EXPECT_EQ(guard([] { return 7; }).value(), 7);

    int runs = 0;
    Result<void> done = guard([&] { ++runs; });
    EXPECT_TRUE(done);
    EXPECT_EQ(runs, 1);

    // A callable that already answers a Result keeps its own error, not a wrapped one.
    Result<int> failed = guard([]() -> Result<int> { return fail(PlatformError::NotFound, "gone"); });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(PlatformError::NotFound));
}

TEST(GuardTest, TurnsExceptionsIntoErrors) {
    Result<int> platform = guard([]() -> int {
        throw PlatformException("InvalidArgumentException", "index 3 beyond bounds", {{"Index", 3}});
    });
    ASSERT_FALSE(platform);
    const Error& e = platform.error();
    EXPECT_TRUE(e.is(PlatformError::Exception));
    EXPECT_EQ(e.localizedDescription(), "index 3 beyond bounds");
    EXPECT_EQ(e.details().at("ExceptionName"), Value("InvalidArgumentException"));
    EXPECT_EQ(e.details().at("Index"), Value(3));

    Result<void> standard = guard([] { throw std::out_of_range("vector::at"); });
    ASSERT_FALSE(standard);
    EXPECT_TRUE(standard.error().is(PlatformError::Exception));
    EXPECT_EQ(standard.error().localizedDescription(), "vector::at");
    EXPECT_EQ(standard.error().details().at("ExceptionName"), Value("StandardException"));
}

TEST(PlatformExceptionTest, WhatNamesTheKindAndReason) {
    PlatformException e("InternalInconsistencyException", "queue not current");
    EXPECT_STREQ(e.what(), "InternalInconsistencyException: queue not current");
}

}  // namespace
}  // namespace common
