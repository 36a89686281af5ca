// Managed preference domains replaced as a whole, and names that cannot leave their folder.
#include "common/prefs/ManagedDomains.h"

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"

namespace common::prefs {
namespace {

// Takes one domain from absent to two keys, to one other key, to removed. The second write must
// leave no trace of a and b.
TEST(ManagedDomainsTest, AWriteReplacesTheDomainAndAnEmptyOneRemovesItsFile) {
    testing::TempDeviceRoot root;
    EXPECT_FALSE(managedDomainValues("com.example.managed"));
    ASSERT_TRUE(writeManagedDomain("com.example.managed", {{"a", 1}, {"b", "x"}}));
    EXPECT_EQ(managedDomainValues("com.example.managed"), (Dictionary{{"a", 1}, {"b", "x"}}));
    const auto host = fs::hostPath(std::string(kManagedPreferencesDirectory) + "/com.example.managed.plist");
    EXPECT_TRUE(std::filesystem::exists(host));
    ASSERT_TRUE(writeManagedDomain("com.example.managed", {{"c", true}}));
    EXPECT_EQ(managedDomainValues("com.example.managed"), (Dictionary{{"c", true}}));
    ASSERT_TRUE(writeManagedDomain("com.example.managed", {}));
    EXPECT_FALSE(std::filesystem::exists(host));
    EXPECT_FALSE(managedDomainValues("com.example.managed"));
}

// The write goes under /private/var/Managed Preferences/mobile, while Preferences reads
// /Library/Managed Preferences/mobile. The value is found only if both device paths lead to the
// same file.
TEST(ManagedDomainsTest, WhatAProfileWritesIsWhatAManagedFirstReadSees) {
    testing::TempDeviceRoot root;
    ASSERT_TRUE(writeManagedDomain("com.example.managed", {{"Mode", "forced"}}));
    auto prefs = Preferences::forDomain("com.example.managed", User::Mobile);
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->copyValue("Mode", Lookup::ManagedFirst), Value("forced"));
}

TEST(ManagedDomainsTest, NamesThatAreNoSingleFileAreRefused) {
    testing::TempDeviceRoot root;
    // The explicit length 3 keeps the embedded null; without it the string would end at "a", a
    // valid name. 300 characters exceed the limit of 244.
    const std::string bads[] = {"", ".", "..", "../x", "a/b", std::string("a\0b", 3), std::string(300, 'd')};
    for (const std::string& bad : bads) {
        EXPECT_FALSE(writeManagedDomain(bad, {{"a", 1}})) << bad;
        EXPECT_FALSE(managedDomainValues(bad)) << bad;
    }
    // This is where "../x" would land if it were joined to the mobile folder unchecked.
    EXPECT_FALSE(std::filesystem::exists(fs::hostPath("/private/var/Managed Preferences/x.plist")));
}

}  // namespace
}  // namespace common::prefs
