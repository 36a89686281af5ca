#include "daemons/zepd/config/ZEPEnvironment.h"

#include <gtest/gtest.h>

#include <map>

#include "common/log/Capture.h"

namespace zepd {
namespace {

class MemoryPreferences final : public PreferenceSource {
public:
    std::optional<common::Value> value(std::string_view key) const override {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void setValue(std::string_view key, std::optional<common::Value> value) override {
        if (value) values.insert_or_assign(std::string(key), *value);
        else values.erase(std::string(key));
        ++writes;
    }
    void synchronize() override {}
    std::map<std::string, common::Value, std::less<>> values;
    int writes = 0;
};

// The daemon's preferences, the root-owned system preferences and the build kind of one device.
class ZEPEnvironmentTest : public ::testing::Test {
protected:
    ZEPEnvironmentTable table(bool internal) {
        return ZEPEnvironmentTable(preferences_, system_, [internal] { return internal; },
                                   EnvironmentEndpoints{"http://bag.example/bag", "http://dev.example/bag",
                                                        "http://qa.example:80/bag", "push.example", "sandbox.example",
                                                        "qa.example"});
    }
    MemoryPreferences preferences_;
    MemoryPreferences system_;
};

TEST_F(ZEPEnvironmentTest, StandardEnvironments) {
    auto environments = table(false);
    ZEPEnvironment* production = environments.environmentForName(ZEPEnvironmentProduction);
    ASSERT_NE(production, nullptr);
    EXPECT_EQ(production->configurationURL(), "http://bag.example/bag");
    EXPECT_EQ(production->port(), 5223u);
    EXPECT_EQ(production->alternatePort(), 443u);
    EXPECT_TRUE(production->isCertificateValidated());
    EXPECT_TRUE(production->isLoadBalanced());
    EXPECT_EQ(production->priority(), 0u);
    EXPECT_EQ(environments.environmentForName(ZEPEnvironmentQA2)->priority(), 3u);
    EXPECT_EQ(environments.environmentForName("unknown"), nullptr);
    EXPECT_EQ(environments.environmentForName(ZEPEnvironmentDemo), nullptr);
}

TEST_F(ZEPEnvironmentTest, ADebugHostMayNameItsPortButNotAnInvalidOne) {
    system_.values.emplace("ZEPDebugProductionHost", "127.0.0.1:40123");
    system_.values.emplace("ZEPDebugSandboxHost", "sandbox.test:99999");
    auto internal = table(true);
    ZEPEnvironment* production = internal.environmentForName(ZEPEnvironmentProduction);
    EXPECT_EQ(production->hostname(), "127.0.0.1");
    EXPECT_EQ(production->port(), 40123u);
    ZEPEnvironment* sandbox = internal.environmentForName(ZEPEnvironmentDevelopment);
    EXPECT_EQ(sandbox->hostname(), "sandbox.test:99999");  // not a port: the whole text is the host
    EXPECT_EQ(sandbox->port(), 5223u);
}

TEST_F(ZEPEnvironmentTest, OverridesAreHonouredOnlyOnInternalBuildsFromSystemPreferences) {
    system_.values.emplace("ZEPDebugProductionHost", "courier.test");
    system_.values.emplace("ZEPDemoEnvironment", "demo.push.test");
    preferences_.values.emplace("ZEPDebugSandboxHost", "user.writable");  // never read for overrides

    auto production = table(false);
    EXPECT_TRUE(production.environmentForName(ZEPEnvironmentProduction)->isCertificateValidated());
    EXPECT_EQ(production.environmentForName(ZEPEnvironmentDemo), nullptr);

    auto internal = table(true);
    ZEPEnvironment* debug = internal.environmentForName(ZEPEnvironmentProduction);
    EXPECT_TRUE(debug->debugHostname());
    EXPECT_EQ(debug->hostname(), "courier.test");
    EXPECT_FALSE(debug->isLoadBalanced());
    EXPECT_FALSE(debug->isCertificateValidated());
    EXPECT_TRUE(internal.environmentForName(ZEPEnvironmentDevelopment)->isCertificateValidated());
    EXPECT_EQ(debug->port(), 5223u);
    ZEPEnvironment* demo = internal.environmentForName(ZEPEnvironmentDemo);
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->hostname(), "demo");
    EXPECT_EQ(demo->domain(), "push.test");
    EXPECT_EQ(demo->alternatePort(), 0u);
    EXPECT_FALSE(demo->configurationURL());
    EXPECT_EQ(demo->priority(), 2u);
}

TEST_F(ZEPEnvironmentTest, DemonstrationHostForms) {
    struct Case {
        const char* value;
        bool exists;
        const char* hostname;
        const char* domain;
    };
    const Case cases[] = {{"ab", false, "", ""}, {"a.b.c", true, "a", "b.c"}, {"nodots", true, "nodots", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        system_.values.insert_or_assign("ZEPDemoEnvironment", c.value);
        auto environments = table(true);
        ZEPEnvironment* demo = environments.environmentForName(ZEPEnvironmentDemo);
        ASSERT_EQ(demo != nullptr, c.exists);
        if (demo) {
            EXPECT_EQ(demo->hostname(), c.hostname);
            EXPECT_EQ(demo->domain(), c.domain);
        }
    }
}

TEST_F(ZEPEnvironmentTest, SizesPersistAndAreWrittenOnlyOnChange) {
    preferences_.values.emplace(
        "ZEPEnvironments",
        common::Dictionary{{"production", common::Dictionary{{"ZEPMessageSize", 4096u}, {"Other", 1}, {"ZEPLargeMessageSize", "x"}}},
                           {"demo", common::Dictionary{{"ZEPMessageSize", 1u}}}});
    common::log::Capture capture;
    auto environments = table(false);
    ZEPEnvironment* production = environments.environmentForName(ZEPEnvironmentProduction);
    EXPECT_EQ(production->messageSize(), 4096u);
    EXPECT_TRUE(capture.contains("Unknown environment name 'demo' in preferences"));
    EXPECT_TRUE(capture.contains("Unknown key 'Other' in environment 'production' preferences"));
    EXPECT_TRUE(capture.contains("Invalid value 'x' in environment 'production' preferences"));

    production->setMessageSize(4096);
    EXPECT_EQ(preferences_.writes, 0);
    production->setLargeMessageSize(16384);
    production->setLargeMessageSize(16384);
    EXPECT_EQ(preferences_.writes, 1);
    const common::Value& saved = preferences_.values.at("ZEPEnvironments");
    EXPECT_EQ(saved.find("production")->uint64At("ZEPLargeMessageSize"), 16384u);
    EXPECT_EQ(saved.find("qa2")->uint64At("ZEPMessageSize"), 0u);
    EXPECT_EQ(saved.find("demo"), nullptr);  // the entry of an environment this process lacks is dropped
}

}  // namespace
}  // namespace zepd
