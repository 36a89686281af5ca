#include "daemons/zepd/courier/ZEPAddressCache.h"

#include <gtest/gtest.h>

#include "daemons/zepd/daemon/SharedHelpers.h"
#include "daemons/zepd/daemon/ZEPPreferences.h"
#include "daemons/zepd/test/ZepdUnitFixture.h"

namespace zepd {
namespace {

using common::Dictionary;
using common::Value;

class ZEPAddressCacheTest : public testing::ZepdUnitFixture {
protected:
    static void storeEntry(const std::string& environment, Value entry) {
        ZEPSetValueForKey("ZEPCachedIPAddresses", Value(Dictionary{{environment, std::move(entry)}}), 1);
    }
    static common::Date secondsAgo(double seconds) {
        common::Date date = ZEPCurrentDate();
        date.seconds -= seconds;
        return date;
    }
};

// An entry is used only while 0 < age < the time to live: not past it, not dated in the future,
// not without a date, not without an address, and never with no time to live.
TEST_F(ZEPAddressCacheTest, AnAddressIsUsedOnlyWhileYoungerThanItsTimeToLive) {
    struct Case {
        const char* name;
        Value entry;
        double ttl;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"young", Value(Dictionary{{"ip", Value("192.0.2.7")}, {"date", Value(secondsAgo(60))}}), 600, "192.0.2.7"},
        {"past its time to live", Value(Dictionary{{"ip", Value("192.0.2.7")}, {"date", Value(secondsAgo(700))}}), 600, std::nullopt},
        {"dated in the future", Value(Dictionary{{"ip", Value("192.0.2.7")}, {"date", Value(secondsAgo(-60))}}), 600, std::nullopt},
        {"no date", Value(Dictionary{{"ip", Value("192.0.2.7")}}), 600, std::nullopt},
        {"no address", Value(Dictionary{{"date", Value(secondsAgo(60))}}), 600, std::nullopt},
        {"caching off", Value(Dictionary{{"ip", Value("192.0.2.7")}, {"date", Value(secondsAgo(60))}}), 0, std::nullopt},
        {"not a dictionary", Value("192.0.2.7"), 600, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeEntry("production", c.entry);
        auto cached = ZEPCachedIPAddressIfUsable("production", c.ttl);
        EXPECT_EQ(cached ? std::optional<std::string>(cached->ip) : std::nullopt, c.expected);
        if (cached) {
            EXPECT_GT(cached->age, 59);
            EXPECT_LT(cached->age, 120);
        }
        EXPECT_FALSE(ZEPCachedIPAddressIfUsable("development", c.ttl));
    }
}

// Each environment has its own entry; dropping the last one removes the whole value.
TEST_F(ZEPAddressCacheTest, EntriesAreKeptPerEnvironmentAndTheLastOneGoingRemovesTheValue) {
    ZEPCacheIPAddress("production", std::string("192.0.2.1"));
    ZEPCacheIPAddress("development", std::string("192.0.2.2"));
    auto stored = ZEPCopyValueForKey("ZEPCachedIPAddresses", 1);
    ASSERT_TRUE(stored && stored->dictionary());
    EXPECT_EQ(stored->dictionary()->size(), 2u);
    const Value* production = stored->find("production");
    ASSERT_NE(production, nullptr);
    EXPECT_EQ(production->stringAt("ip") ? *production->stringAt("ip") : "", "192.0.2.1");
    ASSERT_NE(production->find("date"), nullptr);
    ZEPCacheIPAddress("production", std::nullopt);
    stored = ZEPCopyValueForKey("ZEPCachedIPAddresses", 1);
    ASSERT_TRUE(stored && stored->dictionary());
    EXPECT_EQ(stored->find("production"), nullptr);
    EXPECT_NE(stored->find("development"), nullptr);
    ZEPCacheIPAddress("development", std::nullopt);
    EXPECT_FALSE(ZEPCopyValueForKey("ZEPCachedIPAddresses", 1));
}

}  // namespace
}  // namespace zepd
