#include <gtest/gtest.h>

#include "common/core/Callback.h"
#include "common/core/Errno.h"
#include "common/core/EvictingCache.h"
#include "common/core/RuntimeLibrary.h"
#include "common/core/StringHash.h"
#include "common/core/Time.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace common {
namespace {

Result<int> half(int v) {
    if (v % 2) return fail(PlatformError::Malformed, "odd");
    return v / 2;
}

Result<int> quarter(int v) {
    int h = TRY(half(v));
    TRY_ASSIGN(int q, half(h));
    return q;
}

TEST(ResultTest, TryPropagatesTheFirstError) {
    EXPECT_EQ(quarter(8).value(), 2);
    auto r = quarter(6);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(PlatformError::Malformed));
}

TEST(ErrorTest, ContextKeepsTheCauseAndRoundTripsAsAValue) {
    Error e = Error::posix(ENOENT, "open").context("reading schedule");
    EXPECT_EQ(e.code(), 2);
    EXPECT_EQ(e.localizedDescription().rfind("reading schedule: open", 0), 0u);
    ASSERT_TRUE(e.underlying());
    EXPECT_EQ(e.underlying()->domain(), kPosixErrorDomain);
    auto back = Error::fromValue(e.toValue());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
    EXPECT_FALSE(Error::fromValue(Value(Dictionary{{"Domain", "x"}})));
}

TEST(ErrnoTest, LinuxNumbersBecomeTheDevicesOwn) {
    EXPECT_EQ(deviceErrno(EINVAL), 22);
    EXPECT_EQ(deviceErrno(ENOMEM), 12);
    EXPECT_EQ(deviceErrno(ENOTSUP), 45);
    EXPECT_EQ(deviceErrno(ENODATA), 93);
    EXPECT_EQ(deviceErrno(EAGAIN), 35);
    EXPECT_EQ(deviceErrno(ETIMEDOUT), 60);
    EXPECT_STREQ(deviceErrnoString(54), std::strerror(ECONNRESET));
    EXPECT_STREQ(deviceErrnoString(35), std::strerror(EAGAIN));
    EXPECT_STREQ(deviceErrnoString(22), std::strerror(EINVAL));
}

TEST(CompletionTest, DroppedUnrunReportsCancellation) {
    std::optional<Result<int>> got;
    { Completion<int> c([&](Result<int> r) { got = std::move(r); }); }
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->error().is(PlatformError::Cancelled));

    int runs = 0;
    {
        Completion<int> c([&](Result<int> r) { runs += r.value(); });
        std::move(c)(5);
    }
    EXPECT_EQ(runs, 5);
}

// A callback's captures live exactly as long as it holds them, whether they fit inside the
// callback or take an allocation: moved along, run once, dropped unrun or assigned over.
template <std::size_t Padding>
void checkCaptureLifetime() {
    auto token = std::make_shared<int>(7);
    struct Capture {
        std::shared_ptr<int> token;
        std::array<char, Padding> padding{};
    };
    auto make = [&] {
        return OnceCallback<int(int)>([capture = Capture{token}](int add) { return *capture.token + add; });
    };
    {
        OnceCallback<int(int)> first = make();
        OnceCallback<int(int)> moved(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(token.use_count(), 2);
        OnceCallback<int(int)> assigned;
        assigned = std::move(moved);
        EXPECT_EQ(token.use_count(), 2);
        EXPECT_EQ(std::move(assigned)(1), 8);
        EXPECT_FALSE(assigned);
        EXPECT_EQ(token.use_count(), 1);  // released once run
    }
    { OnceCallback<int(int)> dropped = make(); }
    EXPECT_EQ(token.use_count(), 1);
    OnceCallback<int(int)> replaced = make();
    replaced = make();
    EXPECT_EQ(token.use_count(), 2);
    replaced = nullptr;
    EXPECT_EQ(token.use_count(), 1);
}

TEST(OnceCallbackTest, CapturesLiveAsLongAsTheCallbackHoldsThem) {
    {
        SCOPED_TRACE("inside the callback");
        checkCaptureLifetime<1>();
    }
    {
        SCOPED_TRACE("allocated");
        checkCaptureLifetime<256>();
    }
}

TEST(TimeTest, Iso8601AndEpochs) {
    EXPECT_EQ(formatIso8601(Date{0}), "2001-01-01T00:00:00Z");
    EXPECT_EQ(formatIso8601(dateFromUnix(0)), "1970-01-01T00:00:00Z");
    EXPECT_EQ(formatIso8601(Date{-1}), "2000-12-31T23:59:59Z");
    auto d = parseIso8601("2024-02-29T12:34:56Z");
    ASSERT_TRUE(d);
    EXPECT_EQ(formatIso8601(*d), "2024-02-29T12:34:56Z");
    EXPECT_EQ(parseIso8601("2001-01-01T01:00:00+01:00")->seconds, 0);
    EXPECT_FALSE(parseIso8601("2001-13-01T00:00:00Z"));
    EXPECT_EQ(formatIso8601(Date{1e300}).rfind("<date out of range", 0), 0u);
    EXPECT_EQ(formatIso8601(Date{-INFINITY}).rfind("<date out of range", 0), 0u);
    EXPECT_FALSE(parseIso8601("2001-01-01T00:00:00"));
    EXPECT_GT(continuousNanos(), 0u);
}

TEST(StringHashTest, IsTheDocumentedFnv1aOfTheBytes) {
    EXPECT_EQ(stringHash32(""), 0x811c9dc5u);
    EXPECT_EQ(stringHash32("a"), 0xe40c292cu);
    EXPECT_EQ(stringHash32("foobar"), 0xbf9cf968u);
    EXPECT_EQ(stringHash32("zażółć"), stringHash32(std::string("zażółć")));
}

TEST(RuntimeLibraryTest, AnAbsentLibraryIsNone) {
    EXPECT_FALSE(RuntimeLibrary::open("/usr/lib/no-such-library.so"));
}

TEST(EvictingCacheTest, EvictsTheLeastRecentlyUsedBeyondItsLimit) {
    EvictingCache<std::string, int> cache(2);
    cache.insert("a", 1);
    cache.insert("b", 2);
    ASSERT_TRUE(cache.find("a"));  // "b" is now the least recently used
    cache.insert("c", 3);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_FALSE(cache.find("b"));
    EXPECT_EQ(*cache.find("a"), 1);
    EXPECT_EQ(*cache.find("c"), 3);
    cache.insert("a", 10);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(*cache.find("a"), 10);
    cache.erase("a");
    EXPECT_FALSE(cache.find("a"));
}

}  // namespace
}  // namespace common
