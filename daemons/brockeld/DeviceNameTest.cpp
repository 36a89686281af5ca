#include "daemons/brockeld/DeviceName.h"

#include <gtest/gtest.h>

#include "daemons/brockeld/BrockelTestSupport.h"

namespace brockeld {
namespace {

TEST(DeviceNameTest, HostNames) {
    testing::FakePlatform platform;
    platform.properties = {{"DeviceName", "Watch"}};
    struct Case {
        std::string name;
        std::optional<std::string> host;
    } cases[] = {
        {"Ann's Watch", "Anns-Watch"},
        {"two  blanks", "two-blanks"},
        {"blank _underscore", "blank-underscore"},
        {"three   blanks", "three--blanks"},
        {"-edges-", "edges"},
        {"Zoë", "Zoe"},
        {"Ωmega", "Omega"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "Watch"},  // nothing survives: the default name
        {"---", "Watch"},
        {std::string(63, 'a'), std::string(63, 'a')},
        {std::string(64, 'a'), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_device_name(platform, c.name), c.host) << c.name;
}

TEST(DeviceNameTest, NameThatDoesNotSanitizeCommitsNothing) {
    testing::FakePlatform platform;
    EXPECT_FALSE(set_device_name(platform, std::string(64, 'a')));
    EXPECT_EQ(platform.computer_name, "Wrist");
    platform.properties.clear();
    EXPECT_FALSE(set_device_name(platform, "\xF0\x9F\x98\x80"));  // no default name either
    EXPECT_TRUE(platform.host_name.empty());
}

}  // namespace
}  // namespace brockeld
