#include "daemons/brockeld/pairing/PairingExpiry.h"

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "common/prefs/Preferences.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"

namespace brockeld {
namespace {

using common::Value;
using testing::dict;

class PairingExpiryTest : public testing::PairingTest {
protected:
    static void setDate(const std::string& host, Value date) {
        auto prefs = common::prefs::Preferences::forDomain(kPairingDatesDomain);
        ASSERT_TRUE(prefs && prefs->setValue(host, std::move(date)));
    }
    void storeRecord(const std::string& host) { ASSERT_EQ(store_pair_record(store_, dict({{"HostID", host}})), 0); }
};

TEST_F(PairingExpiryTest, SweepForgetsHostsPastThirtyDaysAndUndatable) {
    // A margin below the boundary keeps the clock's progress during the test from deciding.
    struct Case {
        const char* host;
        Value date;
        bool kept;
    } cases[] = {
        {"1", Value(common::nowUnix() - kPairingExpirySeconds - 1), false},
        {"2", Value(common::nowUnix() - kPairingExpirySeconds + 5), true},
        {"3", Value("last week"), false},
        {"4", Value(common::nowUnix()), true},
    };
    for (const auto& c : cases) {
        storeRecord(c.host);
        setDate(c.host, c.date);
    }
    auto dates = copy_paired_hosts_and_dates();
    ASSERT_TRUE(dates);
    for (const auto& c : cases) {
        EXPECT_EQ(dates->count(c.host) == 1, c.kept) << c.host;
        EXPECT_EQ(copy_pair_record_exists(Value(c.host)), c.kept) << c.host;
    }
}

TEST_F(PairingExpiryTest, FirstStartWithDatesDatesEveryRecordNow) {
    storeRecord("10");
    storeRecord("11");
    auto prefs = common::prefs::Preferences::forDomain(kPairingDatesDomain);
    ASSERT_TRUE(prefs && prefs->removeValue("10") && prefs->removeValue("11"));
    initialize_pairing_expirations();
    for (const char* host : {"10", "11"}) {
        double date = 0;
        ASSERT_TRUE(get_last_paired_date(host, &date)) << host;
        EXPECT_NEAR(date, common::nowUnix(), 60) << host;
    }
}

}  // namespace
}  // namespace brockeld
