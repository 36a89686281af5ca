#include "daemons/pivrantor/Whitelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "daemons/pivrantor/Migrator.h"
#include "platform/migration/PluginFileSystemRep.h"

namespace pivrantor {
namespace {

int countIf(std::span<const PluginSpecifier> rows, auto predicate) {
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), predicate));
}

TEST(Whitelist, ListsHaveTheirRowsAndNoDuplicates) {
    const auto agnostic = orderedUserAgnosticPluginSpecifiers();
    const auto specific = orderedUserSpecificPluginSpecifiers();
    ASSERT_EQ(agnostic.size(), 10u);
    ASSERT_EQ(specific.size(), 64u);
    EXPECT_EQ(agnostic.data(), orderedUserAgnosticPluginSpecifiers().data()) << "built once";

    std::set<std::string_view> identifiers;
    for (const auto& row : agnostic) identifiers.insert(row.id);
    for (const auto& row : specific) identifiers.insert(row.id);
    EXPECT_EQ(identifiers.size(), 74u);

    EXPECT_EQ(countIf(specific, [](const auto& r) { return r.isExcludedFromFirstLogin(); }), 29);
    EXPECT_EQ(countIf(specific, [](const auto& r) { return r.timeout() == 30; }), 37);
    EXPECT_EQ(countIf(specific, [](const auto& r) { return r.timeout() == 120; }), 1);
    EXPECT_EQ(countIf(specific, [](const auto& r) { return r.estimateSeconds.has_value(); }), 3);
    EXPECT_EQ(countIf(agnostic, [](const auto& r) {
                  return r.timeoutSeconds || r.excludedFromFirstLogin || (r.estimateSeconds && r.id != "com.tamsor.KestorAppMigrator");
              }), 0);
}

