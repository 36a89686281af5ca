// The log facilities: obfuscation of private values, the switch's preference, and the log
// store's rows, lookups and trimming.

#include "daemons/contactferryd/toolkit/LogFacility.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/core/StringHash.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/testkit/Processes.h"

namespace contactferryd::toolkit {
namespace {

std::string hashed(std::string_view text) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "[%08x]", common::stringHash32(text));
    return expected;
}

std::int64_t count(NDTSQFile& file, const std::string& sql) {
    std::int64_t n = -1;
    EXPECT_TRUE(file.parseSql(sql, [&](NDTSQStatement& s) {
        if (s.step() != kSQLiteRow) return 1;
        n = *s.fetchUint64();
        return kSQLiteOK;
    }));
    return n;
}

class LogFacilityTest : public ::testing::Test {
protected:
    common::testing::TempDeviceRoot root_;
};

TEST_F(LogFacilityTest, PrivateValuesAreHashedWhileObfuscationIsOn) {
    setObfuscate(true);
    EXPECT_EQ(NDTObfuscate("abc"), hashed("abc"));
    EXPECT_EQ(NDTObfuscate("abc").size(), 10u);
    EXPECT_EQ(NDTObfuscate(std::optional<std::string>()), std::nullopt);
    EXPECT_EQ(NDTObfuscate(std::int64_t{42}), hashed("42"));
    EXPECT_EQ(NDTObfuscate(""), "[VOID]");
    setObfuscate(false);
    EXPECT_EQ(NDTObfuscate("abc"), "abc");
    EXPECT_EQ(NDTObfuscate(std::int64_t{42}), "42");
    setObfuscate(true);
}

TEST_F(LogFacilityTest, TheSubsystemsPreferenceChoosesObfuscationElseTheDeviceKindDoes) {
    (void)makeLogFacility("com.tamsor.contactferry.test", "ridar");
    EXPECT_EQ(isObfuscating(), !isInternalDevice());
    auto prefs = common::prefs::Preferences::forDomain("com.tamsor.contactferry.test");
    ASSERT_TRUE(prefs);
    for (bool chosen : {false, true}) {
        ASSERT_TRUE(prefs->setValue("Obfuscate", chosen));
        auto facility = makeLogFacility("com.tamsor.contactferry.test", "cs");
        EXPECT_EQ(isObfuscating(), chosen);
        EXPECT_EQ(facility.store->level(), 4u);
    }
}

TEST_F(LogFacilityTest, AStoredMessageKeepsPrivateValuesOutAndSharesItsLookups) {
    auto file = NDTSQFile::open(":memory:");
    ASSERT_TRUE(file);
    auto store = std::make_shared<NDTSQLogging>(std::string("com.tamsor.contactferry"), std::string("ridar"));
    ASSERT_TRUE((*file)->addSchema(store));
    ASSERT_TRUE(store->log(2, "/src/a/Sync.cpp", 10, "apply", 1.5, "%{public}s changed %{private}s", "contact", "Anna Kowalska"));
    ASSERT_TRUE(store->log(2, "/src/b/Sync.cpp", 11, "apply", 1.6, "done"));
    EXPECT_EQ(count(**file, "select count(*) from log_messages_ex where message = 'contact changed <private>'"), 1);
    EXPECT_EQ(count(**file, "select count(*) from log_messages where message like '%Anna%'"), 0);
    // Two files of one base name share a row; the function too.
    EXPECT_EQ(count(**file, "select count(*) from filenames"), 1);
    EXPECT_EQ(count(**file, "select count(*) from functions"), 1);
    EXPECT_EQ(count(**file, "select count(*) from log_messages_ex where file = 'Sync.cpp' and subsystem = 'com.tamsor.contactferry'"), 2);

    // A store without a category stores -1, which the view's joins leave out.
    auto nameless = std::make_shared<NDTSQLogging>(std::string("com.tamsor.contactferry"), std::nullopt);
    ASSERT_TRUE((*file)->addSchema(nameless));
    ASSERT_TRUE(nameless->log(1, "/src/x.cpp", 1, "f", 0, "plain"));
    EXPECT_EQ(count(**file, "select count(*) from log_messages where category = -1"), 1);
    EXPECT_EQ(count(**file, "select count(*) from log_messages_ex where message = 'plain'"), 0);
}

TEST_F(LogFacilityTest, TrimsKeepAboutTheLatestRows) {
    auto file = NDTSQFile::open("/var/mobile/Library/Logs/abs-log-%t.sqlitedb");
    ASSERT_TRUE(file);
    auto store = std::make_shared<NDTSQLogging>(std::string("s"), std::string("c"));
    store->setTrimAmount(300);
    store->setTrimProbabilityDenominator(10);
    ASSERT_TRUE((*file)->addSchema(store));
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(store->log(1, "f.cpp", i, "g", 0, "row %d", i));
    // The last trim ran after insert 391 (the first insert trims nothing, then every 10th).
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return count(**file, "select min(rowid) from log_messages") == 91; }));
    EXPECT_EQ(count(**file, "select count(*) from log_messages"), 310);
}

}  // namespace
}  // namespace contactferryd::toolkit