TEST(Whitelist, RowsOfThisSystemSitWhereTheyBelong) {
    struct Case {
        std::string_view id;
        WhitelistList list;
        std::size_t row;  // 1-based
        float estimate;
        double timeout;
        bool excluded;
    };
    const Case cases[] = {
        {"com.tamsor.Hollet.HolletMigrator", WhitelistList::UserAgnostic, 1, 0.1f, 0, false},
        {"com.tamsor.-0AppRegistryMigrator", WhitelistList::UserAgnostic, 2, 0.1f, 0, false},
        {"com.tamsor.KestorAppMigrator", WhitelistList::UserAgnostic, 3, 10, 0, false},
        {"com.tamsor.TavrinMigrator", WhitelistList::UserAgnostic, 6, 0.1f, 0, false},
        {"com.tamsor.WirelessNetworkMigrator", WhitelistList::UserAgnostic, 9, 0.1f, 0, false},
        {"com.tamsor.merrowdMigrator", WhitelistList::UserAgnostic, 10, 0.1f, 0, false},
        {"com.tamsor.TamsorAccountMigrator", WhitelistList::UserSpecific, 13, 0.1f, 30, false},
        {"com.tamsor.OsmerelMigrator", WhitelistList::UserSpecific, 22, 0.1f, 0, true},
        {"com.tamsor.MedrixMigrator", WhitelistList::UserSpecific, 35, 0.1f, 0, true},
        {"com.tamsor.TunevaultMigrator", WhitelistList::UserSpecific, 42, 0.1f, 0, true},
        {"com.tamsor.Framelby", WhitelistList::UserSpecific, 46, 0.1f, 0, true},
        {"com.tamsor.TikloHealthMigrator", WhitelistList::UserSpecific, 48, 0.1f, 0, false},
        {"com.tamsor.KaldoMigrator", WhitelistList::UserSpecific, 52, 0.1f, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto entry = findPluginSpecifier(c.id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->list, c.list);
        EXPECT_EQ(entry->row + 1, c.row);
        EXPECT_EQ(entry->specifier->identifier(), c.id);
        EXPECT_FLOAT_EQ(entry->specifier->estimate(), c.estimate);
        EXPECT_DOUBLE_EQ(entry->specifier->timeout(), c.timeout);
        EXPECT_EQ(entry->specifier->isExcludedFromFirstLogin(), c.excluded);
    }
}

TEST(Whitelist, OtherComponentRowsCarryTheirColumns) {
    const auto specific = orderedUserSpecificPluginSpecifiers();
    auto row = [&](std::size_t number) -> const PluginSpecifier& { return specific[number - 1]; };
    EXPECT_DOUBLE_EQ(row(50).timeout(), 120);  // passes
    EXPECT_TRUE(row(50).isExcludedFromFirstLogin());
    EXPECT_FLOAT_EQ(row(5).estimate(), 5);
    EXPECT_FLOAT_EQ(row(39).estimate(), 5);
    EXPECT_FLOAT_EQ(row(54).estimate(), 5);
    EXPECT_DOUBLE_EQ(row(1).timeout(), 0);
    EXPECT_DOUBLE_EQ(row(64).timeout(), 30);
    EXPECT_FALSE(row(64).isExcludedFromFirstLogin());
}

TEST(Whitelist, UnknownIdentifierIsNotFound) {
    EXPECT_FALSE(findPluginSpecifier("com.example.UnlistedMigrator"));
    EXPECT_FALSE(findPluginSpecifier(""));
    EXPECT_FALSE(findPluginSpecifier("com.tamsor.kaldomigrator")) << "identifiers match exactly";
}

// The daemon's own gathering: bundles installed as the plug-in directory lists them.
std::vector<platform::migration::PluginFileSystemRep> installedBundles(const std::vector<std::string>& identifiers) {
    std::vector<platform::migration::PluginFileSystemRep> reps;
    for (const std::string& identifier : identifiers) {
        platform::migration::PluginFileSystemRep rep;
        rep.name = identifier + ".migrator";
        rep.path = std::string(platform::migration::kPluginDirectory) + "/" + rep.name;
        rep.isBundleValid = true;
        rep.bundleIdentifier = identifier;
        reps.push_back(std::move(rep));
    }
    return reps;
}

std::vector<std::string> willRun(const Migrator::GatheredPlugins& gathered) {
    std::vector<std::string> identifiers;
    for (const PivrantPlugin& plugin : gathered.plugins)
        if (plugin.existsAndShouldRun()) identifiers.push_back(plugin.identifier());
    return identifiers;
}

TEST(Whitelist, RunOrderFollowsTheRowsNotTheInstallOrder) {
    const auto gathered = Migrator::gatherPlugins(
        installedBundles({"com.tamsor.KaldoMigrator", "com.example.UnlistedMigrator", "com.tamsor.Framelby",
                          "com.tamsor.WirelessNetworkMigrator", "com.tamsor.Hollet.HolletMigrator", "com.tamsor.TamsorAccountMigrator"}),
        RunConditions{});
    EXPECT_TRUE(gathered.hasPlugins);
    EXPECT_EQ(willRun(gathered), (std::vector<std::string>{"com.tamsor.Hollet.HolletMigrator", "com.tamsor.WirelessNetworkMigrator",
                                                            "com.tamsor.TamsorAccountMigrator", "com.tamsor.Framelby",
                                                            "com.tamsor.KaldoMigrator"}));
    // Every row is gathered, installed or not, so the run reports each one.
    EXPECT_EQ(gathered.plugins.size(), orderedUserAgnosticPluginSpecifiers().size() + orderedUserSpecificPluginSpecifiers().size());
}

TEST(Whitelist, MultiUserRulesSwitchGroupsOff) {
    std::vector<std::string> everything;
    for (const auto& r : orderedUserAgnosticPluginSpecifiers()) everything.emplace_back(r.id);
    for (const auto& r : orderedUserSpecificPluginSpecifiers()) everything.emplace_back(r.id);
    const auto installed = installedBundles(everything);

    struct Case {
        const char* name;
        RunConditions conditions;
        std::size_t expected;
    };
    const Case cases[] = {
        {"single user, first run", {false, false, std::nullopt}, 74},
        {"multi-user session after an upgrade", {true, false, "3T5"}, 64},
        {"multi-user first login", {true, false, std::nullopt}, 64 - 29},
        {"multi-user login window, first run", {true, true, std::nullopt}, 10 + 64 - 29},
        {"multi-user login window after an upgrade", {true, true, "3T5"}, 74},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(willRun(Migrator::gatherPlugins(installed, c.conditions)).size(), c.expected);
    }
}

}  // namespace
}  // namespace pivrantor
